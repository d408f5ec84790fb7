// The setup road from start to end, as main runs it, with the wizard's real pages against a
// drive in its factory state: the licence, the pass phrase typed twice, the printed sheet,
// the encryption mode, a new user with two fingerprints enrolled through the nested wizard
// and the registration dialog by the emulated sensor's swipes, then the initialisation and
// the formatting on the virtual clock, the completion page and Finish. Then the drive's mode
// and pass phrase, the records on its sensor and the volume as fsck.fat and mtools read it;
// and the next start, which asks for that pass phrase and shows that user.
#include "tests/app/roads/RoadFixture.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPrintDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/FingerRecord.h"
#include "app/VELTcryptUser.h"
#include "app/WorkerThreads.h"
#include "app/forms/EncryptModePage.h"
#include "app/forms/FormattingPage.h"
#include "app/forms/FingerPrintRegistration.h"
#include "app/forms/LicencePage.h"
#include "app/forms/PassAuthentication.h"
#include "app/forms/PassPhrasePage.h"
#include "app/forms/PassPrintPage.h"
#include "app/forms/UserFingersPage.h"
#include "app/forms/UserInfoPage.h"
#include "app/forms/UsersList.h"
#include "app/forms/VELTCryptTool.h"
#include "app/forms/VELTInstallWizard.h"
#include "app/forms/WizardCompletePage.h"
#include "drive/DriveDevice.h"
#include "drive/channel/ChannelMessage.h"
#include "drive/core/RefList.h"
#include "drive/util/DriveSecrets.h"
#include "tests/support/CommandOpcodes.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace roadtest;

// 24 characters the drive stores as Latin-1, some of them outside ASCII.
const QString kTyped = QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e-an" "Caf\xc3\xa9<7>~" "N\xc3\xa5r!Ol\xc3\xa9" "9");
const QString kUserName = QString::fromUtf8("Zo\xc3\xab L\xc3\xa9vy");
// The fingers enrolled: left middle finger and right index, each with a finger of its own.
constexpr int kFirstFinger = 2;
constexpr int kSecondFinger = 6;

