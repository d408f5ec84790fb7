// The printed pass phrase sheet drawn into an image and onto a PDF printer: the phrase in
// three groups of eight, centred and framed, the lines of the sheet where they belong, and
// the text a reader finds on the printed PDF.
#include "tests/app/wizard/WizardFixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <string>

#include "app/forms/PassPhraseSheet.h"
#include "app/forms/PassPrintPage.h"
#include "app/images/EmbeddedImages.h"
#include "tests/support/Printing.h"
#include "tests/support/Processes.h"

namespace {

const QString kPassPhrase = QStringLiteral("ABCDEFGHijklmnop12345678");

TEST(PassPhraseSheet, PrintedFormIsThreeGroupsOfEight) {
    struct Row {
        QString passPhrase;
        QString printed;
    };
    const Row rows[] = {
        {kPassPhrase, QStringLiteral("ABCDEFGH  -  ijklmnop  -  12345678")},
        {QStringLiteral("a b c d e f g h i j k l "), QStringLiteral("a b c d   -  e f g h   -  i j k l ")},
    };
    for (const Row& row : rows) EXPECT_EQ(PassPhraseSheet::printedForm(row.passPhrase), row.printed);
}

// Whether any pixel inside the rectangle differs from white.
bool inked(const QImage& image, const QRect& rect) {
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) return true;
    return false;
}

