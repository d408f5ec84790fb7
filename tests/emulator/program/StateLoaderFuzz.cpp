// Fuzz target for what the emulator program loads from its state folder: the text of
// drive.conf (first byte even) and the bytes of drive.state (first byte odd), through the
// same byte-level entry points the folder's loaders use (bit 1 of the first byte mends the
// state's length of the sensor part, so that changes inside it reach the sensor's checks).
// A build that loads is saved and loaded back unchanged and can be started; a state that
// loads is saved back byte for byte and can be shown; one that does not load leaves the
// drive as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/program/ControlCommands.h"
#include "emulator/program/StateFolder.h"
#include "emulator/scsi/EmulatedDrive.h"
#include "platform/Clock.h"

namespace {

[[noreturn]] void finding() { __builtin_trap(); }
void require(bool condition) {
    if (!condition) finding();
}

bool sameBuild(const emu::DriveConfig& a, const emu::DriveConfig& b) {
    return a.name == b.name && a.options.interfacePath == b.options.interfacePath &&
           a.options.capacityBytes == b.options.capacityBytes && a.options.signatureAtLba33 == b.options.signatureAtLba33 &&
           a.options.reappearDelayMs == b.options.reappearDelayMs && a.options.imagePath == b.options.imagePath &&
           a.options.revision == b.options.revision;
}

void loadConfig(const std::string& text) {
    std::string error;
    const auto config = emu::parseDriveConfig(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                              "/state/drive.conf", error);
    if (!config) {
        require(error.rfind("/state/drive.conf:", 0) == 0);
        return;
    }
    // The bounds the command line keeps too.
    require(config->options.capacityBytes >= emu::kMinCapacity && config->options.capacityBytes <= emu::kMaxCapacity);
    require(config->options.reappearDelayMs <= 600000);
    require(config->options.imagePath.empty());  // the folder supplies it

    const std::string saved = emu::formatDriveConfig(*config);
    std::string again;
    const auto reloaded = emu::parseDriveConfig(reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size(),
                                                "/state/drive.conf", again);
    require(reloaded && sameBuild(*config, *reloaded) && emu::formatDriveConfig(*reloaded) == saved);

    // The program builds its drive from it (here without a volume file).
    emu::DriveOptions options = config->options;
    options.imagePath.clear();
    emu::EmulatedDrive drive(options);
    drive.trace().setEnabled(false);
    require(drive.capacityBytes() == options.capacityBytes);
    (void)emu::describeDrive(drive, config->name);
}

// Sets the length the state gives for the sensor's part to what follows it, so that
// changes inside the sensor's part reach its own checks.
void mendSensorLength(std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 7) return;
    const std::size_t phrase = std::size_t{bytes[5]} | std::size_t{bytes[6]} << 8;
    const std::size_t at = 7 + phrase + 1;
    if (at + 4 > bytes.size()) return;
    const std::size_t rest = bytes.size() - at - 4;
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rest >> (8 * i));
}

void loadState(const std::vector<std::uint8_t>& bytes) {
    emu::EmulatedDrive drive;
    drive.trace().setEnabled(false);
    const std::vector<std::uint8_t> before = drive.saveState();
    if (!drive.loadState(bytes)) {
        require(drive.saveState() == before);
        return;
    }
    require(drive.saveState() == bytes);
    require(drive.controller().mode() <= 1 && !drive.controller().authenticated());
    (void)emu::describeDrive(drive, "fuzz");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    platform::ScopedVirtualClock clock;
    if (data[0] % 2 == 0) {
        loadConfig(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
        return 0;
    }
    std::vector<std::uint8_t> state(data + 1, data + size);
    if (data[0] & 2) mendSensorLength(state);
    loadState(state);
    return 0;
}
