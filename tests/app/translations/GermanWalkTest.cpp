// Every form and message box of the program, read with the German translation loaded, as a
// German user meets them: the setup wizard on a drive in its factory state with the users
// page, the new-user wizard and its boxes; the pass phrase dialog; the main dialog with both
// pages, the reset question and the user edition dialog; the fingers page in each of its
// states and its removal question for every finger; the enrolment dialog with every prompt
// of the sensor and every failure; the formatting page; the start-up, road and fatal boxes;
// the printed sheet; Qt's own windows the program opens (a field's context menu, the print
// dialog's question before it overwrites a file). Each window is looked at while it is open:
// its title, every visible label, button, group, text view, table, progress text and tool
// tip. A text that reads as English fails, and so does one that needs more room than its
// widget gives it. At the end every German text of the translation must have been seen
// somewhere.
//
// The emulator's headers come before Qt's: the sensor names a member "slots".
#include "emulator/scsi/EmulatedDrive.h"
#include "emulator/sensor/EmulatedSensor.h"
#include "support/AppDriveTest.h"
#include "support/CommitFailingDisk.h"

#include <QPushButton>  // before the fixture, which reads the boxes' buttons

#include "tests/app/config/ConfigFixture.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPageSize>
#include <QPrinter>
#include <QTemporaryDir>
#include <QPrintDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QTranslator>
#include <QTreeWidget>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/FingerRecord.h"
#include "app/FolderText.h"
#include "app/QtSingleApplication.h"
#include "app/start/Roads.h"
#include "app/VELTcryptDevice.h"
#include "app/VELTcryptUser.h"
#include "app/WorkerThreads.h"
#include "app/forms/FingerPrintRegistration.h"
#include "app/forms/FormattingPage.h"
#include "app/forms/PassAuthentication.h"
#include "app/forms/PassPhraseSheet.h"
#include "app/forms/PassPrintPage.h"
#include "app/forms/UserEdition.h"
#include "app/forms/UserFingersPage.h"
#include "app/forms/UserInfoPage.h"
#include "app/forms/UsersList.h"
#include "app/forms/VELTCryptTool.h"
#include "app/forms/VELTInstallWizard.h"
#include "app/images/EmbeddedImages.h"
#include "drive/transport/LibraryStartup.h"
#include "platform/Clock.h"
#include "platform/Machine.h"
#include "platform/remote/RemoteDriveSource.h"
#include "platform/UserFolders.h"
#include "tests/app/translations/TranslationCheck.h"
#include "tests/support/Printing.h"
#include "tests/support/ReleaseDrive.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TextFit.h"
#include "tests/support/Typing.h"

namespace {

using namespace translationcheck;
using configtest::recordBytes;
using configtest::whenModal;
using testsupport::typeInto;

// ---------------------------------------------------------------------------------------
// What the walk saw.

struct Seen {
    QString where;
    QString text;  // as the user reads it: plain, blanks made single
};

std::vector<Seen>& seenTexts() {
    static std::vector<Seen> all;
    return all;
}

// The walks that ran to their end; the final check needs all of them.
std::set<std::string>& walksDone() {
    static std::set<std::string> done;
    return done;
}
void walkDone() { walksDone().insert(::testing::UnitTest::GetInstance()->current_test_info()->name()); }

// One text the user sees. English in it fails the walk. `data` is what the program put into
// the text from elsewhere (the formatter's own error line), which is read as it stands.
void see(const QString& where, const QString& plain, const QString& data = QString()) {
    if (plain.isEmpty()) return;
    seenTexts().push_back({where, plain});
    QString text = plain;
    if (!data.isEmpty()) text.remove(data);
    const QStringList english = englishWords(text);
    EXPECT_TRUE(english.isEmpty()) << where.toStdString() << ": \"" << plain.toStdString()
                                   << "\" is left in English (" << english.join(QStringLiteral(", ")).toStdString()
                                   << ")";
}

QString nameOf(const QObject* o) {
    return o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : o->objectName();
}

// A text that needs more room than it is drawn in is cut off on the screen: a label's or a
// button's, a step's of the wizard's list (in bold while it is the current one), a cell's or a
// header section's of a list or table.
void expectRoom(QWidget* w, const QString& where) {
    for (const textfit::Cut& cut : textfit::cutTextsOf(w)) ADD_FAILURE() << textfit::describe(cut, where);
}

QString labelText(const QLabel* label) {
    const QString text = label->text();
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && looksRich(text));
    return plainText(text, rich);
}

// Reads everything a user sees of an open window (not of the windows it opened).
void lookAt(QWidget* window, const QString& where, const QString& data = QString()) {
    ASSERT_NE(window, nullptr) << where.toStdString();
    ASSERT_TRUE(window->isVisible()) << where.toStdString() << " is not shown";
    // The layouts take the texts' sizes as the event loop would before the next paint.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QPixmap shot = window->grab();
    EXPECT_FALSE(shot.isNull()) << where.toStdString();
    // VELT_GERMAN_SHOTS=folder keeps a picture of every window looked at, to read by eye.
    if (const QString shots = qEnvironmentVariable("VELT_GERMAN_SHOTS"); !shots.isEmpty()) {
        static int number = 0;
        QString file = where;
        file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
        shot.save(QStringLiteral("%1/%2-%3.png").arg(shots).arg(++number, 3, 10, QLatin1Char('0')).arg(file));
    }

    see(where + QStringLiteral(" (title)"), window->windowTitle().simplified(), data);
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* w : widgets) {
        if (w->window() != window || (w != window && !w->isVisibleTo(window))) continue;
        const QString place = where + QLatin1Char('/') + nameOf(w);
        for (const QString& tip : {w->toolTip(), w->whatsThis(), w->statusTip()})
            if (!tip.isEmpty()) see(place + QStringLiteral(" (tip)"), plainText(tip, looksRich(tip)), data);

        expectRoom(w, place);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            see(place, labelText(label), data);
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            see(place, button->text().simplified(), data);
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            see(place, group->title().simplified(), data);
        } else if (auto* edit = qobject_cast<QTextEdit*>(w)) {
            see(place, edit->toPlainText().simplified(), data);
        } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
            see(place, line->placeholderText().simplified(), data);  // the text itself is the user's
        } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
            if (bar->isTextVisible()) see(place, bar->text().simplified(), data);
        } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
            for (int s = 0; header->model() && s < header->count(); ++s)
                if (!header->isSectionHidden(s))
                    see(place, header->model()->headerData(s, header->orientation()).toString().simplified(), data);
        } else if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
            const QAbstractItemModel* model = view->model();
            for (int r = 0; r < model->rowCount(); ++r)
                for (int c = 0; c < model->columnCount(); ++c) {
                    const QModelIndex index = model->index(r, c);
                    see(place, index.data(Qt::DisplayRole).toString().simplified(), data);
                    see(place + QStringLiteral(" (tip)"), index.data(Qt::ToolTipRole).toString().simplified(), data);
                }
        }
    }
}

