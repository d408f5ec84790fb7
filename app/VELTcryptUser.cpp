/*
 * Gives the drive object's fingerprint records a per-user view and turns a user's details back
 * into records. A user built from records gathers each record's finger and slot; a new user gets
 * the lowest identifier no existing user holds. Every write or delete goes through the drive
 * object's storeFingerRecord, and a save ends by calling fingerRecords. The finger and permission
 * tables, indexed by number, give the translatable texts and the permission pictures.
 */
#include "app/VELTcryptUser.h"

#include "app/VELTcryptDevice.h"
#include "app/images/EmbeddedImages.h"

namespace {

// Finger numbers index this table in order, from the left little finger across to the right little
// finger; fingerSourceText returns null for any other number.
const char* const kFingerNames[VELTcryptUser::kFingerCount] = {
    QT_TRANSLATE_NOOP("veltusertext", "left little finger"),  QT_TRANSLATE_NOOP("veltusertext", "left ring finger"),
    QT_TRANSLATE_NOOP("veltusertext", "left middle finger"),  QT_TRANSLATE_NOOP("veltusertext", "left index"),
    QT_TRANSLATE_NOOP("veltusertext", "left thumb"),          QT_TRANSLATE_NOOP("veltusertext", "right thumb"),
    QT_TRANSLATE_NOOP("veltusertext", "right index"),         QT_TRANSLATE_NOOP("veltusertext", "right middle finger"),
    QT_TRANSLATE_NOOP("veltusertext", "right ring finger"),   QT_TRANSLATE_NOOP("veltusertext", "right little finger"),
};

// Index 0 is read only and 1 is read and write, the only permission values that permissionText and
// permissionPixmap accept.
const char* const kPermissionTexts[2] = {
    QT_TRANSLATE_NOOP("veltusertext", "Read only"),
    QT_TRANSLATE_NOOP("veltusertext", "Read and write"),
};

const char* const kPermissionPictures[2] = {"user-readonly.png", "user-readwrite.png"};

// The leading decimal digits of a field, as a number; 0 when it starts with none.
int leadingNumber(const QByteArray& field) {
    // Reading stops at the first non-digit: "07" gives 7, "4x" gives 4 and "x4" gives 0.
    int value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

const char* veltusertext::fingerSourceText(int finger) {
    return finger >= 0 && finger < VELTcryptUser::kFingerCount ? kFingerNames[finger] : nullptr;
}

const char* veltusertext::permissionSourceText(int permission) {
    return permission == 0 || permission == 1 ? kPermissionTexts[permission] : nullptr;
}

// The record already lies on the sensor, so the user starts out stored.
VELTcryptUser::VELTcryptUser(VELTcryptDevice* owner, int slot, const FingerRecord* record) : device(owner) {
    addFingerRecord(slot, record);
    stored = true;
}

VELTcryptUser::VELTcryptUser(VELTcryptDevice* owner)
    : device(owner), registrationDate(QDate::currentDate()), permission(kPermissionReadWrite), stored(false) {
    if (device == nullptr) return;
    // Calling users() rebuilds the drive object's user map and deletes every user object it held
    // before, so any user pointer taken earlier is no longer valid.
    const VELTcryptDevice::UserMap& existing = device->users();
    int id = 0;
    while (existing.contains(id)) ++id;
    userId = id;
}

bool VELTcryptUser::setName(const QString& name) {
    if (!FingerRecord::canHoldName(name)) return false;
    if (name == name_) return true;
    name_ = name;
    stored = false;
    return true;
}

void VELTcryptUser::addFingerRecord(int slot, const FingerRecord* record) {
    if (record == nullptr) return;
    // Each added record overwrites the identifier, date, permission and name, so the record added
    // last decides them.
    userId = static_cast<int>(record->userId());
    fingers_.insert(record->finger(), slot);
    const QByteArray date = record->date();
    // The date field holds year, month and day as 4, 2 and 2 digits; a combination QDate rejects
    // leaves the date null.
    const QDate parsed(leadingNumber(date.mid(0, 4)), leadingNumber(date.mid(4, 2)), leadingNumber(date.mid(6, 2)));
    registrationDate = parsed.isValid() ? parsed : QDate();
    permission = record->permission();
    name_ = record->name();
}

FingerRecord VELTcryptUser::record(int finger) const {
    FingerRecord record;
    record.setPermission(static_cast<std::uint8_t>(permission & 0xff));
    record.setFinger(static_cast<std::uint8_t>(finger & 0xff));
    record.setUserId(static_cast<std::uint32_t>(userId));
    // A null date is written as today's date, and so is a date whose yyyyMMdd text does not have
    // the record's date size.
    const QDate date = registrationDate.isValid() ? registrationDate : QDate::currentDate();
    QByteArray text = date.toString(QStringLiteral("yyyyMMdd")).toLatin1();
    if (text.size() != static_cast<qsizetype>(FingerRecord::kDateSize))
        text = QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toLatin1();
    record.setDate(text);
    record.setName(name_);
    return record;
}

void VELTcryptUser::saveRecords(int finger) {
    if (fingers_.isEmpty() || device == nullptr) return;
    // A stored user has only the given finger's record rewritten; an unsaved user gets a record
    // written for every finger.
    if (stored) {
        // Only a finger the user has gets a record: its slot is known.
        const auto slot = fingers_.constFind(finger);
        if (finger != -1 && slot != fingers_.cend()) {
            const FingerRecord one = record(finger);
            device->storeFingerRecord(slot.value(), &one);
        }
    } else {
        // A copy: storing may not change the map, but the walk must not depend on it.
        const QMap<int, int> all = fingers_;
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            const FingerRecord one = record(it.key());
            device->storeFingerRecord(it.value(), &one);
        }
    }
    stored = true;
    device->fingerRecords();
}

bool VELTcryptUser::addFingerTemplate(int finger, int slot) {
    if (fingers_.contains(finger)) return false;
    fingers_.insert(finger, slot);
    saveRecords(finger);
    return true;
}

bool VELTcryptUser::removeFingerTemplate(int finger) {
    const auto slot = fingers_.constFind(finger);
    if (slot == fingers_.cend()) return false;
    const int where = slot.value();
    // A null record makes storeFingerRecord delete the slot's template; the finger leaves the map
    // even when that fails.
    if (device != nullptr) device->storeFingerRecord(where, nullptr);
    fingers_.remove(finger);
    return true;
}

void VELTcryptUser::removeAllFingerTemplates() {
    if (device == nullptr) return;
    const QMap<int, int> all = fingers_;
    // Each template is deleted through the drive object, but this user's finger map is left as it
    // was.
    for (auto it = all.cbegin(); it != all.cend(); ++it) device->storeFingerRecord(it.value(), nullptr);
}

QString VELTcryptUser::fingerName(int finger) {
    const char* text = veltusertext::fingerSourceText(finger);
    return text != nullptr ? veltusertext::tr(text) : QString();
}

QString VELTcryptUser::permissionText(int permission) {
    const char* text = veltusertext::permissionSourceText(permission);
    return text != nullptr ? veltusertext::tr(text) : QString();
}

QPixmap VELTcryptUser::permissionPixmap(int permission) {
    if (permission != 0 && permission != 1) return QPixmap();
    return loadPixmap(QString::fromLatin1(kPermissionPictures[permission]));
}
