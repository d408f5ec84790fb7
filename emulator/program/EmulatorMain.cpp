// velt-emulator: one emulated VELT drive as its own program, on the real clock, answering
// on a Unix socket (docs/emulator-socket-protocol.md) and keeping its state in a folder.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emulator/program/ControlCommands.h"
#include "emulator/program/DriveServer.h"
#include "emulator/program/StateFolder.h"
#include "platform/remote/EmulatorProtocol.h"
#include "platform/UserFolders.h"

namespace {

const char kUsage[] =
    "usage: velt-emulator --state DIR [options]\n"
    "  --state DIR          folder that keeps the drive between runs (created when missing)\n"
    "  --name NAME          the drive's name and socket name (default: saved name, else drive0)\n"
    "  --socket-dir DIR     folder of the sockets (default: $VELT_EMULATED_DRIVES, else\n"
    "                       velt-emulated-drives in $XDG_RUNTIME_DIR or in /tmp/velt-<uid>)\n"
    "  --capacity SIZE      volume size: bytes in whole 512-byte sectors, or a whole number\n"
    "                       with K, M, G or T; 32K to 1024T (default 32G)\n"
    "  --signature-lba N    1 or 33: where the disk-kind signature sits (default 1)\n"
    "  --release-delay MS   how long a released drive stays away (default 3000)\n"
    "  --interface PATH     device interface path (default derived from the name)\n"
    "  --trace FILE         append the drive's traffic trace to FILE\n"
    "  --auto-swipe         enrolments swipe by themselves\n"
    "Prints \"ready SOCKET\" on standard output once it answers.\n";

bool parseMs(const std::string& text, std::uint32_t& out) {
    if (text.empty() || text.size() > 6) return false;
    std::uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (v > 600000) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string stateDir, name, socketDir, traceFile, interfacePath;
    std::uint64_t capacity = 0;
    std::uint32_t releaseDelay = 0;
    int signatureLba = 0;
    bool haveDelay = false, autoSwipe = false, help = false;
    std::string error;
    // The whole line is read before any answer, so that the answer does not depend on the
    // order of the arguments: an argument not understood anywhere is a usage error (2),
    // then --help is answered, then a line without --state is a usage error, and only then
    // a refused capacity gives its reason (1).
    std::string capacityRefused;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        bool ok = true;
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--state") {
            ok = value(stateDir);
        } else if (a == "--name") {
            ok = value(name) && !name.empty();
        } else if (a == "--socket-dir") {
            ok = value(socketDir) && !socketDir.empty();
        } else if (a == "--capacity") {
            // Read as drive.conf reads it, refused with the same message and the same exit
            // code as a saved capacity (and any other refusal that gives its reason): 2 is
            // kept for a command line that is not understood, answered with the usage. A
            // refused value refuses the start even when another --capacity follows it.
            if (!value(v)) {
                ok = false;
            } else if (const auto parsed = emu::parseCapacity(v, error)) {
                capacity = *parsed;
            } else if (capacityRefused.empty()) {
                capacityRefused = error;
            }
        } else if (a == "--signature-lba") {
            ok = value(v) && (v == "1" || v == "33");
            signatureLba = ok ? std::stoi(v) : 0;
        } else if (a == "--release-delay") {
            ok = value(v) && parseMs(v, releaseDelay);
            haveDelay = ok;
        } else if (a == "--interface") {
            ok = value(interfacePath) && !interfacePath.empty();
        } else if (a == "--trace") {
            ok = value(traceFile) && !traceFile.empty();
        } else if (a == "--auto-swipe") {
            autoSwipe = true;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "velt-emulator: bad argument \"%s\"\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (stateDir.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!capacityRefused.empty()) {
        std::fprintf(stderr, "velt-emulator: %s\n", capacityRefused.c_str());
        return 1;
    }

    // A file size limit must give a clean refusal below, not a killed program.
    std::signal(SIGXFSZ, SIG_IGN);

    if (socketDir.empty()) {
        // Made when missing, then checked: the user's own folder, closed to everyone else.
        if (platform::socketFolder(true, socketDir, error) != platform::FolderCheck::Ok) {
            std::fprintf(stderr, "velt-emulator: %s\n", error.c_str());
            return 1;
        }
    }
    emu::StateFolder folder(stateDir);
    if (!folder.prepare(error)) {
        std::fprintf(stderr, "velt-emulator: %s\n", error.c_str());
        return 1;
    }
    auto saved = folder.loadConfig(error);
    if (!saved && !error.empty()) {
        std::fprintf(stderr, "velt-emulator: %s\n", error.c_str());
        return 1;
    }
    // The saved build stands; options given on this command line change it.
    emu::DriveConfig config = saved ? *saved : emu::DriveConfig{};
    if (!name.empty()) config.name = name;
    if (!saved || !interfacePath.empty())
        config.options.interfacePath = interfacePath.empty() ? emu::interfacePathForName(config.name) : interfacePath;
    if (capacity) config.options.capacityBytes = capacity;
    if (signatureLba) config.options.signatureAtLba33 = signatureLba == 33;
    if (haveDelay) config.options.reappearDelayMs = releaseDelay;
    config.options.imagePath = folder.imagePath();
    // A name the socket cannot bear (given now or saved) is refused before anything is saved.
    if (!platform::remote::checkDriveName(config.name, error)) {
        std::fprintf(stderr, "velt-emulator: %s\n", error.c_str());
        return 1;
    }
    // The image first: a capacity the file cannot hold is refused before it is saved.
    if (!folder.prepareImage(config.options.capacityBytes, error) || !folder.saveConfig(config, error)) {
        std::fprintf(stderr, "velt-emulator: %s\n", error.c_str());
        return 1;
    }

    emu::EmulatedDrive drive(config.options);
    drive.trace().setEnabled(!traceFile.empty());
    if (!folder.loadState(drive, error)) {
        std::fprintf(stderr, "velt-emulator: %s\n", error.c_str());
        return 1;
    }
    if (autoSwipe) drive.sensor().setAutoSwipe(true);

    emu::ProgramControl control;
    control.drive = &drive;
    control.name = config.name;
    control.traceFile = traceFile;

    emu::installStopSignals();
    emu::DriveServer server(drive, folder, control);
    // For tests only: die right after answering the nth mailbox write.
    if (const char* n = std::getenv("VELT_EMULATOR_TEST_KILL_AFTER_WRITE"))
        server.killAfterMailboxWrite(std::strtoull(n, nullptr, 10));
    if (!server.listen(socketDir, config.name, error)) {
        std::fprintf(stderr, "velt-emulator: %s\n", error.c_str());
        return 1;
    }
    std::printf("ready %s\n", server.socketPath().c_str());
    std::fflush(stdout);
    return server.run();
}
