// The emulated drive's SCSI face and its lock states, driven the way the host drives it:
// through platform::ScsiExchange, and for the key exchange through the library's own
// SecureChannel over the vendor commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drive/channel/ChannelMessage.h"
#include "drive/channel/SecureChannel.h"
#include "drive/util/Bytes.h"
#include "emulator/scsi/EmulatedDrive.h"
#include "platform/Clock.h"
#include "platform/Machine.h"
#include "platform/System.h"
#include "support/TestSupport.h"

namespace {

using emu::EmulatedDrive;
using emu::ScsiFault;
using platform::DataDirection;
using platform::ScsiExchange;

struct Result {
    bool carried = false;
    std::uint8_t status = 0;
    std::uint8_t senseKey = 0;
    std::uint8_t asc = 0;
    std::uint32_t transferred = 0;
    std::vector<std::uint8_t> data;
};

Result run(EmulatedDrive& drive, std::vector<std::uint8_t> cdb, DataDirection direction, std::uint32_t length,
           std::vector<std::uint8_t> out = {}) {
    ScsiExchange ex;
    if (!cdb.empty()) std::memcpy(ex.cdb, cdb.data(), cdb.size());
    ex.cdbLength = static_cast<std::uint8_t>(cdb.size());
    ex.direction = direction;
    std::vector<std::uint8_t> buffer = out.empty() ? std::vector<std::uint8_t>(length, 0xEE) : out;
    ex.data = buffer.empty() ? nullptr : buffer.data();
    ex.length = length;
    Result r;
    r.carried = drive.execute(ex);
    r.status = ex.status;
    r.senseKey = ex.sense[2];
    r.asc = ex.sense[12];
    r.transferred = ex.transferred;
    buffer.resize(std::min<std::size_t>(ex.transferred, buffer.size()));
    r.data = buffer;
    return r;
}

std::vector<std::uint8_t> vendorCdb(std::uint8_t opcode, std::uint32_t lba, std::uint16_t count) {
    std::vector<std::uint8_t> cdb(10, 0);
    cdb[0] = opcode;
    bytes::storeBe32(&cdb[2], lba);
    bytes::storeBe16(&cdb[7], count);
    return cdb;
}

Result readSectors(EmulatedDrive& drive, std::uint32_t lba, std::uint16_t count = 1) {
    return run(drive, vendorCdb(0xD8, lba, count), DataDirection::In, count * 512u);
}

Result writeSector(EmulatedDrive& drive, std::uint32_t lba, std::vector<std::uint8_t> sector) {
    sector.resize(512);
    return run(drive, vendorCdb(0xDA, lba, 1), DataDirection::Out, 512, sector);
}

std::vector<std::uint8_t> signatureSector(const char* text) {
    std::vector<std::uint8_t> s(512, 0);
    std::memcpy(s.data(), text, std::strlen(text) + 1);
    return s;
}

// The mailbox as the library reaches it: one vendor command per sector at LBA 2.
class DriveMailbox final : public Mailbox {
public:
    explicit DriveMailbox(platform::AttachedDisk& disk) : disk_(disk) {}
    bool mailboxWrite(const std::uint8_t sector[kMailboxSectorSize]) override { return move(0xDA, const_cast<std::uint8_t*>(sector)); }
    bool mailboxRead(std::uint8_t sector[kMailboxSectorSize]) override { return move(0xD8, sector); }

private:
    bool move(std::uint8_t opcode, std::uint8_t* sector) {
        ScsiExchange ex;
        const auto cdb = vendorCdb(opcode, 2, 1);
        std::memcpy(ex.cdb, cdb.data(), cdb.size());
        ex.cdbLength = 10;
        ex.direction = opcode == 0xDA ? DataDirection::Out : DataDirection::In;
        ex.data = sector;
        ex.length = 512;
        return disk_.execute(ex) && ex.status == 0 && ex.transferred == 512;
    }
    platform::AttachedDisk& disk_;
};

std::string tempFolder() {
    char pattern[] = "/tmp/velt-scsi-test-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    return dir ? dir : "";
}

// What `run` writes on the error stream.
std::string errorStreamOf(const std::function<void()>& run) {
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    const int saved = ::dup(2);
    if (!capture || saved < 0 || ::dup2(::fileno(capture), 2) < 0) {
        ADD_FAILURE() << "cannot capture the error stream";
        return {};
    }
    run();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string text;
    std::rewind(capture);
    for (int c = std::fgetc(capture); c != EOF; c = std::fgetc(capture)) text += static_cast<char>(c);
    std::fclose(capture);
    return text;
}

TEST(EmulatedDriveScsi, InquiryHonoursAllocationLength) {
    platform::ScopedVirtualClock clock;
    EmulatedDrive drive;
    const auto full = run(drive, {0x12, 0, 0, 0, 255, 0}, DataDirection::In, 255);
    ASSERT_TRUE(full.carried);
    EXPECT_EQ(full.status, 0);
    ASSERT_EQ(full.transferred, 36u);
    EXPECT_EQ(testsupport::toHex(full.data),
              "00 00 04 02 1f 00 00 00 "
              "56 6f 72 64 61 20 20 20 "                                 // "Vorda   "
              "56 45 4c 54 20 63 72 79 70 74 20 64 72 69 76 65 "         // "VELT crypt drive"
              "31 2e 30 30");                                            // "1.00"

    struct Case {
        std::uint8_t allocation;
        std::uint32_t buffer;
        std::uint32_t expected;
    } cases[] = {{36, 36, 36}, {5, 255, 5}, {255, 8, 8}, {0, 255, 0}};
    for (const auto& c : cases) {
        const auto r = run(drive, {0x12, 0, 0, 0, c.allocation, 0}, DataDirection::In, c.buffer);
        EXPECT_TRUE(r.carried);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.transferred, c.expected) << "allocation " << int{c.allocation} << " buffer " << c.buffer;
        EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), full.data.begin()));
    }
}

