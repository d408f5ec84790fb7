/*
 * Last setup wizard page before the work begins: a white, framed text panel on the metal
 * background that tells the user to press Next to finish or Previous to check the settings. It
 * holds no state and takes no input, so each time it is shown it marks itself complete.
 */
#include "app/forms/InitializationPage.h"

#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "app/forms/FormStyle.h"
#include "app/images/EmbeddedImages.h"

InitializationPage::InitializationPage(QWidget* parent, const char* name, Qt::WindowFlags fl) : QWidget(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("InitializationPage"));
    setBackgroundPicture(this);

    InitializationPageLayout = new QVBoxLayout(this);
    InitializationPageLayout->setObjectName(QStringLiteral("InitializationPageLayout"));
    InitializationPageLayout->setContentsMargins(0, 0, 0, 0);
    InitializationPageLayout->setSpacing(6);

    InfoTextLabel = new QLabel(this);
    InfoTextLabel->setObjectName(QStringLiteral("InfoTextLabel"));
    QPalette white = InfoTextLabel->palette();
    white.setColor(QPalette::Window, QColor(255, 255, 255));
    InfoTextLabel->setPalette(white);
    InfoTextLabel->setAutoFillBackground(true);
    InfoTextLabel->setFrameShape(QFrame::StyledPanel);
    InfoTextLabel->setFrameShadow(QFrame::Sunken);
    InfoTextLabel->setMargin(5);
    // Keeps at least 50 pixels of panel height even when the text is short.
    InfoTextLabel->setMinimumSize(0, 50);
    InfoTextLabel->setAlignment(Qt::AlignTop);
    InfoTextLabel->setWordWrap(true);
    InitializationPageLayout->addWidget(InfoTextLabel);
    // Fixed 29-pixel gap under the panel, the same gap the formatting page leaves under its panel.
    InitializationPageLayout->addItem(new QSpacerItem(20, 29, QSizePolicy::Minimum, QSizePolicy::Fixed));

    languageChange();
    resize(QSize(380, 254).expandedTo(minimumSizeHint()));
    init();
}

void InitializationPage::init() { InfoTextLabel->setFont(QFont(QStringLiteral("Verdana"), 8)); }

void InitializationPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Emitted on every show, because the page asks nothing of the user and the wizard may go on
    // whenever it is displayed.
    emit pageCompleted(true);
}

void InitializationPage::languageChange() {
    setWindowTitle(tr("Initialization"));
    InfoTextLabel->setText(
        tr("<p><font size=\"+1\"><b>Press the \"Next\" button to finalize the installation of your Vorda VELT "
           "drive.</b></font></p>\n<p>If you want to check your configuration parameters, press the \"Previous\" "
           "button.</p>"));
}
