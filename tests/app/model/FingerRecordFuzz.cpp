// Fuzz target for what the application reads back from the sensor: the record list as the
// drive object parses it (somewhere inside the sensor context's 2048-byte buffer, with only
// the bytes up to the buffer's end available), each entry turned into a fingerprint record,
// and the users built from those records writing their records again. Nothing may be read
// past the buffer, the list must be taken exactly when it fits, and a record must keep its
// fields and a name that ends inside it.
#include <QMap>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "app/FingerRecord.h"
#include "app/VELTcryptUser.h"
#include "drive/sensor/SensorContext.h"

namespace {

[[noreturn]] void finding() { __builtin_trap(); }
void require(bool condition) {
    if (!condition) finding();
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The list's layout walked afresh: false when an entry runs past the bytes available.
bool walkList(const std::uint8_t* list, std::size_t available, std::vector<FingerListEntry>& out) {
    if (available < 4) return false;
    const std::uint32_t count = le32(list);
    std::size_t at = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + 8 > available) return false;
        FingerListEntry entry;
        entry.slot = le32(list + at);
        const std::uint64_t size = le32(list + at + 4);
        at += 8;
        if (at + size > available) return false;
        entry.data.assign(list + at, list + at + size);
        at += size;
        out.push_back(std::move(entry));
    }
    return true;
}

void checkRecord(const FingerListEntry& entry, const FingerRecord& record) {
    const std::size_t copied = std::min(entry.data.size(), FingerRecord::kSize);
    // The stored bytes as they came, zero after them, and the last byte always zero.
    for (std::size_t i = 0; i < FingerRecord::kSize; ++i) {
        const std::uint8_t want = i == FingerRecord::kSize - 1 ? 0 : i < copied ? entry.data[i] : 0;
        require(record.bytes[i] == want);
    }
    const std::size_t length = record.storedLength();
    require(length > FingerRecord::kHeaderSize && length <= FingerRecord::kSize);
    // The name runs to the first zero after the header.
    const std::size_t nameLength = length - FingerRecord::kHeaderSize - 1;
    require(record.bytes[FingerRecord::kHeaderSize + nameLength] == 0);
    for (std::size_t i = 0; i < nameLength; ++i) require(record.bytes[FingerRecord::kHeaderSize + i] != 0);
    const QString name = record.name();
    require(static_cast<std::size_t>(name.size()) == nameLength);
    for (std::size_t i = 0; i < nameLength; ++i)
        require(name.at(static_cast<qsizetype>(i)).unicode() == record.bytes[FingerRecord::kHeaderSize + i]);
    require(record.userId() == le32(record.bytes.data() + 4));
    require(record.date() == QByteArray(reinterpret_cast<const char*>(record.bytes.data() + 8), 8));
}

bool eightDigits(const QByteArray& date) {
    return date.size() == 8 && std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A user rebuilt from a record writes the same fields back: permission, finger, user id
// and name as they were; the date as eight digits (the same ones when they were a date).
void checkRewrite(const FingerRecord& stored, const VELTcryptUser& user) {
    const FingerRecord again = user.record(stored.finger());
    require(again.permission() == stored.permission() && again.finger() == stored.finger() &&
            again.userId() == stored.userId() && again.name() == stored.name());
    require(again.storedLength() == stored.storedLength());
    require(std::memcmp(again.bytes.data() + FingerRecord::kHeaderSize, stored.bytes.data() + FingerRecord::kHeaderSize,
                        stored.storedLength() - FingerRecord::kHeaderSize) == 0);
    require(eightDigits(again.date()));
    if (user.registrationDate.isValid()) require(user.registrationDate.toString(QStringLiteral("yyyyMMdd")).toLatin1() == again.date());
    if (eightDigits(stored.date()) && user.registrationDate.isValid()) require(again.date() == stored.date());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // Where the list starts in the context's buffer; the buffer holds the rest of the input.
    const std::size_t offset = (std::size_t{data[0]} | std::size_t{data[1]} << 8) % kPTBufferSize;
    data += 2;
    size -= 2;
    const std::size_t available = kPTBufferSize - offset;
    const auto buffer = std::make_unique<std::uint8_t[]>(kPTBufferSize);
    std::memcpy(buffer.get() + offset, data, std::min(size, available));
    const std::uint8_t* list = buffer.get() + offset;

    std::vector<FingerListEntry> entries;
    const bool parsed = ParseFingerList(list, available, entries);
    std::vector<FingerListEntry> walked;
    require(parsed == walkList(list, available, walked));
    if (!parsed) return 0;
    require(entries.size() == walked.size());

    // Records by slot and users by id, as the drive object builds them from the list.
    QMap<int, FingerRecord> records;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        require(entries[i].slot == walked[i].slot && entries[i].data == walked[i].data);
        if (entries[i].data.empty() || entries[i].slot > 0x7FFFFFFF) continue;
        const FingerRecord record = FingerRecord::fromStored(entries[i].data.data(), entries[i].data.size());
        checkRecord(entries[i], record);
        records.insert(static_cast<int>(entries[i].slot), record);
    }
    QMap<int, std::shared_ptr<VELTcryptUser>> users;
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        const int id = static_cast<int>(it.value().userId());
        auto user = users.find(id);
        if (user == users.end())
            users.insert(id, std::make_shared<VELTcryptUser>(nullptr, it.key(), &it.value()));
        else
            user.value()->addFingerRecord(it.key(), &it.value());
        // The user now speaks for this record: its fields are the record's.
        const VELTcryptUser& now = *users.value(id);
        require(now.fingers().value(it.value().finger(), -1) == it.key());
        checkRewrite(it.value(), now);
    }
    return 0;
}
