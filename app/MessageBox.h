#pragma once
// The one message box of the application: a caption, a bold headline one size larger than
// the text, the explanatory text, an icon and up to three buttons, at least 400 pixels
// wide. Button codes are the application's own: 1 OK, 2 Cancel, 3 Yes, 4 No, optionally
// with MessageDefault (taken by Enter) and MessageEscape (taken by Escape); 0 is no button.
#include <QString>

class QMessageBox;

enum MessageButtonCode : int {
    MessageNoButton = 0,
    MessageOk = 1,
    MessageCancel = 2,
    MessageYes = 3,
    MessageNo = 4,
    MessageDefault = 0x100,
    MessageEscape = 0x200,
    MessageButtonMask = 0xff,
};

enum MessageIcon : int {
    MessageIconNone = 0,
    MessageIconInformation = 1,
    MessageIconWarning = 2,
    MessageIconCritical = 3,
};

// Smallest width of a box.
inline constexpr int kMessageBoxMinimumWidth = 400;

// The message as the box shows it: the headline in bold, one size larger, then the text.
// Both are rich text.
QString messageBoxText(const QString& headline, const QString& text);

// Text that comes from a person or from the drive (a user name, say), made fit to stand in a
// box's rich text: it reads exactly as it was typed, markup characters and runs of blanks
// included.
QString plainMessageText(const QString& text);

// A message of one or more lines put together from parts that are not markup (the formatter's
// own words among them), made fit to stand in a box's rich text: markup characters read as
// they are, and each line break shows as one. Blanks wrap as in any sentence. Null stays null.
QString plainMessageLines(const QString& text);

// The translated text of a button code (context "QObject"); the code's flags are ignored.
QString defaultButtonText(int code);

// Builds the box without showing it (no parent, modal): empty button texts take
// defaultButtonText. Details, when given, are plain text the user may unfold under the
// message (the toolkit's details button). The caller owns it.
QMessageBox* createMessageBox(const QString& caption, const QString& headline, const QString& text, int icon,
                              int button0, int button1 = 0, int button2 = 0, const QString& buttonText0 = QString(),
                              const QString& buttonText1 = QString(), const QString& buttonText2 = QString(),
                              const QString& details = QString());

// The code (1 to 4, without flags) of the button that closed a box made by
// createMessageBox; the escape button's code when it was closed otherwise, else 0.
int messageBoxResult(const QMessageBox* box);

// Shows the box modally and returns the code of the pressed button without its flags.
int showMessage(const QString& caption, const QString& headline, const QString& text, int icon, int button0,
                int button1 = 0, int button2 = 0, const QString& buttonText0 = QString(),
                const QString& buttonText1 = QString(), const QString& buttonText2 = QString(),
                const QString& details = QString());
