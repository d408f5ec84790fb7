#pragma once
// The record the application stores with every fingerprint template on the sensor. It is
// the only place where users exist: permission, finger, user id, registration date and
// name travel with each template.
//
// Byte layout (multi-byte numbers little-endian):
//   0      permission (0 read only, 1 read and write)
//   1      finger index (0 left little finger .. 9 right little finger)
//   2-3    reserved, 0
//   4-7    user id
//   8-15   registration date "yyyyMMdd", ASCII, no terminator
//   16..   name, Latin-1, followed by a zero byte (at most 79 name bytes)
// Only the first 16 + name length + 1 bytes go to the sensor; in memory a record is always
// the full 96 bytes with everything after the terminator zero.
#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct FingerRecord {
    static constexpr std::size_t kSize = 96;
    static constexpr std::size_t kHeaderSize = 16;
    static constexpr std::size_t kDateSize = 8;
    static constexpr std::size_t kMaxNameLength = kSize - kHeaderSize - 1;  // 79

    std::array<std::uint8_t, kSize> bytes{};

    std::uint8_t permission() const { return bytes[0]; }
    std::uint8_t finger() const { return bytes[1]; }
    std::uint32_t userId() const;
    // The eight date characters as they stand (not checked).
    QByteArray date() const;
    // The name up to its terminating zero (always within the record, see fromStored).
    QString name() const;
    // 16 + name length + 1: what the sensor keeps of this record.
    std::size_t storedLength() const;

    void setPermission(std::uint8_t value) { bytes[0] = value; }
    void setFinger(std::uint8_t value) { bytes[1] = value; }
    void setUserId(std::uint32_t value);
    // Exactly eight characters are taken; anything else leaves the date zero.
    void setDate(const QByteArray& yyyyMMdd);
    // The name as Latin-1 bytes, one per character; names longer than 79 characters are cut.
    // A name the record cannot hold (a character outside Latin-1, or a zero, which would end
    // it early) is refused: false, and the record's name is left as it was.
    bool setName(const QString& name);

    // Whether setName takes this name.
    static bool canHoldName(const QString& name);
    // The name as a record holds it and gives it back: two names with the same stored form
    // are one name on the sensor. Null for a name the record cannot hold.
    static QString storedName(const QString& name);

    // A record read back from the sensor: the entry's bytes copied into a zeroed record.
    // Bytes beyond the 96 of a record are dropped, and a name that runs to the end of the
    // record without a terminator is cut so that it ends inside it.
    static FingerRecord fromStored(const std::uint8_t* data, std::size_t length);
};

// One entry of the sensor's record list: a template's slot and the bytes stored with it.
struct FingerListEntry {
    std::uint32_t slot = 0;
    std::vector<std::uint8_t> data;
};

// Parses the sensor's record list (u32 count, then per template u32 slot, u32 length and
// that many bytes, little-endian) from at most `available` bytes. Nothing is read past
// them; false when the list claims more than it holds.
bool ParseFingerList(const std::uint8_t* list, std::size_t available, std::vector<FingerListEntry>& out);
