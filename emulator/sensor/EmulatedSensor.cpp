/*
 * Emulates the fingerprint sensor as the host reaches it through the drive's tunnel. Tunnel writes
 * feed host bytes into a frame parser, each whole data frame carries a link message that the
 * SensorModel answers, and the answers are framed into an outgoing byte queue that tunnel reads
 * (or sensorToHost) drain. The private Impl holds all link state next to the model: the expected
 * sequence, the cached last request and reply, held frames and multi-part progress. Every public
 * method takes Impl's mutex before touching it. Counted faults change outgoing frames or replies
 * at fixed points on that path, strict mode logs each departure of the host from the link rules,
 * and slots, the data block and the next fresh finger number are saved and loaded as bytes.
 */
#include "emulator/sensor/EmulatedSensor.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "drive/util/Bytes.h"
#include "emulator/sensor/LinkCodec.h"
#include "emulator/sensor/SensorModel.h"
#include "platform/Clock.h"

namespace emu {
namespace {

namespace link = sensorlink;
using sensormodel::Message;
using sensormodel::SensorModel;

// A host frame with the sequence and payload of the last request, within this time of
// it, is the host's resend; later, the same bytes are a new request of a new session.
constexpr std::uint32_t kResendWindowMs = 10000;
// At most this many violation texts are stored; later ones still reach the event ring.
constexpr std::size_t kMaxViolations = 1000;
// Length of the event ring: the oldest entry is dropped to make room for a new one.
constexpr std::size_t kMaxEvents = 64;
// Sensor bytes the host has not fetched yet: a host that keeps asking for frames
// without ever polling cannot make the sensor's queue grow without end.
constexpr std::size_t kMaxPendingOut = 65536;
// Length in bytes that a non-callback reply is padded to, with zeros, under the OversizedMultiPart
// fault.
constexpr std::size_t kOversizedTotal = 3000;
// Written into bytes 12 to 15 of a callback reply under the HostileCallbackLength fault.
constexpr std::uint32_t kHostileLength = 0xFFFFFF00u;

// Pairs each SensorFault with its text name. toString and sensorFaultFromString both search this
// one table, so a fault left out of it prints as "?" and cannot be armed by name.
struct FaultName {
    SensorFault fault;
    const char* name;
};
constexpr FaultName kFaultNames[] = {
    {SensorFault::CorruptCrc, "corrupt-crc"},
    {SensorFault::DropReply, "drop-reply"},
    {SensorFault::AckRequest, "ack-request"},
    {SensorFault::Query, "query"},
    {SensorFault::Retry, "retry"},
    {SensorFault::WrongSequence, "wrong-sequence"},
    {SensorFault::BadPrefix, "bad-prefix"},
    {SensorFault::UnknownKind, "unknown-kind"},
    {SensorFault::TruncatedFrame, "truncated-frame"},
    {SensorFault::GarbageBeforeStart, "garbage"},
    {SensorFault::HostileCallbackLength, "hostile-callback-length"},
    {SensorFault::ShortReply, "short-reply"},
    {SensorFault::OversizedMultiPart, "oversized-multipart"},
    {SensorFault::RefuseCommand, "refuse-command"},
};

// Names a link frame kind for trace notes; a kind that matches none of the link constants shows as
// "kind?".
const char* kindName(std::uint8_t kind) {
    switch (kind) {
        case link::kFrameData: return "data";
        case link::kFrameRetry: return "retry";
        case link::kFrameAckRequest: return "ack-request";
        case link::kFrameAck: return "ack";
        case link::kFrameQuery: return "query";
        default: return "kind?";
    }
}

// Formats bytes as two-digit lowercase hex separated by single spaces, e.g. {0x0a, 0xff} gives "0a
// ff". The four-byte buffer holds a space, two digits and the terminator.
std::string hexText(const std::uint8_t* p, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        s += b;
    }
    return s;
}

// The application's record in a slot's data, shown when it looks like one.
std::string recordText(const std::vector<std::uint8_t>& d) {
    // A record needs at least one byte past the 16-byte header, where the name starts.
    if (d.size() < 17) return {};
    std::string name;
    std::size_t i = 16;
    for (; i < d.size() && d[i] != 0; ++i) name += static_cast<char>(d[i] >= 0x20 && d[i] < 0x7F ? d[i] : '?');
    // No terminating zero after the name means the data is not taken as a record, and nothing is
    // shown.
    if (i == d.size()) return {};
    std::string date;
    // Bytes 8 to 15 are shown as the date; unprintable bytes in both name and date become '?'.
    for (std::size_t k = 8; k < 16; ++k) date += static_cast<char>(d[k] >= 0x20 && d[k] < 0x7F ? d[k] : '?');
    char line[200];
    // Byte 0 is shown as the permission, byte 1 as the finger, and bytes 4 to 7, little-endian, as
    // the user.
    std::snprintf(line, sizeof line, "permission %u, finger %u, user %u, date %s, name \"%s\"", d[0], d[1],
                  bytes::loadLe32(d.data() + 4), date.c_str(), name.c_str());
    return line;
}

}  // namespace

