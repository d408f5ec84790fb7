/*
 * Builds, reads and wipes the fixed 396-byte inner message. The command and the inner length sit
 * big-endian in the first four bytes, and the data follows them. Every constructor starts from a
 * zeroed buffer or copies a whole one, so no stale bytes reach a sector.
 */
#include "drive/channel/ChannelMessage.h"

#include <cstring>

#include "drive/util/Bytes.h"
#include "drive/util/Crypto.h"

ChannelMessage::ChannelMessage() : ChannelMessage(0) {}

ChannelMessage::ChannelMessage(std::uint16_t command, const std::uint8_t* data, std::size_t size) {
    std::memset(buffer_, 0, kSize);
    setCommand(command);
    setInnerLength(static_cast<std::uint16_t>(kHeaderSize));
    // setData also refuses a null data pointer with a nonzero size; an inner length of 0 then
    // marks the message as one sendMessage rejects.
    if (!setData(data, size)) setInnerLength(0);
}

ChannelMessage::~ChannelMessage() { wipe(); }

ChannelMessage::ChannelMessage(const ChannelMessage& other) { std::memcpy(buffer_, other.buffer_, kSize); }

ChannelMessage& ChannelMessage::operator=(const ChannelMessage& other) {
    // memcpy onto its own buffer would overlap, hence the self-assignment guard.
    if (this != &other) std::memcpy(buffer_, other.buffer_, kSize);
    return *this;
}

std::uint16_t ChannelMessage::command() const { return bytes::loadBe16(buffer_); }
void ChannelMessage::setCommand(std::uint16_t command) { bytes::storeBe16(buffer_, command); }
std::uint16_t ChannelMessage::innerLength() const { return bytes::loadBe16(buffer_ + 2); }
void ChannelMessage::setInnerLength(std::uint16_t length) { bytes::storeBe16(buffer_ + 2, length); }

std::size_t ChannelMessage::dataSize() const {
    const std::size_t inner = innerLength();
    if (inner <= kHeaderSize) return 0;
    // For example, an inner length of 10 gives 6 bytes, 1000 is clipped to 392, and 2 gives 0.
    return inner - kHeaderSize > kMaxData ? kMaxData : inner - kHeaderSize;
}

bool ChannelMessage::setData(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxData || (size && !data)) return false;
    if (size) std::memcpy(buffer_ + kHeaderSize, data, size);
    setInnerLength(static_cast<std::uint16_t>(kHeaderSize + size));
    return true;
}

void ChannelMessage::wipe() { crypto::wipe(buffer_, kSize); }
