#pragma once
// The wire form of the emulated drive program's socket protocol (docs/emulator-socket-
// protocol.md), shared by the program (server) and platform::RemoteDriveSource (client).
// Everything here parses bytes that come from another process: every length is checked
// against what is left and against a fixed bound before it is used.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/AttachedDisk.h"

namespace platform::remote {

inline constexpr char kSocketSuffix[] = ".sock";
inline constexpr std::uint16_t kProtocolVersion = 2;

inline constexpr std::uint32_t kMaxData = 1u << 20;                    // SCSI data per command
inline constexpr std::uint32_t kMaxBody = kMaxData + (64u << 10);       // one message body
inline constexpr std::size_t kMaxControlWords = 32;
inline constexpr std::size_t kMaxControlWord = 4096;
inline constexpr std::size_t kMaxText = kMaxData;

enum MessageType : std::uint8_t {
    kDescribe = 0x01,
    kScsi = 0x02,
    kControl = 0x03,
    // From the program, unasked, to every connection that has sent a Describe: what a
    // Describe would answer has changed since (plugged, unplugged, released, back).
    kChanged = 0x40,
    kReplyBit = 0x80,
    kError = 0xFF,
};

// Change notices a client skips while it waits for one reply; more than this many in a
// row is a peer that floods instead of answering.
inline constexpr int kMaxNoticesPerReply = 256;

enum ErrorCode : std::uint8_t {
    kErrorBadLength = 1,
    kErrorBadBody = 2,
    kErrorUnknownType = 3,
    kErrorTooLarge = 4,
};

// Little-endian writer.
class Writer {
public:
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void raw(const std::uint8_t* data, std::size_t size);
    void str16(const std::string& s);   // u16 length + bytes (cut at 65535)
    void str32(const std::string& s);   // u32 length + bytes
    std::vector<std::uint8_t>& bytes() { return out_; }

private:
    std::vector<std::uint8_t> out_;
};

// Little-endian reader over untrusted bytes: a read past the end sets the failed flag and
// yields zeros, so callers check ok() once at the end.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    bool raw(std::uint8_t* out, std::size_t size);
    std::string str16(std::size_t max);
    std::string str32(std::size_t max);
    const std::uint8_t* take(std::size_t size);   // null (and failed) when short
    std::size_t left() const { return left_; }
    bool ok() const { return ok_; }
    bool done() const { return ok_ && left_ == 0; }
    void fail() { ok_ = false; }

private:
    const std::uint8_t* p_;
    std::size_t left_;
    bool ok_ = true;
};

struct DescribeReply {
    std::uint16_t version = kProtocolVersion;
    bool present = false;
    std::string interfacePath;
    bool hasVolume = false;
    std::uint64_t volumeSize = 0;
    std::string imagePath;
    std::string name;
};

struct ScsiRequest {
    std::uint8_t cdbLength = 0;
    std::uint8_t cdb[16] = {};
    DataDirection direction = DataDirection::None;
    std::uint32_t length = 0;
    std::vector<std::uint8_t> dataOut;   // direction Out: exactly `length` bytes
};

struct ScsiReply {
    bool carried = false;
    std::uint8_t status = 0;
    std::uint8_t sense[18] = {};
    std::uint32_t transferred = 0;
    std::vector<std::uint8_t> dataIn;   // direction In: `transferred` bytes
};

struct ControlReply {
    bool done = false;
    std::string text;
};

// Bodies (type byte first, no length prefix).
std::vector<std::uint8_t> encodeDescribeRequest();
std::vector<std::uint8_t> encodeDescribeReply(const DescribeReply& reply);
std::vector<std::uint8_t> encodeScsiRequest(const ScsiExchange& exchange);
std::vector<std::uint8_t> encodeScsiReply(const ScsiReply& reply);
std::vector<std::uint8_t> encodeControlRequest(const std::vector<std::string>& words);
std::vector<std::uint8_t> encodeControlReply(const ControlReply& reply);
std::vector<std::uint8_t> encodeError(ErrorCode code, const std::string& text);
std::vector<std::uint8_t> encodeChangedNotice();
bool isChangedNotice(const std::vector<std::uint8_t>& body);

std::optional<DescribeReply> decodeDescribeReply(const std::vector<std::uint8_t>& body);
std::optional<ScsiRequest> decodeScsiRequest(const std::vector<std::uint8_t>& body);
// `offered` and `direction` are what the request asked for: a reply that moves more, or
// data in the wrong direction, is refused.
std::optional<ScsiReply> decodeScsiReply(const std::vector<std::uint8_t>& body, DataDirection direction,
                                         std::uint32_t offered);
std::optional<std::vector<std::string>> decodeControlRequest(const std::vector<std::uint8_t>& body);
std::optional<ControlReply> decodeControlReply(const std::vector<std::uint8_t>& body);

// Framing: u32 little-endian length, then the body.
std::vector<std::uint8_t> frame(const std::vector<std::uint8_t>& body);

enum class FrameResult { NeedMore, Frame, BadLength };
// Takes one whole frame off the front of `buffer` (a server's receive buffer).
FrameResult takeFrame(std::vector<std::uint8_t>& buffer, std::vector<std::uint8_t>& body);

// Blocking helpers for a socket that has SO_RCVTIMEO / SO_SNDTIMEO set: false on error,
// time-out, end of stream or a length out of range. With totalMs of 0 or more the whole
// call also ends after that many milliseconds of real time, however the peer spaces its
// bytes (a peer that trickles them would otherwise reset the per-call time-out forever).
bool writeAll(int fd, const std::uint8_t* data, std::size_t size, int totalMs = -1);
bool readFrame(int fd, std::vector<std::uint8_t>& body, int totalMs = -1);
// The next frame that is not a change notice, all within one limit as above; `notices`
// counts the notices passed over (a client drops what it knew of the drive on any).
bool readReply(int fd, std::vector<std::uint8_t>& body, int& notices, int totalMs = -1);

// Whether a drive may bear this name: its socket must lie in the socket folder itself, so
// the name is not empty and holds no '/'. The emulator program refuses any other name
// before it saves or listens, and its control command before it connects, both with the
// `error` given here.
bool checkDriveName(const std::string& name, std::string& error);

// Socket file of a drive name in a folder.
std::string socketPath(const std::string& folder, const std::string& name);

}  // namespace platform::remote
