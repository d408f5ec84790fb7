// The initialisation and formatting job against the in-process emulated drive on the
// virtual clock: the events it posts, the volume it leaves (checked by fsck.fat and
// mtools), the waits it takes, and every way it can fail.
#include <gtest/gtest.h>

#include <unistd.h>

// The emulator's headers come before Qt's: the sensor names a member "slots", which Qt
// defines as a keyword.
#include "emulator/scsi/EmulatedDrive.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QEvent>
#include <QMessageBox>
#include <QObject>
#include <QTextDocument>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/FormatWorkerThread.h"
#include "app/PassPhrase.h"
#include "app/ThreadHandOff.h"
#include "app/VELTcryptDevice.h"
#include "app/WorkerThreads.h"
#include "app/forms/FormattingPage.h"
#include "drive/DriveDevice.h"
#include "drive/channel/ChannelMessage.h"
#include "drive/core/RefList.h"
#include "drive/transport/LibraryStartup.h"
#include "drive/util/DriveSecrets.h"
#include "platform/Clock.h"
#include "platform/Machine.h"
#include "tests/app/model/ModelFixture.h"
#include "tests/support/CommandOpcodes.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TextFit.h"

void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

namespace fs = std::filesystem;

const QString kNewPassPhrase = QStringLiteral("ABCDEFGHabcdefgh12345678");
// What the error text adds once the new pass phrase may have reached the drive.
const QString kMayExpectNew = QStringLiteral(
    "The drive may now expect the new pass phrase. Keep the pass phrase sheet: if this tool asks for the pass "
    "phrase when it starts again, enter the new one.");

// What the formatting page would see, in order: progress values, then "done" or the
// error text (null for a failure before the formatter ran).
struct Seen {
    std::vector<int> progress;
    bool done = false;
    bool failed = false;
    QString errorText;
};

class Recorder : public QObject {
public:
    Seen seen;
    int finals = 0;

protected:
    bool event(QEvent* e) override {
        switch (static_cast<int>(e->type())) {
        case ProgressEvent::Type:
            seen.progress.push_back(static_cast<ProgressEvent*>(e)->value);
            return true;
        case DoneEvent::Type:
            seen.done = true;
            ++finals;
            return true;
        case ErrorTextEvent::Type:
            seen.failed = true;
            seen.errorText = static_cast<ErrorTextEvent*>(e)->text;
            ++finals;
            return true;
        default:
            return QObject::event(e);
        }
    }
};

// Passes everything to the emulated drive; once armed, refuses every mailbox write that
// follows the pass phrase commit (the next one is the release).
class ReleaseRefusingDisk : public platform::AttachedDisk {
public:
    explicit ReleaseRefusingDisk(std::shared_ptr<emu::EmulatedDrive> drive) : drive_(std::move(drive)) {}
    bool present() override { return drive_->present(); }
    std::string interfacePath() override { return drive_->interfacePath(); }
    std::optional<platform::VolumeImage> volume() override { return drive_->volume(); }
    bool execute(platform::ScsiExchange& x) override {
        if (x.cdb[0] == emu::scsi::kVendorWrite) {
            std::lock_guard lock(drive_->lock());
            if (drive_->controller().commandsSeen(CmdPassPhraseCommit) > 0) return false;
        }
        return drive_->execute(x);
    }

private:
    std::shared_ptr<emu::EmulatedDrive> drive_;
};

// A job whose volume refuses every write once the root directory is due. The table keeps
// the volume as its context; the two wrapped entries find the job through `current`.
class RootFailingJob : public FormatWorkerThread {
public:
    using FormatWorkerThread::FormatWorkerThread;

protected:
    std::int16_t formatVolume(const FormatOps* ops) override {
        inner_ = *ops;
        current = this;
        FormatOps wrapped = *ops;
        wrapped.progress = [](void* context, int step, float fraction) {
            if (step == 5) current->rootDue_ = true;
            current->inner_.progress(context, step, fraction);
        };
        wrapped.write = [](void* context, const void* buffer, std::uint32_t size, std::uint32_t low,
                           std::uint32_t high) {
            if (current->rootDue_) return -1;
            return current->inner_.write(context, buffer, size, low, high);
        };
        const std::int16_t result = FormatVolume(&wrapped, 0, "VELT");
        current = nullptr;
        return result;
    }

private:
    static inline RootFailingJob* current = nullptr;
    FormatOps inner_{};
    bool rootDue_ = false;
};

