#pragma once
// Whether the texts of a window show whole in the room they are drawn in, in whatever
// language is loaded: labels (the wizard's list of steps among them), buttons, the cells of
// lists and tables and their header sections. Each text is measured with the font it is drawn
// in (a label's own font, bold for the wizard's current step; an item's font, else its
// view's) against its widget's size, or its cell's rectangle less the style's margins. A text
// the toolkit would elide, or a word that overruns its wrapping label, is cut.
#include <gtest/gtest.h>

#include <QString>

#include <vector>

class QWidget;

namespace textfit {

struct Cut {
    QString widget;       // its object name, else its class
    QString part;         // the cell or the header section ("row 1 column 2", "section 0"), else empty
    QString text;         // as the user reads it (a rich text's markup gone)
    bool height = false;  // short of height, not of width
    int need = 0;         // pixels
    int room = 0;
};

// The cut texts of one widget: its own text for a label or a button, every cell and header
// section for an item view. Hidden cells and sections are not looked at.
std::vector<Cut> cutTextsOf(QWidget* widget);

// The cut texts of every visible widget of the window (not of the windows it opened), once
// the layouts have taken the texts' sizes.
std::vector<Cut> cutTexts(QWidget* window);

// "place part: "text" needs N pixels of width, has M"; the place is the widget's name unless
// the caller names it otherwise.
std::string describe(const Cut& cut, const QString& place = QString());

// Succeeds when no text of the window is cut; else names every cut one.
::testing::AssertionResult allTextsFit(QWidget* window);

}  // namespace textfit
