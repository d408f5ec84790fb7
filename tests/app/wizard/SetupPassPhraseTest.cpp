// The new pass phrase as the initialisation job hands it to a drive in its factory state,
// on both roads to the drive: Latin-1 bytes, one per character, and nothing at all for a
// phrase with a character the drive cannot store.
#include "tests/app/wizard/WizardFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <filesystem>
#include <string>
#include <vector>

#include "app/WorkerThreads.h"
#include "drive/channel/SecureChannel.h"
#include "platform/System.h"

namespace {

// Stands in for the formatting page: counts how the job ended.
struct JobEnd : QObject {
    int done = 0;
    int errors = 0;
    bool event(QEvent* e) override {
        if (e->type() == static_cast<QEvent::Type>(DoneEvent::Type)) {
            ++done;
            return true;
        }
        if (e->type() == static_cast<QEvent::Type>(ErrorTextEvent::Type)) {
            ++errors;
            return true;
        }
        return QObject::event(e);
    }
};

class SetupPassPhrase : public wizardtest::FactoryDriveTest {
protected:
    void useRoad(int road) {
        machine.setPlatformId(road);
        machine.setAspiInstalled(road == platform::PlatformAspi);
        ResetLibraryStartup();
    }
};

TEST_F(SetupPassPhrase, TheJobSendsLatin1BytesOnBothRoadsAndNothingItCannotConvert) {
    namespace fs = std::filesystem;
    const std::string accented = "D\xe9j\xe0 vu, cr\xe8me br\xfbl\xe9" "e\xa9\xff!";
    const std::string factory = settings::FactoryPassPhrase;
    struct Row {
        const char* what;
        int road;
        QString phrase;
        std::string expected;  // the drive's pass phrase afterwards
        bool changed;
    };
    const Row rows[] = {
        {"accented, pass-through", platform::PlatformPassThrough, QString::fromLatin1(accented.c_str()), accented,
         true},
        {"accented, ASPI", platform::PlatformAspi, QString::fromLatin1(accented.c_str()), accented, true},
        {"Cyrillic, pass-through", platform::PlatformPassThrough, QString(24, QChar(0x0416)), factory, false},
        {"Cyrillic, ASPI", platform::PlatformAspi, QString(24, QChar(0x0416)), factory, false},
    };
    const fs::path home = fs::current_path();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        plugDrive("velt-setup-phrase");
        useRoad(row.road);
        fs::current_path(folder);  // the job copies the autorun files from here; none is fine
        VELTcryptDevice* device = openDevice();
        ASSERT_NE(device, nullptr);
        device->newPassPhrase = row.phrase;
        device->tripleDES = 1;

        JobEnd end;
        device->startFormat(&end);
        for (int turn = 0; turn < 200000 && end.done + end.errors == 0; ++turn)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        device->waitWorker();
        fs::current_path(home);

        EXPECT_EQ(end.done + end.errors, 1);
        EXPECT_EQ(emulated->controller().passPhrase(), std::vector<std::uint8_t>(row.expected.begin(), row.expected.end()));
        // A phrase that is not sent leaves the drive as it was, mode included.
        EXPECT_EQ(emulated->controller().mode(), row.changed ? SecureChannel::kModeTripleDes : SecureChannel::kModeDes);
        if (!row.changed) {
            EXPECT_EQ(end.errors, 1);
        }
        unplugAll();
    }
}

}  // namespace
