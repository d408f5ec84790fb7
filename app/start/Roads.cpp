#include "app/start/Roads.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTranslator>

#include <memory>

#include "app/ApplicationSettings.h"
#include "app/FolderText.h"
#include "app/MessageBox.h"
#include "app/VELTcryptDevice.h"
#include "app/VELTcryptUser.h"
#include "app/forms/EncryptModePage.h"
#include "app/forms/FormStyle.h"
#include "app/forms/FormattingPage.h"
#include "app/forms/InitializationPage.h"
#include "app/forms/IntroductionPage.h"
#include "app/forms/LicencePage.h"
#include "app/forms/PassAuthentication.h"
#include "app/forms/PassPhrasePage.h"
#include "app/forms/PassPrintPage.h"
#include "app/forms/UsersList.h"
#include "app/forms/VELTCryptTool.h"
#include "app/forms/VELTInstallWizard.h"
#include "app/forms/WizardCompletePage.h"
#include "drive/core/RefList.h"
#include "drive/sensor/SensorLink.h"
#include "drive/sensor/SensorTunnel.h"
#include "drive/transport/Discovery.h"
#include "platform/Clock.h"

namespace {

constexpr int kIconInformation = 1;
constexpr int kIconCritical = 3;
constexpr int kButtonOk = 1;

// Title bar and normal border, no system menu and so no close box.
constexpr Qt::WindowFlags kRoadWindowFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

// Only a drive that takes the factory pass phrase opens its sensor at start, and the
// sensor's opening waits a second for it to settle. The setup road's wizard is built in that
// second, on this thread, instead of after it, and its pages laid out once, so that their
// styles, fonts and texts are ready when it opens. A sleep at least as long as the library's
// settling wait is that wait: every other pause of the start-up, all of them the tunnel's
// and the link's, is shorter.
constexpr std::uint32_t kSettlingSleepMinMs = SensorTunnel::kOpenSettleMs;
static_assert(SensorTunnel::kOpenReplyMs < kSettlingSleepMinMs && SensorTunnel::kChunkPauseMs < kSettlingSleepMinMs &&
                  SensorTunnel::kPollBeforeMs < kSettlingSleepMinMs &&
                  SensorTunnel::kPollReplyMs < kSettlingSleepMinMs && kLinkAckDelayMs < kSettlingSleepMinMs,
              "a pause of the start-up as long as the sensor's settling would have the wizard built in it");

std::unique_ptr<VELTInstallWizard> makeSetupWizard() {
    auto wizard = std::make_unique<VELTInstallWizard>(nullptr, nullptr, false, kRoadWindowFlags);
    wizard->addPage(new IntroductionPage());
    wizard->addPage(new LicencePage());
    wizard->addPage(new PassPhrasePage());
    wizard->addPage(new PassPrintPage());
    wizard->addPage(new EncryptModePage());
    wizard->addPage(new UsersList());
    wizard->addPage(new InitializationPage());
    wizard->addPage(new FormattingPage());
    wizard->addPage(new WizardCompletePage());
    return wizard;
}

std::unique_ptr<VELTInstallWizard> makeSetupWizardWhileWaiting() {
    std::unique_ptr<VELTInstallWizard> wizard = makeSetupWizard();
    keepRoomForLargestPage(wizard->WizardPageStack);
    if (roadHooks().madeWizardWhileSettling) roadHooks().madeWizardWhileSettling(*wizard);
    return wizard;
}

void runSetupWizard(VELTcryptDevice* drive, VELTInstallWizard& wizard) {
    if (roadHooks().runWizard)
        roadHooks().runWizard(wizard, drive);
    else
        wizard.exec(drive, true);
    // After Finish the wizard's user is ours (its records are on the sensor already); after
    // a cancel the wizard holds none.
    delete wizard.wizardUser();
}

int message(const QString& headline, const QString& text, int icon, const QString& details = QString()) {
    if (roadHooks().message) return roadHooks().message(headline, text, icon, details);
    const QString caption = QCoreApplication::translate("QObject", "Vorda VELT drive");
    return showMessage(caption, headline, text, icon, kButtonOk, 0, 0, QString(), QString(), QString(), details);
}

// Why the scan could not look everywhere for drives, for a box's details; empty when it did.
QString scanRefusalDetails() {
    platform::FolderProblem problem;
    if (!DriveScanRefusal(&problem)) return QString();
    return QCoreApplication::translate("QObject", "The emulated drives were not looked for.") + QLatin1Char('\n') +
           folderProblemText(problem);
}

}  // namespace

