/*
 * Encodes and decodes the emulated drive protocol's message bodies, all little-endian. Writer
 * appends fields and Reader consumes them, and each decoder checks the type byte, the bounds and
 * that no byte is left over. frame and takeFrame add and strip the u32 length prefix. The socket
 * helpers read and write whole frames under one shared real-time Budget, and readReply skips
 * change notices while it waits for an answer.
 */
#include "platform/remote/EmulatorProtocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Clock.h"

namespace platform::remote {

// Low byte first: 0x1234 is written as 34 12.
void Writer::u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Writer::u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Writer::u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Writer::raw(const std::uint8_t* data, std::size_t size) {
    // With size 0 nothing is inserted, so an empty string or empty vector with a null data pointer
    // is accepted.
    if (size) out_.insert(out_.end(), data, data + size);
}
void Writer::str16(const std::string& s) {
    // A longer string is cut to 65535 bytes, and the prefix states the cut length so a reader
    // stays aligned with the bytes that follow.
    const std::size_t n = std::min<std::size_t>(s.size(), 0xFFFF);
    u16(static_cast<std::uint16_t>(n));
    raw(reinterpret_cast<const std::uint8_t*>(s.data()), n);
}
void Writer::str32(const std::string& s) {
    // Cut at kMaxText, the same bound decodeControlReply passes to Reader::str32, so a reply built
    // here is never refused for its length alone.
    const std::size_t n = std::min<std::size_t>(s.size(), kMaxText);
    u32(static_cast<std::uint32_t>(n));
    raw(reinterpret_cast<const std::uint8_t*>(s.data()), n);
}

const std::uint8_t* Reader::take(std::size_t size) {
    // Once failed, the reader stays failed: every later take returns null and every number reads
    // as zero, so one ok() or done() check after a chain of reads is enough.
    if (!ok_ || size > left_) {
        ok_ = false;
        return nullptr;
    }
    const std::uint8_t* p = p_;
    p_ += size;
    left_ -= size;
    return p;
}
std::uint8_t Reader::u8() {
    const std::uint8_t* p = take(1);
    return p ? p[0] : 0;
}
std::uint16_t Reader::u16() {
    const std::uint8_t* p = take(2);
    return p ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : 0;
}
std::uint32_t Reader::u32() {
    const std::uint8_t* p = take(4);
    if (!p) return 0;
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
std::uint64_t Reader::u64() {
    const std::uint8_t* p = take(8);
    if (!p) return 0;
    std::uint64_t v = 0;
    // Built from the highest byte down: bytes 01 02 00 00 00 00 00 00 give 0x0201.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
bool Reader::raw(std::uint8_t* out, std::size_t size) {
    const std::uint8_t* p = take(size);
    if (!p) return false;
    if (size) std::memcpy(out, p, size);
    return true;
}
std::string Reader::str16(std::size_t max) {
    const std::size_t n = u16();
    // fail() makes the next take return null, so an over-long string comes back empty and the
    // reader stays failed, without copying any of its bytes.
    if (n > max) fail();
    const std::uint8_t* p = take(n);
    return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}
std::string Reader::str32(std::size_t max) {
    const std::size_t n = u32();
    if (n > max) fail();
    const std::uint8_t* p = take(n);
    return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

std::vector<std::uint8_t> encodeDescribeRequest() { return {kDescribe}; }

// Layout: type, u16 version, present flag, str16 interface path, hasVolume flag, u64 size, str16
// image path, str16 name.
std::vector<std::uint8_t> encodeDescribeReply(const DescribeReply& r) {
    Writer w;
    w.u8(kDescribe | kReplyBit);
    w.u16(r.version);
    w.u8(r.present ? 1 : 0);
    w.str16(r.interfacePath);
    w.u8(r.hasVolume ? 1 : 0);
    w.u64(r.volumeSize);
    w.str16(r.imagePath);
    w.str16(r.name);
    return std::move(w.bytes());
}

std::optional<DescribeReply> decodeDescribeReply(const std::vector<std::uint8_t>& body) {
    Reader r(body.data(), body.size());
    if (r.u8() != (kDescribe | kReplyBit)) return std::nullopt;
    DescribeReply d;
    d.version = r.u16();
    const std::uint8_t present = r.u8();
    d.interfacePath = r.str16(0xFFFF);
    const std::uint8_t hasVolume = r.u8();
    d.volumeSize = r.u64();
    d.imagePath = r.str16(0xFFFF);
    d.name = r.str16(0xFFFF);
    // done() also rejects trailing bytes, and each flag must be exactly 0 or 1; a version other
    // than kProtocolVersion is refused even if the body parses.
    if (!r.done() || present > 1 || hasVolume > 1 || d.version != kProtocolVersion) return std::nullopt;
    d.present = present == 1;
    d.hasVolume = hasVolume == 1;
    return d;
}

namespace {
std::uint8_t directionCode(DataDirection d) {
    switch (d) {
        case DataDirection::None: return 0;
        case DataDirection::In: return 1;
        case DataDirection::Out: return 2;
    }
    // Reached only for a value outside the three enumerators; it is sent as None.
    return 0;
}
}  // namespace

std::vector<std::uint8_t> encodeScsiRequest(const ScsiExchange& ex) {
    Writer w;
    w.u8(kScsi);
    w.u8(ex.cdbLength);
    // All 16 cdb bytes go on the wire whatever cdbLength says, and the decoder reads the same
    // fixed 16.
    w.raw(ex.cdb, sizeof ex.cdb);
    w.u8(directionCode(ex.direction));
    w.u32(ex.length);
    // Only outgoing data travels with the request; for In, length is just how much the client will
    // accept.
    if (ex.direction == DataDirection::Out && ex.data && ex.length) w.raw(ex.data, ex.length);
    return std::move(w.bytes());
}

std::optional<ScsiRequest> decodeScsiRequest(const std::vector<std::uint8_t>& body) {
    Reader r(body.data(), body.size());
    if (r.u8() != kScsi) return std::nullopt;
    ScsiRequest q;
    q.cdbLength = r.u8();
    r.raw(q.cdb, sizeof q.cdb);
    const std::uint8_t dir = r.u8();
    q.length = r.u32();
    // Every field is checked before length is used: cdbLength from 1 to 16, direction 0 to 2, and
    // at most kMaxData (1 MiB) of data.
    if (!r.ok() || q.cdbLength == 0 || q.cdbLength > sizeof q.cdb || dir > 2 || q.length > kMaxData)
        return std::nullopt;
    q.direction = dir == 0 ? DataDirection::None : dir == 1 ? DataDirection::In : DataDirection::Out;
    // A command that moves no data must ask for none.
    if (q.direction == DataDirection::None && q.length != 0) return std::nullopt;
    if (q.direction == DataDirection::Out) {
        const std::uint8_t* p = r.take(q.length);
        if (!p) return std::nullopt;
        q.dataOut.assign(p, p + q.length);
    }
    if (!r.done()) return std::nullopt;
    return q;
}

std::vector<std::uint8_t> encodeScsiReply(const ScsiReply& s) {
    Writer w;
    w.u8(kScsi | kReplyBit);
    w.u8(s.carried ? 1 : 0);
    w.u8(s.status);
    w.raw(s.sense, sizeof s.sense);
    w.u32(s.transferred);
    w.raw(s.dataIn.data(), s.dataIn.size());
    return std::move(w.bytes());
}

std::optional<ScsiReply> decodeScsiReply(const std::vector<std::uint8_t>& body, DataDirection direction,
                                         std::uint32_t offered) {
    Reader r(body.data(), body.size());
    if (r.u8() != (kScsi | kReplyBit)) return std::nullopt;
    ScsiReply s;
    const std::uint8_t carried = r.u8();
    s.status = r.u8();
    r.raw(s.sense, sizeof s.sense);
    s.transferred = r.u32();
    // The server may move less than was offered but never more; with direction In exactly
    // `transferred` data bytes must follow, and for any other direction a data byte is left over
    // and done() refuses it.
    if (!r.ok() || carried > 1 || s.transferred > offered) return std::nullopt;
    s.carried = carried == 1;
    if (direction == DataDirection::In) {
        const std::uint8_t* p = r.take(s.transferred);
        if (!p) return std::nullopt;
        s.dataIn.assign(p, p + s.transferred);
    }
    if (!r.done()) return std::nullopt;
    return s;
}

std::vector<std::uint8_t> encodeControlRequest(const std::vector<std::string>& words) {
    Writer w;
    w.u8(kControl);
    // At most kMaxControlWords are sent; an empty list encodes a count of 0, which
    // decodeControlRequest refuses.
    w.u8(static_cast<std::uint8_t>(std::min(words.size(), kMaxControlWords)));
    for (std::size_t i = 0; i < words.size() && i < kMaxControlWords; ++i) w.str16(words[i]);
    return std::move(w.bytes());
}

std::optional<std::vector<std::string>> decodeControlRequest(const std::vector<std::uint8_t>& body) {
    Reader r(body.data(), body.size());
    if (r.u8() != kControl) return std::nullopt;
    const std::size_t count = r.u8();
    if (!r.ok() || count == 0 || count > kMaxControlWords) return std::nullopt;
    std::vector<std::string> words;
    // Stops at the first failed word; the done() check below then refuses the body.
    for (std::size_t i = 0; i < count && r.ok(); ++i) words.push_back(r.str16(kMaxControlWord));
    if (!r.done()) return std::nullopt;
    return words;
}

std::vector<std::uint8_t> encodeControlReply(const ControlReply& c) {
    Writer w;
    w.u8(kControl | kReplyBit);
    // Inverted: 0 means done and 1 means not done, matching decodeControlReply.
    w.u8(c.done ? 0 : 1);
    w.str32(c.text);
    return std::move(w.bytes());
}

std::optional<ControlReply> decodeControlReply(const std::vector<std::uint8_t>& body) {
    Reader r(body.data(), body.size());
    if (r.u8() != (kControl | kReplyBit)) return std::nullopt;
    ControlReply c;
    const std::uint8_t result = r.u8();
    c.text = r.str32(kMaxText);
    if (!r.done() || result > 1) return std::nullopt;
    c.done = result == 0;
    return c;
}

std::vector<std::uint8_t> encodeError(ErrorCode code, const std::string& text) {
    Writer w;
    w.u8(kError);
    w.u8(code);
    w.str16(text);
    return std::move(w.bytes());
}

std::vector<std::uint8_t> encodeChangedNotice() { return {kChanged}; }

// A notice is a body of exactly one byte, so a longer body starting with kChanged is not one.
bool isChangedNotice(const std::vector<std::uint8_t>& body) { return body.size() == 1 && body[0] == kChanged; }

std::vector<std::uint8_t> frame(const std::vector<std::uint8_t>& body) {
    Writer w;
    w.u32(static_cast<std::uint32_t>(body.size()));
    w.raw(body.data(), body.size());
    return std::move(w.bytes());
}

// E.g. a header 05 00 00 00 with only 3 body bytes gives NeedMore; with all 5 it gives Frame and 9
// bytes leave the buffer. On BadLength (0 or above kMaxBody) the buffer is left as it was.
FrameResult takeFrame(std::vector<std::uint8_t>& buffer, std::vector<std::uint8_t>& body) {
    if (buffer.size() < 4) return FrameResult::NeedMore;
    Reader r(buffer.data(), 4);
    const std::uint32_t length = r.u32();
    if (length == 0 || length > kMaxBody) return FrameResult::BadLength;
    if (buffer.size() - 4 < length) return FrameResult::NeedMore;
    body.assign(buffer.begin() + 4, buffer.begin() + 4 + length);
    buffer.erase(buffer.begin(), buffer.begin() + 4 + length);
    return FrameResult::Frame;
}

namespace {

// The time left of a real-time budget. The socket exchanges with another process are the
// one place that waits on real time outside the time seam, so the budget is read from the
// seam's real source, never from the (possibly virtual) process clock.
class Budget {
public:
    // A negative total means no limit. Start is taken once at construction, so every wait made
    // through one Budget draws on the same time.
    explicit Budget(int totalMs) : totalMs_(totalMs), start_(RealTimeSource().nowMs()) {}
    bool limited() const { return totalMs_ >= 0; }
    // Waits until fd is ready for events within what is left; false once it ran out.
    bool wait(int fd, short events) const {
        if (!limited()) return true;
        for (;;) {
            const std::uint32_t elapsed = RealTimeSource().nowMs() - start_;
            if (elapsed >= static_cast<std::uint32_t>(totalMs_)) return false;
            pollfd p{fd, events, 0};
            // poll gets only what is left: with a total of 500 ms and 120 elapsed, it waits at
            // most 380 ms.
            const int r = ::poll(&p, 1, static_cast<int>(static_cast<std::uint32_t>(totalMs_) - elapsed));
            if (r < 0 && errno == EINTR) continue;
            return r > 0;
        }
    }

private:
    int totalMs_;
    std::uint32_t start_;
};

bool sendAll(int fd, const std::uint8_t* data, std::size_t size, const Budget& budget) {
    // MSG_NOSIGNAL turns a closed peer into an error, not SIGPIPE; with a budget, MSG_DONTWAIT
    // keeps send from blocking past it once poll reports the socket writable.
    const int flags = MSG_NOSIGNAL | (budget.limited() ? MSG_DONTWAIT : 0);
    while (size > 0) {
        if (!budget.wait(fd, POLLOUT)) return false;
        const ssize_t n = ::send(fd, data, size, flags);
        // EAGAIN is retried only when a budget is set; without one it means the socket's own send
        // time-out expired.
        if (n < 0 && (errno == EINTR || (budget.limited() && (errno == EAGAIN || errno == EWOULDBLOCK)))) continue;
        if (n <= 0) return false;   // error, or the send time-out ran out
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readExact(int fd, std::uint8_t* out, std::size_t size, const Budget& budget) {
    // As in sendAll: without a budget, a blocking recv falls back on the socket's receive
    // time-out.
    const int flags = budget.limited() ? MSG_DONTWAIT : 0;
    while (size > 0) {
        if (!budget.wait(fd, POLLIN)) return false;
        const ssize_t n = ::recv(fd, out, size, flags);
        if (n < 0 && (errno == EINTR || (budget.limited() && (errno == EAGAIN || errno == EWOULDBLOCK)))) continue;
        if (n <= 0) return false;   // error, end of stream, or the receive time-out ran out
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool writeAll(int fd, const std::uint8_t* data, std::size_t size, int totalMs) {
    return sendAll(fd, data, size, Budget(totalMs));
}

namespace {

bool readFrameWithin(int fd, std::vector<std::uint8_t>& body, const Budget& budget) {
    std::uint8_t head[4];
    if (!readExact(fd, head, 4, budget)) return false;
    Reader r(head, 4);
    const std::uint32_t length = r.u32();
    // Checked before resize, so a peer's header can never make this allocate more than kMaxBody.
    if (length == 0 || length > kMaxBody) return false;
    body.resize(length);
    return readExact(fd, body.data(), length, budget);
}

}  // namespace

bool readFrame(int fd, std::vector<std::uint8_t>& body, int totalMs) {
    return readFrameWithin(fd, body, Budget(totalMs));
}

bool readReply(int fd, std::vector<std::uint8_t>& body, int& notices, int totalMs) {
    // One budget covers every frame read here, skipped notices included, so notices cannot stretch
    // the wait.
    const Budget budget(totalMs);
    notices = 0;
    for (;;) {
        if (!readFrameWithin(fd, body, budget)) return false;
        if (!isChangedNotice(body)) return true;
        // The 257th notice in a row ends the wait as a failure.
        if (++notices > kMaxNoticesPerReply) return false;
    }
}

bool checkDriveName(const std::string& name, std::string& error) {
    if (!name.empty() && name.find('/') == std::string::npos) return true;
    error = "a drive name must be non-empty and hold no '/'";
    return false;
}

std::string socketPath(const std::string& folder, const std::string& name) {
    std::string path = folder;
    // Folder "/run/d" and name "a" give "/run/d/a.sock"; an empty folder gives "a.sock" with no
    // slash.
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name + kSocketSuffix;
}

}  // namespace platform::remote