// Parses swipes written as delay:finger or delay:finger:quality, with entries split by commas,
// spaces, tabs or newlines; quality defaults to 0. For example "100:3, 50:7:200" gives {100, 3, 0}
// and {50, 7, 200}. Any malformed entry, any value out of range or more than 1000 entries makes
// the whole result nullopt, while empty or separator-only text gives an empty script.
std::optional<std::vector<Swipe>> parseSwipeScript(const std::string& text) {
    std::vector<Swipe> script;
    std::size_t i = 0;
    // Reads up to 11 digits and succeeds only if at least one digit was read and the value is
    // within limit. Eleven digits cannot overflow 64 bits, and a twelfth digit is left in place,
    // where the checks after the number refuse it.
    auto number = [&](std::uint64_t limit, std::uint64_t& value) {
        std::size_t digits = 0;
        value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 11) {
            value = value * 10 + static_cast<std::uint64_t>(text[i++] - '0');
            ++digits;
        }
        return digits > 0 && value <= limit;
    };
    auto separator = [&] {
        while (i < text.size() && (text[i] == ',' || text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    };
    // Leading separators are skipped so that each pass of the loop starts on an entry.
    separator();
    while (i < text.size()) {
        // Checked before each new entry, so a 1001st entry refuses the whole script.
        if (script.size() >= 1000) return std::nullopt;
        std::uint64_t delay, finger, quality = 0;
        // Delay and finger each take any 32-bit value, and the colon between them is required.
        if (!number(0xFFFFFFFFu, delay) || i >= text.size() || text[i++] != ':' || !number(0xFFFFFFFFu, finger))
            return std::nullopt;
        if (i < text.size() && text[i] == ':') {
            ++i;
            if (!number(255, quality)) return std::nullopt;
        }
        // An entry must end at a separator or at the end of the text, so "10:2x" is refused rather
        // than read as 10:2.
        if (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') return std::nullopt;
        script.push_back(Swipe{static_cast<std::uint32_t>(delay), static_cast<std::uint32_t>(finger),
                               static_cast<std::uint8_t>(quality)});
        separator();
    }
    return script;
}

const char* toString(SensorFault fault) {
    for (const auto& f : kFaultNames)
        if (f.fault == fault) return f.name;
    return "?";
}

// Exact, case-sensitive match against the table's names; any other text gives nullopt.
std::optional<SensorFault> sensorFaultFromString(const std::string& name) {
    for (const auto& f : kFaultNames)
        if (name == f.name) return f.fault;
    return std::nullopt;
}

// Everything behind the EmulatedSensor interface. Its helper methods assume the caller already
// holds mutex, which each public method takes.
struct EmulatedSensor::Impl {
    // A link frame as kind, sequence and payload, kept unencoded so that it can be held, cached or
    // resent and then encoded again.
    struct OutFrame {
        std::uint8_t kind = 0;
        std::uint8_t sequence = 0;
        std::vector<std::uint8_t> payload;
    };
    // Which host frame a held data reply waits for: a FrameAck after an acknowledgement request,
    // or a query answer after a query.
    enum class Hold { None, Ack, Query };

    // The model reports through these callbacks, so its findings land in the same violation list
    // and event ring as the link's own, under the same strict-mode rule.
    explicit Impl(Trace* t)
        : trace(t),
          model([this](const std::string& v) { violation(v); }, [this](const std::string& n) { event(n); }) {}

    // Mutable so that the const accessors can lock it too.
    mutable std::mutex mutex;
    Trace* trace;
    SensorOptions options;
    SensorModel model;
    link::FrameParser parser;
    std::deque<std::uint8_t> out;   // sensor bytes waiting for the host
    std::vector<std::string> violations;
    std::deque<std::string> events;
    // Remaining count of each armed fault; an entry is erased when its count reaches zero.
    std::map<SensorFault, unsigned> faults;

    // Tunnel.
    unsigned notReadyLeft = 0;
    // Status that tunnel reads return while notReadyLeft counts down.
    std::uint16_t notReadyStatus = 19;
    // Nonzero: every tunnel read returns this status and tunnel writes are dropped. Zero: the
    // sensor opens.
    std::uint16_t cannotOpenStatus = 0;
    // While silent, host frames are traced but not acted on and tick does nothing, so no new frame
    // is queued; bytes already queued can still be read.
    bool silent = false;
    std::size_t refillBytes = 0;   // handed out since the host's refill began
    // Every control byte the host sent, in order.
    std::vector<std::uint8_t> controls;

    // Link.
    std::uint8_t expectedSequence = 0;
    bool haveActivity = false;
    // When the last new data request arrived. More than kResendWindowMs later, a request at
    // sequence 0 starts a fresh session.
    std::uint32_t lastActivity = 0;
    // The last new host request: its sequence and payload identify a resend, and reply caches the
    // data frame that answered it.
    struct {
        bool valid = false;
        std::uint8_t sequence = 0;
        std::vector<std::uint8_t> payload;
        bool replied = false;
        OutFrame reply;
        std::uint32_t time = 0;
    } last;
    bool awaiting = false;          // a host request waits for its data reply
    bool replyOut = false;          // the data frame answering the last request was sent
    // A poll came while no exchange was under way: the host's tunnel is opening a new
    // sensor connection, whose link starts again at sequence 0.
    bool connectionMayBegin = false;
    // A data frame went out that fails the host's exchange (another sequence, a bad link
    // prefix, a frame of an unknown kind): the host closed its link for good, and its next
    // data frame must be a new connection's first, at sequence 0.
    bool linkClosed = false;
    // The sequence the data reply carries, which is the sequence of the request it answers.
    std::uint8_t replySequence = 0;
    // The last frame produced, stored without byte-level faults; a host FrameRetry repeats it.
    OutFrame lastSent;
    bool haveLastSent = false;
    Hold hold = Hold::None;
    // The data reply kept back while hold is not None.
    OutFrame held;
    // A reply longer than partSize goes out piece by piece as the host asks with MsgNext;
    // multiPartOffset counts the bytes already handed out.
    bool multiPart = false;
    Message multiPartMessage;
    std::size_t multiPartOffset = 0;

    void violation(const std::string& text) {
        // In non-strict mode a violation is neither stored nor logged as an event.
        if (!options.strict) return;
        if (violations.size() < kMaxViolations) violations.push_back(text);
        event("violation: " + text);
    }
    void event(const std::string& text) {
        // Keeps only the newest kMaxEvents entries, each prefixed with the clock in milliseconds,
        // right-aligned in ten columns.
        if (events.size() >= kMaxEvents) events.pop_front();
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "%10u ", platform::ClockMs());
        events.push_back(stamp + text);
    }
    bool takeFault(SensorFault f) {
        // Uses up one count of the fault if any is armed and logs it; the return value tells the
        // caller whether to apply the fault.
        auto it = faults.find(f);
        if (it == faults.end() || it->second == 0) return false;
        if (--it->second == 0) faults.erase(it);
        event(std::string("fault: ") + toString(f));
        return true;
    }
    void traceFrame(TraceDirection dir, const std::vector<std::uint8_t>& raw, const std::string& note) {
        if (trace) trace->record(TraceLayer::Frame, dir, raw.data(), raw.size(), note);
    }

    // ---- sensor to host ----
    bool room(std::size_t bytes) {
        // Refuses a frame that would push the pending bytes past kMaxPendingOut; the whole frame
        // is dropped, never just a part of it.
        if (out.size() + bytes <= kMaxPendingOut) return true;
        violation("host does not fetch the sensor's bytes");
        event("frame dropped: " + std::to_string(out.size()) + " bytes still pending for the host");
        return false;
    }
    void emitControl(std::uint8_t kind, std::uint8_t sequence, std::vector<std::uint8_t> payload) {
        // Control frames carry no faults. They become lastSent even when dropped for lack of room,
        // so a FrameRetry repeats the last control frame as well.
        OutFrame f{kind, sequence, std::move(payload)};
        lastSent = f;
        haveLastSent = true;
        auto raw = link::encodeFrame(f.kind, f.sequence, f.payload.data(), f.payload.size());
        if (!room(raw.size())) return;
        out.insert(out.end(), raw.begin(), raw.end());
        traceFrame(TraceDirection::DriveToHost, raw, std::string(kindName(kind)));
    }

    // A data frame goes out, with whatever byte-level fault is armed.
    void writeData(const OutFrame& clean) {
        // lastSent and the cache keep the frame without faults, but a resend comes through
        // writeData again, so any counts still armed hit it once more.
        lastSent = clean;
        haveLastSent = true;
        replyOut = true;
        OutFrame f = clean;
        std::uint16_t crcXor = 0;
        std::string note = "data seq " + std::to_string(clean.sequence);
        // Faults are checked in a fixed order, each using up one count: wrong sequence, bad
        // prefix, unknown kind, CRC, truncation, then garbage. Example: sequence 15 under
        // WrongSequence goes out as 0.
        if (takeFault(SensorFault::WrongSequence)) {
            f.sequence = static_cast<std::uint8_t>((f.sequence + 1) & 15);
            note += " fault:wrong-sequence";
        }
        // The bad-prefix fault only touches a non-empty payload.
        if (!f.payload.empty() && takeFault(SensorFault::BadPrefix)) {
            f.payload[0] = 0xE8;
            note += " fault:bad-prefix";
        }
        if (takeFault(SensorFault::UnknownKind)) {
            f.kind = 5;
            note += " fault:unknown-kind";
        }
        bool intact = true;
        // A nonzero mask passed to encodeFrame spoils the frame's CRC, so the frame is no longer
        // intact.
        if (takeFault(SensorFault::CorruptCrc)) {
            crcXor = 0x5A5A;
            note += " fault:corrupt-crc";
            intact = false;
        }
        auto raw = link::encodeFrame(f.kind, f.sequence, f.payload.data(), f.payload.size(), crcXor);
        if (takeFault(SensorFault::TruncatedFrame)) {
            // Truncation keeps half of the encoded bytes but at least one: a 20-byte frame keeps
            // 10, a 1-byte frame keeps 1.
            raw.resize(std::max<std::size_t>(1, raw.size() / 2));
            note += " fault:truncated-frame";
            intact = false;
        }
        // The 16 extra bytes cover the garbage that may go in front of the frame. With no room,
        // the frame is not queued, and the faults already taken stay used.
        if (!room(raw.size() + 16)) return;
        // A broken frame is asked for again and then comes clean; one the host can read
        // whole, with any of these faults, ends its exchange and closes its link.
        if (intact && (f.sequence != clean.sequence || f.payload != clean.payload || f.kind != clean.kind))
            linkClosed = true;
        // The garbage bytes go in ahead of the frame and are traced on their own.
        if (takeFault(SensorFault::GarbageBeforeStart)) {
            static const std::uint8_t junk[] = {0x55, 0xAA, 0x00, 0xFF, 0x31, 0x10, 0x7E};
            out.insert(out.end(), std::begin(junk), std::end(junk));
            traceFrame(TraceDirection::DriveToHost, std::vector<std::uint8_t>(std::begin(junk), std::end(junk)),
                       "garbage fault:garbage");
        }
        out.insert(out.end(), raw.begin(), raw.end());
        traceFrame(TraceDirection::DriveToHost, raw, note);
    }

    // The data reply to the waiting host request: cached for a resend, then sent (or
    // held behind an acknowledgement request or a query).
    void emitData(std::vector<std::uint8_t> payload) {
        // The reply is cached in last.reply before any fault, so a host resend gets it even when
        // this send is dropped or held. Clearing awaiting stops tick from polling the model for
        // this request again.
        OutFrame f{link::kFrameData, replySequence, std::move(payload)};
        awaiting = false;
        last.replied = true;
        last.reply = f;
        // DropReply queues nothing but records the frame as lastSent, so a host FrameRetry does
        // bring it out.
        if (takeFault(SensorFault::DropReply)) {
            lastSent = f;
            haveLastSent = true;
            return;
        }
        // The reply waits in held until the host answers the acknowledgement request with a
        // FrameAck.
        if (takeFault(SensorFault::AckRequest)) {
            held = f;
            hold = Hold::Ack;
            emitControl(link::kFrameAckRequest, replySequence, {});
            return;
        }
        // Likewise for a query: the held reply goes out after the host's query answer. The query's
        // payload is fixed.
        if (takeFault(SensorFault::Query)) {
            held = f;
            hold = Hold::Query;
            emitControl(link::kFrameQuery, replySequence, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00});
            return;
        }
        writeData(f);
    }

    void sendReply(Message message) {
        // The high nibble of byte 3 gives the message's form. Form 2 marks a callback, and only a
        // callback, at least 16 bytes long, can take the hostile length.
        const bool callback = message.size() >= 4 && (message[3] >> 4) == 2;
        if (callback && message.size() >= 16 && takeFault(SensorFault::HostileCallbackLength))
            bytes::storeLe32(message.data() + 12, kHostileLength);
        // Only non-callback replies are padded.
        if (!callback && takeFault(SensorFault::OversizedMultiPart)) message.resize(kOversizedTotal, 0);
        // ShortReply declares the full length but sends a whole-form message with at most half of
        // it, and never more than partSize. E.g. a 40-byte reply with partSize 64 declares 40 and
        // carries 20.
        if (takeFault(SensorFault::ShortReply)) {
            const std::size_t total = message.size();
            message.resize(std::min(total / 2, options.partSize));
            multiPart = false;
            emitData(link::buildPayload(link::kMsgWhole, static_cast<std::uint32_t>(total), message.data(), message.size()));
            return;
        }
        if (message.size() <= options.partSize) {
            multiPart = false;
            emitData(link::buildPayload(link::kMsgWhole, static_cast<std::uint32_t>(message.size()), message.data(),
                                        message.size()));
            return;
        }
        // A longer reply sends its first partSize bytes with the total length, and the rest waits
        // for MsgNext. E.g. partSize 100 and 250 bytes: 100 now, then 100 as More, then 50 as
        // Last.
        multiPart = true;
        multiPartMessage = std::move(message);
        multiPartOffset = options.partSize;
        emitData(link::buildPayload(link::kMsgFirst, static_cast<std::uint32_t>(multiPartMessage.size()),
                                    multiPartMessage.data(), options.partSize));
    }

    void sendNextPart() {
        // Later parts carry a zero total. The part that empties the message is Last, and it clears
        // the multi-part state before it is sent.
        const std::size_t left = multiPartMessage.size() - multiPartOffset;
        const std::size_t chunk = std::min(left, options.partSize);
        const std::uint8_t type = chunk == left ? link::kMsgLast : link::kMsgMore;
        auto payload = link::buildPayload(type, 0, multiPartMessage.data() + multiPartOffset, chunk);
        multiPartOffset += chunk;
        if (type == link::kMsgLast) {
            multiPart = false;
            multiPartMessage.clear();
        }
        emitData(std::move(payload));
    }

    // A 4-byte reply holding only a status: the status little-endian in bytes 0 and 1, byte 2
    // zero, and byte 3 of form 1, which is neither the command form (0) nor the callback form (2)
    // tested elsewhere.
    static Message statusOnly(std::int16_t status) {
        Message m(4, 0);
        bytes::storeLe16(m.data(), static_cast<std::uint16_t>(status));
        m[3] = 0x10;
        return m;
    }

    // ---- host to sensor ----
    void feedHost(const std::uint8_t* data, std::size_t size) {
        // The parser takes bytes one at a time and a frame is handled as soon as its last byte
        // arrives, so one write can carry several frames or only part of one.
        for (std::size_t i = 0; i < size; ++i) {
            switch (parser.feed(data[i])) {
                case link::FrameParser::Event::Garbage:
                    violation("garbage before a start byte (" + std::to_string(parser.takeGarbage()) + " bytes)");
                    break;
                case link::FrameParser::Event::Abandoned:
                    traceFrame(TraceDirection::HostToDrive, parser.frame().raw, "abandoned: new start byte");
                    violation("host frame cut short by a new start byte");
                    break;
                case link::FrameParser::Event::Frame:
                    // A silent sensor takes the frame off the wire, so that the trace shows
                    // what the host sent, and does nothing with it.
                    if (silent) traceFrame(TraceDirection::HostToDrive, parser.frame().raw, "silent: not answered");
                    else handleFrame(parser.frame());
                    break;
                case link::FrameParser::Event::None:
                    break;
            }
        }
    }

    // Traces and checks each complete host frame. A bad CRC is answered with a FrameRetry at
    // sequence 0, and nothing else of the frame is used.
    void handleFrame(const link::Frame& f) {
        std::string note = std::string(kindName(f.kind)) + " seq " + std::to_string(f.sequence);
        if (!f.crcOk) note += " bad-crc";
        traceFrame(TraceDirection::HostToDrive, f.raw, note);
        for (const auto& o : f.oddities) violation("host frame stuffing: " + o);
        if (f.kindHigh) violation("host frame header byte 0 high bits not zero");
        if (f.bit3) violation("host frame header byte 1 bit 3 set");
        if (!f.crcOk) {
            violation("broken host frame (CRC)");
            emitControl(link::kFrameRetry, 0, {0, 0});
            return;
        }
        switch (f.kind) {
            case link::kFrameData:
                handleData(f);
                return;
            case link::kFrameRetry:
                // The host's FrameRetry repeats the sensor's last frame: a data frame goes through
                // writeData again, and a control frame is emitted again.
                if (f.sequence != 0 || f.payload != std::vector<std::uint8_t>{0, 0})
                    violation("host FrameRetry not sequence 0 with two zero bytes");
                if (!haveLastSent) {
                    violation("host FrameRetry before the sensor sent anything");
                    return;
                }
                if (lastSent.kind == link::kFrameData) writeData(lastSent);
                else emitControl(lastSent.kind, lastSent.sequence, lastSent.payload);
                return;
            case link::kFrameAck:
                if (f.sequence != 0 || !f.payload.empty()) violation("host FrameAck not sequence 0 and empty");
                // A FrameAck counts only while an acknowledgement request is out, and it releases
                // the held reply.
                if (hold != Hold::Ack) {
                    violation("host FrameAck without an acknowledgement request");
                    return;
                }
                hold = Hold::None;
                writeData(held);
                return;
            case link::kFrameQuery:
                if (f.sequence != 0 || f.payload != std::vector<std::uint8_t>{0})
                    violation("host FrameQuery answer not sequence 0 with one zero byte");
                if (hold != Hold::Query) {
                    violation("host FrameQuery answer without a query");
                    return;
                }
                hold = Hold::None;
                writeData(held);
                return;
            default:
                violation("host frame of kind " + std::to_string(f.kind));
                return;
        }
    }

    void handleData(const link::Frame& f) {
        // The Retry fault asks the host for this frame again before the frame is looked at, so the
        // request is neither cached nor run.
        if (takeFault(SensorFault::Retry)) {
            emitControl(link::kFrameRetry, f.sequence, {0, 0});
            return;
        }
        const std::uint32_t now = platform::ClockMs();
        // The host keeps its sequence for as long as its sensor connection lasts (a control
        // byte does not end it); only a new connection starts again at 0.
        const bool freshSession = !haveActivity || now - lastActivity > kResendWindowMs || connectionMayBegin;
        // After a closed link the host's library sends nothing more on that context: only a
        // new context, over a new connection, starting at 0 as every new context does.
        const bool afterClose = linkClosed;
        // Cleared whatever the frame turns out to be, so only the first data frame after a close
        // is judged against it.
        linkClosed = false;
        // Both checks only log violations; the frame is still handled.
        if (afterClose && !freshSession)
            violation("host data frame after the link was closed, with no new connection");
        else if (afterClose && f.sequence != 0)
            violation("host's new connection after the link was closed kept the old numbering: sequence " +
                      std::to_string(f.sequence) + ", expected 0");
        // A resend matches the last request's sequence and payload within kResendWindowMs of when
        // that request was last seen, and each resend restarts the window. The unsigned
        // subtraction gives the right gap across a clock wrap.
        if (last.valid && f.sequence == last.sequence && f.payload == last.payload && now - last.time <= kResendWindowMs) {
            // The host's resend: answered from the cache, never run twice.
            last.time = now;
            lastActivity = now;
            // If the reply is not made yet, the resend is dropped, and the reply goes out once the
            // model makes it.
            if (!last.replied) {
                event("resend while its reply is still being prepared: ignored");
            } else if (hold != Hold::None) {
                event("resend while the reply is held: held frame request repeated");
                emitControl(hold == Hold::Ack ? link::kFrameAckRequest : link::kFrameQuery, held.sequence,
                            hold == Hold::Ack ? std::vector<std::uint8_t>{}
                                              : std::vector<std::uint8_t>{0x01, 0x00, 0x02, 0x00, 0x03, 0x00});
            } else {
                event("resend answered from the cache");
                writeData(last.reply);
            }
            return;
        }
        // Sequence 0 is taken in place of the expected one when a fresh session begins. After a
        // close, the checks above have already judged the sequence.
        if (!afterClose && f.sequence != expectedSequence && !(f.sequence == 0 && freshSession))
            violation("host data frame with sequence " + std::to_string(f.sequence) + ", expected " +
                      std::to_string(expectedSequence));
        // From here on the frame is a new request. The cache and the reply sequence follow it, the
        // expected sequence becomes one past it modulo 16 (15 is followed by 0), and any held
        // reply is dropped.
        connectionMayBegin = false;
        replyOut = false;
        last.valid = true;
        last.sequence = f.sequence;
        last.payload = f.payload;
        last.replied = false;
        last.time = now;
        haveActivity = true;
        lastActivity = now;
        expectedSequence = static_cast<std::uint8_t>((f.sequence + 1) & 15);
        awaiting = true;
        replySequence = f.sequence;
        hold = Hold::None;

        const auto& p = f.payload;
        // The message prefix needs its top three bits to be 001; otherwise the request is answered
        // with a bad-message status.
        if (p.empty() || (p[0] & 0xE0) != 0x20) {
            violation("host link message with a bad prefix");
            sendReply(statusOnly(EmulatedSensor::kRawBadMessage));
            return;
        }
        const std::uint8_t type = p[0] & 0x1C;
        if (type == link::kMsgWhole) {
            if (p.size() < 3) {
                violation("host whole message shorter than its prefix");
                sendReply(statusOnly(EmulatedSensor::kRawBadMessage));
                return;
            }
            // Total length: the low two bits of p[0] are bits 16 and 17, p[1] the low byte and
            // p[2] the middle byte. So p[1] = 0x10 and p[2] = 0x01, with the low bits clear, give
            // 272.
            const std::uint32_t total = (std::uint32_t{p[0] & 0x03u} << 16) | p[1] | (std::uint32_t{p[2]} << 8);
            if (total != p.size() - 3) violation("host whole message whose total length differs from its size");
            // A new request abandons a multi-part reply that was not fully collected.
            if (multiPart) {
                violation("new request before the multi-part reply was collected");
                multiPart = false;
                multiPartMessage.clear();
            }
            // A command (form 0), not the answer to a callback, is what a refusal takes.
            const std::uint8_t* message = p.data() + 3;
            // The command code is byte 2, with the low nibble of byte 3 as its high bits: 0x34 and
            // 0x01 give 0x134. The refusal stores a bad-request status for that code in the model.
            if (p.size() >= 3 + 4 && (message[3] >> 4) == 0 && takeFault(SensorFault::RefuseCommand))
                model.injected[static_cast<std::uint16_t>(message[2] | ((message[3] & 0x0F) << 8))] =
                    EmulatedSensor::kRawBadRequest;
            // The model may answer now or later; a later answer comes out of tick through
            // model.poll.
            if (auto reply = model.onMessage(message, p.size() - 3, now)) sendReply(std::move(*reply));
            return;
        }
        // MsgNext must be a lone prefix byte, and it only continues a multi-part reply that has
        // already begun.
        if (type == link::kMsgNext) {
            if (p.size() != 1) violation("host MsgNext with message bytes");
            if (!multiPart) {
                violation("host MsgNext with no multi-part reply under way");
                sendReply(statusOnly(EmulatedSensor::kRawBadMessage));
                return;
            }
            sendNextPart();
            return;
        }
        violation("host link message of type " + std::to_string(type));
        sendReply(statusOnly(EmulatedSensor::kRawBadMessage));
    }

    // Whatever is due on the clock: a host frame cut short (the host only polls once it
    // sent everything), and the running enrolment.
    void tick() {
        // A silent sensor does nothing on the clock, not even the retry for a frame cut short.
        if (silent) return;
        // A frame still half parsed at a poll is taken as truncated, and the host is asked to send
        // it again.
        if (parser.inFrame()) {
            auto raw = parser.abandon();
            traceFrame(TraceDirection::HostToDrive, raw, "truncated");
            violation("truncated host frame");
            emitControl(link::kFrameRetry, 0, {0, 0});
        }
        // The model is polled only while a request waits and no reply is held.
        if (awaiting && hold == Hold::None)
            if (auto reply = model.poll(platform::ClockMs())) sendReply(std::move(*reply));
    }

    std::size_t take(std::uint8_t* dst, std::size_t max) {
        // Moves at most max bytes from the front of the queue and returns how many it moved.
        const std::size_t n = std::min(max, out.size());
        std::copy_n(out.begin(), n, dst);
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }

    // Drops all link state and queued bytes and aborts a running enrolment. Slots, faults,
    // options, violations and events are kept.
    void resetLink() {
        parser.reset();
        out.clear();
        last = {};
        awaiting = false;
        replyOut = false;
        connectionMayBegin = false;
        linkClosed = false;
        expectedSequence = 0;
        haveActivity = false;
        haveLastSent = false;
        hold = Hold::None;
        multiPart = false;
        multiPartMessage.clear();
        refillBytes = 0;
        model.abortEnrolment("link reset");
    }

    TunnelReply tunnel(std::uint16_t sub, const std::uint8_t* data, std::size_t size) {
        TunnelReply r;
        switch (sub) {
            case kTunnelWrite:
            case kTunnelWriteMore:
                // A write above kTunnelMaxData is rejected. A WriteMore shorter than the maximum
                // is only logged as a violation and is still fed to the parser.
                if (size > kTunnelMaxData || (sub == kTunnelWriteMore && size != kTunnelMaxData)) {
                    violation("tunnel write of " + std::to_string(size) + " bytes");
                    if (size > kTunnelMaxData) {
                        r.status = kStatusRejected;
                        return r;
                    }
                }
                refillBytes = 0;   // the host reads again only with a fresh refill
                // While the sensor cannot open, or still answers not ready, written bytes are
                // dropped, but the write returns the default status.
                if (cannotOpenStatus || notReadyLeft) {
                    event("tunnel write while the sensor is not open: bytes dropped");
                    return r;
                }
                feedHost(data, size);
                return r;
            case kTunnelRead: {
                if (size) violation("tunnel read with data bytes");
                // Within an exchange the host polls only while it waits for the sensor's
                // bytes. A poll after the whole reply was fetched, with nothing more asked,
                // is the tunnel opening a new connection: its link starts at sequence 0
                // and never resends a request of the old one.
                if (!awaiting && replyOut && out.empty() && !parser.inFrame() && !connectionMayBegin) {
                    // Clearing last.valid makes the new connection's first request run, even one
                    // identical to the old request, instead of being taken as a resend.
                    connectionMayBegin = true;
                    last.valid = false;
                    event("poll with no exchange under way: a new sensor connection may begin");
                }
                // Cannot-open comes before not-ready, and both answer before tick, so no frame is
                // parsed or polled meanwhile.
                if (cannotOpenStatus) {
                    r.status = cannotOpenStatus;
                    return r;
                }
                // Each not-ready read uses one count: after setOpening(3, s), the first three
                // reads return s.
                if (notReadyLeft) {
                    --notReadyLeft;
                    r.status = notReadyStatus;
                    return r;
                }
                tick();
                // One refill hands out at most kRefillCap bytes across its reads; room is what is
                // left of that cap.
                const std::size_t room = kRefillCap - std::min(refillBytes, kRefillCap);
                r.data.resize(std::min({kTunnelMaxData, out.size(), room}));
                take(r.data.data(), r.data.size());
                refillBytes += r.data.size();
                // When nothing is ready yet while the model is busy on an awaited request, the
                // host is told to keep polling rather than go idle.
                if (out.empty() && r.data.empty() && refillBytes == 0 && model.busy() && awaiting && !silent) {
                    r.status = kStatusIdle | kStatusKeepPolling;
                } else if (out.empty() || refillBytes >= kRefillCap) {
                    r.status = kStatusIdle;
                    refillBytes = 0;
                } else {
                    r.status = 0;
                }
                return r;
            }
            case kTunnelControl:
                // A control sub-command must carry exactly one byte.
                if (size != 1) {
                    violation("tunnel control with " + std::to_string(size) + " bytes");
                    r.status = kStatusRejected;
                    return r;
                }
                // The link is not touched: the host's connection, and its sequence, go on
                // after a control byte for as long as the host keeps them.
                controls.push_back(data[0]);
                event("control byte " + std::to_string(data[0]));
                return r;
            default:
                violation("unknown tunnel sub-command");
                r.status = kStatusRejected;
                return r;
        }
    }
};

