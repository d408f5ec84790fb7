#pragma once
// The folder in which the emulator program keeps one drive between runs:
//   lock          held by the running program (one program per folder)
//   drive.conf    the drive's build (name, interface path, capacity, signature sector,
//                 release delay), text, one "key=value" a line
//   drive.state   pass phrase, mode, the sensor's templates with their per-slot data and
//                 data block 3 (EmulatedDrive::saveState), binary, mode 0600
//   volume.img    the volume, a sparse file as large as the capacity
// Files are replaced whole: written beside, flushed to the disk, exchanged with the
// previous file under the name, and the folder flushed; only then is the previous file
// removed. A program killed in the middle of a save leaves the previous state, and a save
// that fails at any step (a full disk, a flush that fails, the folder's included) leaves
// the name holding the previous file, as the disk had it.
//
// Nothing in the folder is taken on trust: the folder must belong to this user and be
// closed to other users' writes, every file in it is opened without following a link and
// must be a plain file of this user's with no second name (platform/OwnFile.h), so that
// nobody can point the program at another file (a link named volume.img would otherwise
// have that file grown and formatted).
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

// The capacities a drive may have, the same on the command line (--capacity) and in
// drive.conf: a volume of 64 sectors at the least, 1024 TiB at the most, and whole
// sectors only. The drive tells its size in sectors: the bytes of a part sector would lie
// in the image where the host never reaches them.
inline constexpr std::uint64_t kCapacitySector = 512;
inline constexpr std::uint64_t kMinCapacity = kCapacitySector * 64;
inline constexpr std::uint64_t kMaxCapacity = 1ull << 50;

// A capacity as text, for both places: a number of bytes, or a whole number of K, M, G
// or T (binary units, either case). Nothing else, no blanks and no sign; any other text,
// a value outside the bounds above or one that is not a whole number of sectors gives
// nothing and its reason, in the one message both places show.
std::optional<std::uint64_t> parseCapacity(const std::string& text, std::string& error);

// Interface path for a drive name: the default one, with the name (letters and digits
// only) as the device instance, so that drives running side by side differ.
std::string interfacePathForName(const std::string& name);

// Reads a drive.conf text (untrusted bytes: any content gives a build or an error, never
// more). `where` names the file in the error ("where:line: ..."). The image path is left
// empty: the folder supplies it.
std::optional<DriveConfig> parseDriveConfig(const std::uint8_t* data, std::size_t size, const std::string& where,
                                            std::string& error);
// The drive.conf text of a build, as the folder saves it (parseDriveConfig reads it back).
std::string formatDriveConfig(const DriveConfig& config);

class StateFolder {
public:
    explicit StateFolder(std::string folder);
    ~StateFolder();
    StateFolder(const StateFolder&) = delete;
    StateFolder& operator=(const StateFolder&) = delete;

    // Creates the folder when missing, checks that it is this user's and that nobody
    // else may write into it (platform/OwnFile.h), and takes it for this process (a lock on
    // the file "lock" in it, held until the process ends); false when it cannot be used or
    // another program holds it. The paths below then name the folder by its real path.
    bool prepare(std::string& error);

    std::string configPath() const { return folder_ + "/drive.conf"; }
    std::string statePath() const { return folder_ + "/drive.state"; }
    std::string imagePath() const { return folder_ + "/volume.img"; }

    // The saved build, or nothing when there is none yet. A file that does not parse is an
    // error (the program refuses to start rather than forget a drive).
    std::optional<DriveConfig> loadConfig(std::string& error) const;
    bool saveConfig(const DriveConfig& config, std::string& error) const;

    // Makes the volume image (a sparse file) hold at least `capacity` bytes, creating it
    // when missing. False when it cannot: the program must not present a drive larger
    // than the file behind it.
    bool prepareImage(std::uint64_t capacity, std::string& error) const;

    // The saved drive state into the drive; true also when there is none yet.
    bool loadState(EmulatedDrive& drive, std::string& error);
    // Saves when the drive's persistent state differs from what was saved last. False,
    // with `error` set, when the new state could not be made to stay: the drive then holds
    // a change that a restarted drive would not have.
    bool saveIfChanged(EmulatedDrive& drive, std::string& error);
    // After a failed save: puts the drive back to what was saved last, as a drive restarted
    // now would find itself (its session dropped, locked). False, with `error` set, when
    // that cannot be vouched for: nothing saved yet, or a failed save whose previous file
    // could not be given back its name, so that the disk may hold either.
    bool putBack(EmulatedDrive& drive, std::string& error);

private:
    // Opens a file of the folder by its name, never through a link, and checks that it
    // is a plain file of this user's with no second name. -1 with `error` set otherwise
    // (`missing` tells a file that is not there).
    int openEntry(const char* name, int flags, bool& missing, std::string& error) const;
    // Opens and checks the folder itself (once); with `create`, a missing one is made.
    bool openFolder(bool create, std::string& error) const;
    bool readEntry(const char* name, std::size_t max, std::vector<std::uint8_t>& out, bool& missing,
                   std::string& error) const;
    enum class Write : std::uint8_t {
        Done,        // the name holds the new file, and the folder is on the disk
        Failed,      // not written: the name holds what it held before
        Undecided,   // the folder's flush failed and the name could not be given back
    };
    Write writeWhole(const char* name, const std::uint8_t* data, std::size_t size, std::string& error) const;

    // The folder as given, then by its real path once opened (openFolder, which the const
    // readers call too).
    mutable std::string folder_;
    mutable int dirFd_ = -1;
    int lockFd_ = -1;
    std::vector<std::uint8_t> saved_;   // what drive.state holds, as it was last saved
    bool haveSaved_ = false;
    bool diskKnown_ = true;               // false after a Write::Undecided of drive.state
};

}  // namespace emu
