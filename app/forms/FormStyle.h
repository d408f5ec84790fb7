#pragma once
// The look every form shares: the fonts, the metal background picture, and the white text
// panels that sit on it.
class QLabel;
class QLineEdit;
class QStackedWidget;
class QWidget;

// The forms name the fonts of the system they were drawn on ("Verdana", "Lucida Console",
// "Monaco CE"). Where one of them is not installed, an installed family of the same kind
// takes its place: DejaVu Sans for the text, DejaVu Sans Mono, fixed-pitch, for the pass
// phrase fields. Set once, before the first form is built.
void installFontSubstitutes();

// Sizes a pass phrase field so that it shows all of its characters: as wide as the widest
// of them in the font the field really uses ("W" or the mask character), never narrower
// than nine digits of it, plus the text cursor and the style's frame.
void fitPassPhraseField(QLineEdit* field, int characters);

// The form's background: the embedded "bkgnd-metal.jpg". A window fills it behind itself;
// a form placed inside another one lets the window's picture run on behind it.
void setBackgroundPicture(QWidget* widget);

// A white panel; with buttons too when the panel holds buttons that must not show the
// metal through.
void setWhiteBackground(QWidget* widget, bool buttonsToo = false);

// Gives a page stack the room its largest page asks for, height for its width included, so
// that the window around it keeps one size whichever page it shows. The room only grows.
void keepRoomForLargestPage(QStackedWidget* stack);

// The short red line under a form's fields that says why a character was refused. It is
// hidden until then but keeps its room, so that the form does not change size when it
// speaks. The form gives it its text.
QLabel* makeRefusalNote(QWidget* parent);