EmulatedSensor::EmulatedSensor(Trace* trace) : impl_(new Impl(trace)) {}
EmulatedSensor::~EmulatedSensor() { delete impl_; }

// Traces the tunnel packet in both directions around the call: a 2-byte sub-command or status, a
// 2-byte length capped at 0xFFFF, then the bytes, all little-endian. Null data counts as empty.
TunnelReply EmulatedSensor::handle(std::uint16_t subCommand, const std::uint8_t* data, std::size_t size) {
    std::lock_guard lock(impl_->mutex);
    if (!data) size = 0;
    if (impl_->trace) {
        std::vector<std::uint8_t> packet(4);
        bytes::storeLe16(packet.data(), subCommand);
        bytes::storeLe16(packet.data() + 2, static_cast<std::uint16_t>(std::min<std::size_t>(size, 0xFFFF)));
        packet.insert(packet.end(), data, data + size);
        impl_->trace->record(TraceLayer::Tunnel, TraceDirection::HostToDrive, packet.data(), packet.size());
    }
    TunnelReply r = impl_->tunnel(subCommand, data, size);
    if (impl_->trace) {
        std::vector<std::uint8_t> packet(4);
        bytes::storeLe16(packet.data(), r.status);
        bytes::storeLe16(packet.data() + 2, static_cast<std::uint16_t>(r.data.size()));
        packet.insert(packet.end(), r.data.begin(), r.data.end());
        impl_->trace->record(TraceLayer::Tunnel, TraceDirection::DriveToHost, packet.data(), packet.size());
    }
    return r;
}

