#include "app/forms/IntroductionPage.h"

#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "app/images/EmbeddedImages.h"

IntroductionPage::IntroductionPage(QWidget* parent, const char* name, Qt::WindowFlags fl) : QWidget(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("IntroductionPage"));
    // The wizard's background runs on behind this page, so the page paints none of its own.
    QPalette pal = palette();
    pal.setBrush(QPalette::Window, QBrush(loadPixmap(QStringLiteral("bkgnd-metal.jpg"))));
    setPalette(pal);

    IntroductionPageLayout = new QVBoxLayout(this);
    IntroductionPageLayout->setObjectName(QStringLiteral("IntroductionPageLayout"));
    IntroductionPageLayout->setContentsMargins(0, 0, 0, 0);
    IntroductionPageLayout->setSpacing(6);

    IntroTextLabel = new QLabel(this);
    IntroTextLabel->setObjectName(QStringLiteral("IntroTextLabel"));
    IntroTextLabel->setMinimumSize(0, 79);
    QPalette white = IntroTextLabel->palette();
    white.setColor(QPalette::Window, QColor(255, 255, 255));
    IntroTextLabel->setPalette(white);
    IntroTextLabel->setAutoFillBackground(true);
    IntroTextLabel->setFrameShape(QFrame::StyledPanel);
    IntroTextLabel->setFrameShadow(QFrame::Sunken);
    IntroTextLabel->setMargin(5);
    IntroTextLabel->setTextFormat(Qt::RichText);
    IntroTextLabel->setAlignment(Qt::AlignTop);
    IntroTextLabel->setWordWrap(true);
    IntroductionPageLayout->addWidget(IntroTextLabel);
    IntroductionPageLayout->addItem(new QSpacerItem(20, 29, QSizePolicy::Minimum, QSizePolicy::Fixed));

    languageChange();
    resize(QSize(363, 234).expandedTo(minimumSizeHint()));
    init();
}

void IntroductionPage::init() { IntroTextLabel->setFont(QFont(QStringLiteral("Verdana"), 8)); }

void IntroductionPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    emit pageCompleted(true);
}

void IntroductionPage::languageChange() {
    setWindowTitle(tr("Introduction"));
    IntroTextLabel->setText(
        tr("<p align=\"center\"><font size=\"+1\"><b>Welcome<br></b></font></p>\n"
           "This assistant will help you configure your VELT drive and create your user profile."));
}
