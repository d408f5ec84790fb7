#pragma once
// The sensor tunnel: two channel commands turned into a buffered byte pipe to the
// fingerprint sensor. The sensor link writes its frames byte by byte into the output
// buffer and reads the sensor's bytes from the input buffer; the tunnel sends the output
// in chunks of at most 384 bytes and fetches the sensor's bytes by polling, with fixed
// pauses around every exchange (the controller needs them to pass bytes on).
#include <cstddef>
#include <cstdint>

#include "drive/core/RefCounted.h"

class SecureChannel;

// What the tunnel needs of the secure channel: one inner message out, one in. Messages
// are 396-byte buffers: command (big-endian 16 bits) at 0, inner length (big-endian,
// counting its own 4 bytes) at 2, data from 4.
class TunnelChannel {
public:
    static constexpr std::size_t kMessageSize = 396;
    virtual ~TunnelChannel() = default;
    virtual bool sendMessage(const std::uint8_t* message) = 0;
    virtual bool receiveMessage(std::uint8_t* message) = 0;
};

// A byte pipe with optional hooks; the slots keep the order the owners expect.
class ByteStream : public RefCounted {
public:
    ~ByteStream() override = default;
    virtual void purgeInput() {}
    virtual void purgeOutput() {}
    virtual bool openHook() { return true; }
    virtual bool closeHook() { return true; }
    virtual void hook() {}
    virtual void purge(bool input, bool output);
    virtual void idleHook() {}
    virtual bool valueHook(std::uint32_t) { return true; }
    virtual bool readByte(std::uint8_t* byte) = 0;
    virtual bool writeByte(std::uint8_t byte) = 0;
    virtual bool flush() { return true; }

protected:
    ByteStream() = default;
};

// A ByteStream with an input and an output buffer that a subclass drains and refills.
class BufferedStream : public ByteStream {
public:
    ~BufferedStream() override = default;
    void purgeInput() override;
    void purgeOutput() override;
    bool readByte(std::uint8_t* byte) override;
    bool writeByte(std::uint8_t byte) override;
    bool flush() override;
    // Send the pending output; true when nothing is left pending.
    virtual bool drain() = 0;
    // Replace the input with what the peer has; true when the fetch worked (possibly
    // with no bytes).
    virtual bool refill() = 0;

    std::uint32_t inputCount() const { return inputCount_; }
    std::uint32_t inputPosition() const { return inputPosition_; }
    std::uint32_t outputCount() const { return outputCount_; }

protected:
    BufferedStream() = default;
    void attachBuffers(std::uint8_t* input, std::uint32_t inputCapacity, std::uint8_t* output,
                       std::uint32_t outputCapacity);
    void detachBuffers();

    std::uint8_t* input_ = nullptr;
    std::uint32_t inputCapacity_ = 0;
    std::uint32_t inputCount_ = 0;
    std::uint32_t inputPosition_ = 0;
    std::uint8_t* output_ = nullptr;
    std::uint32_t outputCapacity_ = 0;
    std::uint32_t outputCount_ = 0;
};

// One tunnel request or reply: sub-command (request) or status (reply), data length and
// up to 384 data bytes.
struct TunnelPacket {
    static constexpr std::uint16_t kMaxData = 384;
    std::uint16_t code = 0;
    std::uint16_t length = 0;
    std::uint8_t data[kMaxData] = {};
};

class SensorTunnel final : public BufferedStream {
public:
    static constexpr std::uint16_t CmdSensorTunnel = 0x0022;
    static constexpr std::uint16_t CmdSensorTunnelReply = 0x0023;
    static constexpr std::uint16_t TunnelWrite = 0x00AB;
    static constexpr std::uint16_t TunnelWriteMore = 0x01AB;
    static constexpr std::uint16_t TunnelRead = 0x00AD;
    static constexpr std::uint16_t TunnelControl = 0x00AF;

    static constexpr std::uint32_t kBufferSize = 4096;
    static constexpr std::uint32_t kChunkSize = TunnelPacket::kMaxData;
    static constexpr std::uint32_t kChunkPauseMs = 100;
    static constexpr std::uint32_t kPollBeforeMs = 30;
    static constexpr std::uint32_t kPollReplyMs = 70;
    static constexpr std::uint32_t kPollsPerPass = 39;
    // A sensor may keep asking for further polling passes while a command runs; the
    // longest command waits 120 s for the finger, so a refill gives up after polls worth
    // 160 s of pauses.
    static constexpr std::uint32_t kMaxPollsPerRefill = 1600;
    static constexpr std::uint32_t kOpenReplyMs = 100;
    static constexpr std::uint32_t kOpenSettleMs = 1000;
    // Passes of "not ready yet" accepted while opening (about 30 s).
    static constexpr std::uint32_t kMaxOpenPasses = 25;

    // Reply statuses that the tunnel acts on.
    static constexpr std::uint16_t kStatusPassDone = 0x0006;   // both bits: nothing more pending
    static constexpr std::uint16_t kStatusPollAgain = 0x0100;  // another polling pass wanted

    SensorTunnel();
    ~SensorTunnel() override;
    SensorTunnel(const SensorTunnel&) = delete;
    SensorTunnel& operator=(const SensorTunnel&) = delete;

    // Attach the channel and wait until the sensor is ready. A failed open leaves the
    // tunnel closed (no channel). The drive's secure channel is used through a small
    // adapter the tunnel keeps; any other TunnelChannel (tests) is used as it is.
    bool open(SecureChannel* channel);
    bool open(TunnelChannel* channel);
    bool isOpen() const { return channel_ != nullptr; }

    bool sendRequest(const TunnelPacket& packet);
    bool receiveReply(TunnelPacket* packet);
    // The sensor control byte: one TunnelControl request and its reply.
    bool control(std::uint8_t value);

    bool drain() override;
    bool refill() override;

private:
    // Carries the tunnel's 396-byte messages as the secure channel's ChannelMessages.
    class SecureChannelLink final : public TunnelChannel {
    public:
        SecureChannel* channel = nullptr;
        bool sendMessage(const std::uint8_t* message) override;
        bool receiveMessage(std::uint8_t* message) override;
    };

    bool openPass(std::uint16_t* status);

    SecureChannelLink secureLink_;

    TunnelChannel* channel_ = nullptr;
    std::uint8_t outputStore_[kBufferSize] = {};
    std::uint8_t inputStore_[kBufferSize] = {};
};