void EmulatedSensor::hostToSensor(const std::uint8_t* data, std::size_t size) {
    std::lock_guard lock(impl_->mutex);
    // Feeds raw link bytes without the tunnel layer's checks or statuses; null data is ignored.
    if (data) impl_->feedHost(data, size);
}

std::size_t EmulatedSensor::sensorToHost(std::uint8_t* out, std::size_t max) {
    std::lock_guard lock(impl_->mutex);
    // Ticks first, so that a truncated frame or a due model reply is queued before bytes are
    // taken. A null out still ticks but returns 0.
    impl_->tick();
    return out ? impl_->take(out, max) : 0;
}

namespace {
constexpr std::uint8_t kStateMagic[4] = {'V', 'S', 'N', 'S'};
constexpr std::uint8_t kStateVersion = 1;
}  // namespace

// Layout, all little-endian: a 4-byte magic and a version byte, then a u16 slot count. Each slot
// follows as a used byte, a u32 finger, a u16 data length and the data. Then come a u16 block
// length, the block and a u32 next fresh finger.
std::vector<std::uint8_t> EmulatedSensor::saveState() const {
    std::lock_guard lock(impl_->mutex);
    const auto& m = impl_->model;
    std::vector<std::uint8_t> s(std::begin(kStateMagic), std::end(kStateMagic));
    s.push_back(kStateVersion);
    auto put16 = [&s](std::uint16_t v) { s.push_back(static_cast<std::uint8_t>(v)); s.push_back(static_cast<std::uint8_t>(v >> 8)); };
    auto put32 = [&](std::uint32_t v) { put16(static_cast<std::uint16_t>(v)); put16(static_cast<std::uint16_t>(v >> 16)); };
    put16(static_cast<std::uint16_t>(m.slots.size()));
    for (const auto& slot : m.slots) {
        s.push_back(slot.used ? 1 : 0);
        put32(slot.finger);
        put16(static_cast<std::uint16_t>(slot.data.size()));
        s.insert(s.end(), slot.data.begin(), slot.data.end());
    }
    put16(static_cast<std::uint16_t>(m.block3.size()));
    s.insert(s.end(), m.block3.begin(), m.block3.end());
    put32(m.nextFreshFinger);
    return s;
}

