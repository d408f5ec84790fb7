#pragma once
// The sensor's framed link: start byte, three header bytes, byte stuffing and a
// CRC-16/XMODEM, with sequence numbers, acknowledgements, resends and the sensor's
// link-level queries. Bytes go through the context's SensorLinkOps table only.
#include <cstddef>
#include <cstdint>

#include "drive/sensor/SensorContext.h"

// Frame kinds (low 4 bits of header byte 0).
constexpr std::uint8_t FrameData = 0;
constexpr std::uint8_t FrameRetry = 2;
constexpr std::uint8_t FrameAckRequest = 8;
constexpr std::uint8_t FrameAck = 9;
constexpr std::uint8_t FrameQuery = 11;

// Link message types (bits 2-4 of the first prefix byte).
constexpr std::uint8_t MsgLast = 0;
constexpr std::uint8_t MsgMore = 4;
constexpr std::uint8_t MsgWhole = 8;
constexpr std::uint8_t MsgFirst = 12;
constexpr std::uint8_t MsgNext = 16;

constexpr std::uint8_t kLinkStartByte = 0x02;
constexpr std::uint8_t kLinkEscapeByte = 0x10;
constexpr std::uint32_t kLinkMaxPayload = 2047;
constexpr std::uint32_t kLinkMaxTotal = 0x3FFFF;
// A frame must start within this time of the receiver starting to look for it.
constexpr std::uint32_t kLinkFrameTimeoutMs = 1500;
constexpr std::uint32_t kLinkAckDelayMs = 20;
// Within one exchange, each of: sensor resend requests, broken frames answered with a
// retry, acknowledgement requests and queries is honoured this many times at most;
// beyond that the exchange fails as a link failure.
constexpr std::uint32_t kLinkMaxRepeats = 16;

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
std::uint16_t Crc16XmodemUpdate(std::uint16_t crc, std::uint8_t byte);
std::uint16_t Crc16Xmodem(const std::uint8_t* data, std::size_t size);

// Send one frame whose payload is the first `length` bytes of the context's buffer.
int LinkSendFrame(PTContext* context, std::uint8_t sequence, std::uint8_t kind, std::uint32_t length);
// Receive one frame into the context's buffer.
int LinkReceiveFrame(PTContext* context, std::uint8_t* kind, std::uint8_t* sequence, std::uint32_t* length);
// Send the message at the start of the context's buffer as one link message of `type`
// and deliver the sensor's answering message at the start of the buffer.
int LinkExchange(PTContext* context, std::uint32_t length, std::uint32_t total, std::uint8_t type,
                 std::uint32_t* receivedLength, std::uint32_t* receivedTotal, std::uint8_t* receivedType);
// LinkExchange while the context's link is open; a failure closes the link for good.
int LinkCall(PTContext* context, std::uint32_t length, std::uint32_t total, std::uint8_t type,
             std::uint32_t* receivedLength, std::uint32_t* receivedTotal, std::uint8_t* receivedType);