TEST(PassPhraseSheet, SheetDrawsEveryPartWhereItsLayoutSays) {
    const int W = 600;
    const int H = 800;
    QImage image(W, H, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QPixmap logo = loadPixmap(QStringLiteral("vordalogo-small.png"));
    ASSERT_EQ(logo.size(), QSize(80, 40));
    PassPhraseSheetLayout layout;
    {
        QPainter painter(&image);
        painter.setFont(QFont(QStringLiteral("Verdana"), 8));
        layout = PassPhraseSheet::paint(painter, logo, kPassPhrase, W, H);
    }
    const int L = layout.lineSpacing;
    ASSERT_GT(L, 0);

    // The vertical layout: logo at the top, then the lines at their line spacings.
    EXPECT_EQ(layout.logo, QRect((W - 80) / 2, 20, 80, 40));
    EXPECT_EQ(layout.heading, QRect(20, 60 + 10 * L, W - 40, L));
    EXPECT_EQ(layout.passPhraseBox, QRect(20, layout.heading.top() + 2 * L, W - 40, L));
    EXPECT_EQ(layout.sentence, QRect(20, layout.passPhraseBox.top() + 5 * L, W - 40, 3 * L));
    EXPECT_EQ(layout.rulesTitle.top(), layout.sentence.top() + 2 * L);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(layout.rules[static_cast<std::size_t>(i)].top(), layout.rulesTitle.top() + (i + 1) * L);
    EXPECT_EQ(layout.footerLine, QLine(20, H - 2 * L - 20, W - 40, H - 2 * L - 20));
    EXPECT_EQ(layout.footer.top(), layout.footerLine.y1() + L);
    EXPECT_EQ(layout.footer.right(), W - 21);

    // The pass phrase is centred on the page and framed 4 pixels outside its text.
    const QRect& text = layout.passPhraseText;
    EXPECT_LE(std::abs((text.left() - 20) - ((W - 20) - 1 - text.right())), 1);
    EXPECT_EQ(layout.passPhraseFrame, text.adjusted(-4, -4, 4, 4));
    EXPECT_GT(text.width(), 0);

    // Ink where each part is, and the light frame in its own grey.
    EXPECT_TRUE(inked(image, layout.logo));
    EXPECT_TRUE(inked(image, layout.heading));
    EXPECT_TRUE(inked(image, text));
    EXPECT_TRUE(inked(image, layout.sentence));
    for (const QRect& rule : layout.rules) EXPECT_TRUE(inked(image, rule));
    EXPECT_TRUE(inked(image, layout.footer));
    EXPECT_EQ(image.pixel(layout.passPhraseFrame.left(), layout.passPhraseFrame.center().y()), qRgb(192, 192, 192));
    EXPECT_EQ(image.pixel(W / 2, layout.footerLine.y1()), qRgb(128, 128, 128));
    // Nothing between the pass phrase's frame and the sentence.
    EXPECT_FALSE(inked(image, QRect(0, layout.passPhraseFrame.bottom() + 2, W,
                                    layout.sentence.top() - layout.passPhraseFrame.bottom() - 3)));

    // Each of the three groups sits in its own third of the text: the two separators
    // leave blank columns between them.
    const QString printed = PassPhraseSheet::printedForm(kPassPhrase);
    QFont font(QStringLiteral("Verdana"), 8);
    font.setPointSizeF(font.pointSizeF() + 1);
    const QFontMetrics metrics(font, &image);
    const int groupWidth = metrics.horizontalAdvance(QStringLiteral("ABCDEFGH"));
    EXPECT_TRUE(inked(image, QRect(text.left(), text.top(), groupWidth, text.height())));
    const int dashLeft = text.left() + metrics.horizontalAdvance(QStringLiteral("ABCDEFGH  "));
    const int dashWidth = metrics.horizontalAdvance(QStringLiteral("-"));
    EXPECT_FALSE(inked(image, QRect(text.left() + groupWidth + 1, text.top(), dashLeft - text.left() - groupWidth - 2,
                                    text.height())));
    EXPECT_TRUE(inked(image, QRect(dashLeft, text.top(), dashWidth, text.height())));
    EXPECT_EQ(metrics.horizontalAdvance(printed), text.width());
}

TEST(PassPhraseSheet, NarrowPageCutsTheLastRuleToOneLine) {
    const int W = 260;
    const int H = 700;
    QImage image(W, H, QImage::Format_RGB32);
    image.fill(Qt::white);
    PassPhraseSheetLayout layout;
    {
        QPainter painter(&image);
        painter.setFont(QFont(QStringLiteral("Verdana"), 8));
        layout = PassPhraseSheet::paint(painter, QPixmap(), kPassPhrase, W, H);
    }
    const QRect& last = layout.rules[2];
    EXPECT_TRUE(inked(image, last));
    // The wrapped remainder would fall on the next line; the box clips it away.
    EXPECT_FALSE(inked(image, QRect(0, last.bottom() + 1, W, layout.footerLine.y1() - last.bottom() - 2)));
}

TEST(PassPhraseSheet, AccentedLettersArePrintedAsTyped) {
    const QString phrase = QString::fromLatin1("D\xe9j\xe0 vu, cr\xe8me br\xfbl\xe9" "e\xa9\xff!");
    ASSERT_EQ(phrase.size(), 24);
    testsupport::RecordingPage page(600, 800);
    {
        QPainter painter(&page);
        ASSERT_TRUE(painter.isActive());
        painter.setFont(QFont(QStringLiteral("Verdana"), 8));
        PassPhraseSheet::paint(painter, QPixmap(), phrase, 600, 800);
    }
    EXPECT_TRUE(page.texts().contains(
        QString::fromLatin1("D\xe9j\xe0 vu," "  -  " " cr\xe8me b" "  -  " "r\xfbl\xe9" "e\xa9\xff!")))
        << page.texts().join(QLatin1Char('|')).toStdString();
}

class PrintPage : public wizardtest::FactoryDriveTest {};

// Answers a message box should one come up within a few turns of the event loop; records
// what it showed.
void closeAnyBox(wizardtest::BoxSeen* seen, int turns = 50) {
    QTimer::singleShot(0, [seen, turns] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen->shown = true;
            seen->text = box->text();
            seen->icon = box->icon();
            for (QAbstractButton* b : box->buttons()) seen->buttons << b->text();
            box->buttons().first()->click();
            return;
        }
        if (turns > 0) closeAnyBox(seen, turns - 1);
    });
}

// The print dialog is answered as a user would with the given output file; a folder there
// cannot be opened by the printer. A sheet that did not come out is reported, and the page
// stays so the sheet can be printed again.
TEST_F(PrintPage, APrintThatCannotStartIsReportedAndCanBeTriedAgain) {
    VELTcryptDevice* device = findDevice();
    ASSERT_NE(device, nullptr);
    device->newPassPhrase = kPassPhrase;
    PassPrintPage page;
    page.setVELTDevice(device);
    QSignalSpy completed(&page, SIGNAL(pageCompleted(bool)));
    page.show();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Row {
        const char* what;
        QString output;
        bool reported;
    };
    const Row rows[] = {
        {"a folder as the output file", dir.path(), true},
        {"then a file", dir.filePath(QStringLiteral("sheet.pdf")), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        wizardtest::BoxSeen box;
        bool dialogSeen = false;
        wizardtest::whenModal<QPrintDialog>([&](QPrintDialog* dialog) {
            dialogSeen = true;
            closeAnyBox(&box);
            testsupport::acceptPrintDialog(dialog, row.output);
        });
        page.printPushButton->click();
        for (int i = 0; i < 60; ++i) QApplication::processEvents();  // lets an unused closer run out
        EXPECT_TRUE(dialogSeen);
        EXPECT_EQ(box.shown, row.reported);
        if (row.reported) {
            EXPECT_TRUE(box.text.contains(QStringLiteral("The pass phrase sheet was not printed.")));
            EXPECT_EQ(box.icon, QMessageBox::Warning);
            EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
        }
        EXPECT_TRUE(page.isVisible());
        EXPECT_TRUE(page.printPushButton->isEnabled());
        EXPECT_EQ(completed.count(), 1);
    }
    QFile pdf(rows[1].output);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.readAll().startsWith("%PDF"));
}