RoadHooks& roadHooks() {
    static RoadHooks hooks;
    return hooks;
}

bool loadTranslation(QTranslator& translator, const QString& folder, const QString& localeName) {
    const QString base = QString::fromLatin1(settings::TranslationBaseName);
    if (translator.load(base + localeName, folder)) return true;
    return translator.load(base + QString::fromLatin1(settings::FallbackTranslation), folder);
}

bool loadToolkitTranslation(QTranslator& translator, const QString& folder, const QString& localeName) {
    return translator.load(QStringLiteral("qtbase_") + localeName, folder);
}

void runApplicationRoads() {
    const QList<VELTcryptDevice*>& drives = *deviceList();
    if (drives.isEmpty()) {
        // Nothing configurable: tell an unlocked VELT disk from no VELT disk at all.
        bool unlockedDisk = false;
        {
            RefList disks;
            unlockedDisk = ListDriveDisks(&disks) && disks.count() > 0;
        }
        if (unlockedDisk)
            message(QCoreApplication::translate("QObject", "Your VELT drive is already unlocked."),
                    QCoreApplication::translate("QObject", "To configure your drive, please unplug and replug it."),
                    kIconCritical);
        else
            message(QCoreApplication::translate("QObject", "There seem to be no VELT drive connected."),
                    QCoreApplication::translate("QObject",
                                                "Please plug in a VELT drive before using this application."),
                    kIconCritical, scanRefusalDetails());
    } else if (drives.size() > 1) {
        message(QCoreApplication::translate("QObject", "Several Vorda VELT drives are connected to this computer."),
                QCoreApplication::translate("QObject", "In order to use this application, please plug only the VELT "
                                                       "drive that you want to configure."),
                kIconCritical);
    } else {
        VELTcryptDevice* drive = drives.first();
        std::unique_ptr<VELTInstallWizard> wizard;
        int result = 0;
        bool built = false;
        {
            // Building that fails (it throws) ends inside the sleep: the drive's opening goes
            // on, and the wizard is built afterwards, as when no settling sleep came.
            const platform::WorkInNextSleep building(kSettlingSleepMinMs,
                                                     [&wizard] { wizard = makeSetupWizardWhileWaiting(); });
            result = drive->authenticate(QString::fromLatin1(settings::FactoryPassPhrase));
            built = building.done() && wizard;
        }
        if (result == 2)
            drive->reportError(QString(), QString());  // does not come back
        else if (result == 0 && built)
            runSetupWizard(drive, *wizard);
        else if (result == 0)
            runSetupRoad(drive);
        else
            runConfiguredDriveRoad(drive);
    }
    if (!cleanDeviceList()) qDebug("cleanDeviceList failed");
}

void runSetupRoad(VELTcryptDevice* drive) { runSetupWizard(drive, *makeSetupWizard()); }

void runConfiguredDriveRoad(VELTcryptDevice* drive) {
    PassAuthentication authentication(nullptr, nullptr, false, kRoadWindowFlags);
    const int accepted = roadHooks().runPassAuthentication ? roadHooks().runPassAuthentication(authentication, drive)
                                                           : authentication.exec(drive);
    if (accepted == 0) return;

    VELTCryptTool tool(nullptr, nullptr, false, kRoadWindowFlags);
    const int result = roadHooks().runTool ? roadHooks().runTool(tool, drive) : tool.exec(drive);
    if (result == 1) {
        drive->applyOnClose = true;  // closing the drive releases it for use
    } else if (result == VELTCryptTool::ResultReset) {
        message(QCoreApplication::translate("QObject", "Your VELT drive has been reset."),
                QCoreApplication::translate("QObject", "This application will now quit. You will be prompted for new "
                                                       "settings the next time you launch it."),
                kIconInformation);
    }
}