// Looks at the next message box and answers it with the button of this text; `shown` counts
// the boxes seen. `lines`, when given, takes the lines of its message as the box draws them.
void lookAtNextBox(const QString& where, const QString& answer, int* shown, const QString& data = QString(),
                   QStringList* lines = nullptr) {
    whenModal<QMessageBox>([=](QMessageBox* box) {
        ++*shown;
        lookAt(box, where, data);
        if (lines != nullptr) {
            QTextDocument drawn;
            drawn.setHtml(box->text());
            *lines = drawn.toPlainText().split(QLatin1Char('\n'));
        }
        for (QAbstractButton* b : box->buttons())
            if (b->text() == answer) {
                b->click();
                return;
            }
        ADD_FAILURE() << where.toStdString() << ": no button " << answer.toStdString();
        box->reject();
    });
}

// Walks the next modal dialog of type T (not `notThis`) once it is open. The walk ends by
// closing it as a user would; a walk cut short by a failed assertion leaves it open, and it is
// closed here so that the test ends instead of waiting for a user.
template <typename T>
void walkModal(std::function<void(T*)> walk, QWidget* notThis = nullptr) {
    whenModal<T>(
        [walk](T* dialog) {
            walk(dialog);
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the walk left " << dialog->metaObject()->className() << " open";
                dialog->done(0);
            }
        },
        notThis);
}

// A letter the drive cannot store: the fields refuse it and say why.
const QString kUnstorable = QString(QChar(0x0416));

QAbstractButton* buttonNamed(QWidget* window, const char* name) {
    auto* button = window->findChild<QAbstractButton*>(QString::fromLatin1(name));
    EXPECT_NE(button, nullptr) << name;
    return button;
}

void clickFinger(UserFingersPage* page, int finger) {
    QLabel* label = page->fingerLabel(finger);
    ASSERT_NE(label, nullptr);
    QTest::mousePress(label, Qt::LeftButton);
    QTest::mouseRelease(label, Qt::LeftButton);
}

// German button texts the walk presses.
const QString kYes = QStringLiteral("Ja");
const QString kNo = QStringLiteral("Nein");
const QString kOk = QStringLiteral("OK");
const QString kCancel = QStringLiteral("Abbrechen");

// ---------------------------------------------------------------------------------------
// The fixture: the German translation as the program loads it, the emulated machine on the
// virtual clock.

class GermanWalk : public testsupport::AppDriveTest {
protected:
    static void SetUpTestSuite() {
        // Qt's own texts first, as the program loads them: the program's translation,
        // installed after it, is asked first.
        toolkitTranslator = new QTranslator;
        ASSERT_TRUE(loadToolkitTranslation(*toolkitTranslator, QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                           QStringLiteral("de_DE")))
            << "Qt's translations come with the Debian package qt6-translations-l10n";
        QCoreApplication::installTranslator(toolkitTranslator);
        translator = new QTranslator;
        ASSERT_TRUE(translator->load(QStringLiteral("veltcryptdriveqt_de"), QStringLiteral(VELT_TRANSLATIONS_DIR)));
        QCoreApplication::installTranslator(translator);
    }
    static void TearDownTestSuite() {
        for (QTranslator** t : {&translator, &toolkitTranslator}) {
            QCoreApplication::removeTranslator(*t);
            delete *t;
            *t = nullptr;
        }
    }
    void TearDown() override {
        roadHooks() = RoadHooks{};
        VELTcryptDevice::setExitHandler(nullptr);
        unplugAll();
    }

    // A drive configured with the pass phrase (factory state without one), holding these
    // records: user id, finger, permission, name, slot after slot.
    struct User {
        std::uint32_t id;
        std::vector<int> fingers;
        int permission;
        const char* name;
    };
    void plugWithUsers(const char* passPhrase, const std::vector<User>& users) {
        plugDrive("velt-german", passPhrase);
        unsigned slot = 0;
        for (const User& user : users)
            for (int finger : user.fingers) {
                emulated->sensor().setSlot(slot, 100 + slot,
                                           recordBytes(user.id, finger, user.permission, QString::fromUtf8(user.name)));
                ++slot;
            }
    }
    VELTcryptDevice* openConfigured() { return openDevice(configtest::kPassPhrase); }
    // A copy of the drive's user of this id, as the forms get one.
    std::unique_ptr<VELTcryptUser> userCopy(VELTcryptDevice* device, int id) {
        const auto& users = device->users();
        if (!users.contains(id)) return nullptr;
        return std::make_unique<VELTcryptUser>(*users.value(id));
    }

    platform::ScopedVirtualClock clock;
    static QTranslator* translator;
    static QTranslator* toolkitTranslator;
};

QTranslator* GermanWalk::translator = nullptr;
QTranslator* GermanWalk::toolkitTranslator = nullptr;

// ---------------------------------------------------------------------------------------
// The walk's eyes, tried on windows of their own: English is seen, a text cut off by its
// widget is seen, and a German window that fits passes.

// A window holding what `build` puts into it for this room, looked at.
using Sample = std::function<void(QWidget* window, int room)>;
void lookAtSample(const Sample& build, int room) {
    QWidget window;
    build(&window, room);
    window.show();
    lookAt(&window, QStringLiteral("sample window"));
}

void lookAtSample(const char* text, int width) {
    lookAtSample(
        [text](QWidget* window, int room) {
            auto* label = new QLabel(QString::fromUtf8(text), window);
            label->setObjectName(QStringLiteral("sample"));
            label->setFixedWidth(room);
        },
        width);
}

TEST(GermanWalkEyes, SeeEnglishAndTextsCutOff) {
    EXPECT_NONFATAL_FAILURE(lookAtSample("Please wait", 400), "is left in English (please, wait)");
    EXPECT_NONFATAL_FAILURE(lookAtSample("Bitte warten Sie einen Augenblick", 20), "pixels of width");
    lookAtSample("Bitte warten Sie einen Augenblick", 400);
}

