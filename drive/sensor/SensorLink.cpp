/*
 * Carries the sensor's messages over a byte link as framed, escaped, checksummed packets.
 * LinkSendFrame and LinkReceiveFrame move one frame between the context buffer and the ops' byte
 * calls. LinkExchange adds the message's type prefix, sends it and answers the sensor's control
 * frames. It retries until a data frame with the expected sequence number arrives, then leaves the
 * reply message at the buffer start. LinkCall guards LinkExchange and closes the link after any
 * failure; all of them share the context's buffer, resend copy and 4-bit sequence number.
 */
#include "drive/sensor/SensorLink.h"

#include <cstring>

#include "drive/sensor/SensorLinkOps.h"
#include "drive/sensor/SensorStatus.h"
#include "platform/Clock.h"

// Bitwise CRC with polynomial 0x1021, most significant bit first: the byte enters the top of the
// register, and each of eight shifts folds the polynomial in when the top bit falls out.
std::uint16_t Crc16XmodemUpdate(std::uint16_t crc, std::uint8_t byte) {
    crc = static_cast<std::uint16_t>(crc ^ (std::uint16_t{byte} << 8));
    for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

// Starts from 0; an empty range gives 0.
std::uint16_t Crc16Xmodem(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) crc = Crc16XmodemUpdate(crc, data[i]);
    return crc;
}

namespace {

void debugText(PTContext* context, const char* text) {
    if (context->ops->debug != nullptr) context->ops->debug(context->ops, text);
}

// Bytes that may never appear raw inside a frame.
bool needsEscape(std::uint8_t byte) {
    return byte == kLinkStartByte || byte == kLinkEscapeByte || byte == 0x11 || byte == 0x13;
}

// Write one byte escaped; the CRC runs over the unescaped byte.
int LinkPutByte(PTContext* context, std::uint8_t byte, std::uint16_t* crc) {
    *crc = Crc16XmodemUpdate(*crc, byte);
    SensorLinkOps* ops = context->ops;
    // An escaped byte goes out as the escape byte followed by the escape byte again, or by the
    // byte plus one; LinkGetBytes undoes this. The CRC was taken over the raw byte, so escaping
    // never changes the checksum.
    if (needsEscape(byte)) {
        const int status = ops->writeByte(ops, kLinkEscapeByte);
        if (status != 0) return status;
        return ops->writeByte(ops, byte == kLinkEscapeByte ? kLinkEscapeByte : static_cast<std::uint8_t>(byte + 1));
    }
    return ops->writeByte(ops, byte);
}

int LinkPutBytes(PTContext* context, const std::uint8_t* data, std::uint32_t size, std::uint16_t* crc) {
    for (std::uint32_t i = 0; i < size; ++i) {
        const int status = LinkPutByte(context, data[i], crc);
        if (status != 0) return status;
    }
    return 0;
}

// Read `size` unescaped bytes. A time-out inside a frame is a broken frame.
int LinkGetBytes(PTContext* context, std::uint8_t* out, std::uint32_t size, std::uint16_t* crc) {
    SensorLinkOps* ops = context->ops;
    for (std::uint32_t i = 0; i < size; ++i) {
        std::uint8_t byte = 0;
        int status = ops->readByte(ops, &byte);
        // After an escape byte, a second escape stands for the escape byte itself and anything
        // else is one more than the real value.
        if (status == 0 && byte == kLinkEscapeByte) {
            std::uint8_t next = 0;
            status = ops->readByte(ops, &next);
            byte = next == kLinkEscapeByte ? kLinkEscapeByte : static_cast<std::uint8_t>(next - 1);
        }
        // A time-out becomes PTErrLink so LinkExchange treats a half-read frame as broken and asks
        // for a retry rather than resending its request.
        if (status != 0) return status == PTErrTimeout ? PTErrLink : status;
        if (crc != nullptr) *crc = Crc16XmodemUpdate(*crc, byte);
        out[i] = byte;
    }
    return 0;
}

// Whole and first messages carry three prefix bytes (type and total), the others one.
std::uint32_t prefixSize(std::uint8_t type) { return (type == MsgWhole || type == MsgFirst) ? 3 : 1; }

bool validType(std::uint8_t type) {
    return type == MsgLast || type == MsgMore || type == MsgWhole || type == MsgFirst || type == MsgNext;
}

}  // namespace