std::string readHostFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SetupRoad : public RoadTest {
protected:
    void SetUp() override {
        RoadTest::SetUp();
        // The formatting job copies the autorun files from the Resources folder, found
        // both from the working folder and from the program's own folder.
        previousDir_ = fs::current_path();
        fs::current_path(QCoreApplication::applicationDirPath().toStdString());
        ASSERT_TRUE(fs::exists("Resources/autorun.inf"));
    }
    void TearDown() override {
        fs::current_path(previousDir_);
        RoadTest::TearDown();
    }

    std::string fileOnVolume(const std::string& name) {
        std::string out;
        const int code =
            testsupport::runProgram({"mtype", "-i", image(), "::/" + name}, out, {{"MTOOLS_SKIP_CHECK", "1"}}, false);
        return code == 0 ? out : std::string("<missing>");
    }

    QWidget* shownPage(VELTInstallWizard* wizard) { return wizard->WizardPageStack->currentWidget(); }
    // The page the wizard shows, when it is of this class.
    QWidget* onPage(VELTInstallWizard* wizard, const char* className) {
        QWidget* page = shownPage(wizard);
        const bool right = page && page->inherits(className);
        EXPECT_TRUE(right) << "expected " << className << ", shown "
                           << (page ? page->metaObject()->className() : "nothing");
        return right ? page : nullptr;
    }
    static void next(VELTInstallWizard* wizard) { wizard->nextPushButton->click(); }

    // The pages after the introduction, as a user goes through them up to the initialisation
    // page: the licence accepted, the pass phrase typed twice, the sheet printed, Triple DES,
    // one new user with two fingerprints.
    void walkToInitialization(VELTInstallWizard* wizard) {
        const QDate today = QDate::currentDate();
        ASSERT_NE(onPage(wizard, "IntroductionPage"), nullptr);
        next(wizard);

        auto* licence = qobject_cast<LicencePage*>(onPage(wizard, "LicencePage"));
        ASSERT_NE(licence, nullptr);
        EXPECT_FALSE(wizard->nextPushButton->isEnabled());
        licence->IAgreeRadioButton->click();
        next(wizard);

        auto* phrase = qobject_cast<PassPhrasePage*>(onPage(wizard, "PassPhrasePage"));
        ASSERT_NE(phrase, nullptr);
        clickInto(phrase->PassLineEdit00);
        typeIntoFocus(wizard, kTyped);
        EXPECT_EQ(phrase->PassLineEdit00->text() + phrase->PassLineEdit01->text() + phrase->PassLineEdit02->text(),
                  kTyped);
        EXPECT_FALSE(wizard->nextPushButton->isEnabled());  // not confirmed yet
        clickInto(phrase->PassLineEdit10);
        typeIntoFocus(wizard, kTyped);
        ASSERT_TRUE(wizard->nextPushButton->isEnabled());
        next(wizard);

        auto* print = qobject_cast<PassPrintPage*>(onPage(wizard, "PassPrintPage"));
        ASSERT_NE(print, nullptr);
        printSheet(print);
        next(wizard);

        auto* mode = qobject_cast<EncryptModePage*>(onPage(wizard, "EncryptModePage"));
        ASSERT_NE(mode, nullptr);
        mode->TripleDESRadioButton->click();
        next(wizard);

        auto* users = qobject_cast<UsersList*>(onPage(wizard, "UsersList"));
        ASSERT_NE(users, nullptr);
        EXPECT_FALSE(wizard->nextPushButton->isEnabled());  // at least one user first
        createUser(wizard);
        users->addUserPushButton->click();
        ASSERT_EQ(users->VELTUsersListView->topLevelItemCount(), 1);
        EXPECT_EQ(users->VELTUsersListView->topLevelItem(0)->text(0), kUserName);
        EXPECT_EQ(users->VELTUsersListView->topLevelItem(0)->text(1), "Read only");
        EXPECT_EQ(users->VELTUsersListView->topLevelItem(0)->text(2), today.toString("dd/MM/yyyy"));
        ASSERT_TRUE(wizard->nextPushButton->isEnabled());
        next(wizard);

        ASSERT_NE(onPage(wizard, "InitializationPage"), nullptr);
    }

    // What the printed sheet says, read back from its PDF.
    QString printedText;
    QString pdf() const { return QString::fromStdString(folder + "/sheet.pdf"); }

    // The nested wizard that creates one user: name, permission, then two fingerprints,
    // each enrolled by the registration dialog from three swipes of the emulated sensor.
    void createUser(VELTInstallWizard* outer) {
        whenModal<VELTInstallWizard>(
            [this](VELTInstallWizard* wizard) {
                CloseIfStillOpen guard{wizard};
                EXPECT_EQ(wizard->windowTitle(), "Vorda VELT drive - New user creation");
                auto* info = qobject_cast<UserInfoPage*>(shownPage(wizard));
                ASSERT_NE(info, nullptr);
                EXPECT_FALSE(wizard->nextPushButton->isEnabled());
                clickInto(info->nameLineEdit);
                typeIntoFocus(wizard, kUserName);
                EXPECT_EQ(info->nameLineEdit->text(), kUserName);
                info->ROradioButton->click();
                ASSERT_TRUE(wizard->nextPushButton->isEnabled());
                wizard->nextPushButton->click();

                auto* fingers = qobject_cast<UserFingersPage*>(shownPage(wizard));
                ASSERT_NE(fingers, nullptr);
                int identity = 900;
                for (const int finger : {kFirstFinger, kSecondFinger}) {
                    SCOPED_TRACE(finger);
                    EXPECT_FALSE(wizard->nextPushButton->isEnabled());
                    for (int i = 0; i < 3; ++i) sensor().addSwipe(emu::Swipe{400, static_cast<std::uint32_t>(identity), 0});
                    ++identity;
                    QString firstPrompt;
                    bool closedByItself = false;
                    whenModal<FingerPrintRegistration>(
                        [&](FingerPrintRegistration* dialog) {
                            firstPrompt = dialog->swipeTextLabel->text();
                            // It closes by itself once the sensor stored the finger.
                            closedByItself = pumpUntil([&] { return !dialog->isVisible(); });
                            if (!closedByItself) dialog->done(0);
                        },
                        wizard);
                    QTest::mousePress(fingers->fingerLabel(finger), Qt::LeftButton, {}, QPoint(2, 2));
                    QTest::mouseRelease(fingers->fingerLabel(finger), Qt::LeftButton, {}, QPoint(2, 2));
                    EXPECT_TRUE(closedByItself);
                    EXPECT_EQ(firstPrompt, QStringLiteral("Please swipe your %1 over the sensor.")
                                               .arg(VELTcryptUser::fingerName(finger)));
                }
                EXPECT_EQ(usedSlots(sensor()), 2);
                ASSERT_TRUE(wizard->nextPushButton->isEnabled());
                EXPECT_EQ(wizard->nextPushButton->text(), "Finish");
                wizard->nextPushButton->click();
            },
            outer);
    }

    // Prints the sheet through the print dialog, into a PDF file.
    void printSheet(PassPrintPage* page) {
        bool printed = false;
        whenModal<QPrintDialog>([&](QPrintDialog* dialog) {
            // The file printer: a PDF where this test reads it.
            if (auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"))) {
                for (int i = 0; i < printers->count(); ++i)
                    if (printers->itemText(i).contains(QStringLiteral("PDF"))) printers->setCurrentIndex(i);
            }
            auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
            if (file == nullptr) {
                ADD_FAILURE() << "the print dialog has no file field";
                dialog->reject();
                return;
            }
            file->setText(pdf());
            printed = true;
            dialog->accept();
        });
        page->printPushButton->click();
        ASSERT_TRUE(printed);
        ASSERT_TRUE(QFile::exists(pdf()));
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
        ASSERT_FALSE(program.isEmpty()) << "pdftotext not found (scripts/install-deps.sh installs poppler-utils)";
        std::string out;
        ASSERT_EQ(testsupport::runProgram({program.toStdString(), "-enc", "UTF-8", "-layout", pdf().toStdString(), "-"},
                                          out, {}, false),
                  0);
        printedText = QString::fromUtf8(out).simplified();
    }

private:
    fs::path previousDir_;
};

