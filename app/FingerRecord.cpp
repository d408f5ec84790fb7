#include "app/FingerRecord.h"

#include <algorithm>
#include <cstring>

#include "drive/util/Bytes.h"

std::uint32_t FingerRecord::userId() const { return bytes::loadLe32(bytes.data() + 4); }

void FingerRecord::setUserId(std::uint32_t value) { bytes::storeLe32(bytes.data() + 4, value); }

QByteArray FingerRecord::date() const {
    return QByteArray(reinterpret_cast<const char*>(bytes.data() + 8), static_cast<qsizetype>(kDateSize));
}

void FingerRecord::setDate(const QByteArray& yyyyMMdd) {
    std::fill(bytes.begin() + 8, bytes.begin() + 16, std::uint8_t{0});
    if (yyyyMMdd.size() != static_cast<qsizetype>(kDateSize)) return;
    std::memcpy(bytes.data() + 8, yyyyMMdd.constData(), kDateSize);
}

std::size_t FingerRecord::storedLength() const {
    const std::uint8_t* name = bytes.data() + kHeaderSize;
    const void* zero = std::memchr(name, 0, kSize - kHeaderSize);
    // A record built here or by fromStored always holds its terminator; the bound keeps
    // the stored length inside the record even for one that was patched by hand.
    const std::size_t length =
        zero != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - name) : kMaxNameLength;
    return kHeaderSize + length + 1;
}

QString FingerRecord::name() const {
    const std::size_t length = storedLength() - kHeaderSize - 1;
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes.data() + kHeaderSize),
                               static_cast<qsizetype>(length));
}

bool FingerRecord::canHoldName(const QString& name) {
    for (const QChar c : name)
        if (c.unicode() == 0 || c.unicode() > 0xff) return false;
    return true;
}

QString FingerRecord::storedName(const QString& name) {
    if (!canHoldName(name)) return QString();
    const QString stored = name.left(static_cast<qsizetype>(kMaxNameLength));
    return stored.isNull() ? QStringLiteral("") : stored;  // an empty name is a name
}

bool FingerRecord::setName(const QString& name) {
    // Never a substitute character: a name changed on its way to the sensor would be
    // another user's name, or no one's.
    if (!canHoldName(name)) return false;
    std::fill(bytes.begin() + kHeaderSize, bytes.end(), std::uint8_t{0});
    const qsizetype length = std::min<qsizetype>(name.size(), static_cast<qsizetype>(kMaxNameLength));
    for (qsizetype i = 0; i < length; ++i)
        bytes[kHeaderSize + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(name.at(i).unicode());
    return true;
}

FingerRecord FingerRecord::fromStored(const std::uint8_t* data, std::size_t length) {
    FingerRecord record;
    if (data == nullptr) return record;
    std::memcpy(record.bytes.data(), data, std::min(length, kSize));
    record.bytes[kSize - 1] = 0;
    return record;
}

bool ParseFingerList(const std::uint8_t* list, std::size_t available, std::vector<FingerListEntry>& out) {
    out.clear();
    if (list == nullptr || available < 4) return false;
    const std::uint32_t count = bytes::loadLe32(list);
    std::size_t offset = 4;
    // Each entry takes at least 8 bytes, so the count cannot make this loop outrun the data.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (available - offset < 8) return false;
        FingerListEntry entry;
        entry.slot = bytes::loadLe32(list + offset);
        const std::uint32_t size = bytes::loadLe32(list + offset + 4);
        offset += 8;
        if (size > available - offset) return false;
        entry.data.assign(list + offset, list + offset + size);
        offset += size;
        out.push_back(std::move(entry));
    }
    return true;
}