// A job whose form lets go of it just as the formatter starts (what stopping the job does).
class DetachedJob : public FormatWorkerThread {
public:
    using FormatWorkerThread::FormatWorkerThread;

protected:
    std::int16_t formatVolume(const FormatOps* ops) override {
        setReceiver(nullptr);
        return FormatWorkerThread::formatVolume(ops);
    }
};

struct JobSetup {
    std::uint32_t reappearDelayMs = 3000;
    bool refuseMode = false;
    bool refusePassPhrase = false;
    bool refuseRelease = false;
    bool lockFails = false;
    bool rootFails = false;
    bool withResources = true;
    bool detach = false;
    // The pass phrase commit's write fails: 1 after the drive took it, 2 before.
    int commitFails = 0;
    // The job looks where the program would, in this test program's own folder.
    bool defaultResources = false;
    // Large enough for mtools to count the clusters of a FAT32 volume.
    std::uint64_t capacityBytes = 256ull << 20;
    // READ CAPACITYs left unanswered, each by a rule armed for its command: 1 the one that
    // discovery sends when the drive is found, 2 that one and the job's own, asked first.
    int readCapacityUnanswered = 0;
};

class FormatJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine.reset();
        ResetLibraryStartup();
        folder = testsupport::makeTempFolder("velt-format");
        ASSERT_FALSE(folder.empty());
        // Started in a folder that holds Resources of its own: the job must not take them.
        previousDir = fs::current_path();
        fs::current_path(folder);
        fs::create_directory(fs::path(folder) / "Resources");
        for (const char* name : {"autorun.inf", "VolumeIcon.ico"})
            std::ofstream(fs::path(folder) / "Resources" / name) << "not the program's " << name << "\n";
    }
    void TearDown() override {
        setAutorunSourceFolder(std::string());
        fs::current_path(previousDir);
        if (drive) drive->release();
        drive = nullptr;
        ResetLibraryStartup();
        machine.reset();
        fs::remove_all(folder);
    }

    void plug(const JobSetup& setup) {
        // The Resources folder that the build put next to the program, or one that is missing.
        if (setup.defaultResources)
            setAutorunSourceFolder(std::string());
        else
            setAutorunSourceFolder(setup.withResources ? std::string(VELT_PROGRAM_DIR) + "/Resources"
                                                       : folder + "/missing");
        emu::DriveOptions options;
        options.imagePath = image();
        options.capacityBytes = setup.capacityBytes;
        options.reappearDelayMs = setup.reappearDelayMs;
        emulated = std::make_shared<emu::EmulatedDrive>(options);
        if (setup.refuseRelease)
            machine.attach(std::make_shared<ReleaseRefusingDisk>(emulated));
        else if (setup.commitFails != 0)
            machine.attach(std::make_shared<modeltest::CommitFailingDisk>(emulated, setup.commitFails == 1));
        else
            machine.attach(emulated);
        if (setup.refuseMode) emulated->controller().setRefuseModeChanges(true);
        if (setup.readCapacityUnanswered > 0) {
            emu::CommandRule rule;
            rule.at = kDiscoveryReadCapacity;
            rule.fault = emu::CommandFault::NotAnswered;
            emulated->addRule(rule);
        }
        if (setup.lockFails) {
            platform::FaultRule rule;
            rule.fault = platform::Fault::VolumeLockFails;
            machine.inject(rule);
        }

        RefList list;
        ASSERT_TRUE(EnumerateDrives(&list));
        list.rewind();
        RefCounted* entry = list.next(0);
        ASSERT_NE(entry, nullptr);
        drive = static_cast<DriveDevice*>(entry->addRef());
        ASSERT_TRUE(drive->authenticate(secrets::kFactoryPassPhrase));
        if (setup.refusePassPhrase) emulated->controller().corruptNextEcho();
        jobStart = emulated->commandCount();
        if (setup.readCapacityUnanswered > 1) {
            emu::CommandRule rule;
            rule.at = jobStart;
            rule.fault = emu::CommandFault::NotAnswered;
            emulated->addRule(rule);
        }
    }

    // The commands the job sent, by opcode.
    std::vector<int> jobCommands() const {
        const std::vector<int> all = testsupport::commandOpcodes(emulated->trace());
        return all.size() > jobStart ? std::vector<int>(all.begin() + static_cast<std::ptrdiff_t>(jobStart), all.end())
                                     : std::vector<int>{};
    }

    // Discovery asks the one disk for INQUIRY (command 0), then READ CAPACITY.
    static constexpr std::uint64_t kDiscoveryReadCapacity = 1;

    // Runs the job to its end and delivers its events.
    Seen run(const JobSetup& setup, int mode = EncryptionModeTripleDES) {
        plug(setup);
        if (::testing::Test::HasFatalFailure()) return {};
        Recorder recorder;
        QString passPhrase = kNewPassPhrase;
        std::unique_ptr<FormatWorkerThread> job;
        // The drive object sends the new pass phrase for the job.
        VELTcryptDevice host(drive);
        if (setup.detach)
            job = std::make_unique<DetachedJob>(&recorder, host.jobHost(), drive, std::move(passPhrase), mode);
        else if (setup.rootFails)
            job = std::make_unique<RootFailingJob>(&recorder, host.jobHost(), drive, std::move(passPhrase), mode);
        else
            job = std::make_unique<FormatWorkerThread>(&recorder, host.jobHost(), drive, std::move(passPhrase), mode);
        sleptBefore = clock->sleptMs();
        job->start();
        EXPECT_TRUE(job->wait(60000));
        acceptJobEnd(job.get());
        slept = clock->sleptMs() - sleptBefore;
        QCoreApplication::sendPostedEvents(&recorder);
        EXPECT_EQ(recorder.finals, setup.detach ? 0 : 1);
        return recorder.seen;
    }

    std::string image() const { return folder + "/volume.img"; }

    // The autorun copies the job tried, by target path less the drive letter.
    std::vector<std::string> copiesTried() {
        std::vector<std::string> copies;
        for (const auto& e : machine.trace())
            if (e.call == "copy") copies.push_back(e.path.substr(1));
        return copies;
    }

    std::string fileOnVolume(const std::string& name) {
        std::string out;
        const int code =
            testsupport::runProgram({"mtype", "-i", image(), "::/" + name}, out, {{"MTOOLS_SKIP_CHECK", "1"}}, false);
        return code == 0 ? out : std::string("<missing>");
    }
    static std::string fileOnHost(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    platform::ScopedVirtualClock clock;
    platform::Machine& machine = platform::Machine::instance();
    std::shared_ptr<emu::EmulatedDrive> emulated;
    DriveDevice* drive = nullptr;
    std::string folder;
    fs::path previousDir;
    std::uint64_t sleptBefore = 0;
    std::uint64_t slept = 0;
    // The number of the job's first command.
    std::uint64_t jobStart = 0;
};

