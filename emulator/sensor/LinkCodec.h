#pragma once
// Byte-level form of the sensor's framed link, as the sensor sees it: CRC, byte
// stuffing, frame building and a stream parser that finds frames in one continuous
// byte stream. Written for the emulated sensor only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emu::sensorlink {

constexpr std::uint8_t kStart = 0x02;
constexpr std::uint8_t kEscape = 0x10;
constexpr std::size_t kMaxPayload = 2047;

// Frame kinds.
constexpr std::uint8_t kFrameData = 0;
constexpr std::uint8_t kFrameRetry = 2;
constexpr std::uint8_t kFrameAckRequest = 8;
constexpr std::uint8_t kFrameAck = 9;
constexpr std::uint8_t kFrameQuery = 11;

// Link message types (bits 2-4 of the first payload byte).
constexpr std::uint8_t kMsgLast = 0;
constexpr std::uint8_t kMsgMore = 4;
constexpr std::uint8_t kMsgWhole = 8;
constexpr std::uint8_t kMsgFirst = 12;
constexpr std::uint8_t kMsgNext = 16;
constexpr std::uint32_t kMaxTotal = 0x3FFFF;

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
std::uint16_t crc16(const std::uint8_t* data, std::size_t size, std::uint16_t crc = 0);

// Whether a byte after the start byte must travel as 0x10, byte + 1 (or 10 10).
inline bool needsEscape(std::uint8_t b) { return b == 0x02 || b == 0x10 || b == 0x11 || b == 0x13; }
void appendEscaped(std::vector<std::uint8_t>& out, std::uint8_t b);

// A whole frame as it goes on the wire: start byte, escaped header, payload and CRC.
// crcXor lets a fault produce a frame whose CRC is wrong while its stuffing is right.
std::vector<std::uint8_t> encodeFrame(std::uint8_t kind, std::uint8_t sequence, const std::uint8_t* payload,
                                      std::size_t size, std::uint16_t crcXor = 0);

// Link message payload: prefix then message bytes.
std::vector<std::uint8_t> buildPayload(std::uint8_t type, std::uint32_t total, const std::uint8_t* message,
                                       std::size_t size);

struct Frame {
    std::uint8_t kind = 0;        // low 4 bits of header byte 0
    std::uint8_t kindHigh = 0;    // high 4 bits of header byte 0 (0 from a well-behaved host)
    std::uint8_t sequence = 0;
    bool bit3 = false;            // header byte 1 bit 3 (0 from a well-behaved host)
    bool crcOk = false;
    std::vector<std::uint8_t> payload;   // unescaped
    std::vector<std::uint8_t> raw;       // as received, start byte to last CRC byte
    std::vector<std::string> oddities;   // stuffing the sender should not have used
};

// Finds frames in a byte stream. Bytes before a start byte are garbage; a start byte
// inside a frame (it is never escaped) abandons that frame and starts a new one.
// Memory is bounded by the largest frame the header can announce.
class FrameParser {
public:
    enum class Event { None, Frame, Garbage, Abandoned };
    // Feeds one byte; when an event completes, it is returned and its bytes are in
    // frame() (Frame, Abandoned) or garbage() (Garbage, counted until the next start).
    Event feed(std::uint8_t b);
    const Frame& frame() const { return frame_; }
    // Garbage bytes seen since the last start byte; cleared by takeGarbage().
    std::size_t garbage() const { return garbage_; }
    std::size_t takeGarbage();
    bool inFrame() const { return state_ != State::Hunt; }
    // Drops a partial frame; returns its raw bytes.
    std::vector<std::uint8_t> abandon();
    void reset();

private:
    enum class State { Hunt, Body };
    void startFrame();
    State state_ = State::Hunt;
    bool escapePending_ = false;
    std::vector<std::uint8_t> body_;   // unescaped header + payload + crc
    std::vector<std::uint8_t> raw_;
    std::vector<std::string> oddities_;
    std::size_t garbage_ = 0;
    Frame frame_;
};

}  // namespace emu::sensorlink
