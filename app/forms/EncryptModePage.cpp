/*
 * Builds a wizard page for choosing the drive's encryption mode: a white group box holds two
 * exclusive radio buttons for DES and Triple DES, with explanatory labels. The constructor lays
 * out the widgets, sets their texts through languageChange, connects the buttons and then sets
 * their fonts in init. The choice reaches the drive object only through encryptModeToggled, which
 * runs on each button click and each time the page is shown. It writes tripleDES on the device
 * given by setVELTDevice and reports the page as complete.
 */
#include "app/forms/EncryptModePage.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "app/VELTcryptDevice.h"
#include "app/forms/FormStyle.h"
#include "app/images/EmbeddedImages.h"

namespace {
// Setting both the Window and Button roles and turning on auto-fill makes the widget paint its own
// white background instead of showing what lies behind it.
void paintWhite(QWidget* widget) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, QColor(255, 255, 255));
    pal.setColor(QPalette::Button, QColor(255, 255, 255));
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}
}  // namespace

EncryptModePage::EncryptModePage(QWidget* parent, const char* name, Qt::WindowFlags fl) : QWidget(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("EncryptModePage"));
    setBackgroundPicture(this);

    EncryptModePageLayout = new QVBoxLayout(this);
    EncryptModePageLayout->setObjectName(QStringLiteral("EncryptModePageLayout"));
    EncryptModePageLayout->setContentsMargins(0, 0, 0, 0);
    EncryptModePageLayout->setSpacing(6);

    buttonGroup3 = new QGroupBox(this);
    buttonGroup3->setObjectName(QStringLiteral("buttonGroup3"));
    paintWhite(buttonGroup3);
    // The object-name selector limits the style sheet to this group box, so the labels and radio
    // buttons inside it do not inherit the border.
    buttonGroup3->setStyleSheet(
        QStringLiteral("QGroupBox#buttonGroup3 { background: white; border: 1px inset gray; margin: 0px; padding: 0px; }"));
    EncryptModePageLayout->addWidget(buttonGroup3);
    // A fixed 29-pixel gap below the box, which does not grow when the page is resized.
    EncryptModePageLayout->addItem(new QSpacerItem(20, 29, QSizePolicy::Minimum, QSizePolicy::Fixed));

    buttonGroup3Layout = new QGridLayout(buttonGroup3);
    buttonGroup3Layout->setContentsMargins(1, 1, 1, 1);
    buttonGroup3Layout->setSpacing(6);
    buttonGroup3Layout->setAlignment(Qt::AlignTop);

    InfoTextLabel = new QLabel(buttonGroup3);
    InfoTextLabel->setObjectName(QStringLiteral("InfoTextLabel"));
    InfoTextLabel->setMinimumHeight(31);
    InfoTextLabel->setMargin(5);
    InfoTextLabel->setAlignment(Qt::AlignTop);
    InfoTextLabel->setWordWrap(true);
    buttonGroup3Layout->addWidget(InfoTextLabel, 0, 0, 1, 3);

    EncryptTextLabel = new QLabel(buttonGroup3);
    EncryptTextLabel->setObjectName(QStringLiteral("EncryptTextLabel"));
    EncryptTextLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    EncryptTextLabel->setMargin(5);
    EncryptTextLabel->setAlignment(Qt::AlignTop);
    buttonGroup3Layout->addWidget(EncryptTextLabel, 1, 0);

    DESRadioButton = new QRadioButton(buttonGroup3);
    DESRadioButton->setObjectName(QStringLiteral("DESRadioButton"));
    paintWhite(DESRadioButton);
    DESRadioButton->setFocusPolicy(Qt::NoFocus);
    // DES is the default, so showing the page without any click records tripleDES as 0.
    DESRadioButton->setChecked(true);
    buttonGroup3Layout->addWidget(DESRadioButton, 1, 1);

    TripleDESRadioButton = new QRadioButton(buttonGroup3);
    TripleDESRadioButton->setObjectName(QStringLiteral("TripleDESRadioButton"));
    paintWhite(TripleDESRadioButton);
    TripleDESRadioButton->setFocusPolicy(Qt::NoFocus);
    buttonGroup3Layout->addWidget(TripleDESRadioButton, 2, 1);

    buttonGroup3Layout->addItem(new QSpacerItem(16, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 2, 2, 1);
    // This expanding spacer in row 3 takes up the spare height, which keeps the second info label
    // at the bottom of the box.
    buttonGroup3Layout->addItem(new QSpacerItem(20, 16, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);

    InfoTextLabel_2 = new QLabel(buttonGroup3);
    InfoTextLabel_2->setObjectName(QStringLiteral("InfoTextLabel_2"));
    InfoTextLabel_2->setMinimumHeight(50);
    InfoTextLabel_2->setMargin(5);
    InfoTextLabel_2->setAlignment(Qt::AlignTop);
    InfoTextLabel_2->setWordWrap(true);
    buttonGroup3Layout->addWidget(InfoTextLabel_2, 4, 0, 1, 3);

    // The group only enforces that one button is checked at a time; the grid layout of
    // buttonGroup3 places the buttons.
    modeChoice = new QButtonGroup(this);
    modeChoice->setExclusive(true);
    modeChoice->addButton(DESRadioButton);
    modeChoice->addButton(TripleDESRadioButton);

    // The texts are set before resizing, so minimumSizeHint reflects the translated strings.
    languageChange();
    resize(QSize(436, 262).expandedTo(minimumSizeHint()));
    // clicked fires only on user clicks, including a click on the button that is already checked;
    // programmatic setChecked does not trigger it.
    connect(DESRadioButton, &QRadioButton::clicked, this, &EncryptModePage::encryptModeToggled);
    connect(TripleDESRadioButton, &QRadioButton::clicked, this, &EncryptModePage::encryptModeToggled);
    init();
}

void EncryptModePage::init() {
    const QFont verdana(QStringLiteral("Verdana"), 8);
    EncryptTextLabel->setFont(verdana);
    DESRadioButton->setFont(verdana);
    TripleDESRadioButton->setFont(verdana);
    InfoTextLabel->setFont(verdana);
    InfoTextLabel_2->setFont(verdana);
}

void EncryptModePage::setVELTDevice(VELTcryptDevice* d) { device = d; }

void EncryptModePage::encryptModeToggled() {
    // With DES checked this writes 0, otherwise 1. Without a device nothing is written, but the
    // page still reports itself complete.
    if (device) device->tripleDES = DESRadioButton->isChecked() ? 0 : 1;
    emit pageCompleted(true);
}

void EncryptModePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Records the current choice on every show, so the device gets a value even if the user never
    // clicks, or if the device was set after the last click.
    encryptModeToggled();
}

void EncryptModePage::languageChange() {
    setWindowTitle(tr("Encryption Mode"));
    buttonGroup3->setTitle(QString());
    InfoTextLabel->setText(tr("<p><font size=\"+1\"><b>Please select an encryption mode for your VELT drive.</b></font></p>"));
    InfoTextLabel->setToolTip(tr("Triple DES encrypts data in 128-bit blocks and its data transfer speed is up to 10MB/s."));
    EncryptTextLabel->setText(tr("Encryption mode:"));
    DESRadioButton->setText(tr("DES (normal security, high speed transfer)"));
    TripleDESRadioButton->setText(tr("Triple DES (high security, slower transfer)"));
    InfoTextLabel_2->setText(
        tr("<p>DES encrypts data in 64-bit blocks and its data transfer speed is up to 25-27 MB/s.</p>\n"
           "<p>Triple DES encrypts data in 128-bit blocks and its data transfer speed is up to 20-21 MB/s.</p>\n"
           "<p>For more information, please refer to the user's manual.</p>"));
}