// The progress values the formatter contributes must climb from 0 to 1000 without going
// back, FAT 1 filling the first half of the bar and FAT 2 the second.
void expectFatProgress(const std::vector<int>& values) {
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front(), 0);
    EXPECT_EQ(values.back(), 1000);
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_LE(values[i - 1], values[i]) << i;
    EXPECT_NE(std::find(values.begin(), values.end(), 500), values.end());
}

TEST_F(FormatJobTest, SuccessLeavesACheckedVolumeWithTheAutorunFiles) {
    const Seen seen = run({});
    ASSERT_TRUE(seen.done) << seen.errorText.toStdString();
    EXPECT_FALSE(seen.failed);

    ASSERT_GE(seen.progress.size(), 6u);
    EXPECT_EQ(std::vector<int>(seen.progress.begin(), seen.progress.begin() + 4), (std::vector<int>{-3, -2, -1, 0}));
    EXPECT_EQ(seen.progress.back(), 999);
    expectFatProgress(std::vector<int>(seen.progress.begin() + 4, seen.progress.end() - 1));

    // The drive took the new mode and pass phrase, and was released.
    EXPECT_EQ(emulated->controller().mode(), 1);
    const QByteArray expected = kNewPassPhrase.toLatin1();
    EXPECT_EQ(emulated->controller().passPhrase(),
              std::vector<std::uint8_t>(expected.begin(), expected.end()));

    std::string fsck;
    EXPECT_EQ(testsupport::runProgram({"fsck.fat", "-n", image()}, fsck), 0) << fsck;
    std::string label(11, '\0');
    std::ifstream(image(), std::ios::binary).seekg(0x47).read(label.data(), 11);
    EXPECT_EQ(label, "VELT       ");  // the volume label in the boot sector
    // The two files the build copied next to the program, as they are in the sources.
    const std::string sources = testsupport::sourceDir() + "/Resources/";
    EXPECT_EQ(fileOnVolume("autorun.inf"), fileOnHost(sources + "autorun.inf"));
    EXPECT_TRUE(fileOnVolume("VolumeIcon.ico") == fileOnHost(sources + "VolumeIcon.ico"));
    EXPECT_FALSE(fileOnHost(sources + "autorun.inf").empty());

    // Nothing is left open or locked.
    EXPECT_EQ(machine.openHandleCount(), 0u);
}

