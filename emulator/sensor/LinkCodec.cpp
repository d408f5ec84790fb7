/*
 * Puts sensor link frames on the wire and takes them off it again. encodeFrame packs kind,
 * sequence and an 11-bit length into three header bytes, chains crc16 over header and payload, and
 * escapes every byte after the start byte; buildPayload makes the message prefix carried inside a
 * data frame. FrameParser undoes this one byte at a time, keeping raw and unescaped copies, until
 * the header's length says the CRC has arrived.
 */
#include "emulator/sensor/LinkCodec.h"

#include <cstdio>

namespace emu::sensorlink {

// Works bitwise, most significant bit first. Passing an earlier result as crc continues it, so
// header then payload gives the same value as one pass over both.
std::uint16_t crc16(const std::uint8_t* data, std::size_t size, std::uint16_t crc) {
    for (std::size_t i = 0; i < size; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ (std::uint16_t{data[i]} << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

// 0x10 travels as 10 10 and the other marked bytes as 0x10 then the byte plus one, e.g. 0x02
// becomes 10 03. The 0x10 test must come first because needsEscape also holds for it.
void appendEscaped(std::vector<std::uint8_t>& out, std::uint8_t b) {
    if (b == kEscape) {
        out.push_back(kEscape);
        out.push_back(kEscape);
    } else if (needsEscape(b)) {
        out.push_back(kEscape);
        out.push_back(static_cast<std::uint8_t>(b + 1));
    } else {
        out.push_back(b);
    }
}

std::vector<std::uint8_t> encodeFrame(std::uint8_t kind, std::uint8_t sequence, const std::uint8_t* payload,
                                      std::size_t size, std::uint16_t crcXor) {
    if (size > kMaxPayload) size = kMaxPayload;   // callers keep within; never emit a lying header
    // The length takes 11 bits, the top three under the sequence nibble in byte 1 and the rest in
    // byte 2: size 300 (0x12C) gives byte 1 = sequence << 4 | 1 and byte 2 = 0x2C; bit 3 stays 0.
    const std::uint8_t header[3] = {static_cast<std::uint8_t>(kind & 0x0F),
                                    static_cast<std::uint8_t>(((sequence & 0x0F) << 4) | ((size >> 8) & 0x07)),
                                    static_cast<std::uint8_t>(size & 0xFF)};
    std::vector<std::uint8_t> out;
    out.reserve(2 * (size + 5) + 1);
    out.push_back(kStart);
    // The CRC covers the unescaped header and payload but not the start byte; crcXor is applied
    // afterwards, so a spoiled CRC is still stuffed correctly.
    std::uint16_t crc = crc16(header, 3);
    if (size) crc = crc16(payload, size, crc);
    crc ^= crcXor;
    for (std::uint8_t b : header) appendEscaped(out, b);
    for (std::size_t i = 0; i < size; ++i) appendEscaped(out, payload[i]);
    // Low byte first, the order feed reads it back in.
    appendEscaped(out, static_cast<std::uint8_t>(crc & 0xFF));
    appendEscaped(out, static_cast<std::uint8_t>(crc >> 8));
    return out;
}

std::vector<std::uint8_t> buildPayload(std::uint8_t type, std::uint32_t total, const std::uint8_t* message,
                                       std::size_t size) {
    std::vector<std::uint8_t> out;
    if (type == kMsgWhole || type == kMsgFirst) {
        // Whole and First carry an 18-bit total, bits 16-17 beside the type in the first byte:
        // total 70000 (0x11170) with kMsgWhole gives 29 70 11.
        total &= kMaxTotal;
        out.push_back(static_cast<std::uint8_t>(0x20 | type | ((total >> 16) & 0x03)));
        out.push_back(static_cast<std::uint8_t>(total & 0xFF));
        out.push_back(static_cast<std::uint8_t>((total >> 8) & 0xFF));
    } else {
        out.push_back(static_cast<std::uint8_t>(0x20 | type));
    }
    out.insert(out.end(), message, message + size);
    return out;
}

void FrameParser::startFrame() {
    state_ = State::Body;
    escapePending_ = false;
    body_.clear();
    raw_.assign(1, kStart);
    oddities_.clear();
}

std::size_t FrameParser::takeGarbage() {
    std::size_t g = garbage_;
    garbage_ = 0;
    return g;
}

std::vector<std::uint8_t> FrameParser::abandon() {
    std::vector<std::uint8_t> raw;
    if (state_ == State::Body) raw.swap(raw_);
    state_ = State::Hunt;
    escapePending_ = false;
    body_.clear();
    raw_.clear();
    return raw;
}

void FrameParser::reset() {
    abandon();
    garbage_ = 0;
}

FrameParser::Event FrameParser::feed(std::uint8_t b) {
    if (b == kStart) {
        // The start byte is never escaped, so it always begins a new frame.
        if (state_ == State::Body) {
            frame_ = Frame{};
            frame_.raw = raw_;
            startFrame();
            return Event::Abandoned;
        }
        startFrame();
        return garbage_ ? Event::Garbage : Event::None;
    }
    if (state_ == State::Hunt) {
        ++garbage_;
        return Event::None;
    }
    raw_.push_back(b);
    std::uint8_t value;
    if (escapePending_) {
        escapePending_ = false;
        // 10 10 stands for 0x10; any other escaped byte is one above its value. Needless escapes
        // and unescaped 0x11 or 0x13 are recorded as oddities, not rejected.
        value = (b == kEscape) ? kEscape : static_cast<std::uint8_t>(b - 1);
        if (b != kEscape && !needsEscape(value)) {
            char text[64];
            std::snprintf(text, sizeof text, "needless escape 10 %02x", b);
            oddities_.push_back(text);
        }
    } else if (b == kEscape) {
        escapePending_ = true;
        return Event::None;
    } else {
        if (b == 0x11 || b == 0x13) {
            char text[64];
            std::snprintf(text, sizeof text, "unescaped byte %02x", b);
            oddities_.push_back(text);
        }
        value = b;
    }
    body_.push_back(value);
    if (body_.size() < 3) return Event::None;
    // Once three header bytes are in, the length fixes the end: header 00 31 05 announces 0x105 =
    // 261 payload bytes, so the frame completes at 266 unescaped bytes.
    const std::size_t length = (static_cast<std::size_t>(body_[1] & 0x07) << 8) | body_[2];
    if (body_.size() < 3 + length + 2) return Event::None;

    frame_ = Frame{};
    frame_.kind = body_[0] & 0x0F;
    frame_.kindHigh = body_[0] >> 4;
    frame_.sequence = body_[1] >> 4;
    frame_.bit3 = (body_[1] & 0x08) != 0;
    frame_.payload.assign(body_.begin() + 3, body_.begin() + 3 + static_cast<std::ptrdiff_t>(length));
    const std::uint16_t got = static_cast<std::uint16_t>(body_[3 + length] | (body_[4 + length] << 8));
    frame_.crcOk = crc16(body_.data(), 3 + length) == got;
    frame_.raw.swap(raw_);
    frame_.oddities.swap(oddities_);
    state_ = State::Hunt;
    body_.clear();
    raw_.clear();
    return Event::Frame;
}

}  // namespace emu::sensorlink
