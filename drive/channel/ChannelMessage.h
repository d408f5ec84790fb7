#pragma once
// The inner message of a channel sector: big-endian command, big-endian inner length
// (counting its own 4 header bytes) and at most 392 data bytes, in a 396-byte buffer.
// The buffer may carry a pass phrase, so it is wiped when the message goes away.
#include <cstddef>
#include <cstdint>

// Channel commands, as they travel in the command field.
inline constexpr std::uint16_t CmdKeyExchange = 0x0001;
inline constexpr std::uint16_t CmdKeyExchangeReply = 0x0002;
inline constexpr std::uint16_t CmdKeyConfirm = 0x0003;
inline constexpr std::uint16_t CmdNewPassPhrase = 0x0004;
inline constexpr std::uint16_t CmdPassPhraseEcho = 0x0005;
inline constexpr std::uint16_t CmdPassPhraseCommit = 0x0006;
inline constexpr std::uint16_t CmdSetMode = 0x000D;
inline constexpr std::uint16_t CmdModeReply = 0x000E;
inline constexpr std::uint16_t CmdRelease = 0x001F;
inline constexpr std::uint16_t CmdSensorTunnel = 0x0022;
inline constexpr std::uint16_t CmdSensorTunnelReply = 0x0023;
// Sent under the old keys after a pass phrase change went wrong half way.
inline constexpr std::uint16_t CmdPassPhraseAbort = 0xFF00;

class ChannelMessage {
public:
    static constexpr std::size_t kSize = 396;
    static constexpr std::size_t kHeaderSize = 4;
    static constexpr std::size_t kMaxData = kSize - kHeaderSize;  // 392

    // A message without data: command 0, inner length 4.
    ChannelMessage();
    // command with a copy of size data bytes; more than kMaxData bytes leave the message
    // without data and with an inner length of 0, which the channel refuses to send.
    explicit ChannelMessage(std::uint16_t command, const std::uint8_t* data = nullptr, std::size_t size = 0);
    ~ChannelMessage();
    ChannelMessage(const ChannelMessage& other);
    ChannelMessage& operator=(const ChannelMessage& other);

    std::uint16_t command() const;
    void setCommand(std::uint16_t command);
    // The inner length field as it stands (not checked).
    std::uint16_t innerLength() const;
    void setInnerLength(std::uint16_t length);
    // Number of data bytes the inner length claims, clipped to what the buffer holds.
    std::size_t dataSize() const;
    // Copies the data and sets the inner length; false (and nothing changed) above kMaxData.
    bool setData(const std::uint8_t* data, std::size_t size);

    std::uint8_t* data() { return buffer_ + kHeaderSize; }
    const std::uint8_t* data() const { return buffer_ + kHeaderSize; }
    std::uint8_t* bytes() { return buffer_; }
    const std::uint8_t* bytes() const { return buffer_; }

    // Zeroes the whole buffer (inner length 0 afterwards).
    void wipe();

private:
    std::uint8_t buffer_[kSize];
};
