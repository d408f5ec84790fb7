// velt-emulator as its own program: started from the test with a temporary state folder
// and a temporary socket folder, reached through platform::RemoteDriveSource as the
// machine reaches it, stopped and started again. The program runs on the real clock; the
// test never sleeps: it waits only on the program's output and on socket replies, each
// with a real time-out.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "drive/DriveDevice.h"
#include "drive/channel/SecureChannel.h"
#include "drive/core/RefList.h"
#include "drive/transport/Discovery.h"
#include "drive/transport/LibraryStartup.h"
#include "drive/util/DriveSecrets.h"
#include "drive/util/Bytes.h"
#include "emulator/program/StateFolder.h"
#include "emulator/scsi/EmulatedDrive.h"
#include "platform/Machine.h"
#include "platform/OwnFile.h"
#include "platform/UserFolders.h"
#include "platform/remote/EmulatorProtocol.h"
#include "platform/remote/RemoteDriveSource.h"
#include "support/DiskMailbox.h"
#include "support/Processes.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The program answers at once; the generous real time-outs only keep a heavily loaded test
// machine (three builds testing side by side) from turning into a failed probe.
const platform::RemoteTimeouts kPatient{5000, 5000};
using platform::DataDirection;
using platform::ScsiExchange;

using testsupport::DiskMailbox;
using testsupport::makeTempFolder;

// Runs a program to its end and gives its standard output and exit code.
int runToEnd(const std::vector<std::string>& args, std::string& output) { return testsupport::runProgram(args, output); }

// The emulator program for one test, with its state and socket folders.
class Emulator : public testsupport::EmulatorProcess {
public:
    Emulator(const std::string& stateDir, const std::string& socketDir, std::vector<std::string> extra = {})
        : EmulatorProcess(VELT_EMULATOR_PATH, stateDir, socketDir, std::move(extra)) {}
};

// The emulator program with its error stream kept (output(), whole once stopped).
class TellingEmulator : public testsupport::EmulatorProcess {
public:
    TellingEmulator(const std::string& stateDir, const std::string& socketDir, const std::string& name)
        : EmulatorProcess({VELT_EMULATOR_PATH, "--state", stateDir, "--socket-dir", socketDir, "--name", name}, 5000,
                          true) {}
};

// A running program's saves fail as on a full disk from here on: its file size limit is
// 0 (its hard limit kept), so the write of drive.state.new fails with EFBIG (the program
// ignores SIGXFSZ). Works for the administrator too, whom a folder closed to writes would
// not stop. lift() gives the running program its limit back; otherwise it keeps the limit
// to its end (its pid is not touched again, once it may be another process's).
class NoRoomToSave {
public:
    explicit NoRoomToSave(pid_t pid) : pid_(pid) {
        ok_ = ::prlimit(pid_, RLIMIT_FSIZE, nullptr, &old_) == 0;
        const rlimit none{0, old_.rlim_max};
        ok_ = ok_ && ::prlimit(pid_, RLIMIT_FSIZE, &none, nullptr) == 0;
    }
    NoRoomToSave(const NoRoomToSave&) = delete;
    NoRoomToSave& operator=(const NoRoomToSave&) = delete;
    bool ok() const { return ok_; }
    void lift() {
        if (ok_) ::prlimit(pid_, RLIMIT_FSIZE, &old_, nullptr);
        ok_ = false;
    }

private:
    pid_t pid_;
    rlimit old_{};
    bool ok_ = false;
};

std::string signatureAt(platform::AttachedDisk& disk, std::uint32_t lba) {
    std::uint8_t sector[512] = {};
    ScsiExchange ex;
    ex.cdb[0] = 0xD8;
    bytes::storeBe32(ex.cdb + 2, lba);
    bytes::storeBe16(ex.cdb + 7, 1);
    ex.cdbLength = 10;
    ex.direction = DataDirection::In;
    ex.data = sector;
    ex.length = 512;
    if (!disk.execute(ex) || ex.transferred != 512) return "(no answer)";
    sector[511] = 0;
    return reinterpret_cast<const char*>(sector);
}

// The library's mailbox over a disk, counting the writes it sent.
class CountingMailbox final : public Mailbox {
public:
    explicit CountingMailbox(platform::AttachedDisk& disk) : inner_(disk) {}
    bool mailboxWrite(const std::uint8_t sector[kMailboxSectorSize]) override {
        ++writes_;
        return inner_.mailboxWrite(sector);
    }
    bool mailboxRead(std::uint8_t sector[kMailboxSectorSize]) override { return inner_.mailboxRead(sector); }
    std::uint64_t writes() const { return writes_; }

private:
    DiskMailbox inner_;
    std::uint64_t writes_ = 0;
};

// The host's side of a drive program, as the library reaches it: the disk the socket
// folder shows, the mailbox over that disk and a secure channel through the mailbox.
struct HostSide {
    explicit HostSide(std::shared_ptr<platform::AttachedDisk> found)
        : attached(std::move(found)), disk(*attached), mailbox(disk), channel(&mailbox) {}
    std::shared_ptr<platform::AttachedDisk> attached;
    platform::AttachedDisk& disk;
    CountingMailbox mailbox;
    SecureChannel channel;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        stateDir_ = makeTempFolder("velt-emu-state");
        socketDir_ = makeTempFolder("velt-emu-sock");
        ASSERT_FALSE(stateDir_.empty());
        ASSERT_FALSE(socketDir_.empty());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(stateDir_, ec);
        fs::remove_all(socketDir_, ec);
    }
    std::string ctl(std::vector<std::string> words, int* code = nullptr) {
        std::vector<std::string> args = {VELT_EMULATOR_CTL_PATH, "--socket-dir", socketDir_};
        args.insert(args.end(), words.begin(), words.end());
        std::string out;
        const int rc = runToEnd(args, out);
        if (code) *code = rc;
        return out;
    }
    // The host's side of the one drive answering in the socket folder; null (and the test
    // failed) unless exactly one answers there.
    std::unique_ptr<HostSide> reachDrive() {
        auto disks = platform::RemoteDriveSource(socketDir_, kPatient).disks();
        EXPECT_EQ(disks.size(), 1u);
        return disks.size() == 1 ? std::make_unique<HostSide>(disks[0]) : nullptr;
    }
    std::string stateDir_;
    std::string socketDir_;
};

// Set up once, still configured at the next start: pass phrase, mode, a stored record.
TEST_F(ProgramTest, StateSurvivesRestart) {
    const std::uint8_t phrase[] = {'n', 'e', 'w', ' ', 'p', 'h', 'r', 0xE4, 's', 'e', 0};   // Latin-1
    {
        Emulator emulator(stateDir_, socketDir_, {"--name", "alpha", "--capacity", "64M", "--release-delay", "0"});
        ASSERT_TRUE(emulator.ready());
        EXPECT_EQ(emulator.socket(), socketDir_ + "/alpha.sock");

        const auto host = reachDrive();
        ASSERT_TRUE(host);
        auto& disk = host->disk;
        EXPECT_TRUE(disk.present());
        const std::string path = disk.interfacePath();
        EXPECT_NE(path.find("prod_velt_crypt_drive"), std::string::npos);
        EXPECT_EQ(signatureAt(disk, 1), "Vorda VeltDrive Configuration Disk");

        // INQUIRY and READ CAPACITY through the socket.
        std::uint8_t inquiry[255] = {};
        ScsiExchange ex;
        const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 255, 0};
        std::memcpy(ex.cdb, cdb, 6);
        ex.cdbLength = 6;
        ex.direction = DataDirection::In;
        ex.data = inquiry;
        ex.length = sizeof inquiry;
        ASSERT_TRUE(disk.execute(ex));
        EXPECT_EQ(ex.transferred, 36u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 8), 24), "Vorda   VELT crypt drive");

        SecureChannel& channel = host->channel;
        ASSERT_TRUE(channel.authenticate("KoRun"));
        EXPECT_EQ(signatureAt(disk, 1), "Vorda VeltDrive Authentified Disk");
        ASSERT_TRUE(channel.setMode(1));
        ASSERT_TRUE(channel.changePassPhrase(reinterpret_cast<const char*>(phrase)));
        platform::RemoteDrive control(emulator.socket(), kPatient);
        const auto stored =
            control.control({"slot", "3", "77", "01 06 00 00 02 01 00 00 32 30 32 34 30 35 31 37 5a 6f eb 00"});
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->done) << stored->text;

        // A release with no delay: the disk is back at once, unlocked, with its volume.
        ASSERT_TRUE(channel.release());
        EXPECT_TRUE(disk.present());
        EXPECT_EQ(disk.interfacePath(), path);
        EXPECT_EQ(signatureAt(disk, 1), "Vorda VeltDrive Disk");
        const auto volume = disk.volume();
        ASSERT_TRUE(volume);
        EXPECT_EQ(volume->imagePath, stateDir_ + "/volume.img");
        EXPECT_EQ(volume->sizeBytes, 64ull << 20);
        // Killed without warning: what it had saved after each command is all there is.
        emulator.stop(SIGKILL);
        EXPECT_FALSE(disk.present());
        EXPECT_FALSE(disk.execute(ex));
    }
    // The killed program left its socket behind; nobody answers there, so it is skipped,
    // and the next program replaces it.
    EXPECT_TRUE(fs::exists(socketDir_ + "/alpha.sock"));
    EXPECT_TRUE(platform::RemoteDriveSource(socketDir_, kPatient).disks().empty());
    {
        Emulator emulator(stateDir_, socketDir_);
        ASSERT_TRUE(emulator.ready());
        EXPECT_EQ(emulator.socket(), socketDir_ + "/alpha.sock");   // the saved name
        const auto host = reachDrive();
        ASSERT_TRUE(host);
        EXPECT_EQ(signatureAt(host->disk, 1), "Vorda VeltDrive Configuration Disk");
        SecureChannel old(&host->mailbox);
        EXPECT_FALSE(old.authenticate("KoRun"));
        EXPECT_TRUE(host->channel.authenticate(reinterpret_cast<const char*>(phrase)));

        const std::string state = ctl({"alpha", "state"});
        EXPECT_NE(state.find("kind: 2"), std::string::npos) << state;
        EXPECT_NE(state.find("mode: 1 (Triple DES)"), std::string::npos) << state;
        EXPECT_NE(state.find("capacity: 67108864 bytes"), std::string::npos) << state;
        EXPECT_NE(state.find("slot 3: finger identity 77: read-write, finger 6 (right index), user id 258, "
                             "registered 2024-05-17, name \"Zo\xC3\xAB\""),
                  std::string::npos)
            << state;
    }
}