TEST_F(SetupRoad, TheWholeWizardSetsUpTheDriveItsUsersAndItsVolume) {
    ASSERT_EQ(kTyped.size(), 24);
    plug();
    const QDate today = QDate::currentDate();
    bool wizardSeen = false;
    std::map<std::string, std::string> pagesSeen;

    whenModal<VELTInstallWizard>([&](VELTInstallWizard* wizard) {
        CloseIfStillOpen guard{wizard};
        wizardSeen = true;
        EXPECT_EQ(wizard->windowTitle(), "Vorda VELT drive - Initialization assistant");

        walkToInitialization(wizard);
        if (::testing::Test::HasFatalFailure()) return;
        const std::uint64_t sleptBefore = clock->sleptMs();
        next(wizard);
        ASSERT_NE(onPage(wizard, "FormattingPage"), nullptr);
        EXPECT_FALSE(wizard->prevPushButton->isEnabled());  // no way back or out now
        EXPECT_FALSE(wizard->nextPushButton->isEnabled());
        // The job runs on its own thread and the virtual clock; the page moves the wizard on
        // once its last event arrives.
        ASSERT_EQ(theDeviceList.size(), 1);
        ASSERT_NE(theDeviceList.first()->worker(), nullptr);
        theDeviceList.first()->worker()->wait();
        ASSERT_TRUE(pumpUntil([&] { return qobject_cast<WizardCompletePage*>(shownPage(wizard)) != nullptr; }));
        // At least the 5 s after the release passed, on the virtual clock only.
        EXPECT_GE(clock->sleptMs() - sleptBefore, 5000u);

        auto* complete = qobject_cast<WizardCompletePage*>(onPage(wizard, "WizardCompletePage"));
        ASSERT_NE(complete, nullptr);
        EXPECT_TRUE(complete->CongratsTextLabel->text().contains("on the \"VELT\" drive"))
            << complete->CongratsTextLabel->text().toStdString();
        EXPECT_EQ(wizard->nextPushButton->text(), "Finish");
        ASSERT_TRUE(wizard->nextPushButton->isEnabled());
        next(wizard);
    });
    runApplicationRoads();

    ASSERT_TRUE(wizardSeen);
    EXPECT_TRUE(fatal.empty()) << fatal.front().toStdString();
    EXPECT_TRUE(roadBoxes.empty());
    EXPECT_TRUE(theDeviceList.isEmpty());

    // The drive: Triple DES and the pass phrase as typed, in Latin-1; released for use.
    EXPECT_EQ(emulated->controller().mode(), 1);
    const QByteArray latin1 = kTyped.toLatin1();
    EXPECT_EQ(drivePassPhrase(), std::vector<std::uint8_t>(latin1.begin(), latin1.end()));
    EXPECT_NE(emulated->lockState(), emu::LockState::Locked);

    // The sensor: one template per finger, each with the user's record.
    ASSERT_EQ(usedSlots(sensor()), 2);
    std::vector<int> fingers;
    std::uint32_t userId = 0xFFFFFFFF;
    for (unsigned slot = 0; slot < 10; ++slot) {
        const auto record = slotRecord(sensor(), slot);
        if (!record) continue;
        SCOPED_TRACE(slot);
        EXPECT_EQ(record->name(), kUserName);
        EXPECT_EQ(record->permission(), 0);
        EXPECT_EQ(record->date(), today.toString("yyyyMMdd").toLatin1());
        if (userId == 0xFFFFFFFF) userId = record->userId();
        EXPECT_EQ(record->userId(), userId);
        fingers.push_back(record->finger());
    }
    std::sort(fingers.begin(), fingers.end());
    EXPECT_EQ(fingers, (std::vector<int>{kFirstFinger, kSecondFinger}));

    // The volume: a clean FAT32 file system labelled VELT with the two autorun files.
    std::string fsck;
    EXPECT_EQ(testsupport::runProgram({"fsck.fat", "-n", image()}, fsck), 0) << fsck;
    std::string listing;
    EXPECT_EQ(testsupport::runProgram({"mdir", "-i", image(), "::/"}, listing, {{"MTOOLS_SKIP_CHECK", "1"}}), 0)
        << listing;
    EXPECT_NE(listing.find("Volume in drive : is VELT"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" 2 files "), std::string::npos) << listing;  // the autorun files, nothing else
    const fs::path resources = fs::path(testsupport::sourceDir()) / "Resources";
    EXPECT_EQ(fileOnVolume("autorun.inf"), readHostFile(resources / "autorun.inf"));
    EXPECT_TRUE(fileOnVolume("VolumeIcon.ico") == readHostFile(resources / "VolumeIcon.ico"));

    // The printed sheet shows the phrase as typed, in its three groups.
    EXPECT_TRUE(printedText.contains(kTyped.mid(0, 8) + " - " + kTyped.mid(8, 8) + " - " + kTyped.mid(16, 8)))
        << printedText.toStdString();

    // The next start, with the drive replugged: the pass phrase as typed in the wizard
    // opens it, and the main dialog lists the new user.
    replug();
    bool toolSeen = false;
    std::vector<QStringList> shownRows;
    answerConfiguredRoad(
        {kTyped},
        [&](VELTCryptTool* tool) {
            shownRows = tableRows(tool->usersList());
            tool->QuitPushButton->click();
        },
        &toolSeen);
    runApplicationRoads();
    EXPECT_TRUE(fatal.empty()) << fatal.front().toStdString();
    EXPECT_TRUE(toolSeen);
    EXPECT_EQ(shownRows, (std::vector<QStringList>{{kUserName, "Read only", today.toString("dd/MM/yyyy")}}));
    EXPECT_EQ(emulated->lockState(), emu::LockState::Locked);
}

