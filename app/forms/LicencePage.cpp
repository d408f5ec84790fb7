#include "app/forms/LicencePage.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QSpacerItem>
#include <QTextBrowser>
#include <QTextDocument>

#include "app/images/EmbeddedImages.h"

namespace {
void setBackgroundPicture(QWidget* widget) {
    QPalette pal = widget->palette();
    pal.setBrush(QPalette::Window, QBrush(loadPixmap(QStringLiteral("bkgnd-metal.jpg"))));
    widget->setPalette(pal);
}
}  // namespace

LicencePage::LicencePage(QWidget* parent, const char* name, Qt::WindowFlags fl) : QWidget(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("LicencePage"));
    setBackgroundPicture(this);
    setMinimumSize(0, 50);

    LicencePageLayout = new QGridLayout(this);
    LicencePageLayout->setObjectName(QStringLiteral("LicencePageLayout"));
    LicencePageLayout->setContentsMargins(0, 0, 0, 0);
    LicencePageLayout->setSpacing(6);

    LicenceTextBrowser = new QTextBrowser(this);
    LicenceTextBrowser->setObjectName(QStringLiteral("LicenceTextBrowser"));
    LicenceTextBrowser->setFocusPolicy(Qt::WheelFocus);
    LicenceTextBrowser->setFrameShape(QFrame::StyledPanel);
    LicenceTextBrowser->document()->setDocumentMargin(3);
    LicencePageLayout->addWidget(LicenceTextBrowser, 0, 0, 1, 2);

    LicencePageLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);

    buttonGroup2 = new QGroupBox(this);
    buttonGroup2->setObjectName(QStringLiteral("buttonGroup2"));
    buttonGroup2->setMinimumSize(0, 23);
    buttonGroup2->setFlat(true);
    buttonGroup2->setStyleSheet(QStringLiteral("QGroupBox#buttonGroup2 { border: 0px; margin: 0px; padding: 0px; }"));
    auto* row = new QHBoxLayout(buttonGroup2);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->setAlignment(Qt::AlignTop);

    IDisagreeRadioButton = new QRadioButton(buttonGroup2);
    IDisagreeRadioButton->setObjectName(QStringLiteral("IDisagreeRadioButton"));
    IDisagreeRadioButton->setMinimumSize(0, 22);
    IDisagreeRadioButton->setFocusPolicy(Qt::NoFocus);
    IDisagreeRadioButton->setChecked(true);
    row->addWidget(IDisagreeRadioButton);

    IAgreeRadioButton = new QRadioButton(buttonGroup2);
    IAgreeRadioButton->setObjectName(QStringLiteral("IAgreeRadioButton"));
    IAgreeRadioButton->setMinimumSize(0, 22);
    IAgreeRadioButton->setFocusPolicy(Qt::NoFocus);
    row->addWidget(IAgreeRadioButton);

    licenceChoice = new QButtonGroup(this);
    licenceChoice->setExclusive(true);
    licenceChoice->addButton(IDisagreeRadioButton);
    licenceChoice->addButton(IAgreeRadioButton);
    LicencePageLayout->addWidget(buttonGroup2, 1, 1);

    languageChange();
    resize(QSize(375, 242).expandedTo(minimumSizeHint()));
    connect(IAgreeRadioButton, &QRadioButton::toggled, this, &LicencePage::iagreeToggled);
    init();
}

void LicencePage::init() {
    const QFont verdana(QStringLiteral("Verdana"), 8);
    LicenceTextBrowser->setFont(verdana);
    IDisagreeRadioButton->setFont(verdana);
    IAgreeRadioButton->setFont(verdana);
}

void LicencePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    emit pageCompleted(IAgreeRadioButton->isChecked());
    // The buttons leave their background unpainted, so the page's picture runs on behind them.
    IDisagreeRadioButton->setAutoFillBackground(false);
    IAgreeRadioButton->setAutoFillBackground(false);
}

void LicencePage::iagreeToggled() { emit pageCompleted(IAgreeRadioButton->isChecked()); }

void LicencePage::languageChange() {
    setWindowTitle(tr("Licence Agreement"));
    // One message, shown as plain text line by line: the fixed opening, then the maker's
    // limited warranty and its limits of liability.
    LicenceTextBrowser->setPlainText(tr(
        "Please read the license agreement carefully.\n"
        "If you agree to the terms of the license agreement, click on the \"I Agree\" button to continue.\n"
        "If you do not agree, the program will not continue.\n"
        "\n"
        "LIMITED WARRANTY\n"
        "Vorda warrants the VELT drive against defects in material and workmanship under normal use for the "
        "period stated on the warranty certificate. During that period Vorda will, at its option, repair or "
        "replace a drive that proves defective.\n"
        "This warranty is void if:\n"
        "1. the drive has been used or stored in abnormal conditions;\n"
        "2. the drive has been repaired or altered by anyone not authorised in writing by Vorda;\n"
        "3. the drive has suffered abuse, neglect, lightning, an electrical fault, improper packaging or an "
        "accident;\n"
        "4. the drive has been installed improperly;\n"
        "5. the serial number of the drive has been defaced or removed;\n"
        "6. a replacement part has been broken;\n"
        "7. the tamper seal on the casing has been broken.\n"
        "\n"
        "LIMITS OF LIABILITY\n"
        "Vorda and its suppliers accept no liability for any loss of data stored on the drive, nor for any "
        "problem caused by such a loss.\n"
        "Vorda and its suppliers are not liable for any direct, special, incidental or consequential damages "
        "arising from the use of, or the inability to use, the drive or this software.\n"
        "Any loss, corruption or destruction of data is the sole responsibility of the user. Keep copies of "
        "your data.\n"
        "In no case shall anyone be entitled to more than the purchase price of the drive."));
    buttonGroup2->setTitle(QString());
    IDisagreeRadioButton->setText(tr("I disagree"));
    IAgreeRadioButton->setText(tr("I agree"));
}