TEST(EmulatedDriveScsi, ReadCapacityReportsLastLbaAndBlockLength) {
    platform::ScopedVirtualClock clock;
    struct Case {
        std::uint64_t capacity;
        const char* expected;
    } cases[] = {
        {32ull << 30, "03 ff ff ff 00 00 02 00"},          // 32 GiB default
        {1ull << 20, "00 00 07 ff 00 00 02 00"},           // 2048 blocks
        {3ull << 40, "ff ff ff ff 00 00 02 00"},           // past 2^32 blocks: the largest value
    };
    for (const auto& c : cases) {
        emu::DriveOptions options;
        options.capacityBytes = c.capacity;
        EmulatedDrive drive(options);
        const auto r = run(drive, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In, 8);
        ASSERT_TRUE(r.carried);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(testsupport::toHex(r.data), c.expected) << c.capacity;
    }
}

TEST(EmulatedDriveScsi, ControllerSectorSpace) {
    platform::ScopedVirtualClock clock;
    const auto configuration = signatureSector(emu::kSignatureConfiguration);
    const std::vector<std::uint8_t> zero(512, 0);
    for (bool at33 : {false, true}) {
        emu::DriveOptions options;
        options.signatureAtLba33 = at33;
        EmulatedDrive drive(options);
        struct Case {
            std::uint32_t lba;
            std::vector<std::uint8_t> expected;
        } cases[] = {
            {0, zero}, {1, at33 ? zero : configuration}, {3, zero}, {33, at33 ? configuration : zero}, {0xFFFFFFFF, zero},
        };
        for (const auto& c : cases) {
            const auto r = readSectors(drive, c.lba);
            ASSERT_TRUE(r.carried);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.data, c.expected) << "lba " << c.lba << " signature at 33: " << at33;
        }
        // Writes outside the mailbox are taken and dropped: the signature stays.
        EXPECT_EQ(writeSector(drive, at33 ? 33 : 1, std::vector<std::uint8_t>(512, 0x55)).status, 0);
        EXPECT_EQ(readSectors(drive, at33 ? 33 : 1).data, configuration);
        // A read of several sectors sees each sector's own content.
        const auto span = readSectors(drive, 0, 3);
        ASSERT_EQ(span.transferred, 3 * 512u);
        EXPECT_EQ(std::vector<std::uint8_t>(span.data.begin() + 512, span.data.begin() + 1024), at33 ? zero : configuration);
    }
}

TEST(EmulatedDriveScsi, MailboxReachesTheController) {
    platform::ScopedVirtualClock clock;
    EmulatedDrive drive;
    // Nothing pending: the mailbox reads zero, never the host's own sector.
    EXPECT_EQ(readSectors(drive, 2).data, std::vector<std::uint8_t>(512, 0));
    const auto rejectedBefore = drive.controller().sectorsRejected();
    ASSERT_EQ(writeSector(drive, 2, std::vector<std::uint8_t>(512, 0xA5)).status, 0);
    EXPECT_EQ(drive.controller().sectorsRejected(), rejectedBefore + 1);
    EXPECT_EQ(readSectors(drive, 2).data, std::vector<std::uint8_t>(512, 0));
    // A write of two sectors that covers LBA 2 hands its second sector to the controller.
    ASSERT_EQ(run(drive, vendorCdb(0xDA, 1, 2), DataDirection::Out, 1024, std::vector<std::uint8_t>(1024, 0x11)).status, 0);
    EXPECT_EQ(drive.controller().sectorsRejected(), rejectedBefore + 2);
}