// What a mailbox command changed is on disk by the time the host hears of it: a program
// killed right after the host read the command's answer, with no request in between,
// keeps the change.
TEST_F(ProgramTest, AChangeIsSavedBeforeTheHostHearsOfIt) {
    const char phrase[] = "killed right after";
    const struct {
        const char* what;
        const char* passPhrase;   // the drive's, before the command
        std::function<bool(SecureChannel&)> command;
        const char* newPassPhrase;
        const char* stateLine;
    } rows[] = {
        {"mode", "KoRun", [](SecureChannel& c) { return c.setMode(1); }, "KoRun", "mode: 1 (Triple DES)"},
        {"pass phrase", "KoRun", [&](SecureChannel& c) { return c.changePassPhrase(phrase); }, phrase,
         "mode: 1 (Triple DES)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        {
            Emulator emulator(stateDir_, socketDir_, {"--name", "saved"});
            ASSERT_TRUE(emulator.ready());
            const auto host = reachDrive();
            ASSERT_TRUE(host);
            ASSERT_TRUE(host->channel.authenticate(row.passPhrase));
            ASSERT_TRUE(row.command(host->channel));
            emulator.stop(SIGKILL);
        }
        Emulator emulator(stateDir_, socketDir_);
        ASSERT_TRUE(emulator.ready());
        const auto host = reachDrive();
        ASSERT_TRUE(host);
        EXPECT_TRUE(host->channel.authenticate(row.newPassPhrase));
        const std::string state = ctl({"saved", "state"});
        EXPECT_NE(state.find(row.stateLine), std::string::npos) << state;
    }
}