// Every kind of place a text is drawn in, in a room that cuts it and in one that holds it:
// a wrapping label whose one word is too long (in bold, as the wizard's current step, though
// the same word in normal weight fits), a table cell (with its picture, though the text alone
// fits), a header section and a button.
TEST(GermanWalkEyes, SeeTextsCutInEveryKindOfPlace) {
    const QString word = QStringLiteral("Verschlüsselungsmodus");
    QFont bold(QStringLiteral("Verdana"), 8);
    bold.setWeight(QFont::Bold);
    const int boldWidth = QFontMetrics(bold).horizontalAdvance(word);
    const auto wrapping = [word](QFont::Weight weight) -> Sample {
        return [word, weight](QWidget* window, int room) {
            auto* label = new QLabel(word, window);
            QFont font(QStringLiteral("Verdana"), 8);
            font.setWeight(weight);
            label->setFont(font);
            label->setWordWrap(true);
            label->setFixedSize(room, 40);
        };
    };
    const auto table = [](const QStringList& header, const QStringList& row, bool picture) -> Sample {
        return [header, row, picture](QWidget* window, int room) {
            auto* view = new QTreeWidget(window);
            view->setObjectName(QStringLiteral("table"));
            view->setRootIsDecorated(false);
            view->setColumnCount(static_cast<int>(header.size()));
            view->setHeaderLabels(header);
            view->header()->setSectionResizeMode(QHeaderView::Stretch);
            if (!row.isEmpty()) {
                auto* item = new QTreeWidgetItem(view, row);
                if (picture) item->setIcon(1, QIcon(VELTcryptUser::permissionPixmap(1)));
            }
            view->setFixedSize(room, 120);
        };
    };
    const QStringList header = {QStringLiteral("Benutzername"), QStringLiteral("Berechtigungen")};
    const QStringList row = {QStringLiteral("Jürgen"), QStringLiteral("Lesen und schreiben")};
    // Two columns, each wider than the text and its margins but narrower than that and the
    // 16-pixel picture with its own margins.
    const int cellRoom = 2 * (QFontMetrics(QTreeWidget().font()).horizontalAdvance(row[1]) + 17) + 2;
    const Sample button = [](QWidget* window, int room) {
        auto* b = new QPushButton(QStringLiteral("Laufwerk entsperren"), window);
        b->setObjectName(QStringLiteral("button"));
        b->setFixedSize(room, 30);
    };
    const struct {
        const char* what;
        Sample build;
        int cutRoom;
        int wholeRoom;
        const char* failure;
    } samples[] = {
        {"bold word", wrapping(QFont::Bold), boldWidth - 4, boldWidth + 4, "Verschlüsselungsmodus\" needs"},
        {"cell", table(header, row, true), cellRoom, 400, "table row 0 column 1: \"Lesen und schreiben\" needs"},
        {"header", table({QStringLiteral("Registrierungsdatum")}, {}, false), 60, 300,
         "QHeaderView section 0: \"Registrierungsdatum\" needs"},
        {"button", button, 60, 300, "button: \"Laufwerk entsperren\" needs"},
    };
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.what);
        EXPECT_NONFATAL_FAILURE(lookAtSample(sample.build, sample.cutRoom), sample.failure);
        lookAtSample(sample.build, sample.wholeRoom);
    }
    // Where the bold word is cut, the same word in normal weight shows whole; where the cell is
    // cut, its text without the picture shows whole.
    lookAtSample(wrapping(QFont::Normal), boldWidth - 4);
    lookAtSample(table(header, row, false), cellRoom);
}

// ---------------------------------------------------------------------------------------
// The walks.

// The setup road's wizard on a drive in its factory state, page after page (the formatting
// page has a walk of its own: showing it here would start the job), the users page with its
// removal question and the new-user wizard, and the cancel question.
TEST_F(GermanWalk, SetupWizard) {
    plugWithUsers(nullptr, {{1, {2}, 0, "Anna"}, {2, {5, 6}, 1, "Jürgen"}});
    int boxes = 0;
    int wizardRuns = 0;
    roadHooks().runWizard = [&](VELTInstallWizard& wizard, VELTcryptDevice* drive) {
        ++wizardRuns;
        walkModal<VELTInstallWizard>([&](VELTInstallWizard* w) {
            WizardWidgetStack* stack = w->WizardPageStack;
            ASSERT_EQ(stack->count(), 9);
            // One row per step in the list: pages that share a step share its caption.
            EXPECT_EQ(w->WizardPageList->findChildren<QLabel*>(QRegularExpression(QStringLiteral("^WIZARDLABEL")))
                          .size(),
                      7);
            const auto page = [&](int n) {
                stack->raiseWidget(n);
                lookAt(w, QStringLiteral("setup wizard page %1").arg(n));
                return stack->widget(n);
            };
            page(0);
            QWidget* licence = page(1);
            buttonNamed(licence, "IAgreeRadioButton")->click();
            QWidget* passPhrase = page(2);
            if (auto* first = passPhrase->findChild<QLineEdit*>(QStringLiteral("PassLineEdit00"))) {
                typeInto(first, kUnstorable);
                lookAt(w, QStringLiteral("setup wizard, a letter the drive cannot store"));
            }
            for (const char* field : {"PassLineEdit00", "PassLineEdit01", "PassLineEdit02", "PassLineEdit10",
                                      "PassLineEdit11", "PassLineEdit12"})
                if (auto* edit = passPhrase->findChild<QLineEdit*>(QString::fromLatin1(field)))
                    edit->setText(QStringLiteral("12345678"));
            lookAt(w, QStringLiteral("setup wizard, pass phrase entered"));
            page(3);
            page(4);

            auto* users = qobject_cast<UsersList*>(page(5));
            ASSERT_NE(users, nullptr);
            ASSERT_EQ(users->VELTUsersListView->topLevelItemCount(), 2);
            users->VELTUsersListView->setCurrentItem(users->VELTUsersListView->topLevelItem(0));
            lookAtNextBox(QStringLiteral("remove user question"), kNo, &boxes);
            users->deleteUserPushButton->click();

            // The new-user wizard: a name another user has, then a new one, the fingers page
            // and the cancel question.
            walkModal<VELTInstallWizard>(
                [&](VELTInstallWizard* nested) {
                    lookAt(nested, QStringLiteral("new user wizard"));
                    auto* info = nested->findChild<UserInfoPage*>();
                    ASSERT_NE(info, nullptr);
                    typeInto(info->nameLineEdit, kUnstorable);
                    lookAt(nested, QStringLiteral("new user wizard, a letter the record cannot store"));
                    info->nameLineEdit->setText(QStringLiteral("Anna"));
                    lookAtNextBox(QStringLiteral("same name box"), kOk, &boxes);
                    // The box comes after a second of typing pause; the walk does not wait for it.
                    QMetaObject::invokeMethod(info, "sameNameSinceDelay");
                    info->nameLineEdit->setText(QStringLiteral("Bernd"));
                    nested->nextPushButton->click();
                    auto* fingers = nested->findChild<UserFingersPage*>();
                    ASSERT_NE(fingers, nullptr);
                    ASSERT_TRUE(fingers->isVisible());
                    lookAt(nested, QStringLiteral("new user wizard, fingers"));
                    QMetaObject::invokeMethod(fingers, "languageChange");
                    lookAt(nested, QStringLiteral("new user wizard, fingers after a language change"));
                    nested->prevPushButton->click();
                    lookAt(nested, QStringLiteral("new user wizard, back on the first page"));
                    lookAtNextBox(QStringLiteral("new user cancel question"), kYes, &boxes);
                    nested->prevPushButton->click();
                },
                w);
            users->addUserPushButton->click();

            page(6);
            // The last page, reached past the formatting page.
            stack->raiseWidget(8);
            lookAt(w, QStringLiteral("setup wizard, last page"));
            lookAtNextBox(QStringLiteral("setup cancel question"), kNo, &boxes);
            w->reject();
            EXPECT_TRUE(w->isVisible());
            lookAtNextBox(QStringLiteral("setup cancel question"), kYes, &boxes);
            w->reject();
        });
        return wizard.exec(drive, true);
    };
    runApplicationRoads();
    EXPECT_EQ(wizardRuns, 1);
    EXPECT_EQ(boxes, 5);
    walkDone();
}