int LinkSendFrame(PTContext* context, std::uint8_t sequence, std::uint8_t kind, std::uint32_t length) {
    if (length > kLinkMaxPayload) return PTErrLink;
    SensorLinkOps* ops = context->ops;
    int status = ops->writeByte(ops, kLinkStartByte);
    if (status != 0) return status;
    // Kind goes in byte 0's low nibble. The sequence goes in byte 1's high nibble, with length
    // bits 8-10 below it, and length bits 0-7 go in byte 2: an 11-bit length.
    const std::uint8_t header[3] = {
        static_cast<std::uint8_t>(kind & 0x0F),
        static_cast<std::uint8_t>(((sequence & 0x0F) << 4) | ((length >> 8) & 0x07)),
        static_cast<std::uint8_t>(length & 0xFF),
    };
    // The CRC covers header and payload but not the start byte; it goes out low byte first,
    // escaped, and outside the sum.
    std::uint16_t crc = 0;
    status = LinkPutBytes(context, header, 3, &crc);
    if (status == 0) status = LinkPutBytes(context, context->buffer, length, &crc);
    if (status == 0) {
        std::uint16_t ignored = 0;
        status = LinkPutByte(context, static_cast<std::uint8_t>(crc & 0xFF), &ignored);
        if (status == 0) status = LinkPutByte(context, static_cast<std::uint8_t>(crc >> 8), &ignored);
    }
    if (status != 0) return status;
    // A failed flush shows as a reply that never comes.
    ops->flush(ops);
    return 0;
}

int LinkReceiveFrame(PTContext* context, std::uint8_t* kind, std::uint8_t* sequence, std::uint32_t* length) {
    SensorLinkOps* ops = context->ops;
    // Elapsed times are unsigned differences, so a wrapping clock still works: start 0xFFFFFF00
    // and now 0x00000100 give 512 ms.
    const std::uint32_t start = platform::ClockMs();
    // Look for the start byte. Failed reads are retried until the deadline. Dropped bytes
    // run a deadline of their own from the first one dropped, so that a sensor streaming
    // noise cannot hold the receiver, while a few stray bytes in front of a frame that
    // took long to fetch do not hide it.
    bool dropping = false;
    std::uint32_t firstDropped = 0;
    for (;;) {
        std::uint8_t byte = 0;
        const int status = ops->readByte(ops, &byte);
        if (status == 0 && byte == kLinkStartByte) break;
        if (status != 0 && status != PTErrTimeout) return status;
        const std::uint32_t now = platform::ClockMs();
        if (status == 0) {
            if (!dropping) {
                dropping = true;
                firstDropped = now;
            }
            if (static_cast<std::uint32_t>(now - firstDropped) > kLinkFrameTimeoutMs) return PTErrTimeout;
        } else if (static_cast<std::uint32_t>(now - start) > kLinkFrameTimeoutMs) {
            return PTErrTimeout;
        }
    }

    std::uint16_t crc = 0;
    std::uint8_t header[3] = {};
    int status = LinkGetBytes(context, header, 3, &crc);
    if (status != 0) {
        debugText(context, "erreur 1.\n");
        return status;
    }
    const std::uint32_t size = (std::uint32_t{header[1] & 0x07u} << 8) | header[2];
    // The payload goes straight into the context buffer; 11 length bits cap it at 2047, inside the
    // 2048-byte buffer.
    status = LinkGetBytes(context, context->buffer, size, &crc);
    if (status != 0) {
        debugText(context, "erreur 3.\n");
        return status;
    }
    std::uint8_t trailer[2] = {};
    status = LinkGetBytes(context, trailer, 2, nullptr);
    if (status != 0) return status;
    if (static_cast<std::uint16_t>(trailer[0] | (trailer[1] << 8)) != crc) return PTErrLink;

    // Outputs are set only once the CRC has matched.
    if (kind != nullptr) *kind = header[0] & 0x0F;
    if (sequence != nullptr) *sequence = static_cast<std::uint8_t>(header[1] >> 4);
    if (length != nullptr) *length = size;
    return 0;
}

