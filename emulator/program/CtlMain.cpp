// velt-emulator-ctl: control requests to running emulated drives.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/remote/EmulatorProtocol.h"
#include "platform/remote/RemoteDriveSource.h"
#include "platform/UserFolders.h"

namespace {

const char kUsage[] =
    "usage: velt-emulator-ctl [--socket-dir DIR] list\n"
    "       velt-emulator-ctl [--socket-dir DIR] NAME COMMAND [ARGS...]\n"
    "The sockets are looked for in DIR, else in $VELT_EMULATED_DRIVES, else in\n"
    "velt-emulated-drives in $XDG_RUNTIME_DIR (or in /tmp/velt-<uid>). DIR must be the\n"
    "user's own folder, closed to other users' writes.\n"
    "commands:\n"
    "  state                              kind, lock state, mode, slots with their records, armed faults\n"
    "  plug | unplug\n"
    "  swipe FINGER[:QUALITY[:DELAYMS]]...  queue swipes (quality 0 good, else the failed-swipe prompt)\n"
    "  swipe-script \"DELAYMS:FINGER[:QUALITY], ...\"  replace the queued swipes with this script\n"
    "  auto-swipe on|off [DELAYMS]        enrolments swipe by themselves\n"
    "  slot SLOT FINGER HEXRECORD         store a record (and a finger identity) in a sensor slot\n"
    "  clear-slot SLOT\n"
    "  fault NAME [COUNT]                 inquiry read-capacity mailbox-read mailbox-write\n"
    "                                     check-condition short-transfer\n"
    "  sensor-fault NAME [COUNT]          one of the sensor's faults\n"
    "  release-delay MS\n"
    "  trace FILE | trace off             write the drive's traffic trace to FILE\n"
    "  shutdown\n";

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    int i = 1;
    if (i < argc && std::string(argv[i]) == "--socket-dir") {
        if (i + 1 >= argc) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        folder = argv[i + 1];
        i += 2;
    }
    if (i >= argc || std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
        std::fputs(kUsage, i >= argc ? stderr : stdout);
        return i >= argc ? 2 : 0;
    }
    // The folder named is checked as the program checks it before it listens there (and
    // as the variable's folder is checked): anyone who may write into it could have put a
    // socket there to pose as one of our drives.
    std::string error;
    const auto check = folder.empty()
                           ? platform::socketFolder(false, folder, error)
                           : platform::checkFolder(folder, platform::FolderRule::NotOthersWrite, false, error);
    if (check == platform::FolderCheck::Refused) {
        std::fprintf(stderr, "velt-emulator-ctl: %s\n", error.c_str());
        return 2;
    }
    // A folder not made yet holds no drive: "list" prints nothing, a name does not answer.
    const std::string first = argv[i];
    if (first == "list") {
        platform::RemoteDriveSource source(folder);
        for (const auto& drive : source.drives()) {
            const auto d = drive->known();
            if (!d) continue;
            std::printf("%s\t%s\t%s\n", d->name.c_str(), d->present ? "present" : "absent", d->interfacePath.c_str());
        }
        return 0;
    }
    if (i + 1 >= argc) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The names the program refuses to listen under: one holding '/' would reach a socket
    // outside the folder checked above.
    if (!platform::remote::checkDriveName(first, error)) {
        std::fprintf(stderr, "velt-emulator-ctl: %s\n", error.c_str());
        return 2;
    }
    std::vector<std::string> words(argv + i + 1, argv + argc);
    platform::RemoteDrive drive(platform::remote::socketPath(folder, first));
    const auto reply = drive.control(words);
    if (!reply) {
        std::fprintf(stderr, "velt-emulator-ctl: drive \"%s\" does not answer in %s\n", first.c_str(), folder.c_str());
        return 2;
    }
    std::fputs(reply->text.c_str(), reply->done ? stdout : stderr);
    return reply->done ? 0 : 1;
}