// The formatting page through the job's steps, its end, and its failure box.
TEST_F(GermanWalk, FormattingPage) {
    {
        FormattingPage page;  // no drive object yet: showing it starts nothing
        page.show();
        lookAt(&page, QStringLiteral("formatting page"));
        for (const int step : {-3, -2, -1, 0, 500}) {
            ProgressEvent event(step);
            QCoreApplication::sendEvent(&page, &event);
            lookAt(&page, QStringLiteral("formatting page, step %1").arg(step));
        }
        DoneEvent done;
        QCoreApplication::sendEvent(&page, &done);
        lookAt(&page, QStringLiteral("formatting page, done"));
    }

    // A failed format ends in the fatal box with the formatter's own error line.
    plugDrive("velt-german", configtest::kPassPhrase);
    VELTcryptDevice* device = openConfigured();
    ASSERT_NE(device, nullptr);
    VELTcryptDevice::setExitHandler([] {});
    FormattingPage page;
    page.show();
    page.setVELTDevice(device);
    const QString formatterLine = QStringLiteral("Can't Write MBR");
    int boxes = 0;
    lookAtNextBox(QStringLiteral("format failure box"), kOk, &boxes, formatterLine);
    ErrorTextEvent failed(
        QCoreApplication::translate("FormatWorkerThread", "The system returned the following error: %1").arg(formatterLine));
    QCoreApplication::sendEvent(&page, &failed);
    EXPECT_EQ(boxes, 1);
    walkDone();
}