int LinkExchange(PTContext* context, std::uint32_t length, std::uint32_t total, std::uint8_t type,
                 std::uint32_t* receivedLength, std::uint32_t* receivedTotal, std::uint8_t* receivedType) {
    if (context == nullptr || context->ops == nullptr) return PTErrLink;
    if (!validType(type) || total > kLinkMaxTotal || (type == MsgNext && length != 0)) return PTErrLink;
    const std::uint32_t prefix = prefixSize(type);
    if (length > kLinkMaxPayload - prefix) return PTErrLink;

    std::uint8_t* buffer = context->buffer;
    // The message is shifted up to make room in front. Prefix byte 0 holds 0x20, the type and
    // total bits 16-17, and bytes 1-2 hold total bits 0-15, low first.
    std::memmove(buffer + prefix, buffer, length);
    if (prefix == 3) {
        buffer[0] = static_cast<std::uint8_t>(0x20 | type | ((total >> 16) & 0x03));
        buffer[1] = static_cast<std::uint8_t>(total & 0xFF);
        buffer[2] = static_cast<std::uint8_t>((total >> 8) & 0xFF);
    } else {
        buffer[0] = static_cast<std::uint8_t>(0x20 | type);
    }
    const std::uint32_t payload = prefix + length;

    SensorLinkOps* ops = context->ops;
    // Called once per new request, not before resends.
    ops->purge(ops);
    int status = LinkSendFrame(context, context->sequence, FrameData, payload);
    if (status != 0) return status;
    // Kept because every received frame, and every retry or query answer, overwrites the buffer;
    // resend restores it and sends it again with the same sequence number.
    std::memcpy(context->resendCopy, buffer, payload);
    context->resendLength = payload;

    auto resend = [&]() {
        std::memcpy(context->buffer, context->resendCopy, context->resendLength);
        return LinkSendFrame(context, context->sequence, FrameData, context->resendLength);
    };

    std::uint32_t timeouts = 0, retries = 0, resends = 0, ackRequests = 0, queries = 0;
    for (;;) {
        std::uint8_t kind = 0;
        std::uint8_t sequence = 0;
        std::uint32_t size = 0;
        status = LinkReceiveFrame(context, &kind, &sequence, &size);
        // A first time-out resends the request; a second ends the exchange.
        if (status == PTErrTimeout) {
            if (++timeouts >= 2) return PTErrTimeout;
            status = resend();
            if (status != 0) return status;
            continue;
        }
        if (status == PTErrLink) {
            // A broken frame: ask the sensor for it again.
            if (++retries > kLinkMaxRepeats) return PTErrLink;
            context->buffer[0] = 0;
            context->buffer[1] = 0;
            status = LinkSendFrame(context, 0, FrameRetry, 2);
            if (status != 0) return status;
            continue;
        }
        if (status != 0) return status;

        switch (kind) {
        case FrameQuery:
            if (++queries > kLinkMaxRepeats) return PTErrLink;
            context->buffer[0] = 0;
            status = LinkSendFrame(context, 0, FrameQuery, 1);
            if (status != 0) return status;
            continue;
        case FrameAckRequest:
            if (++ackRequests > kLinkMaxRepeats) return PTErrLink;
            platform::SleepMs(kLinkAckDelayMs);
            status = LinkSendFrame(context, 0, FrameAck, 0);
            if (status != 0) return status;
            continue;
        case FrameRetry:
            if (++resends > kLinkMaxRepeats) return PTErrLink;
            status = resend();
            if (status != 0) return status;
            continue;
        case FrameData:
            break;
        default:
            debugText(context, "comment ca ?????\n");
            return PTErrLink;
        }

        // Only a data frame with the current sequence number is taken. Its prefix must begin with
        // bits 001, and the type comes from bits 2-4. Low two bits 1 with bytes 0x10, 0x02 give
        // total 0x10210.
        if (sequence != context->sequence || size < 1) return PTErrLink;
        const std::uint8_t first = buffer[0];
        if ((first & 0xE0) != 0x20) return PTErrLink;
        const std::uint8_t replyType = first & 0x1C;
        std::uint32_t replyTotal = 0;
        std::uint32_t replyPrefix = 1;
        if (replyType == MsgWhole || replyType == MsgFirst) {
            if (size < 3) return PTErrLink;
            replyTotal = (std::uint32_t{first & 0x03u} << 16) | (std::uint32_t{buffer[2]} << 8) | buffer[1];
            replyPrefix = 3;
        } else if (replyType == MsgNext) {
            // A MsgNext reply is the prefix byte alone.
            if (size != 1) return PTErrLink;
        } else if (replyType != MsgLast && replyType != MsgMore) {
            return PTErrLink;
        }
        const std::uint32_t replyLength = size - replyPrefix;
        // The prefix is dropped so the message starts at buffer[0]. The sequence advances modulo
        // 16 only here, so control frames and resends reuse the number.
        std::memmove(buffer, buffer + replyPrefix, replyLength);
        context->lastReplyType = replyType;
        context->sequence = static_cast<std::uint8_t>((context->sequence + 1) & 0x0F);
        if (receivedLength != nullptr) *receivedLength = replyLength;
        if (receivedTotal != nullptr) *receivedTotal = replyTotal;
        if (receivedType != nullptr) *receivedType = replyType;
        return 0;
    }
}

int LinkCall(PTContext* context, std::uint32_t length, std::uint32_t total, std::uint8_t type,
             std::uint32_t* receivedLength, std::uint32_t* receivedTotal, std::uint8_t* receivedType) {
    if (context == nullptr) return PTErrBadArgument;
    if (context->linkOpen == 0 || context->ops == nullptr) return PTErrLink;
    const int status = LinkExchange(context, length, total, type, receivedLength, receivedTotal, receivedType);
    // Any failure, time-outs included, closes the link and clears linkOpen; every later call on
    // this context then fails with PTErrLink without touching ops.
    if (status != 0) {
        if (context->ops->close != nullptr) context->ops->close(context->ops);
        context->linkOpen = 0;
    }
    return status;
}
