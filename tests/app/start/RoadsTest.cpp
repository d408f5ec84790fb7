// What main does with the drives it finds: the box for none, an unlocked one or several,
// the setup road for a drive in its factory state, the pass phrase road for a configured
// one, the fatal error for a drive whose sensor fails at start, and what the main dialog's
// result does to the drive when it is closed. Windows are replaced by recording hooks so
// that no test waits for a user.
#include <gtest/gtest.h>

#include <sys/stat.h>

// The emulator's headers come before Qt's: the sensor names a member "slots", which Qt
// defines as a keyword.
#include "emulator/scsi/EmulatedDrive.h"
#include "emulator/sensor/EmulatedSensor.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QImage>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTranslator>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/start/Roads.h"
#include "app/VELTcryptDevice.h"
#include "app/forms/PassAuthentication.h"
#include "app/forms/VELTCryptTool.h"
#include "app/forms/VELTInstallWizard.h"
#include "drive/sensor/SensorTunnel.h"
#include "drive/transport/LibraryStartup.h"
#include "drive/util/DriveSecrets.h"
#include "platform/Clock.h"
#include "platform/Machine.h"
#include "platform/remote/RemoteDriveSource.h"
#include "tests/support/Processes.h"
#include "tests/support/ReleaseDrive.h"
#include "tests/support/ScopedEnv.h"

void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

namespace fs = std::filesystem;

const char kConfiguredPassPhrase[] = "Configured-pass-phrase-1";

struct Box {
    QString headline;
    QString text;
    int icon;
    QString details;
};

// Everything the roads handed to the user, and what the test answers.
struct Script {
    int passAuthenticationResult = 0;  // 0 cancel; 1 after a real log-in with the right phrase
    int toolResult = 0;
    std::vector<Box> boxes;
    int wizardRuns = 0;
    int passAuthenticationRuns = 0;
    int toolRuns = 0;
    std::vector<std::string> wizardPages;
    Qt::WindowFlags wizardFlags;
    Qt::WindowFlags dialogFlags;
};

class RoadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine.reset();
        ResetLibraryStartup();
        folder = testsupport::makeTempFolder("velt-roads");
        script = Script{};
        RoadHooks& hooks = roadHooks();
        hooks.message = [this](const QString& headline, const QString& text, int icon, const QString& details) {
            script.boxes.push_back({headline, text, icon, details});
            return 1;
        };
        hooks.runWizard = [this](VELTInstallWizard& wizard, VELTcryptDevice* drive) {
            ++script.wizardRuns;
            EXPECT_NE(drive, nullptr);
            script.wizardFlags = wizard.windowFlags();
            for (int i = 0; i < wizard.WizardPageStack->count(); ++i)
                script.wizardPages.push_back(wizard.WizardPageStack->widget(i)->metaObject()->className());
            return 0;
        };
        hooks.runPassAuthentication = [this](PassAuthentication& dialog, VELTcryptDevice* drive) {
            ++script.passAuthenticationRuns;
            script.dialogFlags = dialog.windowFlags();
            if (script.passAuthenticationResult == 0) return 0;
            // What the dialog's job does with the right pass phrase.
            EXPECT_EQ(drive->authenticate(QString::fromLatin1(kConfiguredPassPhrase)), 0);
            return 1;
        };
        hooks.runTool = [this](VELTCryptTool&, VELTcryptDevice*) {
            ++script.toolRuns;
            return script.toolResult;
        };
    }
    void TearDown() override {
        roadHooks() = RoadHooks{};
        ResetLibraryStartup();
        machine.reset();
        fs::remove_all(folder);
    }

    std::shared_ptr<emu::EmulatedDrive> plug(int number, bool configured) {
        emu::DriveOptions options;
        options.interfacePath = "\\\\?\\usbstor#disk&ven_vorda&prod_velt_crypt_drive&rev_1.00#000" +
                                std::to_string(number) + "&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
        options.imagePath = folder + "/volume" + std::to_string(number) + ".img";
        options.capacityBytes = 64ull << 20;
        auto drive = std::make_shared<emu::EmulatedDrive>(options);
        if (configured) {
            const std::string phrase = kConfiguredPassPhrase;
            drive->controller().setPassPhrase(std::vector<std::uint8_t>(phrase.begin(), phrase.end()));
        }
        machine.attach(drive);
        return drive;
    }

    // A drive that was opened and released: it presents its volume and is no longer
    // configurable until it is replugged.
    std::shared_ptr<emu::EmulatedDrive> plugUnlocked() {
        auto emulated = plug(1, false);
        EXPECT_TRUE(testsupport::releaseFirstDrive());
        platform::SleepMs(emulated->reappearDelayMs() + 1);
        EXPECT_EQ(emulated->diskKind(), 0);
        return emulated;
    }

    std::size_t mailboxWrites() const {
        std::size_t n = 0;
        for (const auto& e : machine.trace())
            if (e.call == "passThrough" && !e.cdb.empty() && e.cdb[0] == 0xDA) ++n;
        return n;
    }

    platform::ScopedVirtualClock clock;
    platform::Machine& machine = platform::Machine::instance();
    std::string folder;
    Script script;
};

