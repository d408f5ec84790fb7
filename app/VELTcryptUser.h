#pragma once
// One user as the application sees it. The drive keeps no user database: a user exists
// only through the fingerprint records stored with its templates on the sensor, and this
// object is built from them by VELTcryptDevice::users and writes them back.
#include <QDate>
#include <QMap>
#include <QObject>
#include <QPixmap>
#include <QString>

#include "app/FingerRecord.h"

class VELTcryptDevice;

// Finger names and permission texts, translated in the context "veltusertext".
class veltusertext : public QObject {
    Q_OBJECT
public:
    // The untranslated texts; null outside the tables.
    static const char* fingerSourceText(int finger);
    static const char* permissionSourceText(int permission);
};

class VELTcryptUser {
public:
    static constexpr int kFingerCount = 10;
    static constexpr int kPermissionReadOnly = 0;
    static constexpr int kPermissionReadWrite = 1;

    // A user built from its first record on the sensor (stored).
    VELTcryptUser(VELTcryptDevice* device, int slot, const FingerRecord* record);
    // A new user: read and write, today's date, not stored, the smallest user id that no
    // user on the sensor has (found through VELTcryptDevice::users, which rebuilds the
    // drive's users: user pointers taken from it before are invalid afterwards).
    explicit VELTcryptUser(VELTcryptDevice* device);
    // Copies every field; the finger map is shared until one of the two changes it.
    VELTcryptUser(const VELTcryptUser& other) = default;
    VELTcryptUser& operator=(const VELTcryptUser& other) = default;
    ~VELTcryptUser() = default;

    QString name() const { return name_; }
    // A different name clears stored. A name the records cannot hold as it stands (see
    // FingerRecord::setName) is refused: false, and the user keeps its name.
    bool setName(const QString& name);
    // Finger index -> sensor slot, in ascending finger order.
    QMap<int, int> fingers() const { return fingers_; }

    // Takes one stored record over: its finger and slot join the map, and its user id,
    // date, permission and name replace the user's.
    void addFingerRecord(int slot, const FingerRecord* record);
    // Writes the user's records: while stored, only the record of `finger` (none for -1);
    // while not stored, the record of every finger. A user without fingers writes nothing
    // and stays as it is.
    void saveRecords(int finger);
    // Enters a newly enrolled template and writes its record; false when the user already
    // has that finger.
    bool addFingerTemplate(int finger, int slot);
    // Deletes one template from the sensor; false when the user does not have the finger.
    bool removeFingerTemplate(int finger);
    // Deletes every template of the user from the sensor; the finger map stays as it is.
    void removeAllFingerTemplates();

    // The record this user stores for a finger (the record of the sensor's layout).
    FingerRecord record(int finger) const;

    static QString fingerName(int finger);
    static QString permissionText(int permission);
    static QPixmap permissionPixmap(int permission);

    // Read and written directly by the forms.
    VELTcryptDevice* device;
    QDate registrationDate;
    int permission = kPermissionReadWrite;
    bool stored = false;
    int userId = 0;

private:
    QString name_;
    QMap<int, int> fingers_;
};