// Prints the page's sheet into a PDF file, at the screen's resolution; false when the page
// says it could not.
bool printToPdf(PassPrintPage& page, const QString& file) {
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    return page.printSheet(printer);
}

TEST_F(PrintPage, PrintsTheDriveObjectsNewPassPhraseToAPdf) {
    VELTcryptDevice* device = findDevice();
    ASSERT_NE(device, nullptr);
    device->newPassPhrase = kPassPhrase;
    PassPrintPage page;
    page.setVELTDevice(device);
    QSignalSpy completed(&page, SIGNAL(pageCompleted(bool)));
    page.show();
    ASSERT_EQ(completed.count(), 1);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("sheet.pdf"));
    ASSERT_TRUE(printToPdf(page, file));
    QFile pdf(file);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    EXPECT_GT(bytes.size(), 1000);
    EXPECT_EQ(completed.count(), 1);  // printing leaves the page complete, nothing more
}

// What a reader of the printed sheet finds on it: the PDF the page prints, read back as
// text by pdftotext (from poppler-utils), whitespace runs taken as one blank.
QString sheetTextOf(const QString& pdfFile) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (program.isEmpty()) {
        ADD_FAILURE() << "pdftotext not found (scripts/install-deps.sh installs poppler-utils)";
        return QString();
    }
    std::string out;
    const int code = testsupport::runProgram(
        {program.toStdString(), "-enc", "UTF-8", "-layout", pdfFile.toStdString(), "-"}, out, {}, false);
    EXPECT_EQ(code, 0) << out;
    return QString::fromUtf8(out).simplified();
}

TEST_F(PrintPage, PrintedSheetReadsThePassPhraseAsTypedInThreeGroups) {
    // Latin-1 letters and signs that mean something to markup: all printed as typed.
    const QString typed = QString::fromUtf8("D\xc3\xa9j\xc3\xa0-vu!cr\xc3\xa8me&\xc3\x9c" "7na\xc3\xafve<42");
    ASSERT_EQ(typed.size(), 24);
    VELTcryptDevice* device = findDevice();
    ASSERT_NE(device, nullptr);
    device->newPassPhrase = typed;
    PassPrintPage page;
    page.setVELTDevice(device);
    page.show();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("sheet.pdf"));
    ASSERT_TRUE(printToPdf(page, file));
    const QString text = sheetTextOf(file);

    const QStringList expected = {
        QStringLiteral("The Pass Phrase for your VELT drive with encryption is:"),
        typed.mid(0, 8) + QStringLiteral(" - ") + typed.mid(8, 8) + QStringLiteral(" - ") + typed.mid(16, 8),
        QStringLiteral("Your pass phrase is unknown to Vorda and Vorda doesn't need to know it."),
        QStringLiteral("A few security rules:"),
        QStringLiteral("- keep this sheet in a secure place."),
        QStringLiteral("- learn your pass phrase by heart."),
        QStringLiteral("- do not write it down. Do not pass it on. Beware when typing it on your keyboard."),
        QStringLiteral("VELT and Vorda are trademarks of Vorda. All rights reserved."),
    };
    // In this order, top to bottom.
    qsizetype from = 0;
    for (const QString& line : expected) {
        const qsizetype at = text.indexOf(line, from);
        EXPECT_GE(at, 0) << "missing or out of order: " << line.toStdString() << "\nsheet: " << text.toStdString();
        if (at >= 0) from = at + line.size();
    }
    // The phrase is printed once, and nowhere else in pieces.
    EXPECT_EQ(text.count(typed.mid(8, 8)), 1);
}

}  // namespace