TEST_F(RoadsTest, DriveCountsWithoutARoadShowTheirBox) {
    const struct {
        const char* name;
        int unlocked;
        int locked;
        const char* headline;
        const char* text;
    } cases[] = {
        {"no drive", 0, 0, "There seem to be no VELT drive connected.",
         "Please plug in a VELT drive before using this application."},
        {"unlocked drive", 1, 0, "Your VELT drive is already unlocked.",
         "To configure your drive, please unplug and replug it."},
        {"two drives", 0, 2, "Several Vorda VELT drives are connected to this computer.",
         "In order to use this application, please plug only the VELT drive that you want to configure."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.unlocked) plugUnlocked();
        for (int i = 0; i < c.locked; ++i) plug(i + 1, false);
        machine.clearTrace();

        runApplicationRoads();

        ASSERT_EQ(script.boxes.size(), 1u);
        EXPECT_EQ(script.boxes[0].headline, QString::fromLatin1(c.headline));
        EXPECT_EQ(script.boxes[0].text, QString::fromLatin1(c.text));
        EXPECT_EQ(script.boxes[0].icon, 3);
        EXPECT_TRUE(script.boxes[0].details.isEmpty()) << script.boxes[0].details.toStdString();
        EXPECT_EQ(script.wizardRuns + script.passAuthenticationRuns, 0);
        EXPECT_EQ(mailboxWrites(), 0u);  // no drive was authenticated, none is sent anything
        EXPECT_TRUE(theDeviceList.isEmpty());
    }
}

