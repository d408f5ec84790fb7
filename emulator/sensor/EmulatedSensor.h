#pragma once
// The emulated fingerprint sensor behind the controller: the controller's tunnel
// endpoint, the framed link peer and the sensor model (template slots, enrolment,
// search, store, data blocks), with scripted swipes and faults on demand.
// docs/emulated-drive/sensor.md describes its behaviour in full.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/Trace.h"
#include "emulator/controller/TunnelEndpoint.h"

namespace emu {

// One swipe of the script: it happens delayMs after the sensor started waiting for a
// swipe (a new swipe request, or the failed swipe before). quality 0 is a good swipe;
// any other value is the failed-swipe prompt the sensor reports for it (1 to 11, 18,
// 28 to 30).
struct Swipe {
    std::uint32_t delayMs = 0;
    std::uint32_t finger = 0;     // finger identity: equal values are the same finger
    std::uint8_t quality = 0;
};

// Faults on demand. Each armed fault hits the next occasion it names and is then used
// up (Silent is a state, see setSilent).
enum class SensorFault : std::uint8_t {
    CorruptCrc,            // next data frame to the host: wrong CRC (stuffing intact)
    DropReply,             // next data reply not sent (kept for a resend)
    AckRequest,            // FrameAckRequest before the next data reply, held until FrameAck
    Query,                 // FrameQuery before the next data reply, held until the answer
    Retry,                 // next host data frame answered with FrameRetry instead of run
    WrongSequence,         // next data reply carries sequence + 1
    BadPrefix,             // next data reply's link prefix byte is invalid (0xE8)
    UnknownKind,           // next data reply sent with frame kind 5
    TruncatedFrame,        // next data frame cut after half of its bytes
    GarbageBeforeStart,    // junk bytes before the next data frame's start byte
    HostileCallbackLength, // next callback request announces 0xFFFFFF00 data bytes
    ShortReply,            // next data reply carries half of its message, prefix claims all
    OversizedMultiPart,    // next final reply padded to 3000 bytes, sent in parts
    RefuseCommand,         // next host command not run, answered with kRawBadRequest alone
};
// A swipe script written as text, for the emulator program: entries separated by commas
// or blanks, each "delayMs:finger" or "delayMs:finger:quality" in decimal, e.g.
// "500:1, 800:1:28, 400:1, 600:1". Nothing on any error (bad number, quality above 255,
// more than 1000 entries).
std::optional<std::vector<Swipe>> parseSwipeScript(const std::string& text);

const char* toString(SensorFault fault);
std::optional<SensorFault> sensorFaultFromString(const std::string& name);

struct SensorOptions {
    unsigned slotCount = 10;                // template slots (1 to 64)
    std::size_t partSize = 2044;            // message bytes per part of a multi-part reply (16 to 2044)
    bool strict = false;                    // record host frames that break the rules
    bool autoSwipe = false;                 // no script entry: a good swipe of a fresh finger
    std::uint32_t autoSwipeDelayMs = 1500;
    std::uint32_t repromptMs = 1000;        // swipe request repeated while waiting (100 to 1000)
    bool searchMissAsMinusOne = false;      // search miss: status 0 with slot -1 instead of raw -2804
};

struct SensorSlot {
    bool used = false;
    std::uint32_t finger = 0;
    std::vector<std::uint8_t> data;          // per-slot data (the application's record)
};

class EmulatedSensor : public TunnelEndpoint {
public:
    // Tunnel sub-commands.
    static constexpr std::uint16_t kTunnelWrite = 0x00AB;
    static constexpr std::uint16_t kTunnelWriteMore = 0x01AB;
    static constexpr std::uint16_t kTunnelRead = 0x00AD;
    static constexpr std::uint16_t kTunnelControl = 0x00AF;
    static constexpr std::size_t kTunnelMaxData = 384;
    // Tunnel reply statuses.
    static constexpr std::uint16_t kStatusIdle = 0x0006;        // nothing more pending
    static constexpr std::uint16_t kStatusKeepPolling = 0x0100; // a command is still running
    static constexpr std::uint16_t kStatusRejected = 0x8000;    // malformed or unknown tunnel request
    static constexpr std::size_t kRefillCap = 3840;             // bytes per refill of the host
    // Sensor commands.
    static constexpr std::uint16_t kCmdDataBlockWrite = 0x040B;
    static constexpr std::uint16_t kCmdDataBlockRead = 0x040C;
    static constexpr std::uint16_t kCmdEnrol = 0x0202;
    static constexpr std::uint16_t kCmdSearch = 0x020A;
    static constexpr std::uint16_t kCmdStore = 0x0205;
    static constexpr std::uint16_t kCmdDelete = 0x0206;
    static constexpr std::uint16_t kCmdDataSet = 0x020B;
    static constexpr std::uint16_t kCmdList = 0x020D;
    // Raw statuses of the sensor.
    static constexpr std::int16_t kRawStopped = -500;        // enrolment stopped by the host's answer 0
    static constexpr std::int16_t kRawMemoryFull = -502;
    static constexpr std::int16_t kRawFingersDiffer = -1051;
    static constexpr std::int16_t kRawUnknownCommand = -2302;
    static constexpr std::int16_t kRawBadMessage = -2305;    // link message of a form the sensor cannot take
    static constexpr std::int16_t kRawBadRequest = -2306;    // request fields of the wrong size or value
    static constexpr std::int16_t kRawNoBlock = -2402;
    static constexpr std::int16_t kRawTimeout = -2410;
    static constexpr std::int16_t kRawBadSlot = -2803;
    static constexpr std::int16_t kRawNoMatch = -2804;
    static constexpr std::int16_t kRawNoTemplate = -2805;
    static constexpr std::uint16_t kDataBlockId = 3;
    static constexpr std::size_t kDataBlockSize = 32;
    static constexpr std::size_t kMaxSlotData = 128;