// A drive whose volume is too small for FAT32 (100 MiB: 12 whole cylinders of 255 x 63
// sectors, where the formatter needs 17): the wizard goes all the way to the formatting
// page, which ends in the formatter's error. Nothing was sent for the format: the drive
// still has its factory mode and takes its factory pass phrase, and no file was copied. So
// too when the drive did not tell its size when it was found, and told it when asked again.
TEST_F(SetupRoad, AVolumeTooSmallEndsInTheFormattersErrorWithTheDriveAsItCame) {
    for (const bool sizeUnknownWhenFound : {false, true}) {
        SCOPED_TRACE(sizeUnknownWhenFound ? "size unknown when found" : "size known when found");
        TearDown();
        SetUp();
        fatal.clear();
        roadBoxes.clear();
        plug(nullptr, 0, 100ull << 20);
        // Discovery asks the one disk for INQUIRY (command 0), then READ CAPACITY.
        constexpr std::uint64_t kDiscoveryReadCapacity = 1;
        if (sizeUnknownWhenFound) {
            emu::CommandRule rule;
            rule.at = kDiscoveryReadCapacity;
            rule.fault = emu::CommandFault::NotAnswered;
            emulated->addRule(rule);
        }
        bool formattingSeen = false;
        QString formattingText;
        std::uint64_t foundCapacity = 1;
        whenModal<VELTInstallWizard>([&](VELTInstallWizard* wizard) {
            CloseIfStillOpen guard{wizard};
            walkToInitialization(wizard);
            if (::testing::Test::HasFatalFailure()) return;
            ASSERT_EQ(theDeviceList.size(), 1);
            foundCapacity = theDeviceList.first()->driveDevice()->capacityBytes();
            next(wizard);
            auto* formatting = qobject_cast<FormattingPage*>(onPage(wizard, "FormattingPage"));
            ASSERT_NE(formatting, nullptr);
            formattingSeen = true;
            ASSERT_NE(theDeviceList.first()->worker(), nullptr);
            theDeviceList.first()->worker()->wait();
            // The error's box ends the program, which closes the wizard.
            ASSERT_TRUE(pumpUntil([&] { return !fatal.empty(); }));
            formattingText = formatting->FormattingTextLabel->text();
        });
        runApplicationRoads();

        ASSERT_TRUE(formattingSeen);
        EXPECT_EQ(foundCapacity, sizeUnknownWhenFound ? 0u : 100ull << 20);
        EXPECT_TRUE(emulated->pendingRules().empty());
        if (sizeUnknownWhenFound) {
            EXPECT_EQ(testsupport::commandOpcodes(emulated->trace()).at(kDiscoveryReadCapacity),
                      emu::scsi::kReadCapacity10);
        }
        EXPECT_EQ(fatal, (std::vector<QString>{QStringLiteral(
                             "Disk initialization failed. The system returned the following error: Read Drive "
                             "parameters ERROR  Please quit this application, unplug and replug the Vorda VELT "
                             "drive.")}));
        EXPECT_EQ(formattingText, "Setting the encryption method and pass phrase...");
        EXPECT_TRUE(roadBoxes.empty());

        // The drive as it came: factory mode, factory pass phrase, never released, no file copied.
        EXPECT_EQ(emulated->controller().mode(), 0);
        EXPECT_EQ(emulated->controller().commandsSeen(CmdSetMode), 0u);
        EXPECT_EQ(emulated->lockState(), emu::LockState::Locked);
        for (const auto& e : machine.trace()) EXPECT_NE(e.call, "copy") << e.path;
        replug();
        RefList list;
        ASSERT_TRUE(EnumerateDrives(&list));
        list.rewind();
        auto* drive = static_cast<DriveDevice*>(list.next(0));
        ASSERT_NE(drive, nullptr);
        EXPECT_TRUE(drive->authenticate(secrets::kFactoryPassPhrase));
    }
}

}  // namespace