// The waits, measured on the virtual clock: 5 s after the release, 2 s after every
// attempt that finds no volume, 500 ms after the lock that succeeds.
TEST_F(FormatJobTest, WaitsForTheVolumeOnTheTimeSeam) {
    const struct {
        std::uint32_t reappearDelayMs;
        bool found;
        std::uint64_t slept;
    } cases[] = {
        {3000, true, 5000 + 500},
        {9000, true, 5000 + 2 * 2000 + 500},      // found at the third attempt
        {600000, false, 5000 + 20 * 2000},         // never comes back
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reappearDelayMs);
        TearDown();
        SetUp();
        JobSetup setup;
        setup.reappearDelayMs = c.reappearDelayMs;
        const Seen seen = run(setup);
        EXPECT_EQ(seen.done, c.found);
        EXPECT_EQ(slept, c.slept);
        if (!c.found) {
            EXPECT_EQ(seen.progress, (std::vector<int>{-3, -2, -1}));
            // Released: the drive expects the new pass phrase from now on.
            EXPECT_EQ(seen.errorText, kMayExpectNew);
            EXPECT_EQ(fileOnVolume("autorun.inf"), "<missing>");
        }
    }
}

TEST_F(FormatJobTest, FailuresStopWhereTheyHappen) {
    const QString prefix = QStringLiteral("The system returned the following error: ");
    // Before the pass phrase's commit the drive keeps the old pass phrase and the text is
    // null; from the commit on it says that the drive may expect the new one.
    JobSetup commitAnswerLost;
    commitAnswerLost.commitFails = 1;
    JobSetup commitLost;
    commitLost.commitFails = 2;
    const QByteArray newBytes = kNewPassPhrase.toLatin1();
    const std::vector<std::uint8_t> newPhrase(newBytes.begin(), newBytes.end());
    const std::vector<std::uint8_t> factory(secrets::kFactoryPassPhrase,
                                            secrets::kFactoryPassPhrase + std::strlen(secrets::kFactoryPassPhrase));
    const struct {
        const char* name;
        JobSetup setup;
        std::vector<int> firstEvents;  // progress up to the formatter's own values
        bool formatterRan;
        QString errorText;
        std::vector<std::uint8_t> phraseAfter;
    } cases[] = {
        {"mode refused", {3000, true}, {-3}, false, QString(), factory},
        {"pass phrase refused", {3000, false, true}, {-3}, false, QString(), factory},
        {"pass phrase commit carried, its answer lost", commitAnswerLost, {-3}, false, kMayExpectNew, newPhrase},
        {"pass phrase commit lost", commitLost, {-3}, false, kMayExpectNew, factory},
        {"release refused", {3000, false, false, true}, {-3, -2}, false, kMayExpectNew, newPhrase},
        // The formatter's text as it came (with its blank or without), the note on the next line.
        {"lock fails", {3000, false, false, false, true}, {-3, -2, -1, 0}, false,
         prefix + QStringLiteral("Read Drive parameters ERROR \n") + kMayExpectNew, newPhrase},
        {"root directory fails", {3000, false, false, false, false, true}, {-3, -2, -1, 0}, true,
         prefix + QStringLiteral("Write ROOT directory Error\n") + kMayExpectNew, newPhrase},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const Seen seen = run(c.setup);
        EXPECT_FALSE(seen.done);
        EXPECT_TRUE(seen.failed);
        EXPECT_EQ(seen.errorText.isNull(), c.errorText.isNull());
        EXPECT_EQ(seen.errorText, c.errorText);
        ASSERT_GE(seen.progress.size(), c.firstEvents.size());
        EXPECT_EQ(std::vector<int>(seen.progress.begin(), seen.progress.begin() + c.firstEvents.size()),
                  c.firstEvents);
        if (c.firstEvents.back() == 0) {
            EXPECT_EQ(seen.progress.back(), 999);  // the formatter returned, then the files
            if (c.formatterRan)
                expectFatProgress(std::vector<int>(seen.progress.begin() + 4, seen.progress.end() - 1));
            else
                EXPECT_EQ(seen.progress.size(), c.firstEvents.size() + 1);
        } else {
            EXPECT_EQ(seen.progress, c.firstEvents);
        }
        // A failed format leaves no file system to copy the files onto: none is tried.
        EXPECT_EQ(copiesTried(), std::vector<std::string>{});
        EXPECT_EQ(machine.openHandleCount(), 0u);
        EXPECT_EQ(emulated->controller().passPhrase(), c.phraseAfter);
    }
}