TEST(EmulatedDriveScsi, MalformedCommandsGetCleanErrors) {
    platform::ScopedVirtualClock clock;
    EmulatedDrive drive;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> cdb;
        DataDirection direction;
        std::uint32_t length;
        bool carried;
        std::uint8_t senseKey;
        std::uint8_t asc;
    } cases[] = {
        {"READ(10) is not a command of this drive", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, DataDirection::In, 512, true, 5, 0x20},
        {"unknown opcode", {0xFF, 0, 0, 0, 0, 0}, DataDirection::None, 0, true, 5, 0x20},
        {"vital product data page", {0x12, 1, 0x80, 0, 255, 0}, DataDirection::In, 255, true, 5, 0x24},
        {"vendor read asks for more than the buffer", vendorCdb(0xD8, 1, 2), DataDirection::In, 512, true, 5, 0x24},
        {"vendor write in the wrong direction", vendorCdb(0xDA, 2, 1), DataDirection::In, 512, true, 5, 0x24},
        {"vendor read past the transfer bound", vendorCdb(0xD8, 0, 4096), DataDirection::In, 4096 * 512, true, 5, 0x24},
        {"short vendor command", {0xD8, 0, 0, 0, 0, 1}, DataDirection::In, 512, true, 5, 0x24},
        {"no command bytes", {}, DataDirection::None, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        const auto r = run(drive, c.cdb, c.direction, c.length);
        EXPECT_EQ(r.carried, c.carried) << c.what;
        if (!c.carried) continue;
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_EQ(r.senseKey, c.senseKey) << c.what;
        EXPECT_EQ(r.asc, c.asc) << c.what;
        EXPECT_EQ(r.transferred, 0u) << c.what;
    }
    // Nothing of it reached the controller.
    EXPECT_EQ(drive.controller().sectorsRejected(), 0u);
    EXPECT_EQ(drive.diskKind(), 1);
}

TEST(EmulatedDriveScsi, FaultsHitOnceAndOnlyTheirCommand) {
    platform::ScopedVirtualClock clock;
    struct Case {
        ScsiFault fault;
        std::vector<std::uint8_t> cdb;
        DataDirection direction;
        std::uint32_t length;
        bool carried;
        std::uint8_t status;
        std::uint32_t transferred;
    } cases[] = {
        {ScsiFault::FailInquiry, {0x12, 0, 0, 0, 36, 0}, DataDirection::In, 36, false, 0, 0},
        {ScsiFault::FailReadCapacity, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In, 8, false, 0, 0},
        {ScsiFault::FailMailboxRead, vendorCdb(0xD8, 2, 1), DataDirection::In, 512, false, 0, 0},
        {ScsiFault::FailMailboxWrite, vendorCdb(0xDA, 2, 1), DataDirection::Out, 512, false, 0, 0},
        {ScsiFault::CheckCondition, vendorCdb(0xD8, 1, 1), DataDirection::In, 512, true, 2, 0},
        {ScsiFault::ShortTransfer, vendorCdb(0xD8, 1, 1), DataDirection::In, 512, true, 0, 256},
        {ScsiFault::ShortTransfer, {0x12, 0, 0, 0, 36, 0}, DataDirection::In, 36, true, 0, 18},
    };
    for (const auto& c : cases) {
        EmulatedDrive drive;
        // An armed fault waits for its own command: the signature read before is untouched
        // (except for the faults that hit any command).
        drive.injectFault(c.fault, 1);
        if (c.fault != ScsiFault::CheckCondition && c.fault != ScsiFault::ShortTransfer) {
            EXPECT_EQ(readSectors(drive, 1).status, 0);
            EXPECT_EQ(drive.pendingFault(c.fault), 1u) << toString(c.fault);
        }
        const auto hit = run(drive, c.cdb, c.direction, c.length);
        EXPECT_EQ(hit.carried, c.carried) << toString(c.fault);
        EXPECT_EQ(hit.status, c.status) << toString(c.fault);
        EXPECT_EQ(hit.transferred, c.transferred) << toString(c.fault);
        if (c.status == 2) {
            EXPECT_EQ(hit.senseKey, 4) << toString(c.fault);
        }
        EXPECT_EQ(drive.pendingFault(c.fault), 0u);
        const auto again = run(drive, c.cdb, c.direction, c.length);
        EXPECT_TRUE(again.carried) << toString(c.fault);
        EXPECT_EQ(again.status, 0) << toString(c.fault);
        EXPECT_EQ(again.transferred, c.length) << toString(c.fault);
        // Every command shows in the trace, the fault too.
        bool faultTraced = false;
        for (const auto& e : drive.trace().entries(emu::TraceLayer::Scsi))
            faultTraced |= e.note == std::string("fault: ") + toString(c.fault);
        EXPECT_TRUE(faultTraced) << toString(c.fault);
    }
}

