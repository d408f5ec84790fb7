#pragma once
// What main does once the application object stands: choose the road for the drives
// attached, and the two roads themselves. The setup road runs the install wizard on a
// drive in its factory state; the configured-drive road asks for the pass phrase, then
// runs the main dialog and hands its choice on to the closing of the drive.
#include <QString>

#include <functional>

class QTranslator;
class VELTcryptDevice;
class VELTInstallWizard;
class PassAuthentication;
class VELTCryptTool;

// Loads "veltcryptdriveqt_" + localeName from folder (the language alone serves a full
// locale name), falling back to "veltcryptdriveqt_en". True when either loaded.
bool loadTranslation(QTranslator& translator, const QString& folder, const QString& localeName);
// Loads Qt's own translation, "qtbase_" + localeName, from folder (Qt's translations
// folder, where the system has them; the language alone serves a full locale name): the
// texts Qt itself shows, such as the print dialog and its questions, the context menu of
// text fields and a box's details button. True when it loaded; without it they stay English.
bool loadToolkitTranslation(QTranslator& translator, const QString& folder, const QString& localeName);

// Lists the drives and takes the road their number and state call for: a message box for
// none or several, the setup road or the configured-drive road for one. Closes and deletes
// the drive objects before it returns.
void runApplicationRoads();

void runSetupRoad(VELTcryptDevice* drive);
void runConfiguredDriveRoad(VELTcryptDevice* drive);

// Where the roads hand over to the user. Tests replace them so that no window waits for
// anyone; an empty entry runs the real window.
struct RoadHooks {
    // The start-up and road boxes: headline, text, icon, details (empty for none); returns
    // the button pressed.
    std::function<int(const QString& headline, const QString& text, int icon, const QString& details)> message;
    std::function<int(VELTInstallWizard& wizard, VELTcryptDevice* drive)> runWizard;
    std::function<int(PassAuthentication& dialog, VELTcryptDevice* drive)> runPassAuthentication;
    std::function<int(VELTCryptTool& dialog, VELTcryptDevice* drive)> runTool;
    // Handed the setup wizard just built inside the sensor's settling sleep at start, still
    // inside it; what it throws goes where a failure of the building would.
    std::function<void(VELTInstallWizard& wizard)> madeWizardWhileSettling;
};
RoadHooks& roadHooks();