// A crash between a mailbox write's answer and anything after it: the program kills itself
// the moment the last byte of the reply to the conversation's last write has been sent (its
// test seam), so nothing the server would do after that send runs, and the drive it is
// started as again holds what that answer stood for. The host counts a pass
// phrase commit as done once its write is answered, read or no read after it; a mode the
// drive took is kept as well, though its echo never reached the host.
TEST_F(ProgramTest, ADriveKilledRightAfterAnsweringAWriteKeepsWhatItAnswered) {
    const char phrase[] = "killed after the commit";
    const struct {
        const char* what;
        std::function<bool(SecureChannel&)> command;
        bool hostHeardDone;       // what the command gave on the host, its reply read lost
        const char* passPhrase;   // the drive's, after the command
        const char* stateLine;
    } rows[] = {
        {"pass phrase", [&](SecureChannel& c) { return c.changePassPhrase(phrase); }, true, phrase, "mode: 0 (DES)"},
        {"mode", [](SecureChannel& c) { return c.setMode(1); }, false, "KoRun", "mode: 1 (Triple DES)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The writes of the conversation, counted on a run of it to its end.
        std::uint64_t writes = 0;
        {
            const std::string state = makeTempFolder("velt-emu-writes");
            ASSERT_FALSE(state.empty());
            {
                Emulator emulator(state, socketDir_, {"--name", "crash"});
                ASSERT_TRUE(emulator.ready());
                const auto host = reachDrive();
                ASSERT_TRUE(host);
                ASSERT_TRUE(host->channel.authenticate("KoRun"));
                ASSERT_TRUE(row.command(host->channel));
                writes = host->mailbox.writes();
            }
            std::error_code ec;
            fs::remove_all(state, ec);
        }
        const std::string state = makeTempFolder("velt-emu-crash");
        ASSERT_FALSE(state.empty());
        {
            testsupport::ScopedEnv kill("VELT_EMULATOR_TEST_KILL_AFTER_WRITE", std::to_string(writes));
            Emulator emulator(state, socketDir_, {"--name", "crash"});
            ASSERT_TRUE(emulator.ready());
            const auto host = reachDrive();
            ASSERT_TRUE(host);
            ASSERT_TRUE(host->channel.authenticate("KoRun"));
            EXPECT_EQ(row.command(host->channel), row.hostHeardDone);
            EXPECT_EQ(host->mailbox.writes(), writes);
            // Gone by itself, right after that answer: nobody answers on its socket.
            EXPECT_TRUE(platform::RemoteDriveSource(socketDir_, kPatient).disks().empty());
        }
        {
            Emulator emulator(state, socketDir_);
            ASSERT_TRUE(emulator.ready());
            const auto host = reachDrive();
            ASSERT_TRUE(host);
            EXPECT_TRUE(host->channel.authenticate(row.passPhrase));
            const std::string text = ctl({"crash", "state"});
            EXPECT_NE(text.find(row.stateLine), std::string::npos) << text;
        }
        std::error_code ec;
        fs::remove_all(state, ec);
    }
}

// What the drive cannot keep it does not do: with its saves failing as on a full disk, a
// mailbox write that would change what the drive keeps is not carried out, so the host's
// call fails, and from then on the drive answers as it would after a restart: to its old
// pass phrase, in its old mode. What changes nothing kept still goes through (a whole
// authentication, its mailbox reads included: a read only takes the controller's pending
// reply, so no read ever changes what the drive keeps). The reason is on the program's
// error stream, and its end has nothing left to save. Restarted, the drive holds the same;
// with saves working, the same change goes through and stays.
TEST_F(ProgramTest, AMailboxWriteTheDriveCannotSaveIsNotCarriedOut) {
    const char phrase[] = "never kept";
    const struct {
        const char* what;
        std::function<bool(SecureChannel&)> command;
        const char* passPhrase;   // the drive's once the command went through
        const char* modeLine;     // likewise
    } rows[] = {
        {"pass phrase", [&](SecureChannel& c) { return c.changePassPhrase(phrase); }, phrase, "mode: 0 (DES)"},
        {"mode", [](SecureChannel& c) { return c.setMode(1); }, "KoRun", "mode: 1 (Triple DES)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string state = makeTempFolder("velt-emu-full");
        ASSERT_FALSE(state.empty());
        // What the host hears of the drive as it was: the factory pass phrase is its own
        // and the new one is not, and the mode shown is DES.
        auto holdsOld = [&](SecureChannel& channel, SecureChannel& other) {
            if (std::strcmp(row.passPhrase, "KoRun") != 0) {
                EXPECT_FALSE(other.authenticate(row.passPhrase));
            }
            EXPECT_TRUE(channel.authenticate("KoRun"));
            const std::string text = ctl({"full", "state"});
            EXPECT_NE(text.find("mode: 0 (DES)"), std::string::npos) << text;
        };
        {
            TellingEmulator emulator(state, socketDir_, "full");
            ASSERT_TRUE(emulator.ready());
            NoRoomToSave full(emulator.pid());
            ASSERT_TRUE(full.ok());
            const auto host = reachDrive();
            ASSERT_TRUE(host);
            ASSERT_TRUE(host->channel.authenticate("KoRun"));
            EXPECT_FALSE(row.command(host->channel));
            // Taken back as a restart would: the session is gone, the drive locked.
            EXPECT_EQ(signatureAt(host->disk, 1), "Vorda VeltDrive Configuration Disk");
            SecureChannel again(&host->mailbox), other(&host->mailbox);
            holdsOld(again, other);
            EXPECT_EQ(emulator.stop(), 0);
            EXPECT_NE(emulator.output().find("velt-emulator: cannot write " + state +
                                             "/drive.state.new: File too large; the command is not carried out"),
                      std::string::npos)
                << emulator.output();
        }
        {
            Emulator emulator(state, socketDir_);
            ASSERT_TRUE(emulator.ready());
            const auto host = reachDrive();
            ASSERT_TRUE(host);
            SecureChannel other(&host->mailbox);
            holdsOld(host->channel, other);
            // Saves work again: the same change goes through.
            EXPECT_TRUE(row.command(host->channel));
            EXPECT_EQ(emulator.stop(), 0);
        }
        {
            Emulator emulator(state, socketDir_);
            ASSERT_TRUE(emulator.ready());
            const auto host = reachDrive();
            ASSERT_TRUE(host);
            EXPECT_TRUE(host->channel.authenticate(row.passPhrase));
            const std::string text = ctl({"full", "state"});
            EXPECT_NE(text.find(row.modeLine), std::string::npos) << text;
        }
        std::error_code ec;
        fs::remove_all(state, ec);
    }
}

// A control command whose change cannot be saved is not done: velt-emulator-ctl gives the
// reason and exits with 1, and neither the running drive nor a restarted one has the
// change. Once the program's saves work again, the same command is done and stays.
TEST_F(ProgramTest, AControlCommandTheDriveCannotSaveIsNotDone) {
    const std::vector<std::string> slot7 = {"full", "slot", "7", "5",
                                            "00 01 00 00 05 00 00 00 32 30 32 35 30 31 30 32 41 00"};
    const std::string reason = "not done: the change cannot be saved: cannot write " + stateDir_ +
                               "/drive.state.new: File too large";
    auto slots = [&] {
        int code = -1;
        const std::string text = ctl({"full", "state"}, &code);
        EXPECT_EQ(code, 0) << text;
        return text;
    };
    int code = -1;
    {
        TellingEmulator emulator(stateDir_, socketDir_, "full");
        ASSERT_TRUE(emulator.ready());
        NoRoomToSave full(emulator.pid());
        ASSERT_TRUE(full.ok());
        EXPECT_NE(ctl(slot7, &code).find(reason), std::string::npos);
        EXPECT_EQ(code, 1);
        EXPECT_NE(slots().find("slots: 0 of 10 used"), std::string::npos);
        EXPECT_EQ(emulator.stop(), 0);
        EXPECT_NE(emulator.output().find("velt-emulator: cannot write"), std::string::npos) << emulator.output();
    }
    {
        Emulator emulator(stateDir_, socketDir_);
        ASSERT_TRUE(emulator.ready());
        EXPECT_NE(slots().find("slots: 0 of 10 used"), std::string::npos);
        // Failing again, then working again, in the same run.
        NoRoomToSave full(emulator.pid());
        ASSERT_TRUE(full.ok());
        EXPECT_NE(ctl(slot7, &code).find(reason), std::string::npos);
        EXPECT_EQ(code, 1);
        full.lift();
        EXPECT_NE(ctl(slot7, &code).find("slot 7: read-only"), std::string::npos);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(emulator.stop(), 0);
    }
    Emulator emulator(stateDir_, socketDir_);
    ASSERT_TRUE(emulator.ready());
    const std::string text = slots();
    EXPECT_NE(text.find("slots: 1 of 10 used"), std::string::npos) << text;
    EXPECT_NE(text.find("slot 7: finger identity 5: read-only, finger 1 (left ring)"), std::string::npos) << text;
}

TEST_F(ProgramTest, ControlCommandsAndTheirErrors) {
    Emulator emulator(stateDir_, socketDir_, {"--name", "beta"});
    ASSERT_TRUE(emulator.ready());
    const std::string tracePath = stateDir_ + "/trace.txt";
    // The requests velt-emulator-ctl sends, through the same client it uses.
    platform::RemoteDrive drive(emulator.socket(), kPatient);
    struct Case {
        std::vector<std::string> words;
        bool done;
        const char* says;
    } cases[] = {
        {{"state"}, true, "kind: 1 (Vorda VeltDrive Configuration Disk)"},
        {{"fault", "inquiry", "2"}, true, "armed inquiry x2"},
        {{"state"}, true, "faults armed: inquiry x2"},
        {{"fault", "no-such-fault"}, false, "unknown fault"},
        {{"sensor-fault", "no-such-fault"}, false, "unknown sensor fault"},
        {{"state"}, true, "sensor faults armed: none"},
        {{"sensor-fault", "drop-reply", "2"}, true, "armed drop-reply x2"},
        {{"sensor-fault", "oversized-multipart"}, true, "armed oversized-multipart x1"},
        {{"state"}, true, "sensor faults armed: drop-reply x2 oversized-multipart x1\n"},
        {{"swipe", "4", "4:7", "4:0:200"}, true, "3 swipes queued"},
        {{"swipe", "x"}, false, "bad swipe"},
        {{"swipe", "4:1:2:3"}, false, "bad swipe"},
        {{"swipe-script", "500:1, 800:1:28,", "400:1"}, true, "3 swipes queued"},
        {{"swipe-script", "500:x"}, false, "bad swipe script"},
        {{"auto-swipe", "on"}, true, "auto-swipe on"},
        {{"slot", "99", "1", "00"}, false, "cannot store"},
        {{"slot", "0", "1", "0"}, false, "bad record"},
        {{"slot", "0", "5", "00 01 00 00 05 00 00 00 32 30 32 35 30 31 30 32 41 00"}, true, "slot 0"},
        {{"state"}, true, "slot 0: finger identity 5: read-only, finger 1 (left ring), user id 5, registered 2025-01-02, name \"A\""},
        {{"clear-slot", "0"}, true, "cleared"},
        {{"release-delay", "900000"}, false, "bad delay"},
        {{"trace", tracePath}, true, "trace to"},
        {{"unplug"}, true, "unplugged"},
        {{"state"}, true, "kind: none (absent)"},
        {{"plug"}, true, "plugged"},
        {{"nonsense"}, false, "cannot do"},
    };
    for (const auto& c : cases) {
        const auto reply = drive.control(c.words);
        ASSERT_TRUE(reply) << c.words[0];
        EXPECT_EQ(reply->done, c.done) << c.words[0] << ": " << reply->text;
        EXPECT_NE(reply->text.find(c.says), std::string::npos) << c.words[0] << ": " << reply->text;
    }
    // The trace file holds the commands sent after it was switched on.
    auto disks = platform::RemoteDriveSource(socketDir_, kPatient).disks();
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(signatureAt(*disks[0], 1), "Vorda VeltDrive Configuration Disk");
    std::string traceText;
    EXPECT_EQ(runToEnd({"/bin/cat", tracePath}, traceText), 0);
    EXPECT_NE(traceText.find("scsi   h>d d8000000000100000100"), std::string::npos) << traceText;
    EXPECT_NE(traceText.find("# plugged"), std::string::npos) << traceText;

    // The command itself: exit codes and where its text goes.
    int code = -1;
    EXPECT_NE(ctl({"beta", "fault", "bogus"}, &code).find("unknown fault"), std::string::npos);
    EXPECT_EQ(code, 1);
    EXPECT_NE(ctl({"gamma", "state"}, &code).find("does not answer"), std::string::npos);
    EXPECT_EQ(code, 2);
    EXPECT_NE(ctl({"list"}, &code).find("beta\tpresent"), std::string::npos);
    EXPECT_EQ(code, 0);
}

// A released drive comes back by itself when its pause ends: a connection that asked for a
// Describe and then only listens hears of the release and, at the end of the pause, of the
// return, without sending anything more (the program's short pause, on the real clock).
TEST_F(ProgramTest, AListeningConnectionHearsTheDriveComeBack) {
    Emulator emulator(stateDir_, socketDir_, {"--name", "iota", "--release-delay", "150"});
    ASSERT_TRUE(emulator.ready());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, emulator.socket().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const auto describe = platform::remote::frame(platform::remote::encodeDescribeRequest());
    std::vector<std::uint8_t> body;
    ASSERT_TRUE(platform::remote::writeAll(listener, describe.data(), describe.size(), 5000));
    ASSERT_TRUE(platform::remote::readFrame(listener, body, 5000));
    ASSERT_TRUE(platform::remote::decodeDescribeReply(body));

    const auto host = reachDrive();
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->channel.authenticate(secrets::kFactoryPassPhrase));
    ASSERT_TRUE(host->channel.release());
    for (const char* what : {"released", "back"}) {
        body.clear();
        EXPECT_TRUE(platform::remote::readFrame(listener, body, 5000)) << what;
        EXPECT_TRUE(platform::remote::isChangedNotice(body)) << what;
    }
    ASSERT_TRUE(platform::remote::writeAll(listener, describe.data(), describe.size(), 5000));
    ASSERT_TRUE(platform::remote::readFrame(listener, body, 5000));
    const auto back = platform::remote::decodeDescribeReply(body);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->present);
    EXPECT_TRUE(back->hasVolume);
    ::close(listener);
}

