/*
 * Implements the buffered byte pipe and the sensor tunnel that fills and empties it.
 * BufferedStream hands out bytes from its input buffer and collects bytes in its output buffer. It
 * calls refill when the input runs out, and drain when the output is full or flushed. SensorTunnel
 * implements drain and refill as tunnel requests: each request carries a sub-command and up to 384
 * data bytes in one 396-byte channel message and is followed by reading one reply. Every request
 * fails until open has attached a channel.
 */
#include "drive/sensor/SensorTunnel.h"

#include <cstring>

#include "drive/channel/ChannelMessage.h"
#include "drive/channel/SecureChannel.h"
#include "drive/util/Bytes.h"
#include "platform/Clock.h"

// ---- ByteStream / BufferedStream ----

void ByteStream::purge(bool input, bool output) {
    if (input) purgeInput();
    if (output) purgeOutput();
}

void BufferedStream::attachBuffers(std::uint8_t* input, std::uint32_t inputCapacity, std::uint8_t* output,
                                   std::uint32_t outputCapacity) {
    input_ = input;
    inputCapacity_ = inputCapacity;
    inputCount_ = 0;
    inputPosition_ = 0;
    output_ = output;
    outputCapacity_ = outputCapacity;
    outputCount_ = 0;
}

void BufferedStream::detachBuffers() { attachBuffers(nullptr, 0, nullptr, 0); }

void BufferedStream::purgeInput() {
    inputCount_ = 0;
    inputPosition_ = 0;
}

void BufferedStream::purgeOutput() { outputCount_ = 0; }

bool BufferedStream::readByte(std::uint8_t* byte) {
    if (byte == nullptr) return false;
    if (inputPosition_ >= inputCount_) {
        // A refill that brings no bytes counts as a failed read, which the link sees as
        // PTErrTimeout.
        if (!refill() || inputCount_ == 0) return false;
        inputPosition_ = 0;
    }
    *byte = input_[inputPosition_++];
    return true;
}

bool BufferedStream::writeByte(std::uint8_t byte) {
    if (outputCount_ >= outputCapacity_) {
        // A full buffer is drained first; the byte is refused only if the drain freed no room at
        // all.
        if (!drain() || outputCount_ >= outputCapacity_) return false;
    }
    output_[outputCount_++] = byte;
    return true;
}

bool BufferedStream::flush() { return outputCount_ == 0 ? true : drain(); }

// ---- SensorTunnel ----

SensorTunnel::SensorTunnel() { attachBuffers(inputStore_, kBufferSize, outputStore_, kBufferSize); }

SensorTunnel::~SensorTunnel() { detachBuffers(); }

bool SensorTunnel::sendRequest(const TunnelPacket& packet) {
    if (channel_ == nullptr || packet.length > TunnelPacket::kMaxData) return false;
    std::uint8_t message[TunnelChannel::kMessageSize] = {};
    // The command and inner length are big-endian at 0 and 2, then the packet's code and length
    // are little-endian at 4 and 6, with data from 8. The inner length counts those 8 bytes, e.g.
    // 8 + 384 = 392 for a full chunk.
    bytes::storeBe16(message, CmdSensorTunnel);
    bytes::storeBe16(message + 2, static_cast<std::uint16_t>(8 + packet.length));
    bytes::storeLe16(message + 4, packet.code);
    bytes::storeLe16(message + 6, packet.length);
    std::memcpy(message + 8, packet.data, packet.length);
    return channel_->sendMessage(message);
}

bool SensorTunnel::receiveReply(TunnelPacket* packet) {
    if (channel_ == nullptr || packet == nullptr) return false;
    std::uint8_t message[TunnelChannel::kMessageSize] = {};
    if (!channel_->receiveMessage(message)) return false;
    if (bytes::loadBe16(message) != CmdSensorTunnelReply) return false;
    const std::uint16_t inner = bytes::loadBe16(message + 2);
    const std::uint16_t count = bytes::loadLe16(message + 6);
    // The data must lie inside the inner message: bytes beyond its inner length are
    // covered by neither the checksum nor the MAC of the channel.
    if (inner < 8 || inner > TunnelChannel::kMessageSize) return false;
    // inner - 8 cannot wrap because inner >= 8 was checked first; e.g. an inner length of 20
    // allows at most 12 data bytes.
    if (count > TunnelPacket::kMaxData || count > inner - 8) return false;
    packet->code = bytes::loadLe16(message + 4);
    packet->length = count;
    std::memcpy(packet->data, message + 8, count);
    return true;
}

bool SensorTunnel::control(std::uint8_t value) {
    if (channel_ == nullptr) return false;
    TunnelPacket request;
    request.code = TunnelControl;
    request.length = 1;
    request.data[0] = value;
    if (!sendRequest(request)) return false;
    TunnelPacket reply;
    return receiveReply(&reply);
}