// Parses the whole buffer into local values first and takes the lock only to swap them in, so a
// refused buffer leaves the model untouched.
bool EmulatedSensor::loadState(const std::vector<std::uint8_t>& state) {
    std::size_t pos = 0;
    // Each read is preceded by a need check, so pos never passes state.size() and this subtraction
    // cannot wrap.
    auto need = [&](std::size_t n) { return state.size() - pos >= n; };
    auto get16 = [&] { std::uint16_t v = bytes::loadLe16(state.data() + pos); pos += 2; return v; };
    auto get32 = [&] { std::uint32_t v = bytes::loadLe32(state.data() + pos); pos += 4; return v; };
    // Seven bytes cover the magic, the version and the slot count.
    if (!need(7) || !std::equal(std::begin(kStateMagic), std::end(kStateMagic), state.begin()) || state[4] != kStateVersion)
        return false;
    pos = 5;
    const std::uint16_t count = get16();
    // From 1 to 64 slots, the same range setOptions clamps to.
    if (count < 1 || count > 64) return false;
    std::vector<SensorSlot> slots(count);
    for (auto& slot : slots) {
        if (!need(7)) return false;
        const std::uint8_t used = state[pos++];
        if (used > 1) return false;
        slot.used = used == 1;
        slot.finger = get32();
        const std::uint16_t len = get16();
        // A slot's data is capped at kMaxSlotData, and an unused slot must carry neither data nor
        // a finger.
        if (len > kMaxSlotData || (!slot.used && (len || slot.finger)) || !need(len)) return false;
        slot.data.assign(state.begin() + static_cast<std::ptrdiff_t>(pos), state.begin() + static_cast<std::ptrdiff_t>(pos + len));
        pos += len;
    }
    if (!need(2)) return false;
    const std::uint16_t blockLen = get16();
    // The block must be exactly kDataBlockSize bytes long and be followed by the 4-byte finger
    // counter.
    if (blockLen != kDataBlockSize || !need(blockLen + 4u)) return false;
    std::vector<std::uint8_t> block(state.begin() + static_cast<std::ptrdiff_t>(pos),
                                    state.begin() + static_cast<std::ptrdiff_t>(pos + blockLen));
    pos += blockLen;
    const std::uint32_t fresh = get32();
    // Trailing bytes also refuse the state.
    if (pos != state.size()) return false;

    std::lock_guard lock(impl_->mutex);
    impl_->model.slots = std::move(slots);
    impl_->model.block3 = std::move(block);
    impl_->model.nextFreshFinger = fresh;
    // A pending template does not survive a load, and the slot count in options follows the loaded
    // slots.
    impl_->model.pending.reset();
    impl_->options.slotCount = count;
    return true;
}