// Bytes from a peer are input: a bad length, an unknown type or a body that does not parse
// get an error reply and a closed connection, and the program goes on serving others.
TEST_F(ProgramTest, HostileClientsGetErrorsAndTheDriveStaysUp) {
    Emulator emulator(stateDir_, socketDir_, {"--name", "gamma"});
    ASSERT_TRUE(emulator.ready());
    auto rawExchange = [&](const std::vector<std::uint8_t>& bytes, bool expectClose) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, emulator.socket().c_str(), sizeof addr.sun_path - 1);
        timeval tv{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::vector<std::uint8_t> reply;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            platform::remote::writeAll(fd, bytes.data(), bytes.size()))
            platform::remote::readFrame(fd, reply);
        // After an error the server closes: the next read sees the end of the stream.
        std::uint8_t extra = 0;
        const bool closed = expectClose && ::recv(fd, &extra, 1, 0) == 0;
        ::close(fd);
        return std::make_pair(reply, closed);
    };
    struct Case {
        const char* what;
        std::string bytes;
        int errorCode;
    } cases[] = {
        {"length 0", "00 00 00 00", 1},
        {"length past the bound", "ff ff ff ff", 1},
        {"unknown type", "01 00 00 00 7e", 3},
        {"describe with trailing bytes", "02 00 00 00 01 00", 2},
        {"scsi request cut short", "03 00 00 00 02 06 12", 2},
        {"scsi cdb length 0", "17 00 00 00 02 00 12 00 00 00 24 00 00 00 00 00 00 00 00 00 00 00 01 24 00 00 00", 2},
        {"scsi out data missing", "17 00 00 00 02 0a da 00 00 00 00 02 00 00 01 00 00 00 00 00 00 00 02 00 02 00 00", 2},
        {"control with no words", "02 00 00 00 03 00", 2},
        {"control word longer than its body", "06 00 00 00 03 01 ff 00 41 41", 2},
    };
    for (const auto& c : cases) {
        const auto [reply, closed] = rawExchange(testsupport::hex(c.bytes), true);
        ASSERT_GE(reply.size(), 2u) << c.what;
        EXPECT_EQ(reply[0], 0xFF) << c.what;
        EXPECT_EQ(reply[1], c.errorCode) << c.what;
        EXPECT_TRUE(closed) << c.what;
    }
    // The documented example request gets the documented reply.
    const auto [reply, closed] = rawExchange(testsupport::hex(
        "17 00 00 00 02 06 12 00 00 00 24 00 00 00 00 00 00 00 00 00 00 00 01 24 00 00 00"), false);
    ASSERT_EQ(reply.size(), 61u);
    EXPECT_EQ(testsupport::toHex(reply.data(), 7), "82 01 00 00 00 00 00");
    EXPECT_FALSE(closed);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data()) + 25 + 8, 24), "Vorda   VELT crypt drive");
    auto disks = platform::RemoteDriveSource(socketDir_, kPatient).disks();
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_TRUE(disks[0]->present());
}

// The trace goes only to a regular file: a pipe named as the trace file (nobody reading)
// leaves the drive answering, without a trace.
TEST_F(ProgramTest, ATraceFileThatIsAPipeDoesNotStopTheDrive) {
    Emulator emulator(stateDir_, socketDir_, {"--name", "eta"});
    ASSERT_TRUE(emulator.ready());
    const std::string fifo = stateDir_ + "/trace.pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    platform::RemoteDrive drive(emulator.socket(), kPatient);
    const auto reply = drive.control({"trace", fifo});
    ASSERT_TRUE(reply);
    EXPECT_EQ(signatureAt(drive, 1), "Vorda VeltDrive Configuration Disk");
    const auto state = drive.control({"state"});
    ASSERT_TRUE(state);
    EXPECT_NE(state->text.find("kind: 1"), std::string::npos);
}

// Clients that connect and then say nothing (a crashed tool, a stuck script) must not use
// up the program's connections: a new client replaces the one heard from least recently.
TEST_F(ProgramTest, SilentConnectionsDoNotLockOthersOut) {
    Emulator emulator(stateDir_, socketDir_, {"--name", "zeta"});
    ASSERT_TRUE(emulator.ready());
    auto connect = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, emulator.socket().c_str(), sizeof addr.sun_path - 1);
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    };
    std::vector<int> silent;
    for (int i = 0; i < 20; ++i) silent.push_back(connect());
    // The drive still answers, and a client that spoke last keeps its connection while
    // more silent ones arrive.
    platform::RemoteDrive drive(emulator.socket(), kPatient);
    const auto first = drive.describe();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "zeta");
    for (int i = 0; i < 10; ++i) silent.push_back(connect());
    const auto second = drive.describe();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->name, "zeta");
    EXPECT_EQ(platform::RemoteDriveSource(socketDir_, kPatient).disks().size(), 1u);
    // The oldest silent connections were closed by the program.
    std::uint8_t byte = 0;
    EXPECT_EQ(::recv(silent.front(), &byte, 1, 0), 0);
    for (int fd : silent) ::close(fd);
}

