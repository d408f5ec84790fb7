/*
 * Builds the print page: a white, sunken panel holding the instruction label and the Print button,
 * with the information label below them. A click on Print runs the print dialog, and printSheet
 * then opens a painter on the printer and hands it, with the drive object's new pass phrase, to
 * PassPhraseSheet::paint. When no painter can be opened, the user is warned and the page stays as
 * it is. The drive object arrives through setVELTDevice and is only pointed to, never deleted
 * here; the page reports itself complete each time it is shown.
 */
#include "app/forms/PassPrintPage.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "app/MessageBox.h"
#include "app/VELTcryptDevice.h"
#include "app/forms/PassPhraseSheet.h"
#include "app/forms/FormStyle.h"
#include "app/images/EmbeddedImages.h"

PassPrintPage::PassPrintPage(QWidget* parent, const char* name, Qt::WindowFlags fl) : QWidget(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("PassPrintPage"));
    setBackgroundPicture(this);

    PassPrintPageLayout = new QVBoxLayout(this);
    PassPrintPageLayout->setObjectName(QStringLiteral("PassPrintPageLayout"));
    PassPrintPageLayout->setContentsMargins(0, 0, 0, 0);
    PassPrintPageLayout->setSpacing(6);

    frame53 = new QFrame(this);
    frame53->setObjectName(QStringLiteral("frame53"));
    // Window and Button are both painted white; without setAutoFillBackground the frame would not
    // fill its background with the Window colour.
    QPalette white = frame53->palette();
    white.setColor(QPalette::Window, QColor(255, 255, 255));
    white.setColor(QPalette::Button, QColor(255, 255, 255));
    frame53->setPalette(white);
    frame53->setAutoFillBackground(true);
    frame53->setFrameShape(QFrame::StyledPanel);
    frame53->setFrameShadow(QFrame::Sunken);
    PassPrintPageLayout->addWidget(frame53);
    // A fixed 29-pixel gap below the panel that does not grow with the page.
    PassPrintPageLayout->addItem(new QSpacerItem(20, 29, QSizePolicy::Minimum, QSizePolicy::Fixed));

    frame53Layout = new QGridLayout(frame53);
    frame53Layout->setObjectName(QStringLiteral("frame53Layout"));
    frame53Layout->setContentsMargins(1, 1, 1, 1);
    frame53Layout->setSpacing(6);

    PassPrintTextLabel = new QLabel(frame53);
    PassPrintTextLabel->setObjectName(QStringLiteral("PassPrintTextLabel"));
    PassPrintTextLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    PassPrintTextLabel->setMargin(5);
    PassPrintTextLabel->setWordWrap(true);
    frame53Layout->addWidget(PassPrintTextLabel, 0, 0);

    printPushButton = new QPushButton(frame53);
    printPushButton->setObjectName(QStringLiteral("printPushButton"));
    printPushButton->setFocusPolicy(Qt::NoFocus);
    frame53Layout->addWidget(printPushButton, 0, 2);
    frame53Layout->addItem(new QSpacerItem(11, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 0, 3);
    // The vertically expanding spacer in row 1 takes the extra height, so the information label
    // stays at the bottom of the panel.
    frame53Layout->addItem(new QSpacerItem(20, 16, QSizePolicy::Minimum, QSizePolicy::Expanding), 1, 0);

    InfoTextLabel = new QLabel(frame53);
    InfoTextLabel->setObjectName(QStringLiteral("InfoTextLabel"));
    InfoTextLabel->setMinimumHeight(50);
    InfoTextLabel->setFrameShape(QFrame::NoFrame);
    InfoTextLabel->setMargin(5);
    InfoTextLabel->setAlignment(Qt::AlignTop);
    InfoTextLabel->setWordWrap(true);
    // Spans all four columns, so the information text runs under both the label and the button.
    frame53Layout->addWidget(InfoTextLabel, 2, 0, 1, 4);

    // The texts are set before resize, so the minimum size hint already accounts for them.
    languageChange();
    resize(QSize(496, 300).expandedTo(minimumSizeHint()));
    connect(printPushButton, &QPushButton::clicked, this, &PassPrintPage::printPassPhrase);
    init();
}

void PassPrintPage::init() {
    const QFont verdana(QStringLiteral("Verdana"), 8);
    PassPrintTextLabel->setFont(verdana);
    InfoTextLabel->setFont(verdana);
}

// A null device is allowed: printSheet then prints the sheet with an empty pass phrase.
void PassPrintPage::setVELTDevice(VELTcryptDevice* d) { device = d; }

void PassPrintPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Emitted on every show whether or not a sheet was ever printed, since printing is optional.
    emit pageCompleted(true);
}

void PassPrintPage::printPassPhrase() {
    // Every measure of the sheet is in device pixels at the screen's resolution.
    QPrinter printer(QPrinter::ScreenResolution);
    QPrintDialog dialog(&printer, this);
    // Cancelling the dialog leaves silently; the warning below is only for a printer that was
    // chosen and could not be opened.
    if (dialog.exec() != QDialog::Accepted) return;
    if (printSheet(printer)) return;
    // The user asked for a sheet and would otherwise believe one is coming. The page stays
    // as it is, so the sheet can be printed again.
    showMessage(tr("Vorda VELT drive"), tr("The pass phrase sheet was not printed."),
                tr("The printer could not be opened. Please check the printer or the file name and print again."),
                MessageIconWarning, MessageOk | MessageDefault | MessageEscape);
}

bool PassPrintPage::printSheet(QPrinter& printer) {
    // Loaded before the painter is opened; a logo that cannot be loaded is null, and paint then
    // draws no logo.
    const QPixmap logo = loadPixmap(QStringLiteral("vordalogo-small.png"));
    QPainter painter;
    // begin fails when the printer or the output file cannot be opened; nothing has been drawn by
    // then.
    if (!painter.begin(&printer)) return false;
    // Without a device the phrase is empty, and the sheet shows only the two separators inside the
    // frame.
    const QString passPhrase = device ? device->newPassPhrase : QString();
    // With ScreenResolution, the printer's width and height are the page size in the same pixels
    // paint measures in.
    PassPhraseSheet::paint(painter, logo, passPhrase, printer.width(), printer.height());
    // end finishes the print job; the returned layout is not needed here.
    painter.end();
    return true;
}

void PassPrintPage::languageChange() {
    setWindowTitle(tr("VELT Pass Phrase"));
    printPushButton->setText(tr("Print..."));
    printPushButton->setToolTip(tr("Click \"Print\" to print a copy of your Pass Phrase"));
    PassPrintTextLabel->setText(
        tr("<p><font size=\"+1\"><b>Click on the Print button to make a copy of your Pass Phrase.</b></font></p>\n"
           "<p>If you do not have access to a printer, Vorda recommends that you copy the Pass Phrase on a piece of "
           "paper and store that paper in a secure location.</p>"));
    InfoTextLabel->setText(
        tr("<p><font size=\"+1\"><b>The Pass Phrase is the sole responsibility of the end-user.</b></font></p>\n"
           "<p>Vorda is not liable for the restitution of the data in case the Pass Phrase is forgotten or "
           "lost.</p>"));
}