void EmulatedSensor::setOptions(const SensorOptions& options) {
    std::lock_guard lock(impl_->mutex);
    SensorOptions o = options;
    // Out-of-range values are clamped, not refused: partSize 4 becomes 16 and repromptMs 5000
    // becomes 1000. The part size leaves room in a payload for the 3-byte whole-message prefix.
    o.slotCount = std::clamp(o.slotCount, 1u, 64u);
    o.partSize = std::clamp<std::size_t>(o.partSize, 16, link::kMaxPayload - 3);
    o.repromptMs = std::clamp<std::uint32_t>(o.repromptMs, 100, 1000);
    impl_->options = o;
    // The model takes only these fields; strict and partSize are read from options where they are
    // used.
    impl_->model.setSlotCount(o.slotCount);
    impl_->model.autoSwipe = o.autoSwipe;
    impl_->model.autoSwipeDelayMs = o.autoSwipeDelayMs;
    impl_->model.repromptMs = o.repromptMs;
    impl_->model.searchMissAsMinusOne = o.searchMissAsMinusOne;
}

SensorOptions EmulatedSensor::options() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->options;
}

void EmulatedSensor::setStrict(bool strict) {
    std::lock_guard lock(impl_->mutex);
    impl_->options.strict = strict;
}

void EmulatedSensor::setOpening(unsigned replies, std::uint16_t notReadyStatus) {
    std::lock_guard lock(impl_->mutex);
    // The next `replies` tunnel reads answer notReadyStatus, and writes are dropped until they are
    // used up.
    impl_->notReadyLeft = replies;
    impl_->notReadyStatus = notReadyStatus;
}