// The failing format's box as the formatting page shows it, drawn offscreen: the formatter's
// words as they came, then the note on a line of its own (not run on into the formatter's
// text, which need not end as a sentence), then the way out; every text of the box whole.
TEST_F(FormatJobTest, TheFailureBoxSetsTheNoteOnALineOfItsOwn) {
    const QString headline = QStringLiteral("Disk initialization failed.");
    const QString prefix = QStringLiteral("The system returned the following error: ");
    const QString quit = QStringLiteral("Please quit this application, unplug and replug the Vorda VELT drive.");
    JobSetup lockFails;
    lockFails.lockFails = true;
    JobSetup rootFails;
    rootFails.rootFails = true;
    JobSetup releaseRefused;
    releaseRefused.refuseRelease = true;
    const struct {
        const char* name;
        JobSetup setup;
        QStringList lines;  // as the box draws them
    } cases[] = {
        {"formatter error ending in a blank", lockFails,
         {headline, prefix + QStringLiteral("Read Drive parameters ERROR "), kMayExpectNew + QLatin1Char(' ') + quit}},
        {"formatter error ending in a word", rootFails,
         {headline, prefix + QStringLiteral("Write ROOT directory Error"), kMayExpectNew + QLatin1Char(' ') + quit}},
        {"no formatter error", releaseRefused, {headline, kMayExpectNew + QLatin1Char(' ') + quit}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const Seen seen = run(c.setup);
        ASSERT_TRUE(seen.failed);

        // The page's drive object takes the fatal path; here it ends no program.
        VELTcryptDevice device(drive);
        VELTcryptDevice::setExitHandler([] {});
        FormattingPage page;
        page.setVELTDevice(&device);
        QStringList lines;
        int boxes = 0;
        // Runs in the box's own event loop; with the page, it goes if no box ever came.
        QTimer::singleShot(0, &page, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;  // counted below: no box was shown
            ++boxes;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            EXPECT_FALSE(box->grab().isNull());
            QTextDocument shown;
            shown.setHtml(box->text());
            lines = shown.toPlainText().split(QLatin1Char('\n'));
            EXPECT_TRUE(textfit::allTextsFit(box));
            box->accept();
        });
        ErrorTextEvent failed(seen.errorText);
        QCoreApplication::sendEvent(&page, &failed);
        VELTcryptDevice::setExitHandler(nullptr);
        EXPECT_EQ(boxes, 1);
        EXPECT_EQ(lines, c.lines);
    }
}