TEST(EmulatedDriveScsi, UnplugSilencesTheDriveAndReplugLocksIt) {
    platform::ScopedVirtualClock clock;
    EmulatedDrive drive;
    drive.unplug();
    EXPECT_FALSE(drive.present());
    EXPECT_EQ(drive.diskKind(), -1);
    EXPECT_FALSE(run(drive, {0x12, 0, 0, 0, 36, 0}, DataDirection::In, 36).carried);
    EXPECT_FALSE(readSectors(drive, 1).carried);
    drive.plug();
    EXPECT_TRUE(drive.present());
    EXPECT_EQ(readSectors(drive, 1).data, signatureSector(emu::kSignatureConfiguration));
}

// Rules armed by position hit the command with their number and no other: the commands
// before and after are untouched, and a rule at a position already passed never hits.
TEST(EmulatedDriveRules, CommandFaultsHitOnlyTheCommandAtTheirPosition) {
    platform::ScopedVirtualClock clock;
    using emu::CommandFault;
    const struct {
        CommandFault fault;
        std::vector<std::uint8_t> cdb;   // the command at the rule's position
        DataDirection direction;
        std::uint32_t length;
        bool carried;
        std::uint8_t status;
        std::uint32_t transferred;
        bool bufferUntouched;            // the host's buffer keeps what it held
    } cases[] = {
        {CommandFault::NotAnswered, vendorCdb(0xD8, 1, 1), DataDirection::In, 512, false, 0, 0, true},
        {CommandFault::AnswerLost, vendorCdb(0xD8, 1, 1), DataDirection::In, 512, false, 0, 0, true},
        {CommandFault::CheckCondition, vendorCdb(0xD8, 1, 1), DataDirection::In, 512, true, 2, 0, true},
        {CommandFault::ShortTransfer, vendorCdb(0xD8, 1, 1), DataDirection::In, 512, true, 0, 256, false},
        // A command that moves no data cannot be cut short, and the fault is not kept.
        {CommandFault::ShortTransfer, {0x00, 0, 0, 0, 0, 0}, DataDirection::None, 0, true, 0, 0, false},
        {CommandFault::Unplug, vendorCdb(0xD8, 1, 1), DataDirection::In, 512, false, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.fault));
        EmulatedDrive drive;
        drive.addRule({1, c.fault});
        const Result first = readSectors(drive, 1);   // position 0
        EXPECT_TRUE(first.carried);
        EXPECT_EQ(first.data, signatureSector(emu::kSignatureConfiguration));
        EXPECT_EQ(drive.pendingRules().size(), 1u);

        ScsiExchange ex;                                 // position 1
        std::memcpy(ex.cdb, c.cdb.data(), c.cdb.size());
        ex.cdbLength = static_cast<std::uint8_t>(c.cdb.size());
        ex.direction = c.direction;
        std::vector<std::uint8_t> buffer(c.length, 0xEE);
        ex.data = buffer.empty() ? nullptr : buffer.data();
        ex.length = c.length;
        EXPECT_EQ(drive.execute(ex), c.carried);
        if (c.carried) {
            EXPECT_EQ(ex.status, c.status);
            EXPECT_EQ(ex.transferred, c.transferred);
        }
        if (c.bufferUntouched) {
            EXPECT_EQ(buffer, std::vector<std::uint8_t>(c.length, 0xEE));
        }
        EXPECT_TRUE(drive.pendingRules().empty());
        EXPECT_EQ(drive.commandCount(), 2u);

        // The command after is untouched (or, unplugged, the drive stays away).
        const Result after = readSectors(drive, 1);     // position 2
        EXPECT_EQ(after.carried, c.fault != CommandFault::Unplug);
        if (after.carried) {
            EXPECT_EQ(after.status, 0);
            EXPECT_EQ(after.data, signatureSector(emu::kSignatureConfiguration));
        } else {
            EXPECT_FALSE(drive.present());
        }
        EXPECT_EQ(drive.commandCount(), 3u);
    }

    // A rule for a position already passed stays armed and never hits.
    EmulatedDrive drive;
    EXPECT_TRUE(readSectors(drive, 1).carried);
    drive.addRule({0, CommandFault::NotAnswered});
    EXPECT_TRUE(readSectors(drive, 1).carried);
    EXPECT_EQ(drive.pendingRules().size(), 1u);
    drive.clearRules();
    EXPECT_TRUE(drive.pendingRules().empty());
}