void EmulatedSensor::setCannotOpen(std::uint16_t status) {
    std::lock_guard lock(impl_->mutex);
    impl_->cannotOpenStatus = status;
}

void EmulatedSensor::setSilent(bool silent) {
    std::lock_guard lock(impl_->mutex);
    impl_->silent = silent;
    impl_->event(silent ? "silent" : "speaking again");
}

void EmulatedSensor::setSwipeScript(std::vector<Swipe> script) {
    std::lock_guard lock(impl_->mutex);
    // Replaces the whole queued script; addSwipe appends to it instead.
    impl_->model.script.assign(script.begin(), script.end());
}

void EmulatedSensor::addSwipe(const Swipe& swipe) {
    std::lock_guard lock(impl_->mutex);
    impl_->model.script.push_back(swipe);
}

std::size_t EmulatedSensor::pendingSwipes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->model.script.size();
}

void EmulatedSensor::setAutoSwipe(bool on, std::uint32_t delayMs) {
    std::lock_guard lock(impl_->mutex);
    impl_->options.autoSwipe = on;
    impl_->options.autoSwipeDelayMs = delayMs;
    impl_->model.autoSwipe = on;
    impl_->model.autoSwipeDelayMs = delayMs;
}

void EmulatedSensor::injectFault(SensorFault fault, unsigned count) {
    std::lock_guard lock(impl_->mutex);
    // Counts add up, so arming a fault twice with 1 leaves 2; a count of 0 changes nothing.
    if (count) impl_->faults[fault] += count;
}