// A volume the formatter would refuse for its size (under 17 cylinders of 255 x 63
// sectors of 512 bytes) is refused from the size its disk tells, before the mode or the
// pass phrase goes out, with the formatter's own error: the drive keeps its factory mode and
// pass phrase and stays locked. A disk that did not tell its size when the drive was found
// is asked again first, and one that still does not tell it is refused the same way, however
// large it is. Files are copied onto a formatted volume only.
TEST_F(FormatJobTest, VolumeTooSmallIsRefusedBeforeTheDriveChanges) {
    constexpr std::uint64_t kCylinderBytes = 255ull * 63 * 512;
    constexpr int kReadCapacity = emu::scsi::kReadCapacity10;
    const QString refusal = QStringLiteral("The system returned the following error: Read Drive parameters ERROR ");
    const QByteArray newBytes = kNewPassPhrase.toLatin1();
    const std::vector<std::uint8_t> newPhrase(newBytes.begin(), newBytes.end());
    const std::vector<std::uint8_t> factory(secrets::kFactoryPassPhrase,
                                            secrets::kFactoryPassPhrase + std::strlen(secrets::kFactoryPassPhrase));
    const struct {
        const char* name;
        std::uint64_t capacityBytes;
        int unanswered;  // as JobSetup::readCapacityUnanswered
        bool formatted;
    } cases[] = {
        {"100 MiB", 100ull << 20, 0, false},
        {"one sector short of 17 cylinders", 17 * kCylinderBytes - 512, 0, false},
        {"17 cylinders", 17 * kCylinderBytes, 0, true},
        {"100 MiB, its size told only when asked again", 100ull << 20, 1, false},
        {"17 cylinders, its size told only when asked again", 17 * kCylinderBytes, 1, true},
        {"100 MiB, its size never told", 100ull << 20, 2, false},
        {"256 MiB, its size never told", 256ull << 20, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        JobSetup setup;
        setup.capacityBytes = c.capacityBytes;
        setup.readCapacityUnanswered = c.unanswered;
        const Seen seen = run(setup);
        ASSERT_NE(drive, nullptr);
        const auto& controller = emulated->controller();
        // Every rule met the command it was armed for.
        EXPECT_TRUE(emulated->pendingRules().empty());
        if (c.unanswered > 0) {
            EXPECT_EQ(testsupport::commandOpcodes(emulated->trace()).at(kDiscoveryReadCapacity), kReadCapacity);
        }
        // The job asks for the size only when the drive was found without it, and first.
        const std::vector<int> sent = jobCommands();
        EXPECT_EQ(!sent.empty() && sent.front() == kReadCapacity, c.unanswered > 0);
        if (!c.formatted) {
            EXPECT_EQ(sent, c.unanswered > 0 ? std::vector<int>{kReadCapacity} : std::vector<int>{});
            EXPECT_EQ(seen.progress, std::vector<int>{-3});
            EXPECT_TRUE(seen.failed);
            EXPECT_EQ(seen.errorText, refusal);
            EXPECT_EQ(controller.commandsSeen(CmdSetMode), 0u);
            EXPECT_EQ(controller.commandsSeen(CmdNewPassPhrase), 0u);
            EXPECT_EQ(controller.commandsSeen(CmdRelease), 0u);
            EXPECT_EQ(controller.mode(), 0);
            EXPECT_EQ(controller.passPhrase(), factory);
            EXPECT_EQ(emulated->lockState(), emu::LockState::Locked);
            EXPECT_EQ(slept, 0u);
            EXPECT_EQ(copiesTried(), std::vector<std::string>{});
            // The size the drive was found with is left as it was.
            EXPECT_EQ(drive->capacityBytes(), c.unanswered > 0 ? 0u : c.capacityBytes);
        } else {
            EXPECT_TRUE(seen.done) << seen.errorText.toStdString();
            EXPECT_EQ(controller.mode(), 1);
            EXPECT_EQ(controller.passPhrase(), newPhrase);
            std::string fsck;
            EXPECT_EQ(testsupport::runProgram({"fsck.fat", "-n", image()}, fsck), 0) << fsck;
            EXPECT_EQ(copiesTried(), (std::vector<std::string>{":\\autorun.inf", ":\\VolumeIcon.ico"}));
            EXPECT_NE(fileOnVolume("autorun.inf"), "<missing>");
        }
        EXPECT_EQ(machine.openHandleCount(), 0u);
    }
}

std::vector<std::string> debugLines;
void keepDebugLine(QtMsgType, const QMessageLogContext&, const QString& text) {
    debugLines.push_back(text.toStdString());
}

// Runs `run` with the debug lines it writes kept in debugLines (emptied first).
template <typename Run>
auto keepingDebugLines(Run run) {
    debugLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepDebugLine);
    auto result = run();
    qInstallMessageHandler(previous);
    return result;
}