    explicit EmulatedSensor(Trace* trace = nullptr);
    ~EmulatedSensor() override;
    EmulatedSensor(const EmulatedSensor&) = delete;
    EmulatedSensor& operator=(const EmulatedSensor&) = delete;

    // One tunnel request from the controller (TunnelWrite, TunnelWriteMore, TunnelRead,
    // TunnelControl) and its reply.
    TunnelReply handle(std::uint16_t subCommand, const std::uint8_t* data, std::size_t size) override;

    // Direct access to the link peer's byte stream, bypassing the tunnel, for tests of
    // the framed link alone: bytes from the host, and the sensor's pending bytes (after
    // running whatever is due on the shared clock).
    void hostToSensor(const std::uint8_t* data, std::size_t size);
    std::size_t sensorToHost(std::uint8_t* out, std::size_t max);

    // Persistent state (template slots with their per-slot data and finger identity,
    // data block 3) as bytes, for the emulator program's state folder. loadState checks
    // everything first and leaves the sensor unchanged on bad input.
    std::vector<std::uint8_t> saveState() const;
    bool loadState(const std::vector<std::uint8_t>& state);

    // Configuration. Changing slotCount drops slots beyond the new count.
    void setOptions(const SensorOptions& options);
    SensorOptions options() const;
    void setStrict(bool strict);

    // Tunnel opening: the next `replies` TunnelRead polls answer notReadyStatus (8 or 19).
    void setOpening(unsigned replies, std::uint16_t notReadyStatus = 19);
    // Every TunnelRead answers this status (21 or 22) until cleared with 0.
    void setCannotOpen(std::uint16_t status);
    // A silent sensor takes the host's bytes and never answers.
    void setSilent(bool silent);

    // Swipes: the script is consumed in order across enrolments.
    void setSwipeScript(std::vector<Swipe> script);
    void addSwipe(const Swipe& swipe);
    std::size_t pendingSwipes() const;
    void setAutoSwipe(bool on, std::uint32_t delayMs = 1500);

    // Faults and injected statuses (the next run of that command answers only the raw
    // status and does nothing).
    void injectFault(SensorFault fault, unsigned count = 1);
    void clearFaults();
    unsigned armedFaults(SensorFault fault) const;
    void injectStatus(std::uint16_t command, std::int16_t rawStatus);

    // Forget the link state (sequence, resend cache, multi-part reply, held frames, a
    // partial host frame) as a newly opened sensor connection would.
    void resetLink();

    // Model access for tests and the emulator program.
    std::vector<SensorSlot> templateSlots() const;
    bool setSlot(unsigned slot, std::uint32_t finger, std::vector<std::uint8_t> data);
    bool clearSlot(unsigned slot);
    std::vector<std::uint8_t> dataBlock() const;
    std::optional<std::uint32_t> pendingTemplate() const;
    bool enrolling() const;
    std::size_t commandsExecuted(std::uint16_t command) const;
    std::vector<std::uint32_t> promptsSent() const;         // every callback prompt, in order
    std::vector<std::uint8_t> controlBytes() const;         // every TunnelControl byte, in order
    std::vector<std::string> violations() const;            // strict mode findings
    void clearViolations();
    // Human-readable state: options, slots with decoded records, data block, enrolment,
    // armed faults, violations.
    std::string dump() const;

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace emu
