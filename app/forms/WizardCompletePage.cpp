/*
 * The closing page of the wizard: one framed, white rich-text label over the wizard's metal
 * background, congratulating the user and naming the volume label taken from the settings. The
 * page reports itself complete each time it is shown, so the wizard never holds the user on it.
 * Its window title is the caption under which the wizard lists it.
 */
#include "app/forms/WizardCompletePage.h"

#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "app/ApplicationSettings.h"
#include "app/images/EmbeddedImages.h"

WizardCompletePage::WizardCompletePage(QWidget* parent, const char* name, Qt::WindowFlags fl) : QWidget(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("WizardCompletePage"));
    // The wizard's background runs on behind this page.
    QPalette pal = palette();
    pal.setBrush(QPalette::Window, QBrush(loadPixmap(QStringLiteral("bkgnd-metal.jpg"))));
    setPalette(pal);

    WizardCompletePageLayout = new QVBoxLayout(this);
    WizardCompletePageLayout->setObjectName(QStringLiteral("WizardCompletePageLayout"));
    WizardCompletePageLayout->setContentsMargins(0, 0, 0, 0);
    WizardCompletePageLayout->setSpacing(6);

    CongratsTextLabel = new QLabel(this);
    CongratsTextLabel->setObjectName(QStringLiteral("CongratsTextLabel"));
    QPalette white = CongratsTextLabel->palette();
    white.setColor(QPalette::Window, QColor(255, 255, 255));
    CongratsTextLabel->setPalette(white);
    // Without auto-fill, the white Window colour set just above would not be painted behind the
    // text.
    CongratsTextLabel->setAutoFillBackground(true);
    CongratsTextLabel->setFrameShape(QFrame::StyledPanel);
    CongratsTextLabel->setFrameShadow(QFrame::Sunken);
    CongratsTextLabel->setMargin(5);
    CongratsTextLabel->setMinimumSize(0, 79);
    CongratsTextLabel->setTextFormat(Qt::RichText);
    CongratsTextLabel->setAlignment(Qt::AlignTop);
    CongratsTextLabel->setWordWrap(true);
    WizardCompletePageLayout->addWidget(CongratsTextLabel);
    WizardCompletePageLayout->addItem(new QSpacerItem(20, 29, QSizePolicy::Minimum, QSizePolicy::Fixed));

    languageChange();
    // 367 x 256 unless the layout needs more.
    resize(QSize(367, 256).expandedTo(minimumSizeHint()));
    // Runs after languageChange, so the fuller text with the volume label replaces the one set
    // there.
    init();
}

void WizardCompletePage::init() {
    CongratsTextLabel->setFont(QFont(QStringLiteral("Verdana"), 8));
    CongratsTextLabel->setText(
        tr("<p align=\"center\"><font size=\"+1\"><b>Congratulations!</b></font></p>Your VELT drive is now ready to use.") +
        QStringLiteral(" ") +
        tr("To access it, click on \"My Computer\" and then on the \"%1\" drive.")
            .arg(QString::fromLatin1(settings::VolumeLabel)));
}

void WizardCompletePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Emitted on every show, not once, so coming back to this page lets the user go on again.
    emit pageCompleted(true);
}

void WizardCompletePage::languageChange() {
    // The wizard finds this page's step row by this title.
    setWindowTitle(tr("Configuration Complete"));
    CongratsTextLabel->setText(
        tr("<p align=\"center\"><font size=\"+1\"><b>Congratulations!</b></font></p>\nYour VELT drive is now ready to use."));
}