TEST_F(FormatJobTest, LockTriesTenTimesHalfASecondApart) {
    JobSetup setup;
    setup.lockFails = true;
    keepingDebugLines([&] { return run(setup); });
    EXPECT_NE(std::find(debugLines.begin(), debugLines.end(), "lock failed 5"), debugLines.end());
    std::size_t locks = 0, unlocks = 0, dismounts = 0;
    for (const auto& e : machine.trace()) {
        locks += e.call == "lock";
        unlocks += e.call == "unlock";
        dismounts += e.call == "dismount";
    }
    EXPECT_EQ(locks, 10u);
    EXPECT_EQ(unlocks, 1u);
    EXPECT_EQ(dismounts, 0u);
    EXPECT_EQ(slept, 5000u + 10 * 500);
}

// The files come from the program's own folder, never from the folder it was started in
// (which holds Resources of its own here); a copy that fails is logged.
TEST_F(FormatJobTest, AutorunFilesComeFromTheProgramsFolder) {
    setAutorunSourceFolder(std::string());
    const std::string programs =
        QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/Resources/")).toStdString();
    EXPECT_EQ(autorunSourceFolder(), programs);
    EXPECT_NE(autorunSourceFolder(), fs::current_path().string() + "/Resources/");

    // This test program's folder has no Resources: nothing is copied, both failures are
    // logged, and the job still succeeds.
    JobSetup setup;
    setup.defaultResources = true;
    const Seen seen = keepingDebugLines([&] { return run(setup); });
    EXPECT_TRUE(seen.done);
    EXPECT_EQ(fileOnVolume("autorun.inf"), "<missing>");
    EXPECT_EQ(fileOnVolume("VolumeIcon.ico"), "<missing>");
    for (const char* name : {"autorun.inf", "VolumeIcon.ico"}) {
        EXPECT_NE(std::find(debugLines.begin(), debugLines.end(), "copy of " + programs + name + " failed 2"),
                  debugLines.end())
            << name;
    }
}

TEST_F(FormatJobTest, MissingResourcesLeaveTheJobSuccessful) {
    JobSetup setup;
    setup.withResources = false;
    const Seen seen = keepingDebugLines([&] { return run(setup); });
    EXPECT_NE(std::find(debugLines.begin(), debugLines.end(), "copy of " + folder + "/missing/autorun.inf failed 2"),
              debugLines.end());
    EXPECT_TRUE(seen.done);
    EXPECT_EQ(fileOnVolume("autorun.inf"), "<missing>");
    std::string fsck;
    EXPECT_EQ(testsupport::runProgram({"fsck.fat", "-n", image()}, fsck), 0) << fsck;
}