// At the mailbox: a lost answer means the controller did the work (a write was taken and
// answered, a read consumed its reply), while a command not answered never reached it.
TEST(EmulatedDriveRules, MailboxAnswersLostOrNeverCarried) {
    platform::ScopedVirtualClock clock;
    using emu::CommandFault;
    const std::vector<std::uint8_t> zero(512, 0);
    const struct {
        const char* name;
        CommandFault fault;
        std::uint64_t at;                 // 0: the key exchange write, 1: the read of its reply
        std::uint32_t keyExchangesSeen;
        bool replyLeft;                   // a reply still waits in the mailbox afterwards
    } cases[] = {
        {"write not answered", CommandFault::NotAnswered, 0, 0, false},
        {"write's answer lost", CommandFault::AnswerLost, 0, 1, true},
        {"read not answered", CommandFault::NotAnswered, 1, 1, true},
        {"read's answer lost", CommandFault::AnswerLost, 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatedDrive drive;
        DriveMailbox mailbox(drive);
        drive.addRule({c.at, c.fault});
        SecureChannel channel(&mailbox);
        EXPECT_FALSE(channel.authenticate("KoRun"));
        // Whatever the host tried after the fault, look at the first exchange only.
        EXPECT_EQ(drive.controller().commandsSeen(CmdKeyExchange), c.keyExchangesSeen);
        if (c.at == 0) {
            EXPECT_EQ(drive.commandCount(), 1u);   // a failed send ends the attempt
        }
        const Result left = readSectors(drive, 2);
        EXPECT_EQ(left.data != zero, c.replyLeft);
    }
}

// A mailbox write that never arrived leaves the host's iv ahead of the drive's: the drive
// refuses the next message, which brings the two back in step.
TEST(EmulatedDriveRules, ARefusedSectorBringsTheIvsBackInStep) {
    platform::ScopedVirtualClock clock;
    EmulatedDrive drive;
    DriveMailbox mailbox(drive);
    SecureChannel channel(&mailbox);
    ASSERT_TRUE(channel.authenticate("KoRun"));   // positions 0 to 3
    EXPECT_FALSE(drive.lastMailboxWriteRefused());
    drive.addRule({4, emu::CommandFault::NotAnswered});
    EXPECT_FALSE(channel.setMode(1));
    EXPECT_FALSE(drive.lastMailboxWriteRefused());   // nothing reached the controller
    EXPECT_FALSE(channel.setMode(1));
    EXPECT_TRUE(drive.lastMailboxWriteRefused());
    EXPECT_EQ(drive.controller().mode(), 0);
    EXPECT_TRUE(channel.setMode(1));
    EXPECT_FALSE(drive.lastMailboxWriteRefused());
    EXPECT_EQ(drive.controller().mode(), 1);
}

// The rules that act before their command: the controller's or the sensor's next fault is
// armed there, or the sensor falls silent; commands before are untouched.
TEST(EmulatedDriveRules, ControllerAndSensorFaultsArmAtTheirPosition) {
    platform::ScopedVirtualClock clock;
    using emu::CommandFault;
    // The key exchange: write (0), read (1), confirmation write (2), read (3).
    for (const CommandFault fault : {CommandFault::CorruptReplyMac, CommandFault::WrongReplyCommand,
                                     CommandFault::DropReply}) {
        SCOPED_TRACE(toString(fault));
        EmulatedDrive drive;
        DriveMailbox mailbox(drive);
        drive.addRule({0, fault});
        SecureChannel channel(&mailbox);
        EXPECT_FALSE(channel.authenticate("KoRun"));
        SecureChannel again(&mailbox);
        EXPECT_TRUE(again.authenticate("KoRun"));   // the fault was used up
    }
    {
        // The echo of a pass phrase change, after a clean key exchange (positions 0-3).
        EmulatedDrive drive;
        DriveMailbox mailbox(drive);
        drive.addRule({4, CommandFault::CorruptEcho});
        SecureChannel channel(&mailbox);
        ASSERT_TRUE(channel.authenticate("KoRun"));
        EXPECT_FALSE(channel.changePassPhrase("Another phrase"));
        EXPECT_EQ(drive.controller().passPhrase(), std::vector<std::uint8_t>({'K', 'o', 'R', 'u', 'n'}));
    }
    {
        EmulatedDrive drive;
        drive.addRule({1, CommandFault::Sensor, emu::SensorFault::TruncatedFrame});
        drive.addRule({2, CommandFault::SilenceSensor});
        readSectors(drive, 1);
        EXPECT_EQ(drive.sensor().armedFaults(emu::SensorFault::TruncatedFrame), 0u);
        EXPECT_EQ(drive.sensor().dump().find("silent yes"), std::string::npos);
        readSectors(drive, 1);
        EXPECT_EQ(drive.sensor().armedFaults(emu::SensorFault::TruncatedFrame), 1u);
        EXPECT_EQ(drive.sensor().dump().find("silent yes"), std::string::npos);
        readSectors(drive, 1);
        EXPECT_NE(drive.sensor().dump().find("silent yes"), std::string::npos);
    }
}

// The whole road of a drive's life: factory (locked) -> key exchange (authentified) ->
// release (gone) -> after the delay back as a plain disk with its volume, found under the
// same interface path; a replug locks it again, now under the new pass phrase.
TEST(EmulatedDriveStates, FactoryAuthenticatedReleasedUnlocked) {
    platform::ScopedVirtualClock clock;
    const std::string folder = tempFolder();
    ASSERT_FALSE(folder.empty());
    emu::DriveOptions options;
    options.imagePath = folder + "/volume.img";
    options.capacityBytes = 64ull << 20;
    options.reappearDelayMs = 3000;
    EmulatedDrive drive(options);
    const std::string path = drive.interfacePath();
    DriveMailbox mailbox(drive);

    EXPECT_EQ(readSectors(drive, 1).data, signatureSector(emu::kSignatureConfiguration));
    EXPECT_FALSE(drive.volume());

    {
        SecureChannel wrong(&mailbox);
        EXPECT_FALSE(wrong.authenticate("not the phrase"));
        EXPECT_EQ(readSectors(drive, 1).data, signatureSector(emu::kSignatureConfiguration));
    }
    SecureChannel channel(&mailbox);
    ASSERT_TRUE(channel.authenticate("KoRun"));
    EXPECT_EQ(readSectors(drive, 1).data, signatureSector(emu::kSignatureAuthentified));
    EXPECT_EQ(drive.diskKind(), 2);
    EXPECT_FALSE(drive.volume());

    // What the setup road sends before the release: mode and a new pass phrase (Latin-1).
    ASSERT_TRUE(channel.setMode(1));
    const std::uint8_t phrase[] = {'Z', 'o', 0xEB, ' ', 'p', 'h', 'r', 'a', 's', 'e', 0};
    ASSERT_TRUE(channel.changePassPhrase(reinterpret_cast<const char*>(phrase)));
    EXPECT_EQ(drive.controller().mode(), 1);

    ASSERT_TRUE(channel.release());
    EXPECT_FALSE(drive.present());
    EXPECT_EQ(drive.diskKind(), -1);
    EXPECT_FALSE(readSectors(drive, 1).carried);
    EXPECT_FALSE(drive.volume());

    clock->advance(2999);
    EXPECT_FALSE(drive.present());
    clock->advance(1);
    EXPECT_TRUE(drive.present());
    EXPECT_EQ(drive.interfacePath(), path);
    EXPECT_EQ(readSectors(drive, 1).data, signatureSector(emu::kSignaturePlain));
    const auto volume = drive.volume();
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->imagePath, options.imagePath);
    EXPECT_EQ(volume->sizeBytes, 64ull << 20);
    struct stat st {};
    ASSERT_EQ(::stat(options.imagePath.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), 64ull << 20);
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1ull << 20);   // sparse
    // The controller's sector space is still what the vendor commands see.
    EXPECT_EQ(readSectors(drive, 2).data, std::vector<std::uint8_t>(512, 0));

    drive.unplug();
    drive.plug();
    EXPECT_EQ(drive.diskKind(), 1);
    EXPECT_FALSE(drive.volume());
    SecureChannel old(&mailbox);
    EXPECT_FALSE(old.authenticate("KoRun"));
    SecureChannel fresh(&mailbox);
    EXPECT_TRUE(fresh.authenticate(reinterpret_cast<const char*>(phrase)));
    EXPECT_EQ(drive.diskKind(), 2);

    // What the drive keeps survives a save and a load into a new drive, which starts locked.
    const auto state = drive.saveState();
    EmulatedDrive copy(options);
    ASSERT_TRUE(copy.loadState(state));
    EXPECT_EQ(copy.controller().passPhrase(), std::vector<std::uint8_t>(phrase, phrase + 10));
    EXPECT_EQ(copy.controller().mode(), 1);
    EXPECT_EQ(copy.diskKind(), 1);

    ::unlink(options.imagePath.c_str());
    ::rmdir(folder.c_str());
}

