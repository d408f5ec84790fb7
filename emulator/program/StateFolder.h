#pragma once
// The folder in which the emulator program keeps one drive between runs:
//   drive.conf    the drive's build (name, interface path, capacity, signature sector,
//                 release delay), text, one "key=value" a line
//   drive.state   pass phrase, mode, the sensor's templates with their per-slot data and
//                 data block 3 (EmulatedDrive::saveState), binary, mode 0600
//   volume.img    the volume, a sparse file as large as the capacity
// Files are replaced whole (written beside, then renamed), so a program killed in the
// middle of a save leaves the previous state.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/scsi/EmulatedDrive.h"

namespace emu {

struct DriveConfig {
    std::string name = "drive0";
    DriveOptions options;
};

// Interface path for a drive name: the default one, with the name (letters and digits
// only) as the device instance, so that drives running side by side differ.
std::string interfacePathForName(const std::string& name);

// The text of drive.conf, and back. parseDriveConfig takes the file's bytes as they were
// read; `where` names the file in the error ("path:line: cannot read ..."), and the
// volume image path is not part of the text.
std::optional<DriveConfig> parseDriveConfig(const std::string& text, const std::string& imagePath,
                                            const std::string& where, std::string& error);
std::string formatDriveConfig(const DriveConfig& config);

class StateFolder {
public:
    explicit StateFolder(std::string folder);
    ~StateFolder();
    StateFolder(const StateFolder&) = delete;
    StateFolder& operator=(const StateFolder&) = delete;

    // Creates the folder when missing and takes it for this process (a lock on the file
    // "lock" in it, held until the process ends); false when it cannot be used or another
    // program holds it.
    bool prepare(std::string& error);

    std::string configPath() const { return folder_ + "/drive.conf"; }
    std::string statePath() const { return folder_ + "/drive.state"; }
    std::string imagePath() const { return folder_ + "/volume.img"; }

    // The saved build, or nothing when there is none yet. A file that does not parse is an
    // error (the program refuses to start rather than forget a drive).
    std::optional<DriveConfig> loadConfig(std::string& error) const;
    bool saveConfig(const DriveConfig& config, std::string& error) const;

    // The saved drive state into the drive; true also when there is none yet.
    bool loadState(EmulatedDrive& drive, std::string& error);
    // Saves when the drive's persistent state differs from what was saved last.
    bool saveIfChanged(EmulatedDrive& drive, std::string& error);

private:
    bool writeWhole(const std::string& path, const std::uint8_t* data, std::size_t size, std::string& error) const;

    std::string folder_;
    int lockFd_ = -1;
    std::vector<std::uint8_t> saved_;
    bool haveSaved_ = false;
};

}  // namespace emu