// The state folder is read and written by a program that trusts nothing in it: a pipe in
// place of a saved file is an error at once (not a start that hangs), and a link left
// under the temporary name is replaced, never written through.
TEST(StateFolderTest, EntriesThatAreNotPlainFiles) {
    const std::string dir = makeTempFolder("velt-emu-hostile");
    ASSERT_FALSE(dir.empty());
    for (const char* name : {"drive.state", "drive.conf"}) {
        emu::StateFolder folder(dir);
        std::string error;
        ASSERT_TRUE(folder.prepare(error)) << error;
        const std::string path = dir + "/" + name;
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        emu::EmulatedDrive drive;
        error.clear();
        if (std::string(name) == "drive.state")
            EXPECT_FALSE(folder.loadState(drive, error));
        else
            EXPECT_FALSE(folder.loadConfig(error));
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << name << ": " << error;
        ::unlink(path.c_str());
    }

    // A saved build holds what the command line would accept, nothing larger.
    for (const char* capacity : {"capacity=18446744073709551615", "capacity=1125899906842625"}) {
        { std::ofstream(dir + "/drive.conf") << capacity << "\n"; }
        emu::StateFolder folder(dir);
        std::string error;
        EXPECT_FALSE(folder.loadConfig(error)) << capacity;
        EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
        ::unlink((dir + "/drive.conf").c_str());
    }

    const std::string victim = dir + "/victim";
    { std::ofstream(victim) << "keep me"; }
    ASSERT_EQ(::symlink(victim.c_str(), (dir + "/drive.state.new").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (dir + "/drive.conf.new").c_str()), 0);
    emu::StateFolder folder(dir);
    std::string error;
    ASSERT_TRUE(folder.prepare(error)) << error;
    emu::EmulatedDrive drive;
    EXPECT_TRUE(folder.loadState(drive, error)) << error;   // none yet: the factory state is saved
    EXPECT_TRUE(folder.saveConfig(emu::DriveConfig{}, error)) << error;
    std::string kept;
    EXPECT_EQ(runToEnd({"/bin/cat", victim}, kept), 0);
    EXPECT_EQ(kept, "keep me");
    struct stat st {};
    ASSERT_EQ(::lstat((dir + "/drive.state").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    emu::EmulatedDrive again;
    EXPECT_TRUE(folder.loadState(again, error)) << error;
    EXPECT_TRUE(folder.loadConfig(error)) << error;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The state folder may be named through a link of the user's making. The volume image is
// then named by the folder's real path: the drive and the host open the image's folder
// without following a link, and would refuse the image by the name given.
TEST(StateFolderTest, AFolderNamedThroughALinkGoesByItsRealPath) {
    const std::string real = makeTempFolder("velt-emu-real");
    ASSERT_FALSE(real.empty());
    const std::string link = real + ".link";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    {
        emu::StateFolder folder(link + "/");
        std::string error;
        ASSERT_TRUE(folder.prepare(error)) << error;
        EXPECT_EQ(folder.imagePath(), real + "/volume.img");
        ASSERT_TRUE(folder.prepareImage(64ull << 20, error)) << error;
        platform::OwnFileCheck check = platform::OwnFileCheck::Failed;
        const int fd = platform::openOwnFileByPath(folder.imagePath(), O_RDWR, check);
        EXPECT_EQ(check, platform::OwnFileCheck::Ok);
        if (fd >= 0) ::close(fd);
    }
    ::unlink(link.c_str());
    std::error_code ec;
    fs::remove_all(real, ec);
}

// The program started on a state folder given through a link of the user's making runs as
// on the folder itself: its volume is presented by the real path, and the image found by
// that path (which no link may be on) is the drive's, grown to its capacity.
TEST_F(ProgramTest, AStateFolderGivenThroughALinkKeepsWorking) {
    const std::string link = stateDir_ + ".link";
    ASSERT_EQ(::symlink(stateDir_.c_str(), link.c_str()), 0);
    {
        Emulator emulator(link + "/", socketDir_, {"--name", "linked", "--capacity", "1M", "--release-delay", "0"});
        ASSERT_TRUE(emulator.ready());
        const auto host = reachDrive();
        ASSERT_TRUE(host);
        ASSERT_TRUE(host->channel.authenticate("KoRun"));
        ASSERT_TRUE(host->channel.release());
        const auto volume = host->disk.volume();
        ASSERT_TRUE(volume);
        EXPECT_EQ(volume->imagePath, stateDir_ + "/volume.img");
        EXPECT_EQ(fs::file_size(stateDir_ + "/volume.img"), 1u << 20);
        platform::OwnFileCheck check = platform::OwnFileCheck::Failed;
        const int fd = platform::openOwnFileByPath(volume->imagePath, O_RDWR, check);
        EXPECT_EQ(check, platform::OwnFileCheck::Ok);
        if (fd >= 0) ::close(fd);
    }
    ::unlink(link.c_str());
}

// A folder that cannot be trusted is refused alike wherever it stands: as a socket folder
// of the user's choosing, as the emulated drive's state folder, and as a volume image's
// folder, each time in the same words, naming the folder; nothing is made in it.
TEST(StateFolderTest, AFolderIsRefusedInTheSameWordsWhereverItStands) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<bool(const std::string& path)> make;
        const char* says;
    } cases[] = {
        {"open to everyone's writes", false,
         [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0 && ::chmod(p.c_str(), 0777) == 0; },
         "is open to other users (mode 0777; no write permission for group and others is needed)"},
        {"open to the group's writes", false,
         [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0 && ::chmod(p.c_str(), 0770) == 0; },
         "is open to other users (mode 0770; "},
        {"another user's", true,
         [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0 && ::chown(p.c_str(), 65534, 65534) == 0; },
         "belongs to another user (uid 65534)"},
        {"a file", false, [](const std::string& p) { return static_cast<bool>(std::ofstream(p) << "x"); },
         "is not a folder (a link or a file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) continue;
        const std::string base = makeTempFolder("velt-emu-alike");
        ASSERT_FALSE(base.empty());
        const std::string path = base + "/folder";
        ASSERT_TRUE(c.make(path));

        std::string asUserFolder;
        EXPECT_EQ(platform::checkFolder(path, platform::FolderRule::NotOthersWrite, false, asUserFolder),
                  platform::FolderCheck::Refused);
        std::string asStateFolder;
        EXPECT_FALSE(emu::StateFolder(path).prepare(asStateFolder));
        const std::string image = path + "/volume.img";
        platform::OwnFileCheck check = platform::OwnFileCheck::Ok;
        platform::FolderProblem problem;
        EXPECT_EQ(platform::openOwnFileByPath(image, O_RDWR | O_CREAT, check, &problem), -1);
        EXPECT_EQ(check, platform::OwnFileCheck::Folder);
        const std::string asImageFolder = platform::describeOwnFileCheck(check, image, 0, &problem);

        EXPECT_EQ(asUserFolder.rfind(path + " ", 0), 0u) << asUserFolder;
        EXPECT_NE(asUserFolder.find(c.says), std::string::npos) << asUserFolder;
        EXPECT_EQ(asStateFolder, asUserFolder);
        EXPECT_EQ(asImageFolder, asUserFolder);
        EXPECT_FALSE(fs::exists(image));
        EXPECT_FALSE(fs::exists(path + "/lock"));
        std::error_code ec;
        fs::remove_all(base, ec);
    }
}

// Starts the program and gives its exit code with its standard output and error, or
// kStarted when it came up instead ("ready"; it is stopped again at once). Optionally the
// size of any file it writes is limited, as a full or small file system would limit it.
// launch and outcome are its two halves, so that a test can have several programs going
// at once. Each run is bounded in real time from its launch: a program that neither ends
// nor comes up by then (or does not end once stopped) is killed and gives kHung, so that
// a program hanging at its start fails its test within the bound, programs launched side
// by side all within about the same one.
constexpr int kStarted = 1000;
constexpr int kHung = 1001;
// It starts or refuses at once; the room is for a heavily loaded machine and a sanitizer
// build with some eighty programs launched side by side (the last of them took over 4 s
// there), and still a small part of the test's own time-out.
constexpr int kRunBoundMs = 20000;
using Launched = testsupport::StartedChild;
Launched launch(const std::vector<std::string>& args, rlim_t fileLimit = RLIM_INFINITY, int boundMs = kRunBoundMs) {
    return testsupport::startBounded(args, {}, true, boundMs, fileLimit);
}
bool saidReady(const std::string& output) {
    return output.rfind("ready ", 0) == 0 || output.find("\nready ") != std::string::npos;
}
int outcome(Launched program, std::string& output) {
    output.clear();
    if (program.pid <= 0) return -1;
    const testsupport::BoundedRun run = testsupport::finishBounded(program, saidReady);
    output = run.output;
    if (!run.ended) return kHung;
    if (saidReady(output)) return kStarted;
    return run.code;
}
int startOrRefuse(const std::vector<std::string>& args, std::string& output, rlim_t fileLimit = RLIM_INFINITY) {
    return outcome(launch(args, fileLimit), output);
}

// A run of the program cannot hang these tests. A stand-in where the program would be, that
// neither comes up nor ends (having closed its output or not), or comes up and does not end
// when stopped, is killed at the bound of its run and told apart from a refusal and from a
// start; stand-ins launched side by side are all ended within about one bound. The bound
// counts from each one's start: those that end by themselves get a long one, so that the
// hangers watched before them, which use up their own short bound, cannot leave them none
// (on a loaded machine the shell may not even have said "ready" by then).
TEST(ProgramRunTest, AStartThatHangsFailsByTheBoundOfItsRun) {
    constexpr int kBoundMs = 300;
    constexpr int kEndingBoundMs = 20000;
    constexpr std::uint32_t kSlackMs = 2000;   // the kill and the reap, on a loaded machine
    struct Case {
        const char* what;
        const char* script;
        int boundMs;
        int code;
        const char* output;
    } cases[] = {
        {"neither comes up nor ends", "exec sleep 30", kBoundMs, kHung, ""},
        {"closes its output, then never ends", "exec >&- 2>&-; exec sleep 30", kBoundMs, kHung, ""},
        {"comes up and does not end when stopped", "trap '' TERM; echo 'ready /s'; exec sleep 30", kBoundMs, kHung,
         "ready /s\n"},
        {"comes up and ends when stopped", "echo 'ready /s'; exec sleep 30", kEndingBoundMs, kStarted, "ready /s\n"},
        {"refuses", "echo 'velt-emulator: refused' >&2; exit 1", kEndingBoundMs, 1, "velt-emulator: refused\n"},
    };
    platform::RealTimeSource real;
    const std::uint32_t start = real.nowMs();
    std::vector<Launched> programs;
    for (const Case& c : cases) programs.push_back(launch({"/bin/sh", "-c", c.script}, RLIM_INFINITY, c.boundMs));
    for (std::size_t i = 0; i < programs.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        std::string out;
        EXPECT_EQ(outcome(programs[i], out), cases[i].code);
        EXPECT_EQ(out, cases[i].output);
    }
    EXPECT_LT(real.nowMs() - start, kBoundMs + kSlackMs);
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a program said after its last "NAME: " prefix: the reason it gave for a refusal.
std::string reasonGiven(const std::string& out, const std::string& program) {
    const std::string prefix = program + ": ";
    const auto at = out.rfind(prefix);
    return at == std::string::npos ? std::string() : out.substr(at + prefix.size());
}

// Nothing in the state folder is followed or taken from another user: a link or a second
// name in place of any of its files (the victim would be grown, formatted or overwritten),
// a file or a folder of another user, a folder others may write into. Each start is refused with the
// reason, and the file a link points at is left exactly as it was.
TEST_F(ProgramTest, TheStateFolderTrustsOnlyItsOwnFiles) {
    const bool root = ::geteuid() == 0;
    const std::string outside = makeTempFolder("velt-emu-outside");
    ASSERT_FALSE(outside.empty());
    const std::string victim = outside + "/precious";
    const std::string ghost = outside + "/ghost";   // a link to a file that is not there
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> make;
        bool needsRoot;
        const char* says;
    } cases[] = {
        {"volume.img links to a file", [&](const std::string& d) { ::symlink(victim.c_str(), (d + "/volume.img").c_str()); },
         false, "/volume.img is a link, not followed"},
        {"volume.img links to nothing", [&](const std::string& d) { ::symlink(ghost.c_str(), (d + "/volume.img").c_str()); },
         false, "/volume.img is a link, not followed"},
        {"volume.img is a second name of a file",
         [&](const std::string& d) { ::link(victim.c_str(), (d + "/volume.img").c_str()); }, false,
         "/volume.img has a second name (a hard link)"},
        {"lock links to a file", [&](const std::string& d) { ::symlink(victim.c_str(), (d + "/lock").c_str()); }, false,
         "/lock is a link, not followed"},
        {"lock links to nothing", [&](const std::string& d) { ::symlink(ghost.c_str(), (d + "/lock").c_str()); }, false,
         "/lock is a link, not followed"},
        {"drive.conf links to a file", [&](const std::string& d) { ::symlink(victim.c_str(), (d + "/drive.conf").c_str()); },
         false, "/drive.conf is a link, not followed"},
        {"drive.state links to a file",
         [&](const std::string& d) { ::symlink(victim.c_str(), (d + "/drive.state").c_str()); }, false,
         "/drive.state is a link, not followed"},
        {"the folder is open to everyone's writes", [](const std::string& d) { ::chmod(d.c_str(), 0777); }, false,
         "is open to other users (mode 0777; "},
        {"the folder is another user's", [](const std::string& d) { (void)!::chown(d.c_str(), 65534, 65534); }, true,
         "belongs to another user"},
        {"volume.img is another user's",
         [](const std::string& d) {
             std::ofstream(d + "/volume.img") << "";
             (void)!::chown((d + "/volume.img").c_str(), 65534, 65534);
         },
         true, "/volume.img belongs to another user"},
        {"drive.state is another user's",
         [](const std::string& d) {
             std::ofstream(d + "/drive.state") << "";
             (void)!::chown((d + "/drive.state").c_str(), 65534, 65534);
         },
         true, "/drive.state belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) continue;
        { std::ofstream(victim, std::ios::trunc) << "keep me"; }
        const std::string dir = makeTempFolder("velt-emu-trust");
        ASSERT_FALSE(dir.empty());
        c.make(dir);
        std::string out;
        const int code = startOrRefuse({VELT_EMULATOR_PATH, "--state", dir, "--socket-dir", socketDir_, "--name",
                                        "trust", "--capacity", "64M"},
                                       out);
        // One hang is enough to know: each case after it would wait out its own bound.
        ASSERT_NE(code, kHung) << "neither refused nor started within " << kRunBoundMs << " ms; it said: " << out;
        EXPECT_EQ(code, 1);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(fileText(victim), "keep me");
        EXPECT_EQ(fs::file_size(victim), 7u);
        EXPECT_FALSE(fs::exists(ghost));
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::error_code ec;
    fs::remove_all(outside, ec);
}

// A capacity the image file cannot be grown to is an error at the start, never a drive
// that claims more than the file behind it holds; the refused capacity is not saved.
TEST_F(ProgramTest, ACapacityTheImageCannotHoldIsRefused) {
    std::string out;
    const std::vector<std::string> args = {VELT_EMULATOR_PATH, "--state", stateDir_, "--socket-dir", socketDir_,
                                           "--name", "small", "--capacity", "64M"};
    EXPECT_EQ(startOrRefuse(args, out, 1u << 20), 1);
    EXPECT_NE(out.find("cannot hold the capacity of 67108864 bytes"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(stateDir_ + "/drive.conf"));
    EXPECT_TRUE(platform::RemoteDriveSource(socketDir_, kPatient).disks().empty());
    // Within the limit it starts, over an image as large as the drive.
    Emulator emulator(stateDir_, socketDir_, {"--name", "small", "--capacity", "1M"});
    ASSERT_TRUE(emulator.ready());
    EXPECT_EQ(fs::file_size(stateDir_ + "/volume.img"), 1u << 20);
}

// One reading of a capacity for the command line and for the saved build: the same
// values taken, the same ones refused with the same message and the same exit code, each
// row given to the program both ways. The program shows what it took by the size it then
// fails to give its image (file size limit below the smallest). A refusal gives its own
// reason: out of the bounds or the form, or not whole 512-byte sectors.
TEST_F(ProgramTest, ACapacityIsReadAlikeOnTheCommandLineAndInTheSavedBuild) {
    constexpr std::uint64_t kRefused = 0;      // out of the bounds, or not a size at all
    constexpr std::uint64_t kPartSector = 1;   // in the bounds, but not whole sectors
    struct Row {
        const char* text;
        std::uint64_t bytes;
    } rows[] = {
        {"32768", 32768},                           // smallest
        {"32K", 32768},
        {"32k", 32768},
        {"32767", kRefused},
        {"31K", kRefused},
        {"0", kRefused},
        {"32769", kPartSector},                     // 32K + 1
        {"33279", kPartSector},                     // 32K + 511
        {"33280", 33280},                           // 32K + 512
        {"40000", kPartSector},
        {"0000040000", kPartSector},
        {"64M", 64ull << 20},
        {"1125000000000", 1125000000000ull},        // 512 x 2197265625
        {"1125899906842112", (1ull << 50) - 512},
        {"1125899906842623", kPartSector},          // largest - 1
        {"1125899906842624", 1ull << 50},           // largest, 16 digits
        {"1024T", 1ull << 50},
        {"1048576G", 1ull << 50},
        {"0001125899906842624", 1ull << 50},        // 19 digits, leading zeros
        {"1125899906842625", kRefused},             // first past it
        {"1025T", kRefused},
        {"1073741825M", kRefused},
        {"99999999999999999", kRefused},            // 17 digits
        {"18446744073709551615", kRefused},         // 2^64 - 1
        {"18446744073709551616", kRefused},         // 2^64: 0 in 64 bits
        {"18446744073709584384", kRefused},         // 2^64 + 32K: 32K in 64 bits
        {"16777217T", kRefused},                    // 2^64 + 1T: 1T in 64 bits
        {"18446744073709591616", kRefused},         // 2^64 + 40000: 40000 in 64 bits
        {"", kRefused},
        {"K", kRefused},
        {"64MB", kRefused},
        {"64 M", kRefused},
        {" 64M", kRefused},
        {"64M ", kRefused},
        {"+32768", kRefused},
        {"-32768", kRefused},
        {"1.5G", kRefused},
        {"0x8000", kRefused},
        {"64P", kRefused},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("\"") + row.text + "\"");
        std::string message;
        const auto parsed = emu::parseCapacity(row.text, message);
        if (row.bytes == kRefused) {
            EXPECT_FALSE(parsed);
            EXPECT_EQ(message.rfind(std::string("bad capacity \"") + row.text + "\": a size from 32768 to", 0), 0u)
                << message;
        } else if (row.bytes == kPartSector) {
            EXPECT_FALSE(parsed);
            EXPECT_EQ(message, std::string("bad capacity \"") + row.text + "\": " +
                                   std::to_string(std::stoull(row.text)) +
                                   " bytes is not a whole number of 512-byte sectors");
        } else {
            ASSERT_TRUE(parsed) << message;
            EXPECT_EQ(*parsed, row.bytes);
        }

        const std::string line = std::string("capacity=") + row.text + "\n";
        std::string confError;
        const auto config = emu::parseDriveConfig(reinterpret_cast<const std::uint8_t*>(line.data()), line.size(),
                                                  "/state/drive.conf", confError);
        if (row.bytes == kRefused || row.bytes == kPartSector) {
            EXPECT_FALSE(config);
            EXPECT_EQ(confError, "/state/drive.conf:1: cannot read \"" + line.substr(0, line.size() - 1) + "\": " + message);
        } else {
            ASSERT_TRUE(config) << confError;
            EXPECT_EQ(config->options.capacityBytes, row.bytes);
        }
    }

    // Both roads into the program, each row given both ways: the same exit code for the
    // same refusal. The programs run side by side, each on a state folder of its own.
    struct Start {
        const Row* row;
        bool saved;
        std::string state;
        Launched program;
    };
    std::vector<Start> starts;
    for (const auto& row : rows) {
        for (const bool saved : {false, true}) {
            Start start{&row, saved, makeTempFolder("velt-emu-capacity"), {}};
            std::vector<std::string> args = {VELT_EMULATOR_PATH, "--state", start.state, "--socket-dir", socketDir_,
                                             "--name", "cap"};
            if (saved)
                std::ofstream(start.state + "/drive.conf") << "capacity=" << row.text << "\n";
            else
                args.insert(args.end(), {"--capacity", row.text});
            start.program = launch(args, 16u << 10);
            starts.push_back(std::move(start));
        }
    }
    for (auto& start : starts) {
        const Row& row = *start.row;
        SCOPED_TRACE(std::string("\"") + row.text + "\" " + (start.saved ? "in drive.conf" : "as --capacity"));
        std::string out;
        EXPECT_EQ(outcome(start.program, out), 1);
        if (row.bytes == kRefused || row.bytes == kPartSector) {
            std::string message;
            emu::parseCapacity(row.text, message);
            const std::string where =
                start.saved ? start.state + "/drive.conf:1: cannot read \"capacity=" + row.text + "\": " : "";
            EXPECT_EQ(out, "velt-emulator: " + where + message + "\n");
        } else {
            EXPECT_NE(out.find("cannot hold the capacity of " + std::to_string(row.bytes) + " bytes"), std::string::npos)
                << out;
        }
        std::error_code ec;
        fs::remove_all(start.state, ec);
    }
}

// The whole command line is read before the program answers, so the order of the
// arguments never changes the answer: an argument not understood anywhere (a value
// missing among them) gives 2 with the usage; else --help gives 0 with the usage on
// standard output alone; else a line without --state gives 2 with the usage; and only
// then a refused capacity gives 1 with its reason, the first one given. None of them
// makes the state folder.
TEST_F(ProgramTest, TheCommandLineIsAnsweredWhateverTheOrderOfItsArguments) {
    std::string usage;
    ASSERT_EQ(testsupport::runProgram({VELT_EMULATOR_PATH, "--help"}, usage, {}, false), 0);
    ASSERT_EQ(usage.rfind("usage: velt-emulator --state DIR", 0), 0u) << usage;
    EXPECT_NE(usage.find("whole 512-byte sectors"), std::string::npos) << usage;
    std::string tooSmall, partSector;
    ASSERT_FALSE(emu::parseCapacity("31K", tooSmall));
    ASSERT_FALSE(emu::parseCapacity("40000", partSector));

    const std::string state = stateDir_ + "/made-by-a-start";
    const std::string badBogus = "velt-emulator: bad argument \"--bogus\"\n" + usage;
    const struct Row {
        std::vector<std::string> args;
        int code;
        std::string said;     // standard output and standard error together
        bool onStandardOutput;  // all of it on standard output, none on standard error
    } rows[] = {
        {{"--state", state, "--capacity", "31K", "--bogus"}, 2, badBogus, false},
        {{"--state", state, "--bogus", "--capacity", "31K"}, 2, badBogus, false},
        {{"--capacity", "40000", "--bogus", "--state", state}, 2, badBogus, false},
        {{"--bogus", "--capacity", "40000", "--state", state}, 2, badBogus, false},
        {{"--help", "--bogus"}, 2, badBogus, false},
        {{"--bogus", "--help"}, 2, badBogus, false},
        {{"--state", state, "--capacity", "31K", "--release-delay", "600001"}, 2,
         "velt-emulator: bad argument \"--release-delay\"\n" + usage, false},
        {{"--state", state, "--capacity", "31K", "--name"}, 2, "velt-emulator: bad argument \"--name\"\n" + usage,
         false},
        {{"--capacity", "31K", "--state"}, 2, "velt-emulator: bad argument \"--state\"\n" + usage, false},
        {{"--state", state, "--capacity"}, 2, "velt-emulator: bad argument \"--capacity\"\n" + usage, false},
        {{"--state", state, "--capacity", "31K", "--help"}, 0, usage, true},
        {{"--help", "--state", state, "--capacity", "40000"}, 0, usage, true},
        {{"--capacity", "31K", "-h"}, 0, usage, true},
        {{"--capacity", "31K"}, 2, usage, false},
        {{"--capacity", "31K", "--state", state}, 1, "velt-emulator: " + tooSmall + "\n", false},
        {{"--state", state, "--capacity", "40000"}, 1, "velt-emulator: " + partSector + "\n", false},
        {{"--state", state, "--capacity", "31K", "--capacity", "64M"}, 1, "velt-emulator: " + tooSmall + "\n", false},
        {{"--state", state, "--capacity", "64M", "--capacity", "40000"}, 1, "velt-emulator: " + partSector + "\n",
         false},
        {{"--state", state, "--capacity", "40000", "--capacity", "31K"}, 1, "velt-emulator: " + partSector + "\n",
         false},
    };
    for (const Row& row : rows) {
        std::string line;
        for (const std::string& a : row.args) line += " " + a;
        SCOPED_TRACE("velt-emulator" + line);
        std::vector<std::string> args = {VELT_EMULATOR_PATH, "--socket-dir", socketDir_};
        args.insert(args.end(), row.args.begin(), row.args.end());
        std::string said, standardOutput;
        EXPECT_EQ(runToEnd(args, said), row.code);
        EXPECT_EQ(said, row.said);
        EXPECT_EQ(testsupport::runProgram(args, standardOutput, {}, false), row.code);
        EXPECT_EQ(standardOutput, row.onStandardOutput ? row.said : "");
        EXPECT_FALSE(fs::exists(state));
    }
}

// velt-emulator-ctl checks the folder it is pointed at as the program checks it before it
// listens there, and says why with the same words: a folder open to other users' writes,
// or another user's, is refused for "list" and for a drive's name alike, even with a
// drive answering in it (a socket anyone could have put there).
TEST_F(ProgramTest, TheControlCommandChecksItsSocketFolderAsTheProgramDoes) {
    Emulator emulator(stateDir_, socketDir_, {"--name", "kappa"});
    ASSERT_TRUE(emulator.ready());
    // Another user's folder: as the administrator, this one given away (the drive still
    // answers in it for the administrator); otherwise the administrator's own root folder.
    const bool root = ::geteuid() == 0;
    struct stat rootFolder {};
    ASSERT_EQ(::stat("/", &rootFolder), 0);
    const std::string othersFolder = root ? socketDir_ : "/";
    struct Case {
        const char* what;
        bool possible;
        std::string folder;
        std::function<bool()> make;
        std::function<void()> undo;
        const char* says;
    } cases[] = {
        {"open to everyone's writes", true, socketDir_, [&] { return ::chmod(socketDir_.c_str(), 0777) == 0; },
         [&] { ::chmod(socketDir_.c_str(), 0700); }, "is open to other users (mode 0777;"},
        {"another user's", root || rootFolder.st_uid != ::geteuid(), othersFolder,
         [&] { return !root || ::chown(socketDir_.c_str(), 65534, 65534) == 0; },
         [&] {
             if (root) (void)!::chown(socketDir_.c_str(), 0, 0);
         },
         "belongs to another user (uid "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.possible) {
            std::printf("[ SKIPPED  ] %s: no other user's folder to be found here\n", c.what);
            continue;
        }
        ASSERT_TRUE(c.make());
        const std::string state = makeTempFolder("velt-emu-ctlcheck");
        std::string started;
        EXPECT_EQ(startOrRefuse({VELT_EMULATOR_PATH, "--state", state, "--socket-dir", c.folder, "--name", "lambda",
                                 "--capacity", "64M"},
                                started),
                  1);
        const std::string expected = reasonGiven(started, "velt-emulator");
        EXPECT_NE(expected.find(c.says), std::string::npos) << started;
        for (const std::vector<std::string>& words : {std::vector<std::string>{"list"}, {"kappa", "state"}}) {
            SCOPED_TRACE(words[0]);
            std::vector<std::string> args = {VELT_EMULATOR_CTL_PATH, "--socket-dir", c.folder};
            args.insert(args.end(), words.begin(), words.end());
            std::string out;
            EXPECT_EQ(runToEnd(args, out), 2);
            EXPECT_EQ(reasonGiven(out, "velt-emulator-ctl"), expected) << out;
        }
        c.undo();
        std::error_code ec;
        fs::remove_all(state, ec);
    }
    // Mended, the folder is used again.
    int code = -1;
    EXPECT_NE(ctl({"list"}, &code).find("kappa\tpresent"), std::string::npos);
    EXPECT_EQ(code, 0);
}

// velt-emulator-ctl takes a drive's name as the program takes it, and refuses the others
// with the program's words: a name holding '/' would reach a socket outside the folder the
// command checked (here a drive answering in a folder open to everyone's writes, named
// from a private folder). Names whose socket lies in the folder itself, "." and ".." among
// them, are taken alike by both.
TEST_F(ProgramTest, TheControlCommandRefusesTheNamesTheProgramRefuses) {
    const std::string open = makeTempFolder("velt-emu-open");
    const std::string openState = makeTempFolder("velt-emu-open-state");
    ASSERT_FALSE(open.empty());
    ASSERT_FALSE(openState.empty());
    {
        Emulator outsider(openState, open, {"--name", "mine"});
        ASSERT_TRUE(outsider.ready());
        ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
        Emulator dots(stateDir_, socketDir_, {"--name", ".."});
        ASSERT_TRUE(dots.ready());
        EXPECT_EQ(dots.socket(), socketDir_ + "/...sock");

        const std::string message = "a drive name must be non-empty and hold no '/'\n";
        constexpr int kRefused = -1;
        const struct Row {
            std::string name;
            int code;           // the command's exit code, or kRefused
            const char* says;   // when not refused
        } rows[] = {
            {"../" + fs::path(open).filename().string() + "/mine", kRefused, nullptr},
            {open + "/mine", kRefused, nullptr},
            {"../mine", kRefused, nullptr},
            {"mine/", kRefused, nullptr},
            {"/", kRefused, nullptr},
            {"", kRefused, nullptr},
            {"..", 0, "drive ..\n"},
            {".", 2, "does not answer"},
            {"mine", 2, "does not answer"},
        };
        // The command and the program on every name, side by side. The program refuses a
        // name with the same words, given on its command line or saved in its folder, and
        // before it saves anything (an empty --name is a command line it does not understand).
        struct Run {
            const Row* row;
            const char* road;
            std::string state;   // empty: the command
            Launched program;
        };
        std::vector<Run> runs;
        for (const auto& row : rows) {
            runs.push_back({&row, "velt-emulator-ctl", "",
                            launch({VELT_EMULATOR_CTL_PATH, "--socket-dir", socketDir_, row.name, "state"})});
            if (row.code != kRefused) continue;
            for (const bool saved : {false, true}) {
                if (!saved && row.name.empty()) continue;
                Run run{&row, saved ? "drive.conf" : "--name", makeTempFolder("velt-emu-name"), {}};
                std::vector<std::string> args = {VELT_EMULATOR_PATH, "--state", run.state, "--socket-dir", socketDir_};
                if (saved)
                    std::ofstream(run.state + "/drive.conf") << "name=" << row.name << "\n";
                else
                    args.insert(args.end(), {"--name", row.name});
                run.program = launch(args);
                runs.push_back(std::move(run));
            }
        }
        for (auto& run : runs) {
            const Row& row = *run.row;
            SCOPED_TRACE("\"" + row.name + "\" " + run.road);
            std::string out;
            const int code = outcome(run.program, out);
            if (run.state.empty() && row.code != kRefused) {
                EXPECT_EQ(code, row.code);
                EXPECT_NE(out.find(row.says), std::string::npos) << out;
            } else if (run.state.empty()) {
                EXPECT_EQ(code, 2);
                EXPECT_EQ(out, "velt-emulator-ctl: " + message);
            } else {
                EXPECT_EQ(code, 1);
                EXPECT_EQ(reasonGiven(out, "velt-emulator"), message) << out;
                if (std::string(run.road) == "--name") {
                    EXPECT_FALSE(fs::exists(run.state + "/drive.conf"));
                }
                std::error_code ec;
                fs::remove_all(run.state, ec);
            }
        }
        ::chmod(open.c_str(), 0700);
    }
    std::error_code ec;
    fs::remove_all(open, ec);
    fs::remove_all(openState, ec);
}

// A second program on the same socket, or on the same state folder, is refused while the
// first one runs.
TEST_F(ProgramTest, OneProgramPerSocket) {
    Emulator first(stateDir_, socketDir_, {"--name", "delta"});
    ASSERT_TRUE(first.ready());
    const std::string otherState = makeTempFolder("velt-emu-state2");
    std::string out;
    EXPECT_EQ(runToEnd({VELT_EMULATOR_PATH, "--state", otherState, "--socket-dir", socketDir_, "--name", "delta"}, out), 1);
    EXPECT_NE(out.find("already answers"), std::string::npos) << out;
    std::error_code ec;
    fs::remove_all(otherState, ec);
    // Nor may two programs keep one drive's state folder.
    EXPECT_EQ(runToEnd({VELT_EMULATOR_PATH, "--state", stateDir_, "--socket-dir", socketDir_, "--name", "epsilon"}, out), 1);
    EXPECT_NE(out.find("in use"), std::string::npos) << out;
    EXPECT_EQ(platform::RemoteDriveSource(socketDir_, kPatient).disks().size(), 1u);

    // A file under the socket's name that is not a socket is not removed to make room.
    { std::ofstream(socketDir_ + "/theta.sock") << "a file of someone's"; }
    const std::string thirdState = makeTempFolder("velt-emu-state3");
    Emulator third(thirdState, socketDir_, {"--name", "theta"});
    EXPECT_FALSE(third.ready());
    EXPECT_EQ(third.stop(), 1);
    std::string kept;
    EXPECT_EQ(runToEnd({"/bin/cat", socketDir_ + "/theta.sock"}, kept), 0);
    EXPECT_EQ(kept, "a file of someone's");
    fs::remove_all(thirdState, ec);
}

// The library's own road over the program, through the machine model: enumerate, take the
// factory drive, configure it, release it, find its disk again by interface id with its
// volume under a drive letter; after a restart the drive is configured and locked.
TEST_F(ProgramTest, LibraryRoadThroughTheMachine) {
    platform::Machine& machine = platform::Machine::instance();
    machine.reset();
    ResetLibraryStartup();
    machine.addSource(std::make_shared<platform::RemoteDriveSource>(socketDir_, kPatient));
    auto enumerate = [] {
        std::vector<DriveDevice*> drives;
        RefList list;
        EXPECT_TRUE(EnumerateDrives(&list));
        list.rewind();
        while (RefCounted* entry = list.next(0)) drives.push_back(static_cast<DriveDevice*>(entry->addRef()));
        return drives;
    };
    const char phrase[] = "abcdefgh ijklmnop qrstuv";
    std::string id;
    {
        Emulator emulator(stateDir_, socketDir_, {"--name", "road", "--capacity", "64M", "--release-delay", "0"});
        ASSERT_TRUE(emulator.ready());
        auto drives = enumerate();
        ASSERT_EQ(drives.size(), 1u);
        DriveDevice* drive = drives[0];
        EXPECT_EQ(drive->setupState(), 0);
        EXPECT_TRUE(drive->authenticate(secrets::kFactoryPassPhrase));
        EXPECT_TRUE(drive->setEncryptionMode(26));
        EXPECT_TRUE(drive->changePassPhrase(phrase));
        id = drive->interfaceId();
        EXPECT_EQ(id, "usbstor#disk&ven_vorda&prod_velt_crypt_drive&rev_1.00#road&0");
        EXPECT_TRUE(drive->releaseDrive());
        drive->release();
        char* path = FindDiskPath(id.c_str());
        ASSERT_NE(path, nullptr);
        EXPECT_NE(machine.letterOf(path), 0);
        std::free(path);
    }
    {
        Emulator emulator(stateDir_, socketDir_);
        ASSERT_TRUE(emulator.ready());
        auto drives = enumerate();
        ASSERT_EQ(drives.size(), 1u);
        EXPECT_EQ(drives[0]->setupState(), 0);   // locked: kind 1 until authenticated
        EXPECT_FALSE(drives[0]->authenticate(secrets::kFactoryPassPhrase));
        EXPECT_TRUE(drives[0]->authenticate(phrase));
        EXPECT_EQ(drives[0]->kind(), 1);
        drives[0]->release();
        auto again = enumerate();
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0]->setupState(), 2);   // now it shows the authentified signature
        again[0]->release();
    }
    machine.reset();
}

}  // namespace