// The volume image is the drive's own file for as long as the drive runs. Replaced by a
// link (to a file, or to none), by a second name of another file, or by another user's
// file, or with its folder (or a folder above it) swapped for a link to another folder or
// opened to other users, it is neither grown by the drive when the volume is asked for nor
// read or written by the platform when the volume is formatted: the file behind stays
// exactly as it was, and a link to nothing makes no file. The drive says why on its error
// stream, once.
TEST(EmulatedDriveStates, AVolumeImageReplacedWhileTheDriveRunsIsLeftAlone) {
    const bool root = ::geteuid() == 0;
    auto folderOf = [](const std::string& image) { return image.substr(0, image.rfind('/')); };
    struct Case {
        const char* what;
        bool needsRoot;
        // Puts something in place of the image; returns the file whose bytes must stay.
        std::function<std::string(const std::string& image, const std::string& outside)> replace;
        const char* says;
    } cases[] = {
        {"a link to a file", false,
         [](const std::string& image, const std::string& outside) {
             const std::string victim = outside + "/victim";
             EXPECT_EQ(::symlink(victim.c_str(), image.c_str()), 0);
             return victim;
         },
         "/volume.img is a link, not followed"},
        {"a link to nothing", false,
         [](const std::string& image, const std::string& outside) {
             EXPECT_EQ(::symlink((outside + "/ghost").c_str(), image.c_str()), 0);
             return outside + "/victim";
         },
         "/volume.img is a link, not followed"},
        {"a second name of a file", false,
         [](const std::string& image, const std::string& outside) {
             const std::string victim = outside + "/victim";
             EXPECT_EQ(::link(victim.c_str(), image.c_str()), 0);
             return victim;
         },
         "/volume.img has a second name (a hard link)"},
        {"another user's file", true,
         [](const std::string& image, const std::string&) {
             { std::ofstream(image, std::ios::binary) << "keep me"; }
             EXPECT_EQ(::chown(image.c_str(), 65534, 65534), 0);
             return image;
         },
         "/volume.img belongs to another user"},
        {"the folder swapped for a link to a folder holding a volume.img", false,
         [&](const std::string& image, const std::string& outside) {
             const std::string victim = outside + "/volume.img";
             EXPECT_EQ(::rename((outside + "/victim").c_str(), victim.c_str()), 0);
             EXPECT_EQ(::rmdir(folderOf(image).c_str()), 0);
             EXPECT_EQ(::symlink(outside.c_str(), folderOf(image).c_str()), 0);
             return victim;
         },
         "is not a folder (a link or a file)"},
        {"a folder above the image's swapped for a link to a folder holding one", false,
         [&](const std::string& image, const std::string& outside) {
             // The image lies in <above>/drive; <above> becomes a link to `outside`, whose
             // drive folder is the user's own and holds a volume.img.
             const std::string drive = folderOf(image), above = folderOf(drive);
             const std::string victim = outside + "/drive/volume.img";
             EXPECT_EQ(::mkdir((outside + "/drive").c_str(), 0700), 0);
             EXPECT_EQ(::rename((outside + "/victim").c_str(), victim.c_str()), 0);
             EXPECT_EQ(::rmdir(drive.c_str()), 0);
             EXPECT_EQ(::rmdir(above.c_str()), 0);
             EXPECT_EQ(::symlink(outside.c_str(), above.c_str()), 0);
             return victim;
         },
         "is not a folder (a link or a file)"},
        {"the folder open to other users' writes", false,
         [&](const std::string& image, const std::string&) {
             { std::ofstream(image, std::ios::binary) << "keep me"; }
             EXPECT_EQ(::chmod(folderOf(image).c_str(), 0777), 0);
             return image;
         },
         "is open to other users (mode 0777; "},
        {"the folder another user's", true,
         [&](const std::string& image, const std::string&) {
             { std::ofstream(image, std::ios::binary) << "keep me"; }
             EXPECT_EQ(::chown(folderOf(image).c_str(), 65534, 65534), 0);
             return image;
         },
         "belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) continue;
        platform::ScopedVirtualClock clock;
        platform::Machine::instance().reset();
        const std::string folder = tempFolder();
        const std::string outside = tempFolder();
        ASSERT_FALSE(folder.empty());
        ASSERT_FALSE(outside.empty());
        { std::ofstream(outside + "/victim", std::ios::binary) << "keep me"; }
        ASSERT_EQ(::mkdir((folder + "/drive").c_str(), 0700), 0);
        emu::DriveOptions options;
        options.imagePath = folder + "/drive/volume.img";
        options.capacityBytes = 64ull << 20;
        options.reappearDelayMs = 0;
        auto drive = std::make_shared<EmulatedDrive>(options);
        DriveMailbox mailbox(*drive);
        SecureChannel channel(&mailbox);
        ASSERT_TRUE(channel.authenticate("KoRun"));
        ASSERT_TRUE(channel.release());
        clock->advance(1);
        ASSERT_TRUE(drive->volume());   // the drive's own image, made now
        platform::Machine::instance().attach(drive);

        ASSERT_EQ(::unlink(options.imagePath.c_str()), 0);
        const std::string kept = c.replace(options.imagePath, outside);
        const std::string said = errorStreamOf([&] {
            EXPECT_TRUE(drive->volume());   // asked for again: the image is not grown
        });
        EXPECT_EQ(said.rfind("emulated drive: the volume image is refused: ", 0), 0u) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(errorStreamOf([&] { drive->volume(); }), "");   // said once
        const platform::Handle volume = platform::OpenDevice("\\\\.\\C:", platform::AccessReadWrite);
        ASSERT_NE(volume, platform::InvalidHandle);
        ASSERT_TRUE(platform::LockVolume(volume));
        std::vector<std::uint8_t> sector(512, 0x5A);
        std::uint32_t done = 99;
        EXPECT_FALSE(platform::WriteAt(volume, sector.data(), 512, 0, &done));
        EXPECT_EQ(platform::LastError(), platform::ErrorIoDevice);
        EXPECT_EQ(done, 0u);
        EXPECT_FALSE(platform::ReadAt(volume, sector.data(), 512, 0, &done));
        EXPECT_EQ(platform::LastError(), platform::ErrorIoDevice);
        platform::CloseHandle(volume);

        std::error_code size;
        EXPECT_EQ(std::filesystem::file_size(kept, size), 7u);
        std::string bytes(16, '\0');
        std::ifstream(kept, std::ios::binary).read(bytes.data(), 16);
        EXPECT_EQ(bytes, std::string("keep me").append(9, '\0'));
        EXPECT_FALSE(std::filesystem::exists(outside + "/ghost"));
        platform::Machine::instance().reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        std::filesystem::remove_all(outside, ec);
    }
}

// An image named with a "." or ".." part is refused from the start rather than guessed at:
// "link/." would have the link followed, and the file it leads to grown to the drive's
// size. The drive says why, and makes no file, there or behind the link.
TEST(EmulatedDriveStates, AnImagePathWithADotPartIsRefused) {
    struct Case {
        const char* what;
        const char* image;   // below the test's folder, which holds `real` and `link` (to `real`)
    } cases[] = {
        {"through a link and .", "/link/./volume.img"},
        {"a plain folder and .", "/real/./volume.img"},
        {"a plain folder and ..", "/real/inner/../volume.img"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ScopedVirtualClock clock;
        const std::string folder = tempFolder();
        ASSERT_FALSE(folder.empty());
        const std::string real = folder + "/real", victim = real + "/volume.img";
        ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((real + "/inner").c_str(), 0700), 0);
        ASSERT_EQ(::symlink(real.c_str(), (folder + "/link").c_str()), 0);
        { std::ofstream(victim, std::ios::binary) << "keep me"; }
        emu::DriveOptions options;
        options.imagePath = folder + c.image;
        options.capacityBytes = 64ull << 20;
        options.reappearDelayMs = 0;
        EmulatedDrive drive(options);
        DriveMailbox mailbox(drive);
        SecureChannel channel(&mailbox);
        ASSERT_TRUE(channel.authenticate("KoRun"));
        ASSERT_TRUE(channel.release());
        clock->advance(1);
        const std::string said = errorStreamOf([&] { EXPECT_TRUE(drive.volume()); });
        const std::string imageFolder = options.imagePath.substr(0, options.imagePath.rfind('/'));
        EXPECT_EQ(said, "emulated drive: the volume image is refused: " + imageFolder +
                            " has a . or .. part (a plain path is needed)\n");
        std::error_code size;
        EXPECT_EQ(std::filesystem::file_size(victim, size), 7u);
        EXPECT_FALSE(std::filesystem::exists(real + "/inner/volume.img"));
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
}

TEST(EmulatedDriveStates, CorruptSavedStateIsRefusedAndChangesNothing) {
    platform::ScopedVirtualClock clock;
    EmulatedDrive drive;
    drive.controller().setMode(1);
    const auto good = drive.saveState();
    EmulatedDrive target;
    std::vector<std::vector<std::uint8_t>> bad = {
        {},
        {'V', 'E', 'M', 'U'},
        std::vector<std::uint8_t>(good.begin(), good.end() - 1),   // cut
    };
    auto longer = good;
    longer.push_back(0);
    bad.push_back(longer);
    auto badMagic = good;
    badMagic[0] ^= 1;
    bad.push_back(badMagic);
    auto hugePhrase = good;
    hugePhrase[5] = 0xFF;
    hugePhrase[6] = 0xFF;
    bad.push_back(hugePhrase);
    for (const auto& b : bad) {
        EXPECT_FALSE(target.loadState(b)) << testsupport::toHex(b);
        EXPECT_EQ(target.controller().mode(), 0);
        EXPECT_EQ(target.controller().passPhrase(), std::vector<std::uint8_t>({'K', 'o', 'R', 'u', 'n'}));
    }
    EXPECT_TRUE(target.loadState(good));
    EXPECT_EQ(target.controller().mode(), 1);
}

}  // namespace
