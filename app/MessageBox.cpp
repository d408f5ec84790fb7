#include "app/MessageBox.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QVariant>

namespace {

// Where the application's code of a button is kept on the button itself.
constexpr const char* kCodeProperty = "veltButtonCode";

QMessageBox::StandardButton standardButton(int code) {
    switch (code & MessageButtonMask) {
    case MessageOk: return QMessageBox::Ok;
    case MessageCancel: return QMessageBox::Cancel;
    case MessageYes: return QMessageBox::Yes;
    case MessageNo: return QMessageBox::No;
    default: return QMessageBox::NoButton;
    }
}

QMessageBox::Icon boxIcon(int icon) {
    switch (icon) {
    case MessageIconInformation: return QMessageBox::Information;
    case MessageIconWarning: return QMessageBox::Warning;
    case MessageIconCritical: return QMessageBox::Critical;
    default: return QMessageBox::NoIcon;
    }
}

}  // namespace

QString messageBoxText(const QString& headline, const QString& text) {
    return QStringLiteral("<b><font size =\"+1\">") + headline + QStringLiteral("</font></b><br>") + text;
}

QString plainMessageText(const QString& text) {
    // Rich text folds blanks together; a name may begin, end or be spaced with them.
    return text.toHtmlEscaped().replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
}

QString plainMessageLines(const QString& text) {
    if (text.isNull()) return QString();
    // Rich text takes a line feed for a blank; the break it shows is <br>.
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

QString defaultButtonText(int code) {
    switch (code & MessageButtonMask) {
    case MessageOk: return QCoreApplication::translate("QObject", "OK");
    case MessageCancel: return QCoreApplication::translate("QObject", "Cancel");
    case MessageYes: return QCoreApplication::translate("QObject", "Yes");
    case MessageNo: return QCoreApplication::translate("QObject", "No");
    default: return QStringLiteral("error: untranslated button text %1").arg(code & MessageButtonMask);
    }
}

QMessageBox* createMessageBox(const QString& caption, const QString& headline, const QString& text, int icon,
                              int button0, int button1, int button2, const QString& buttonText0,
                              const QString& buttonText1, const QString& buttonText2, const QString& details) {
    auto* box = new QMessageBox(boxIcon(icon), caption, messageBoxText(headline, text), QMessageBox::NoButton,
                                nullptr, Qt::Dialog);
    box->setTextFormat(Qt::RichText);
    box->setModal(true);
    box->setSizeGripEnabled(false);

    const int codes[3] = {button0, button1, button2};
    const QString* texts[3] = {&buttonText0, &buttonText1, &buttonText2};
    for (int i = 0; i < 3; ++i) {
        const QMessageBox::StandardButton which = standardButton(codes[i]);
        if (codes[i] == 0 || which == QMessageBox::NoButton) continue;
        QPushButton* button = box->addButton(which);
        button->setText(texts[i]->isEmpty() ? defaultButtonText(codes[i]) : *texts[i]);
        button->setProperty(kCodeProperty, codes[i] & MessageButtonMask);
        // Only a button flagged as the default one is taken by Enter: no other becomes
        // the default by having the focus.
        button->setAutoDefault(false);
        if (codes[i] & MessageDefault) box->setDefaultButton(button);
        if (codes[i] & MessageEscape) box->setEscapeButton(button);
    }

    // Before the spacer below: the details rebuild the box's layout.
    if (!details.isEmpty()) box->setDetailedText(details);

    // The box sizes itself from its layout when shown; a spacer across the whole grid
    // keeps it from becoming narrower than the minimum, a wider one keeps its width.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        const QMargins margins = grid->contentsMargins();
        const int inner = kMessageBoxMinimumWidth - margins.left() - margins.right();
        grid->addItem(new QSpacerItem(inner, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0,
                      1, grid->columnCount());
    }
    return box;
}

int messageBoxResult(const QMessageBox* box) {
    if (box == nullptr) return 0;
    const QAbstractButton* button = box->clickedButton();
    if (button == nullptr) button = box->escapeButton();
    if (button == nullptr) return 0;
    return button->property(kCodeProperty).toInt();
}

int showMessage(const QString& caption, const QString& headline, const QString& text, int icon, int button0,
                int button1, int button2, const QString& buttonText0, const QString& buttonText1,
                const QString& buttonText2, const QString& details) {
    QMessageBox* box = createMessageBox(caption, headline, text, icon, button0, button1, button2, buttonText0,
                                        buttonText1, buttonText2, details);
    box->exec();
    const int result = messageBoxResult(box);
    delete box;
    return result;
}