// A formatting job that fails once the new pass phrase may be in force says so: here its
// commit was carried and its answer lost.
TEST_F(GermanWalk, FormattingFailureAfterTheCommit) {
    emu::DriveOptions options;
    options.imagePath = (folder / "volume-commit.img").string();
    // Room for a FAT32 layout: a smaller drive is refused before the pass phrase is sent.
    options.capacityBytes = 256ull << 20;
    plugDrive("velt-german");
    machine.reset();
    ResetLibraryStartup();
    auto drive = std::make_shared<emu::EmulatedDrive>(options);
    machine.attach(std::make_shared<testsupport::CommitFailingDisk>(drive, true));
    VELTcryptDevice* device = openDevice("KoRun");
    ASSERT_NE(device, nullptr);
    VELTcryptDevice::setExitHandler([] {});
    device->newPassPhrase = QStringLiteral("ABCDEFGHabcdefgh12345678");
    FormattingPage page;
    page.setVELTDevice(device);
    int boxes = 0;
    lookAtNextBox(QStringLiteral("format failure box after the commit"), kOk, &boxes);
    page.show();
    for (int i = 0; i < 200 && boxes == 0; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(boxes, 1);
    walkDone();
}

// A formatting job that fails after the release, at the volume's lock: the formatter's own
// words as they came, then on a line of their own the note on the new pass phrase and the
// way out.
TEST_F(GermanWalk, FormattingFailureAfterTheRelease) {
    plugDrive("velt-german");
    platform::FaultRule lockFails;
    lockFails.fault = platform::Fault::VolumeLockFails;
    machine.inject(lockFails);
    VELTcryptDevice* device = openDevice("KoRun");
    ASSERT_NE(device, nullptr);
    VELTcryptDevice::setExitHandler([] {});
    device->newPassPhrase = QStringLiteral("ABCDEFGHabcdefgh12345678");
    FormattingPage page;
    page.setVELTDevice(device);
    const QString formatterWords = QStringLiteral("Read Drive parameters ERROR ");
    int boxes = 0;
    QStringList lines;
    lookAtNextBox(QStringLiteral("format failure box after the release"), kOk, &boxes, formatterWords.trimmed(),
                  &lines);
    page.show();
    for (int i = 0; i < 200 && boxes == 0; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(boxes, 1);
    const QString note = QCoreApplication::translate(
        "FormatWorkerThread",
        "The drive may now expect the new pass phrase. Keep the pass phrase sheet: if this tool asks for the pass "
        "phrase when it starts again, enter the new one.");
    const QString quit = QCoreApplication::translate(
        "QObject", "Please quit this application, unplug and replug the Vorda VELT drive.");
    ASSERT_NE(note.left(12), QStringLiteral("The drive ma"));  // read in German
    EXPECT_EQ(lines, (QStringList{QCoreApplication::translate("FormattingPage", "Disk initialization failed."),
                                  QCoreApplication::translate("FormatWorkerThread",
                                                              "The system returned the following error: %1")
                                      .arg(formatterWords),
                                  note + QLatin1Char(' ') + quit}))
        << lines.join(QStringLiteral(" | ")).toStdString();
    walkDone();
}

// The pass phrase dialog: the welcome, the steps of the check and a refused phrase.
TEST_F(GermanWalk, PassPhraseDialog) {
    plugDrive("velt-german", configtest::kPassPhrase);
    VELTcryptDevice* device = findDevice();
    ASSERT_NE(device, nullptr);
    PassAuthentication dialog(nullptr, nullptr, false, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    walkModal<PassAuthentication>([&](PassAuthentication* d) {
        lookAt(d, QStringLiteral("pass phrase dialog"));
        // The button is never offered (the check starts by itself), but it has its text.
        if (auto* configure = d->findChild<QPushButton*>(QStringLiteral("ConfigurePushButton")))
            see(QStringLiteral("pass phrase dialog/ConfigurePushButton (hidden)"), configure->text());
        for (int step : {0, 1}) {
            ProgressEvent event(step);
            QCoreApplication::sendEvent(d, &event);
            lookAt(d, QStringLiteral("pass phrase dialog, step %1").arg(step));
        }
        typeInto(d->findChild<QLineEdit*>(QStringLiteral("PassLineEdit00")), kUnstorable);
        lookAt(d, QStringLiteral("pass phrase dialog, a letter the drive cannot store"));
        FailedEvent refused(VELTcryptDevice::AuthRefused);
        QCoreApplication::sendEvent(d, &refused);
        lookAt(d, QStringLiteral("pass phrase dialog, refused"));
        buttonNamed(d, "CancelPushButton")->click();
    });
    EXPECT_EQ(dialog.exec(device), 0);
    walkDone();
}

// The main dialog: the users page, the advanced page with its tool tips and the reset
// question, and the user edition dialog with its removal question.
TEST_F(GermanWalk, MainDialogAndUserEdition) {
    plugWithUsers(configtest::kPassPhrase, {{1, {2}, 0, "Anna"}, {2, {5, 6}, 1, "Jürgen"}});
    VELTcryptDevice* device = openConfigured();
    ASSERT_NE(device, nullptr);
    int boxes = 0;
    VELTCryptTool tool(nullptr, nullptr, false, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    walkModal<VELTCryptTool>([&](VELTCryptTool* t) {
        lookAt(t, QStringLiteral("main dialog, users"));
        t->AdvancedToolButton->click();
        lookAt(t, QStringLiteral("main dialog, advanced"));
        lookAtNextBox(QStringLiteral("reset question"), kNo, &boxes);
        t->ResetTheVELTPushButton->click();
        t->UsersToolButton->click();

        auto* list = t->findChild<UsersList*>();
        ASSERT_NE(list, nullptr);
        QTreeWidgetItem* row = nullptr;
        for (int i = 0; i < list->VELTUsersListView->topLevelItemCount(); ++i)
            if (list->VELTUsersListView->topLevelItem(i)->text(0) == QStringLiteral("Jürgen"))
                row = list->VELTUsersListView->topLevelItem(i);
        ASSERT_NE(row, nullptr);
        walkModal<UserEdition>([&](UserEdition* edition) {
            lookAt(edition, QStringLiteral("user edition"));
            clickFinger(edition->fingersPage(), 5);
            lookAt(edition, QStringLiteral("user edition, finger chosen"));
            lookAtNextBox(QStringLiteral("remove fingerprint question"), kNo, &boxes);
            edition->fingersPage()->RemoveFingerPushButton->click();
            edition->cancelPushButton->click();
        });
        list->showUserInfo(row);
        t->QuitPushButton->click();
    });
    EXPECT_EQ(tool.exec(device), 0);
    EXPECT_EQ(boxes, 2);
    walkDone();
}

// The main dialog with as many users as the sensor holds: the list scrolls, and its scroll
// bar takes its width from the columns.
TEST_F(GermanWalk, MainDialogWithAFullList) {
    std::vector<User> users;
    static const char* const names[] = {"Anna",   "Bernd", "Carla", "Dieter", "Eva",
                                        "Frank", "Gisela", "Horst", "Ilse",  "Jörg"};
    for (std::uint32_t id = 1; id <= 10; ++id)
        users.push_back({id, {static_cast<int>(id - 1)}, static_cast<int>(id % 2), names[id - 1]});
    plugWithUsers(configtest::kPassPhrase, users);
    VELTcryptDevice* device = openConfigured();
    ASSERT_NE(device, nullptr);
    VELTCryptTool tool(nullptr, nullptr, false, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    walkModal<VELTCryptTool>([&](VELTCryptTool* t) {
        auto* list = t->findChild<UsersList*>();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->VELTUsersListView->topLevelItemCount(), 10);
        lookAt(t, QStringLiteral("main dialog, full list"));
        EXPECT_TRUE(list->VELTUsersListView->verticalScrollBar()->isVisible());
        t->QuitPushButton->click();
    });
    EXPECT_EQ(tool.exec(device), 0);
    walkDone();
}

// The fingers page of a new user with none, one and two fingerprints, and in the edition
// dialog while the sensor has room.
TEST_F(GermanWalk, FingersPageWithRoom) {
    plugWithUsers(configtest::kPassPhrase, {{1, {2}, 0, "Anna"}, {2, {5, 6}, 1, "Jürgen"}});
    VELTcryptDevice* device = openConfigured();
    ASSERT_NE(device, nullptr);
    VELTcryptUser newUser(device);
    std::unique_ptr<VELTcryptUser> one = userCopy(device, 1);
    std::unique_ptr<VELTcryptUser> two = userCopy(device, 2);
    ASSERT_TRUE(one && two);
    const struct {
        const char* state;
        VELTcryptUser* user;
        bool edit;
    } states[] = {
        {"no fingerprint", &newUser, false},
        {"one fingerprint", one.get(), false},
        {"two fingerprints", two.get(), false},
        {"edition", two.get(), true},
    };
    for (const auto& s : states) {
        UserFingersPage page;
        page.setVELTUser(s.user, s.edit);
        page.show();
        lookAt(&page, QStringLiteral("fingers page, %1").arg(QLatin1String(s.state)));
    }
    walkDone();
}

// The fingers page on a full sensor, and the removal question for every finger.
TEST_F(GermanWalk, FingersPageOnAFullSensor) {
    plugWithUsers(configtest::kPassPhrase, {{3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, "Carla"}});
    VELTcryptDevice* device = openConfigured();
    ASSERT_NE(device, nullptr);
    std::unique_ptr<VELTcryptUser> user = userCopy(device, 3);
    ASSERT_NE(user, nullptr);
    {
        UserFingersPage page;
        page.setVELTUser(user.get(), false);
        page.show();
        lookAt(&page, QStringLiteral("fingers page of a new user, sensor full"));
    }
    UserFingersPage page;
    page.setVELTUser(user.get(), true);
    page.show();
    lookAt(&page, QStringLiteral("fingers page in the edition, sensor full"));
    int boxes = 0;
    for (int finger = 0; finger < VELTcryptUser::kFingerCount; ++finger) {
        clickFinger(&page, finger);
        lookAtNextBox(QStringLiteral("remove fingerprint question, finger %1").arg(finger), kNo, &boxes);
        page.RemoveFingerPushButton->click();
    }
    EXPECT_EQ(boxes, VELTcryptUser::kFingerCount);
    walkDone();
}

// The enrolment dialog: its first prompt, every prompt of the sensor, every failure, the full
// sensor found on Retry, and the box of a sensor that is full from the start.
TEST_F(GermanWalk, EnrolmentDialog) {
    // Nine records: room for one more.
    plugWithUsers(configtest::kPassPhrase, {{1, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 0, "Anna"}});
    VELTcryptDevice* device = openConfigured();
    ASSERT_NE(device, nullptr);
    std::unique_ptr<VELTcryptUser> user = userCopy(device, 1);
    ASSERT_NE(user, nullptr);
    const Qt::WindowFlags toolFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::Tool;
    {
        FingerPrintRegistration dialog(nullptr, nullptr, false, toolFlags);
        walkModal<FingerPrintRegistration>([&](FingerPrintRegistration* d) {
            lookAt(d, QStringLiteral("enrolment"));
            QMetaObject::invokeMethod(d, "languageChange");
            lookAt(d, QStringLiteral("enrolment after a language change"));
            // The second and third swipe first: the first swipe's prompt only shows when the
            // dialog comes back to the first view.
            std::vector<int> codes = {13, 14, 12};
            for (int code = veltdevicetext::kFirstCode; code <= veltdevicetext::kLastCode; ++code) codes.push_back(code);
            for (int code : codes) {
                SensorMessageEvent event(code);
                QCoreApplication::sendEvent(d, &event);
                lookAt(d, QStringLiteral("enrolment, sensor prompt %1").arg(code));
            }
            // Every prompt text as the dialog receives it, those it leaves unshown included.
            for (int code = veltdevicetext::kFirstCode; code <= veltdevicetext::kLastCode; ++code)
                see(QStringLiteral("sensor prompt text %1").arg(code),
                    plainText(QString(sensorMessageText(code)).replace(QStringLiteral("%1"), VELTcryptUser::fingerName(9)),
                              true));
            for (int reason : {EnrollFailTimeout, EnrollFailImagesDiffer, EnrollFailAlreadyRegistered,
                               EnrollFailMemoryFull}) {
                EnrollFailedEvent event(reason);
                QCoreApplication::sendEvent(d, &event);
                lookAt(d, QStringLiteral("enrolment failed, reason %1").arg(reason));
            }
            // The last slot fills meanwhile (a template enrolled elsewhere, its record
            // written through the drive object): Retry finds no room.
            const std::vector<std::uint8_t> last = recordBytes(2, 9, 1, QStringLiteral("Bernd"));
            emulated->sensor().setSlot(9, 109, last);
            const FingerRecord record = FingerRecord::fromStored(last.data(), last.size());
            device->storeFingerRecord(9, &record);
            ASSERT_EQ(device->fingerRecords().size(), VELTcryptDevice::kMaxTemplates);
            QMetaObject::invokeMethod(d, "retry");
            lookAt(d, QStringLiteral("enrolment, retry on a full sensor"));
            d->CancelPushButton->click();
        });
        dialog.exec(user.get(), 9);
    }
    int boxes = 0;
    lookAtNextBox(QStringLiteral("sensor full box"), kCancel, &boxes);
    FingerPrintRegistration dialog(nullptr, nullptr, false, toolFlags);
    EXPECT_EQ(dialog.exec(user.get(), 9), -1);
    EXPECT_EQ(boxes, 1);
    walkDone();
}

// The boxes of the start-up (no drive, an unlocked one, several), of the road after a reset,
// and the fatal communication box.
TEST_F(GermanWalk, StartUpRoadAndFatalBoxes) {
    plugDrive("velt-german");  // for its folder: each case plugs its own drives
    int boxes = 0;
    int images = 0;
    const auto plugNumbered = [&](int number, const char* passPhrase) {
        emu::DriveOptions options;
        options.interfacePath = "\\\\?\\usbstor#disk&ven_vorda&prod_velt_crypt_drive&rev_1.00#000" +
                                std::to_string(number) + "&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
        options.imagePath = (folder / ("volume" + std::to_string(++images) + ".img")).string();
        options.capacityBytes = 64ull << 20;
        auto drive = std::make_shared<emu::EmulatedDrive>(options);
        if (passPhrase) {
            const std::string phrase = passPhrase;
            drive->controller().setPassPhrase(std::vector<std::uint8_t>(phrase.begin(), phrase.end()));
        }
        machine.attach(drive);
        return drive;
    };
    const auto fresh = [&] {
        cleanDeviceList();
        machine.reset();
        ResetLibraryStartup();
    };

    fresh();
    lookAtNextBox(QStringLiteral("no drive box"), kOk, &boxes);
    runApplicationRoads();

    fresh();
    plugNumbered(1, nullptr);
    plugNumbered(2, nullptr);
    lookAtNextBox(QStringLiteral("several drives box"), kOk, &boxes);
    runApplicationRoads();

    // A drive that was opened and released presents its volume and is not configurable.
    fresh();
    auto unlocked = plugNumbered(1, nullptr);
    ASSERT_TRUE(testsupport::releaseFirstDrive());
    platform::SleepMs(unlocked->reappearDelayMs() + 1);
    lookAtNextBox(QStringLiteral("unlocked drive box"), kOk, &boxes);
    runApplicationRoads();

    // The configured-drive road after the main dialog reset the drive.
    fresh();
    plugNumbered(1, configtest::kPassPhrase);
    roadHooks().runPassAuthentication = [](PassAuthentication&, VELTcryptDevice* drive) {
        return drive->authenticate(QString::fromLatin1(configtest::kPassPhrase)) == VELTcryptDevice::AuthAccepted ? 1
                                                                                                                   : 0;
    };
    roadHooks().runTool = [](VELTCryptTool&, VELTcryptDevice*) { return VELTCryptTool::ResultReset; };
    lookAtNextBox(QStringLiteral("drive reset box"), kOk, &boxes);
    runApplicationRoads();
    roadHooks() = RoadHooks{};

    // The fatal communication error, with its default headline.
    fresh();
    plugNumbered(1, configtest::kPassPhrase);
    VELTcryptDevice* device = openConfigured();
    ASSERT_NE(device, nullptr);
    VELTcryptDevice::setExitHandler([] {});
    lookAtNextBox(QStringLiteral("fatal box"), kOk, &boxes);
    device->reportError(QString(), QString());

    // The same box for a drive that no longer answers: its own headline.
    fresh();
    auto silent = plugNumbered(1, configtest::kPassPhrase);
    device = openConfigured();
    ASSERT_NE(device, nullptr);
    silent->unplug();
    lookAtNextBox(QStringLiteral("fatal box, drive gone"), kOk, &boxes);
    device->reportError(QString(), QString());

    // A reset whose commit was carried but not answered: the drive may hold either phrase.
    fresh();
    {
        emu::DriveOptions options;
        options.imagePath = (folder / "volume-commit.img").string();
        options.capacityBytes = 64ull << 20;
        auto drive = std::make_shared<emu::EmulatedDrive>(options);
        const std::string phrase = configtest::kPassPhrase;
        drive->controller().setPassPhrase(std::vector<std::uint8_t>(phrase.begin(), phrase.end()));
        machine.attach(std::make_shared<testsupport::CommitFailingDisk>(drive, true));
    }
    device = openConfigured();
    ASSERT_NE(device, nullptr);
    lookAtNextBox(QStringLiteral("fatal box, reset uncertain"), kOk, &boxes);
    device->resetDrive(false);

    // A start that cannot take the single-instance guard says why; the reason names a
    // folder, as the platform gives it.
    const QString reason = QStringLiteral("/tmp/velt-1000: owned by another user");
    lookAtNextBox(QStringLiteral("single instance box"), kOk, &boxes, reason);
    QtSingleApplication::reportBlocked(reason);
    // A folder name from the environment is shown as written, never taken for markup.
    const QString marked = QStringLiteral("/tmp/<b>a</b> & b: owned by another user");
    QStringList lines;
    lookAtNextBox(QStringLiteral("single instance box, markup in the folder's name"), kOk, &boxes, marked, &lines);
    QtSingleApplication::reportBlocked(marked);
    EXPECT_TRUE(lines.join(QLatin1Char('\n')).contains(marked)) << lines.join(QLatin1Char('|')).toStdString();

    EXPECT_EQ(boxes, 9);
    walkDone();
}

// A start that cannot take its single-instance guard, for every reason it gives: the reason
// in German around the path, with the system's own words for a call that failed as the
// system gives them (they are not read as English). Where a folder can be laid out for it,
// the reason comes from the guard itself.
TEST_F(GermanWalk, SingleInstanceReasons) {
    using platform::FolderFault;
    plugDrive("velt-german");  // for its folder
    struct Reason {
        QString where;
        QString text;
        QString system;
    };
    std::vector<Reason> reasons;
    {
        const std::string guard = (folder / "guard").string();
        ASSERT_EQ(::mkdir((guard + ".lock").c_str(), 0700), 0);
        InstanceListener listener(QString::fromStdString(guard));
        QString reason;
        ASSERT_EQ(listener.take(&reason), InstanceListener::Outcome::Blocked);
        reasons.push_back({QStringLiteral("a folder where the lock goes"), reason,
                           QString::fromLocal8Bit(std::strerror(EISDIR))});
    }
    // What the own-file rule refuses in the lock's place, each with its own reason.
    const std::string victim = (folder / "victim").string();
    { std::ofstream(victim) << "x"; }
    const struct {
        const char* what;
        std::function<int(const std::string& lock)> make;
    } refused[] = {
        {"a link where the lock goes", [&](const std::string& l) { return ::symlink(victim.c_str(), l.c_str()); }},
        {"a pipe where the lock goes", [](const std::string& l) { return ::mkfifo(l.c_str(), 0600); }},
        {"a second name where the lock goes", [&](const std::string& l) { return ::link(victim.c_str(), l.c_str()); }},
    };
    int guards = 0;
    for (const auto& r : refused) {
        const std::string guard = (folder / ("guard" + std::to_string(++guards))).string();
        ASSERT_EQ(r.make(guard + ".lock"), 0) << r.what;
        InstanceListener listener(QString::fromStdString(guard));
        QString reason;
        ASSERT_EQ(listener.take(&reason), InstanceListener::Outcome::Blocked) << r.what;
        reasons.push_back({QString::fromLatin1(r.what), reason, QString()});
    }
    {
        const std::string open = (folder / "open").string();
        ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
        testsupport::ScopedEnv session("XDG_RUNTIME_DIR", open);
        QString reason;
        EXPECT_TRUE(QtSingleApplication::socketPath(QStringLiteral("walk"), &reason).isEmpty());
        reasons.push_back({QStringLiteral("a runtime folder open to others"), reason, QString()});
    }
    // Every other reason, as the guard words it.
    const std::string systemWords = std::strerror(EACCES);
    const QString system = QString::fromLocal8Bit(systemWords.c_str());
    const QString lock = QStringLiteral("/tmp/velt-1000/VordaVELTCryptdriveConfigurationApplication.lock");
    reasons.push_back({QStringLiteral("a lock file of another user"),
                       InstanceListener::lockProblemText(InstanceListener::LockProblem::OtherUser, lock), QString()});
    reasons.push_back({QStringLiteral("a lock that fails"),
                       InstanceListener::lockProblemText(InstanceListener::LockProblem::CannotLock, lock, system),
                       system});
    const struct {
        FolderFault fault;
        bool saysSystem;
        platform::FolderRule rule;
    } faults[] = {
        {FolderFault::NoPath, false, platform::FolderRule::Private},
        {FolderFault::NotAbsolute, false, platform::FolderRule::Private},
        {FolderFault::SessionFolder, true, platform::FolderRule::Private},
        {FolderFault::CannotCreate, true, platform::FolderRule::Private},
        {FolderFault::Missing, false, platform::FolderRule::Private},
        {FolderFault::LinkOrFile, false, platform::FolderRule::Private},
        {FolderFault::CannotOpen, true, platform::FolderRule::Private},
        {FolderFault::CannotExamine, true, platform::FolderRule::Private},
        {FolderFault::NotAFolder, false, platform::FolderRule::Private},
        {FolderFault::DotPart, false, platform::FolderRule::Private},
        {FolderFault::OtherOwner, false, platform::FolderRule::Private},
        {FolderFault::OpenToOthers, false, platform::FolderRule::NotOthersWrite},
    };
    for (const auto& f : faults) {
        platform::FolderProblem problem;
        problem.fault = f.fault;
        problem.path = "/tmp/velt-1000";
        if (f.saysSystem) problem.system = systemWords;
        problem.owner = 1001;
        problem.mode = 0775;
        problem.rule = f.rule;
        reasons.push_back({QStringLiteral("folder fault %1").arg(static_cast<int>(f.fault)), folderProblemText(problem),
                           f.saysSystem ? system : QString()});
    }
    int boxes = 0;
    for (const Reason& r : reasons) {
        EXPECT_FALSE(r.text.isEmpty()) << r.where.toStdString();
        lookAtNextBox(QStringLiteral("single instance box, ") + r.where, kOk, &boxes, r.system);
        QtSingleApplication::reportBlocked(r.text);
    }
    EXPECT_EQ(boxes, static_cast<int>(reasons.size()));
    walkDone();
}

// Qt's own windows as a German user meets them in the program: the context menu of the pass
// phrase field, and the print dialog's question before it overwrites a file. The print
// dialog itself is Qt's and is not read.
TEST_F(GermanWalk, QtsOwnWindows) {
    plugDrive("velt-german", configtest::kPassPhrase);
    VELTcryptDevice* device = findDevice();
    ASSERT_NE(device, nullptr);
    {
        PassAuthentication dialog(nullptr, nullptr, false, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        walkModal<PassAuthentication>([&](PassAuthentication* d) {
            auto* field = d->findChild<QLineEdit*>(QStringLiteral("PassLineEdit00"));
            ASSERT_NE(field, nullptr);
            QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(4, 4), field->mapToGlobal(QPoint(4, 4)));
            QCoreApplication::sendEvent(field, &click);
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr) << "no context menu";
            EXPECT_FALSE(menu->grab().isNull());
            int entries = 0;
            for (QAction* action : menu->actions()) {
                if (action->isSeparator()) continue;
                ++entries;
                const QString entry = action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
                const QString place = QStringLiteral("pass phrase field's context menu/") + entry;
                see(place, entry);
                EXPECT_LE(menu->fontMetrics().horizontalAdvance(entry), menu->actionGeometry(action).width())
                    << place.toStdString() << " is cut off";
            }
            EXPECT_GT(entries, 0);
            menu->close();
            buttonNamed(d, "CancelPushButton")->click();
        });
        EXPECT_EQ(dialog.exec(device), 0);
    }

    device->newPassPhrase = QStringLiteral("ABCDEFGHabcdefgh12345678");
    PassPrintPage page;
    page.setVELTDevice(device);
    page.show();
    const QString existing = QString::fromStdString((folder / "sheet.pdf").string());
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    int questions = 0;
    whenModal<QPrintDialog>([&](QPrintDialog* dialog) {
        auto* fileName = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        if (!fileName || !buttons || !buttons->button(QDialogButtonBox::Ok)) {
            ADD_FAILURE() << "the print dialog has no file name field or no print button";
            dialog->reject();
            return;
        }
        fileName->setText(existing);
        whenModal<QMessageBox>(
            [&, dialog](QMessageBox* question) {
                ++questions;
                lookAt(question, QStringLiteral("print dialog, file exists question"), existing);
                // No: the file stays, the print dialog stays open, and is then cancelled.
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
                QAbstractButton* no = question->button(QMessageBox::No);
                if (no) no->click();
                else ADD_FAILURE() << "the question has no No button";
                if (question->isVisible()) question->done(0);
            },
            dialog);
        buttons->button(QDialogButtonBox::Ok)->click();
    });
    page.printPushButton->click();
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(QFileInfo(existing).size(), 0) << "the file was printed over";
    walkDone();
}

// No drive found because the folder of the emulated drives is open to others: the box for no
// drive, and its details, unfolded with Qt's own details button, in German.
TEST_F(GermanWalk, NoDriveBoxWithARefusedDriveFolder) {
    plugDrive("velt-german");  // for its folder
    const std::string drives = (folder / "drives").string();
    ASSERT_EQ(::mkdir(drives.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(drives.c_str(), 0777), 0);
    machine.reset();
    ResetLibraryStartup();
    machine.addSource(std::make_shared<platform::RemoteDriveSource>());
    testsupport::ScopedEnv chosen(platform::kSocketFolderVariable, drives);
    int boxes = 0;
    whenModal<QMessageBox>([&](QMessageBox* box) {
        ++boxes;
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        struct CloseIfLeftOpen {
            QMessageBox* box;
            ~CloseIfLeftOpen() {
                if (box->isVisible()) box->done(0);
            }
        } closer{box};
        lookAt(box, QStringLiteral("no drive box, drive folder refused"));
        QPushButton* unfold = nullptr;
        for (QPushButton* b : box->findChildren<QPushButton*>())
            if (b != ok) unfold = b;
        ASSERT_NE(unfold, nullptr);
        EXPECT_EQ(unfold->text(), QStringLiteral("Details einblenden..."));  // Qt's own text
        unfold->click();
        lookAt(box, QStringLiteral("no drive box, drive folder refused, details"), QString::fromStdString(drives));
        EXPECT_EQ(unfold->text(), QStringLiteral("Details ausblenden..."));
        ASSERT_NE(ok, nullptr);
        ok->click();
    });
    runApplicationRoads();
    EXPECT_EQ(boxes, 1);
    walkDone();
}

// The printed sheet on an A4 page at the resolution the program prints at: every text in
// German, every line inside the column the sheet keeps for the texts, and no line over
// another (a rule too long for its line wraps onto the next rule).
TEST_F(GermanWalk, PrintedSheet) {
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::A4));
    testsupport::RecordingPage page(printer.width(), printer.height());
    PassPhraseSheetLayout layout;
    {
        QPainter painter(&page);
        painter.setFont(QFont(QStringLiteral("Verdana"), 8));  // the program's font
        layout = PassPhraseSheet::paint(painter, loadPixmap(QStringLiteral("vordalogo-small.png")),
                                        QStringLiteral("123456781234567812345678"), printer.width(), printer.height());
    }
    if (const QString shots = qEnvironmentVariable("VELT_GERMAN_SHOTS"); !shots.isEmpty()) {
        QImage sheet(printer.width(), printer.height(), QImage::Format_RGB32);
        sheet.fill(Qt::white);
        QPainter painter(&sheet);
        painter.setFont(QFont(QStringLiteral("Verdana"), 8));
        PassPhraseSheet::paint(painter, loadPixmap(QStringLiteral("vordalogo-small.png")),
                               QStringLiteral("123456781234567812345678"), printer.width(), printer.height());
        sheet.save(shots + QStringLiteral("/printed-sheet.png"));
    }
    const std::vector<testsupport::RecordingPage::Item>& items = page.items();
    ASSERT_GE(items.size(), 7u);
    std::vector<QRect> boxes = {layout.heading, layout.passPhraseBox, layout.sentence, layout.rulesTitle, layout.footer};
    boxes.insert(boxes.end(), layout.rules.begin(), layout.rules.end());
    std::vector<QRect> inked;  // where each line of text lands
    for (const testsupport::RecordingPage::Item& item : items) {
        see(QStringLiteral("printed sheet"), item.text.simplified());
        const QFontMetrics metrics(item.font, &page);
        const QPoint at = item.baseline.toPoint();
        const QRect line(at.x(), at.y() - metrics.ascent(), metrics.horizontalAdvance(item.text), metrics.height());
        const bool placed = std::any_of(boxes.begin(), boxes.end(), [&](const QRect& box) {
            return at.y() > box.top() && at.y() <= box.bottom() + 1 && line.left() >= box.left() - 1 &&
                   line.right() <= box.right() + 1;
        });
        EXPECT_TRUE(placed) << "\"" << item.text.toStdString() << "\" at " << at.x() << "," << at.y()
                            << " lies outside its place on the sheet";
        for (const QRect& other : inked)
            EXPECT_FALSE(line.adjusted(0, 1, 0, -1).intersects(other.adjusted(0, 1, 0, -1)))
                << "\"" << item.text.toStdString() << "\" is printed over another line";
        inked.push_back(line);
    }
    walkDone();
}

// Every German text of the translation was shown by one of the walks above (a text the walks
// never reach is a text nobody checked: extend the walk when a new one appears). Defined last,
// so that it runs after them.
// A sheet that cannot be printed once the print dialog was accepted: the printer's output
// is a folder. Qt's own print dialog is not the program's and is not read.
TEST_F(GermanWalk, PrintFailureBox) {
    plugDrive("velt-german");
    VELTcryptDevice* device = findDevice();
    ASSERT_NE(device, nullptr);
    device->newPassPhrase = QStringLiteral("ABCDEFGHabcdefgh12345678");
    PassPrintPage page;
    page.setVELTDevice(device);
    page.show();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int boxes = 0;
    whenModal<QPrintDialog>([&](QPrintDialog* dialog) {
        lookAtNextBox(QStringLiteral("sheet not printed box"), kOk, &boxes);
        testsupport::acceptPrintDialog(dialog, dir.path());
    });
    page.printPushButton->click();
    for (int i = 0; i < 60 && boxes == 0; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(boxes, 1);
    walkDone();
}

TEST_F(GermanWalk, EveryGermanTextWasSeen) {
    // Every other test of this suite is a walk.
    const int walks = ::testing::UnitTest::GetInstance()->current_test_suite()->total_test_count() - 1;
    if (static_cast<int>(walksDone().size()) != walks)
        GTEST_SKIP() << "only " << walksDone().size() << " of " << walks << " walks ran to their end";
    QString error;
    const std::optional<TsFile> ts =
        readTsFile(QStringLiteral(VELT_SOURCE_DIR "/translations/veltcryptdriveqt_de.ts"), &error);
    ASSERT_TRUE(ts.has_value()) << error.toStdString();
    static const QRegularExpression marker(QStringLiteral("%(?:[1-9][0-9]?|n)"));
    for (const TsMessage& m : ts->messages) {
        const QStringList forms = m.numerus ? m.numerusForms : QStringList{m.translation};
        for (const QString& form : forms) {
            QStringList pieces;
            for (const QString& piece : plainText(form, looksRich(form)).split(marker))
                if (!piece.trimmed().isEmpty()) pieces << piece.trimmed();
            const bool shown = std::any_of(seenTexts().begin(), seenTexts().end(), [&](const Seen& s) {
                return std::all_of(pieces.begin(), pieces.end(), [&](const QString& p) { return s.text.contains(p); });
            });
            EXPECT_TRUE(shown) << m.context.toStdString() << ": \"" << form.toStdString()
                               << "\" was never shown by the walk";
        }
    }
}

}  // namespace