void EmulatedSensor::clearFaults() {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
}

unsigned EmulatedSensor::armedFaults(SensorFault fault) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->faults.find(fault);
    return it == impl_->faults.end() ? 0 : it->second;
}

void EmulatedSensor::injectStatus(std::uint16_t command, std::int16_t rawStatus) {
    std::lock_guard lock(impl_->mutex);
    // Stores the status the model is to give for that command; the RefuseCommand fault writes to
    // the same map.
    impl_->model.injected[command] = rawStatus;
}

void EmulatedSensor::resetLink() {
    std::lock_guard lock(impl_->mutex);
    impl_->resetLink();
}

std::vector<SensorSlot> EmulatedSensor::templateSlots() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->model.slots;
}

bool EmulatedSensor::setSlot(unsigned slot, std::uint32_t finger, std::vector<std::uint8_t> data) {
    std::lock_guard lock(impl_->mutex);
    if (slot >= impl_->model.slots.size() || data.size() > kMaxSlotData) return false;
    // Marks the slot used and replaces whatever it held; an out-of-range slot or data over
    // kMaxSlotData is refused.
    impl_->model.slots[slot] = SensorSlot{true, finger, std::move(data)};
    return true;
}

bool EmulatedSensor::clearSlot(unsigned slot) {
    std::lock_guard lock(impl_->mutex);
    if (slot >= impl_->model.slots.size()) return false;
    // Resets the slot to an unused one, with no finger and no data.
    impl_->model.slots[slot] = SensorSlot{};
    return true;
}

std::vector<std::uint8_t> EmulatedSensor::dataBlock() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->model.block3;
}

std::optional<std::uint32_t> EmulatedSensor::pendingTemplate() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->model.pending;
}

bool EmulatedSensor::enrolling() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->model.enrolling();
}

std::size_t EmulatedSensor::commandsExecuted(std::uint16_t command) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->model.executed.find(command);
    return it == impl_->model.executed.end() ? 0 : it->second;
}

std::vector<std::uint32_t> EmulatedSensor::promptsSent() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->model.prompts;
}

std::vector<std::uint8_t> EmulatedSensor::controlBytes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->controls;
}

std::vector<std::string> EmulatedSensor::violations() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->violations;
}

void EmulatedSensor::clearViolations() {
    std::lock_guard lock(impl_->mutex);
    impl_->violations.clear();
}

// Builds a readable dump: configuration, tunnel and link state, each slot with its hex data and
// decoded record, the data block, the model's own text, armed faults, injected statuses, control
// bytes, violations and the event ring.
std::string EmulatedSensor::dump() const {
    std::lock_guard lock(impl_->mutex);
    const Impl& d = *impl_;
    std::string s;
    char line[256];
    // snprintf cuts any line at 255 characters, but the hex dumps are appended outside the buffer
    // and are never cut.
    std::snprintf(line, sizeof line, "sensor: %zu slots, part size %zu, strict %s, auto swipe %s (%u ms)\n",
                  d.model.slots.size(), d.options.partSize, d.options.strict ? "on" : "off",
                  d.model.autoSwipe ? "on" : "off", d.model.autoSwipeDelayMs);
    s += line;
    std::snprintf(line, sizeof line,
                  "tunnel: %u not-ready replies left, cannot-open %u, silent %s, %zu bytes pending for the host\n",
                  d.notReadyLeft, d.cannotOpenStatus, d.silent ? "yes" : "no", d.out.size());
    s += line;
    std::snprintf(line, sizeof line, "link: next sequence %u, multi-part reply %s, held frame %s\n",
                  d.expectedSequence, d.multiPart ? "under way" : "none",
                  d.hold == Impl::Hold::None ? "none" : d.hold == Impl::Hold::Ack ? "until FrameAck" : "until query answer");
    s += line;
    for (std::size_t i = 0; i < d.model.slots.size(); ++i) {
        const auto& slot = d.model.slots[i];
        if (!slot.used) {
            std::snprintf(line, sizeof line, "slot %zu: empty\n", i);
            s += line;
            continue;
        }
        std::snprintf(line, sizeof line, "slot %zu: finger %u, %zu data bytes: ", i, slot.finger, slot.data.size());
        s += line + hexText(slot.data.data(), slot.data.size()) + "\n";
        std::string rec = recordText(slot.data);
        if (!rec.empty()) s += "  record: " + rec + "\n";
    }
    s += "data block 3: " + hexText(d.model.block3.data(), d.model.block3.size()) + "\n";
    s += d.model.stateText();
    for (const auto& [fault, count] : d.faults) {
        std::snprintf(line, sizeof line, "fault armed: %s x%u\n", toString(fault), count);
        s += line;
    }
    for (const auto& [command, status] : d.model.injected) {
        std::snprintf(line, sizeof line, "status injected: command 0x%04x -> %d\n", command, status);
        s += line;
    }
    if (!d.controls.empty()) s += "control bytes: " + hexText(d.controls.data(), d.controls.size()) + "\n";
    for (const auto& v : d.violations) s += "violation: " + v + "\n";
    for (const auto& e : d.events) s += "event: " + e + "\n";
    return s;
}

}  // namespace emu
