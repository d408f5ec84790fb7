#pragma once
// The bare window: what the least Qt 6 program shows that shows the text the tool's first
// window shows, a caption, a line of text and a pass phrase field, in the tool's fonts, so
// that the font system starts in it as it does in the tool. Plain Qt widgets only: no code
// of the tool, no drive, no library. The start-up benchmark times its program from its start
// to its visible window beside each start of the tool.
class QDialog;

namespace barewindow {

// The title of the program's one window, by which the start-up benchmark knows it.
constexpr const char* kTitle = "VELT start-up benchmark: bare window";

// The program's option for the old yardstick: a window with a title of its own and no text
// at all, whose start never starts the font system.
constexpr const char* kNoTextOption = "--no-text";
constexpr const char* kNoTextTitle = "VELT start-up benchmark: bare window without text";

// Names the fonts as the tool does before its first window: the families its forms were
// drawn with, the installed families that stand in for them where they are missing, and the
// application's font.
void useToolFonts();

// Gives `window` its title (kTitle, or kNoTextTitle without text) and, with `text`, a
// caption, a line of text and an empty pass phrase field in the fonts the tool's first
// window shows them in.
void build(QDialog& window, bool text);

}  // namespace barewindow