bool SensorTunnel::drain() {
    std::uint32_t sent = 0;
    bool ok = true;
    // Chunks that have more bytes after them go as TunnelWriteMore and the last goes as
    // TunnelWrite, e.g. 900 bytes go as 384 (more), 384 (more) and 132. A chunk counts as sent
    // once any reply arrives; the reply's status is not examined.
    while (sent < outputCount_) {
        const std::uint32_t pending = outputCount_ - sent;
        TunnelPacket request;
        request.code = pending > kChunkSize ? TunnelWriteMore : TunnelWrite;
        request.length = static_cast<std::uint16_t>(pending > kChunkSize ? kChunkSize : pending);
        std::memcpy(request.data, output_ + sent, request.length);

        // Each chunk has a kChunkPauseMs pause before its request, one between request and reply,
        // and one after the reply.
        platform::SleepMs(kChunkPauseMs);
        if (!sendRequest(request)) {
            ok = false;
            break;
        }
        platform::SleepMs(kChunkPauseMs);
        TunnelPacket reply;
        const bool arrived = receiveReply(&reply);
        if (arrived) sent += request.length;
        platform::SleepMs(kChunkPauseMs);
        if (!arrived) {
            ok = false;
            break;
        }
    }
    // Whatever was not sent stays pending, moved to the start of the buffer.
    const std::uint32_t left = outputCount_ - sent;
    if (left > 0 && sent > 0) std::memmove(output_, output_ + sent, left);
    outputCount_ = left;
    return ok;
}

bool SensorTunnel::refill() {
    // Each refill replaces the input. A pass runs at most 39 TunnelRead polls and appends each
    // reply's data. The pass ends early once the status has both kStatusPassDone bits. That status
    // is kept from the last reply that arrived, so a lost reply leaves the earlier status in
    // force.
    inputCount_ = 0;
    inputPosition_ = 0;
    std::uint16_t status = 0;
    std::uint32_t polls = 0;
    for (;;) {
        bool lastPollOk = false;
        for (std::uint32_t i = 0; i < kPollsPerPass; ++i) {
            // The poll count spans all passes: 1600 polls at 30 + 70 ms each is the 160 s limit.
            // Reaching it drops any bytes already gathered.
            if (polls++ >= kMaxPollsPerRefill) {
                inputCount_ = 0;
                return false;
            }
            platform::SleepMs(kPollBeforeMs);
            TunnelPacket request;
            request.code = TunnelRead;
            lastPollOk = false;
            if (sendRequest(request)) {
                platform::SleepMs(kPollReplyMs);
                TunnelPacket reply;
                if (receiveReply(&reply)) {
                    if (reply.length > kBufferSize - inputCount_) {
                        // More than the input store holds in one refill: drop it all
                        // rather than store past the end or hand out a stream with a gap.
                        inputCount_ = 0;
                        return false;
                    }
                    std::memcpy(input_ + inputCount_, reply.data, reply.length);
                    inputCount_ += reply.length;
                    status = reply.code;
                    lastPollOk = true;
                }
            }
            if ((status & kStatusPassDone) == kStatusPassDone) break;
        }
        // A pass counts only if its last poll got a reply. After that, kStatusPollAgain starts
        // another pass, and without it the refill succeeds with whatever arrived, possibly
        // nothing.
        if (!lastPollOk) return false;
        if ((status & kStatusPollAgain) == 0) return true;
    }
}

bool SensorTunnel::openPass(std::uint16_t* status) {
    // Sends two reads with a kOpenSettleMs pause between them and reports only the second reply's
    // status; the first reply is not looked at.
    TunnelPacket request;
    request.code = TunnelRead;
    TunnelPacket reply;
    if (!sendRequest(request)) return false;
    platform::SleepMs(kOpenReplyMs);
    if (!receiveReply(&reply)) return false;
    platform::SleepMs(kOpenSettleMs);
    if (!sendRequest(request)) return false;
    platform::SleepMs(kOpenReplyMs);
    if (!receiveReply(&reply)) return false;
    *status = reply.code;
    return true;
}

static_assert(TunnelChannel::kMessageSize == ChannelMessage::kSize);

bool SensorTunnel::SecureChannelLink::sendMessage(const std::uint8_t* message) {
    if (channel == nullptr) return false;
    ChannelMessage out;
    std::memcpy(out.bytes(), message, ChannelMessage::kSize);
    return channel->sendMessage(out);
}

bool SensorTunnel::SecureChannelLink::receiveMessage(std::uint8_t* message) {
    if (channel == nullptr) return false;
    ChannelMessage in;
    if (!channel->receiveMessage(&in)) return false;
    std::memcpy(message, in.bytes(), ChannelMessage::kSize);
    return true;
}

bool SensorTunnel::open(SecureChannel* channel) {
    secureLink_.channel = channel;
    // channel_ then points at the member adapter, so requests reach the secure channel only
    // through secureLink_.channel.
    return open(channel == nullptr ? static_cast<TunnelChannel*>(nullptr) : &secureLink_);
}

bool SensorTunnel::open(TunnelChannel* channel) {
    channel_ = channel;
    if (channel_ == nullptr) return false;
    // Statuses 8 and 19 lead to another pass, 21 and 22 end the open as failed, and any other
    // status opens the tunnel. Each pass pauses 100 + 1000 + 100 ms, so 25 passes give the roughly
    // 30 s limit.
    for (std::uint32_t pass = 0; pass < kMaxOpenPasses; ++pass) {
        std::uint16_t status = 0;
        if (!openPass(&status)) {
            // The sensor answered a whole pass before: take it as ready.
            if (pass > 0) return true;
            break;
        }
        if (status == 8 || status == 19) continue;
        if (status == 21 || status == 22) break;
        return true;
    }
    // Detaching the channel makes isOpen false and every later request fail.
    channel_ = nullptr;
    return false;
}