// Once detached, the job says nothing more: no formatter progress, no 999, no result;
// it still finishes its work on the drive.
TEST_F(FormatJobTest, DetachedJobPostsNothingMore) {
    JobSetup setup;
    setup.detach = true;
    const Seen seen = run(setup);
    EXPECT_EQ(seen.progress, (std::vector<int>{-3, -2, -1, 0}));
    EXPECT_FALSE(seen.done);
    EXPECT_FALSE(seen.failed);
    std::string fsck;
    EXPECT_EQ(testsupport::runProgram({"fsck.fat", "-n", image()}, fsck), 0) << fsck;
}

// What each pass phrase wipe saw, as the wipe's watch reports it from the job's thread.
struct Wipe {
    std::uintptr_t characters;
    qsizetype size;
    bool zeroed;
    // The drive's state then: whether the new pass phrase had been committed, and whether
    // the drive had been released.
    bool committed;
    bool released;
};
std::mutex wipesLock;
std::vector<Wipe> wipes;
emu::EmulatedDrive* watchedDrive = nullptr;

void recordWipe(const QChar* characters, qsizetype size) {
    Wipe wipe{reinterpret_cast<std::uintptr_t>(characters), size, true, false, false};
    for (qsizetype i = 0; i < size; ++i) wipe.zeroed = wipe.zeroed && characters[i].unicode() == 0;
    {
        std::lock_guard driveLock(watchedDrive->lock());
        wipe.committed = watchedDrive->controller().commandsSeen(CmdPassPhraseCommit) > 0;
        wipe.released = watchedDrive->controller().commandsSeen(CmdRelease) > 0;
    }
    std::lock_guard lock(wipesLock);
    wipes.push_back(wipe);
}

// The drive object hands the new pass phrase to the job that it makes, so that the job holds
// the only copy: the field is empty from then on, and the job's wipe, once the phrase is
// committed and before the release, overwrites the very characters the field held, not a
// copy of them. The drive took the phrase all the same.
TEST_F(FormatJobTest, TheNewPassPhraseIsHandedToTheJobAndWipedOnceSent) {
    plug({});
    ASSERT_FALSE(HasFatalFailure());
    wipes.clear();
    watchedDrive = emulated.get();
    Recorder recorder;
    {
        VELTcryptDevice host(drive);
        // Characters of the field's own, as the pass phrase page puts them there.
        host.newPassPhrase = kNewPassPhrase.left(8) + kNewPassPhrase.mid(8);
        const auto held = reinterpret_cast<std::uintptr_t>(host.newPassPhrase.constData());
        host.tripleDES = 1;
        setPassPhraseWipeWatch(recordWipe);
        host.startFormat(&recorder);
        EXPECT_TRUE(host.newPassPhrase.isEmpty());
        ASSERT_NE(host.worker(), nullptr);
        EXPECT_TRUE(host.worker()->wait(60000));
        host.waitWorker();  // the job goes, and wipes what it still holds
        setPassPhraseWipeWatch(nullptr);
        EXPECT_TRUE(host.newPassPhrase.isEmpty());
        QCoreApplication::sendPostedEvents(&recorder);
        EXPECT_TRUE(recorder.seen.done) << recorder.seen.errorText.toStdString();

        ASSERT_EQ(wipes.size(), 1u);
        EXPECT_EQ(wipes[0].characters, held) << "the wipe overwrote a copy, not the characters the field held";
        EXPECT_EQ(wipes[0].size, kNewPassPhrase.size());
        EXPECT_TRUE(wipes[0].zeroed);
        EXPECT_TRUE(wipes[0].committed);
        EXPECT_FALSE(wipes[0].released);
    }
    watchedDrive = nullptr;
    const QByteArray expected = kNewPassPhrase.toLatin1();
    EXPECT_EQ(emulated->controller().passPhrase(), std::vector<std::uint8_t>(expected.begin(), expected.end()));
}

// The mode the job is given is the one the drive ends up with.
TEST_F(FormatJobTest, DesModeReachesTheDrive) {
    const Seen seen = run({}, EncryptionModeDES);
    EXPECT_TRUE(seen.done);
    EXPECT_EQ(emulated->controller().mode(), 0);
}

}  // namespace