// With no drive found because the folder of the emulated drives was refused, the box says
// what it says for no drive, and its details say why, in the user's words; a folder that is
// usable, or not there yet, adds no details.
TEST_F(RoadsTest, ARefusedDriveFolderIsTheNoDriveBoxsDetails) {
    const std::string drives = folder + "/drives";
    ASSERT_EQ(::mkdir(drives.c_str(), 0700), 0);
    const struct {
        const char* name;
        std::string folder;
        unsigned mode;
        const char* details;   // %1 the folder
    } cases[] = {
        {"open to others", drives, 0777,
         "The emulated drives were not looked for.\n%1 is open to other users (mode 0777; neither group nor others "
         "may write into it)."},
        {"group may write", drives, 0775,
         "The emulated drives were not looked for.\n%1 is open to other users (mode 0775; neither group nor others "
         "may write into it)."},
        {"usable", drives, 0755, ""},
        {"not there yet", folder + "/none", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script = Script{};
        machine.reset();
        ResetLibraryStartup();
        machine.addSource(std::make_shared<platform::RemoteDriveSource>());
        if (c.mode) {
            ASSERT_EQ(::chmod(c.folder.c_str(), c.mode), 0);
        }
        testsupport::ScopedEnv chosen(platform::kSocketFolderVariable, c.folder);

        runApplicationRoads();

        ASSERT_EQ(script.boxes.size(), 1u);
        EXPECT_EQ(script.boxes[0].headline, QStringLiteral("There seem to be no VELT drive connected."));
        EXPECT_EQ(script.boxes[0].text, QStringLiteral("Please plug in a VELT drive before using this application."));
        const QString details = QString::fromLatin1(c.details);
        EXPECT_EQ(script.boxes[0].details,
                  details.isEmpty() ? details : details.arg(QString::fromStdString(c.folder)));
    }
}

TEST_F(RoadsTest, FactoryDriveRunsTheWizardWithItsNinePages) {
    auto emulated = plug(1, false);
    runApplicationRoads();
    EXPECT_TRUE(script.boxes.empty());
    EXPECT_EQ(script.wizardRuns, 1);
    EXPECT_EQ(script.passAuthenticationRuns, 0);
    EXPECT_EQ(script.wizardPages,
              (std::vector<std::string>{"IntroductionPage", "LicencePage", "PassPhrasePage", "PassPrintPage",
                                        "EncryptModePage", "UsersList", "InitializationPage", "FormattingPage",
                                        "WizardCompletePage"}));
    EXPECT_TRUE(script.wizardFlags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(script.wizardFlags.testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(script.wizardFlags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(script.wizardFlags.testFlag(Qt::WindowSystemMenuHint));
    // Cancelled before the formatting: the drive keeps its factory settings and stays locked.
    const QByteArray factory(secrets::kFactoryPassPhrase);
    EXPECT_EQ(emulated->controller().passPhrase(), std::vector<std::uint8_t>(factory.begin(), factory.end()));
    EXPECT_EQ(emulated->lockState(), emu::LockState::Locked);
    EXPECT_TRUE(theDeviceList.isEmpty());
}

TEST_F(RoadsTest, ConfiguredDriveTakesThePassPhraseRoad) {
    const struct {
        const char* name;
        int passAuthentication;
        int tool;
        int toolRuns;
        emu::LockState after;
        bool resetBox;
    } cases[] = {
        {"cancelled", 0, 0, 0, emu::LockState::Locked, false},
        {"quit", 1, 0, 1, emu::LockState::Locked, false},
        {"unlock drive", 1, 1, 1, emu::LockState::Releasing, false},
        {"reset", 1, VELTCryptTool::ResultReset, 1, emu::LockState::Locked, true},
        {"other result", 1, 7, 1, emu::LockState::Locked, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        auto emulated = plug(1, true);
        script.passAuthenticationResult = c.passAuthentication;
        script.toolResult = c.tool;

        runApplicationRoads();

        EXPECT_EQ(script.wizardRuns, 0);
        EXPECT_EQ(script.passAuthenticationRuns, 1);
        EXPECT_EQ(script.toolRuns, c.toolRuns);
        EXPECT_FALSE(script.dialogFlags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_EQ(emulated->lockState(), c.after);
        if (c.resetBox) {
            ASSERT_EQ(script.boxes.size(), 1u);
            EXPECT_EQ(script.boxes[0].headline, QStringLiteral("Your VELT drive has been reset."));
            EXPECT_EQ(script.boxes[0].text, QStringLiteral("This application will now quit. You will be prompted for "
                                                           "new settings the next time you launch it."));
            EXPECT_EQ(script.boxes[0].icon, 1);
        } else {
            EXPECT_TRUE(script.boxes.empty());
        }
        EXPECT_TRUE(theDeviceList.isEmpty());
    }
}

// The clock's sleeps, each with the setup wizard that stood when it began (null: none).
class SleepRecorder final : public platform::TimeSource {
public:
    struct Sleep {
        std::uint32_t ms;
        const QWidget* wizard;
    };
    explicit SleepRecorder(platform::TimeSource& clock) : clock_(clock), previous_(platform::setTimeSource(this)) {}
    ~SleepRecorder() override { platform::setTimeSource(previous_); }
    std::uint32_t nowMs() override { return clock_.nowMs(); }
    void sleepMs(std::uint32_t ms) override {
        const QWidget* wizard = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<VELTInstallWizard*>(w)) wizard = w;
        sleeps.push_back({ms, wizard});
        clock_.sleepMs(ms);
    }
    std::vector<Sleep> sleeps;

private:
    platform::TimeSource& clock_;
    platform::TimeSource* previous_;
};

// The waits of a start on a drive in its factory state. Sensor opening: reply, the library's
// settling wait, reply; the data block: one chunk out, one poll.
const std::vector<std::uint32_t> kStartWaits{100, SensorTunnel::kOpenSettleMs, 100, 100, 100, 100, 30, 70};

// The setup road's wizard is made in the second the sensor takes to settle at start, not
// after the authentication: every wait of the drive's protocol is taken as before and in
// full, and the wizard that runs is the one made then. The configured road makes none, also
// when its own log-in opens the sensor on this thread.
TEST_F(RoadsTest, SetupWizardIsMadeWhileTheSensorSettles) {
    {
        plug(1, false);
        const QWidget* run = nullptr;
        roadHooks().runWizard = [&run](VELTInstallWizard& wizard, VELTcryptDevice*) {
            run = &wizard;
            return 0;
        };
        SleepRecorder recorder(clock.clock());
        runApplicationRoads();
        ASSERT_EQ(recorder.sleeps.size(), kStartWaits.size());
        const std::vector<std::uint32_t>& waits = kStartWaits;
        for (std::size_t i = 0; i < waits.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(recorder.sleeps[i].ms, waits[i]);
            EXPECT_EQ(recorder.sleeps[i].wizard, i == 0 ? nullptr : run);
        }
        EXPECT_NE(run, nullptr);
    }
    TearDown();
    SetUp();
    plug(1, true);
    script.passAuthenticationResult = 1;
    SleepRecorder recorder(clock.clock());
    runApplicationRoads();
    EXPECT_EQ(script.passAuthenticationRuns, 1);
    EXPECT_GT(recorder.sleeps.size(), 2u);   // the log-in opened the sensor
    for (const SleepRecorder::Sleep& sleep : recorder.sleeps) EXPECT_EQ(sleep.wizard, nullptr);
}

// Building the wizard in the sensor's settling sleep may fail: the failure ends there, the
// sleep and every wait after it are taken in full, the drive opens as it would, and the road
// builds the wizard afterwards and runs that one.
TEST_F(RoadsTest, SetupWizardThatFailsWhileTheSensorSettlesIsBuiltAfterwards) {
    plug(1, false);
    int failed = 0;
    roadHooks().madeWizardWhileSettling = [&failed](VELTInstallWizard&) {
        ++failed;
        throw std::runtime_error("the wizard could not be built");
    };
    const QWidget* run = nullptr;
    roadHooks().runWizard = [&run](VELTInstallWizard& wizard, VELTcryptDevice*) {
        run = &wizard;
        return 0;
    };
    std::vector<QString> fatal;
    VELTcryptDevice::setFatalMessageHandler(
        [&fatal](const QString& headline, const QString& text) { fatal.push_back(headline + " " + text); });
    SleepRecorder recorder(clock.clock());
    EXPECT_NO_THROW(runApplicationRoads());
    VELTcryptDevice::setFatalMessageHandler(nullptr);
    EXPECT_EQ(failed, 1);
    ASSERT_EQ(recorder.sleeps.size(), kStartWaits.size());
    for (std::size_t i = 0; i < kStartWaits.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorder.sleeps[i].ms, kStartWaits[i]);
        EXPECT_EQ(recorder.sleeps[i].wizard, nullptr);  // the one built in the sleep went with its failure
    }
    EXPECT_NE(run, nullptr);
    EXPECT_TRUE(fatal.empty());
    EXPECT_TRUE(script.boxes.empty());
    EXPECT_TRUE(theDeviceList.isEmpty());
}

// A drive that takes the factory pass phrase but whose sensor connection cannot be opened
// or set up: the fatal communication error at once, and neither road is taken.
TEST_F(RoadsTest, StartUpSensorFailureIsFatalAndTakesNoRoad) {
    const struct {
        const char* name;
        std::function<void(emu::EmulatedSensor&)> arrange;
    } cases[] = {
        {"sensor connection cannot open", [](emu::EmulatedSensor& s) { s.setCannotOpen(21); }},
        {"sensor data block refused",
         [](emu::EmulatedSensor& s) {
             s.injectStatus(emu::EmulatedSensor::kCmdDataBlockRead, emu::EmulatedSensor::kRawNoBlock);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        auto emulated = plug(1, false);
        c.arrange(emulated->sensor());
        std::vector<std::pair<QString, QString>> fatal;
        int exits = 0;
        VELTcryptDevice::setFatalMessageHandler(
            [&](const QString& headline, const QString& text) { fatal.emplace_back(headline, text); });
        VELTcryptDevice::setExitHandler([&] { ++exits; });

        runApplicationRoads();

        VELTcryptDevice::setFatalMessageHandler(nullptr);
        VELTcryptDevice::setExitHandler(nullptr);
        ASSERT_EQ(fatal.size(), 1u);
        EXPECT_EQ(fatal[0].first,
                  QStringLiteral("The communication with the Vorda VELT drive has failed for an unknown reason."));
        EXPECT_TRUE(fatal[0].second.endsWith(
            QStringLiteral("Please quit this application, unplug and replug the Vorda VELT drive.")));
        EXPECT_EQ(exits, 1);
        EXPECT_EQ(script.wizardRuns, 0);
        EXPECT_EQ(script.passAuthenticationRuns, 0);
        EXPECT_TRUE(script.boxes.empty());
        EXPECT_TRUE(theDeviceList.isEmpty());
        // Nothing was changed on the drive, and it was not released.
        const QByteArray factory(secrets::kFactoryPassPhrase);
        EXPECT_EQ(emulated->controller().passPhrase(), std::vector<std::uint8_t>(factory.begin(), factory.end()));
        EXPECT_EQ(emulated->lockState(), emu::LockState::Locked);
    }
}

// The program's translation: the language of the locale, else English; nothing loaded
// leaves the texts as written.
TEST(Translation, LocaleFallsBackToEnglish) {
    const QString folder = QStringLiteral(VELT_TRANSLATIONS_DIR);
    const char* source = "There seem to be no VELT drive connected.";
    const struct {
        const char* folder;
        const char* locale;
        bool loaded;
        const char* shown;
    } cases[] = {
        {nullptr, "de_DE", true, "Es scheint kein VELT-Laufwerk angeschlossen zu sein."},
        {nullptr, "de", true, "Es scheint kein VELT-Laufwerk angeschlossen zu sein."},
        {nullptr, "fr_FR", true, source},
        {"/nonexistent-velt-folder/", "de_DE", false, source},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        QTranslator translator;
        EXPECT_EQ(loadTranslation(translator, c.folder ? QString::fromLatin1(c.folder) : folder,
                                  QString::fromLatin1(c.locale)),
                  c.loaded);
        QCoreApplication::installTranslator(&translator);
        EXPECT_EQ(QCoreApplication::translate("QObject", source), QString::fromUtf8(c.shown));
        if (c.loaded) {
            EXPECT_FALSE(translator.isEmpty());
        }
        QCoreApplication::removeTranslator(&translator);
    }
}

// Qt's own texts in the language of the locale, from Qt's translations folder, as a user
// meets them: the context menu of a text field and the standard buttons of a dialog, each
// rendered; a folder without Qt's translations leaves them English.
TEST(Translation, QtsOwnTextsFollowTheLocale) {
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const struct {
        const char* folder;  // null: Qt's own
        const char* locale;
        bool loaded;
        const char* undo;
        const char* selectAll;
        const char* cancel;
    } cases[] = {
        {nullptr, "de_DE", true, "&Rückgängig", "Alles auswählen", "Abbrechen"},
        {nullptr, "de", true, "&Rückgängig", "Alles auswählen", "Abbrechen"},
        {"/nonexistent-velt-folder/", "de_DE", false, "&Undo", "Select All", "Cancel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        QTranslator translator;
        ASSERT_EQ(loadToolkitTranslation(translator, c.folder ? QString::fromLatin1(c.folder) : qtFolder,
                                         QString::fromLatin1(c.locale)),
                  c.loaded)
            << "Qt's translations, in " << qtFolder.toStdString()
            << ", come with the Debian package qt6-translations-l10n (scripts/install-deps.sh)";
        QCoreApplication::installTranslator(&translator);

        // The menu a right click on a field opens, on screen.
        QLineEdit field;
        field.setText(QStringLiteral("abc"));
        field.show();
        std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        menu->popup(field.mapToGlobal(QPoint(4, 4)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
        const QImage shot = menu->grab().toImage();
        QStringList entries;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            // The entry's text, without its shortcut.
            const QString text = action->text().section(QLatin1Char('\t'), 0, 0);
            entries << text;
            // Each entry drawn whole, inside the menu (those that cannot be used now in grey).
            const QRect where = menu->actionGeometry(action);
            const QString shown = QString(text).remove(QLatin1Char('&'));
            EXPECT_LE(menu->fontMetrics().horizontalAdvance(shown), where.width()) << shown.toStdString();
            ASSERT_TRUE(shot.rect().contains(where)) << shown.toStdString();
            const int background = qGray(shot.pixel(where.topLeft()));
            int ink = 0;
            for (int y = where.top(); y <= where.bottom(); ++y)
                for (int x = where.left(); x <= where.right(); ++x)
                    if (std::abs(qGray(shot.pixel(x, y)) - background) > 40) ++ink;
            EXPECT_GT(ink, 0) << shown.toStdString() << " is not drawn";
        }
        EXPECT_TRUE(entries.contains(QString::fromUtf8(c.undo))) << entries.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(entries.contains(QString::fromUtf8(c.selectAll))) << entries.join(QLatin1Char('|')).toStdString();
        menu->close();

        // A standard button whose text Qt gives.
        QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        buttons.show();
        QPushButton* cancel = buttons.button(QDialogButtonBox::Cancel);
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text().remove(QLatin1Char('&')), QString::fromUtf8(c.cancel));
        EXPECT_GE(cancel->width(), cancel->sizeHint().width());

        QCoreApplication::removeTranslator(&translator);
    }
}

}  // namespace
