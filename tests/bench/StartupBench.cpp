// The configuration tool's start-up, timed from the program's start to its first visible
// window, against the velt-emulator program on the real clock, on the two roads a start
// can take:
//   factory      a factory-fresh drive: the tool authenticates with the factory pass
//                phrase, opens the sensor, reads its data block and the record list, then
//                shows the setup wizard
//   configured   a drive that refuses the factory pass phrase: the pass phrase dialog
// Beside each, the floor: the waits the protocol demands on the road, as this benchmark's
// own constants (ProtocolWaits.h): on the factory road one opening of the sensor and two
// command exchanges (the data block, the record list); the configured road has none. The
// same library calls against the same drive, the drive conversation alone, are timed beside
// it with the sleeps they took through the time seam, in a fresh process of their own (this
// program started again with --conversation), so that OpenSSL's and the library's first use
// fall in their time as they fall in the tool's; their median time more than 1.05 times the
// floor fails the run.
//
// Each start of the tool is paired with a start of a bare Qt program (BareWindow.h) that
// shows what the tool's first window shows of text, a caption, a line of text and a pass
// phrase field, in the tool's fonts, so that the font system starts in both; it is timed the
// same way, the two taking turns at going first. Three figures come of them: the tool's time
// over the floor, the drive conversation's share of it (its own time over the floor), and
// the bare window's start-up. The tool's own time, the first less the second, more than 1.5
// times the bare window's median fails the run (StartupVerdict.h): the toolkit's start-up is
// most of it and swings with the machine's load, so the bare window measured in the same
// minutes is its yardstick.
//
// With --old-yardstick the yardstick this benchmark used before is measured beside the new
// one in the same runs and shown, not judged: the bare window without any text (its start
// never starts the font system) and the drive conversation timed in this process, where the
// library and OpenSSL are warm after the first run. Both charged the tool with costs that
// any window with text, and the tool's first use of the library, pay.
//
// The drive program keeps a traffic trace of every run. It splits the tool's time into the
// part before its first drive command, the drive commands, and the part after the last
// one; and it checks that the library calls send the drive exactly what the tool sends it
// before its window, so that the floor of the one stands for the other.
//
//   velt_startup_bench [--runs N] [--road factory|configured] [--display NAME] [--old-yardstick]
//                      [--tool PATH] [--program PATH] [--bare PATH]
//   velt_startup_bench --smoke     one run of the configured road (no protocol waits), with the
//                                  old yardstick, not judged
// Each run's figures follow the table of their spread.
//
// Without --display it starts its own Xvfb on a free display number. Every run starts the
// drive program afresh on the road's state folder and gives the tool a runtime folder of
// its own (XDG_RUNTIME_DIR: the drives' socket folder and the single-instance guard), so it
// never meets the user's drives nor a running instance of the tool.
#include "drive/DriveDevice.h"
#include "drive/core/RefList.h"
#include "drive/sensor/SensorCommands.h"
#include "drive/transport/LibraryStartup.h"
#include "drive/util/DriveSecrets.h"
#include "platform/Clock.h"
#include "platform/Machine.h"
#include "platform/remote/RemoteDriveSource.h"
#include "tests/bench/BareWindow.h"
#include "tests/bench/CountingRealTime.h"
#include "tests/bench/EmulatorProgram.h"
#include "tests/bench/ProtocolWaits.h"
#include "tests/bench/StartupVerdict.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// What the tool reads from the sensor after the factory pass phrase.
constexpr std::uint16_t kSensorDataBlock = 3;
// The configured road's drive holds this one; the tool is never given it.
constexpr const char* kBenchPassPhrase = "Bench start-up pass phrase 4711";
// The first window of each road.
constexpr const char* kWizardTitle = "Vorda VELT drive - Initialization assistant";
constexpr const char* kPassPhraseDialogTitle = "Vorda VELT drive";
// Generous: a sanitizer build starts slowly, a loaded machine more slowly still.
constexpr std::uint32_t kWindowWaitMs = 60000;
constexpr std::uint32_t kConversationWaitMs = 60000;
// This program started again to hold the drive conversation alone: the option, and the tag
// of the line its figures come on.
constexpr const char* kConversationOption = "--conversation";
constexpr const char* kConversationLine = "conversation";
constexpr int kXServerWaitMs = 10000;
// How deep under the root window the tool's window may sit (a window manager's frames).
constexpr int kWindowDepth = 3;
// The window manager hints Qt sets from a window's flags: which of them are given, and of
// the functions offered, "all" and "close".
constexpr long kMotifHintsFunctions = 1;
constexpr long kMotifFunctionAll = 1;
constexpr long kMotifFunctionClose = 32;

platform::RealTimeSource& realTime() {
    static platform::RealTimeSource clock;
    return clock;
}

// ---------------------------------------------------------------- child processes

// A program started by the bench, its output in a file, with a pidfd that becomes
// readable when it ends. The destructor ends it with SIGTERM and waits for it.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& environment,
          const std::string& outputFile, int inheritedFd = -1) {
        // Everything the child needs is made before the fork: after it only calls that are
        // safe in a forked child.
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const int output = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (output < 0) throw std::runtime_error("cannot write " + outputFile + ": " + std::strerror(errno));
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(output, 1);
            ::dup2(output, 2);
            if (inheritedFd >= 0) ::fcntl(inheritedFd, F_SETFD, 0);
            ::execvpe(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(output);
        if (pid_ < 0) throw std::runtime_error("cannot start " + args[0]);
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd_ < 0) {
            stop();
            throw std::runtime_error("pidfd_open: " + std::string(std::strerror(errno)));
        }
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_; }

    // Waits at most timeoutMs for the child to end by itself: its wait status, or nothing
    // when it did not end in time (stop() then ends it).
    std::optional<int> waitForExit(std::uint32_t timeoutMs) {
        const std::uint32_t start = realTime().nowMs();
        for (;;) {
            const std::uint32_t waited = realTime().nowMs() - start;
            if (waited >= timeoutMs) return std::nullopt;
            pollfd p{pidfd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(timeoutMs - waited));
            if (ready > 0) break;
            if (ready == 0 || errno != EINTR) return std::nullopt;
        }
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
        pid_ = -1;
        return status;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (pidfd_ >= 0) ::close(pidfd_);
        pidfd_ = -1;
    }

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
};

// This process's environment without the named variables, with the given ones added.
std::vector<std::string> environmentWith(const std::vector<std::string>& drop, const std::vector<std::string>& add) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(drop.begin(), drop.end(), name) == drop.end()) out.push_back(entry);
    }
    out.insert(out.end(), add.begin(), add.end());
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private folder (mode 0700) under `parent`.
std::string privateFolder(const std::string& parent, const std::string& name) {
    std::string pattern = parent + "/" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder under " + parent);
    return pattern;
}

// ---------------------------------------------------------------- the X display

// Xvfb on the first free display number, which it reports itself once it accepts
// connections.
class OwnXServer {
public:
    explicit OwnXServer(const std::string& folder) {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        try {
            server_ = std::make_unique<Child>(
                std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(report[1]), "-nolisten", "tcp", "-screen",
                                         "0", "1280x1024x24"},
                environmentWith({}, {}), folder + "/xvfb.log", report[1]);
        } catch (...) {
            ::close(report[0]);
            ::close(report[1]);
            throw;
        }
        ::close(report[1]);
        std::string number;
        for (;;) {
            pollfd p{report[0], POLLIN, 0};
            char c = 0;
            if (::poll(&p, 1, kXServerWaitMs) <= 0 || ::read(report[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(report[0]);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error("Xvfb did not start: " + readFile(folder + "/xvfb.log"));
        display_ = ":" + number;
    }
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<Child> server_;
    std::string display_;
};

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }   // a window may go while we look at it

// A window as the tool shows it: its title, and whether the window manager is told to
// offer a close box. The tool's road windows have a title bar and no close box; its
// message boxes have one, so a message box with the same title is not taken for them.
struct ShownWindow {
    std::string title;
    bool closeBox = true;
};

// Watches a display for the first viewable window that a given process owns (by its
// _NET_WM_PID). Everything that changes the windows under the root reaches us as an event
// (without a window manager the tool's window is mapped right under the root; with one, the
// tool's windows are watched one by one once seen), and each event is answered by a look at
// the window tree, so the window is seen as soon as the server has mapped it.
class WindowWatch {
public:
    explicit WindowWatch(const std::string& display) {
        display_ = XOpenDisplay(display.c_str());
        if (display_ == nullptr) throw std::runtime_error("cannot open the X display " + display);
        XSetErrorHandler(ignoreXErrors);
        root_ = DefaultRootWindow(display_);
        pidAtom_ = XInternAtom(display_, "_NET_WM_PID", False);
        nameAtom_ = XInternAtom(display_, "_NET_WM_NAME", False);
        motifAtom_ = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
        utf8Atom_ = XInternAtom(display_, "UTF8_STRING", False);
        XSelectInput(display_, root_, SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~WindowWatch() { XCloseDisplay(display_); }
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    // The first viewable window of `pid`, once there is one; nothing when the process
    // ended or the time ran out first.
    std::optional<ShownWindow> waitForWindow(pid_t pid, int pidfd, std::uint32_t timeoutMs) {
        const std::uint32_t start = realTime().nowMs();
        for (;;) {
            while (XEventsQueued(display_, QueuedAlready) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
            }
            if (std::optional<ShownWindow> shown = look(root_, pid, 0)) return shown;
            XFlush(display_);
            if (XEventsQueued(display_, QueuedAlready) > 0) continue;   // came in while we looked

            const std::uint32_t waited = realTime().nowMs() - start;
            if (waited >= timeoutMs) return std::nullopt;
            pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {pidfd, POLLIN, 0}};
            const int ready = ::poll(fds, 2, static_cast<int>(timeoutMs - waited));
            // Only an event may end the wait with a window: one found after the time ran
            // out would be timed by the time-out, not by its appearance.
            if (ready == 0 || (ready < 0 && errno != EINTR)) return std::nullopt;
            if (fds[1].revents != 0) return look(root_, pid, 0);   // ended: a last look
            if (fds[0].revents & (POLLERR | POLLHUP)) return std::nullopt;
            if (fds[0].revents & POLLIN) XEventsQueued(display_, QueuedAfterReading);
        }
    }

private:
    // A window property as 32-bit items (longs, as Xlib hands them out) or as bytes;
    // empty when the window has none of that type.
    struct Property {
        int format = 0;
        std::vector<long> items;
        std::string bytes;
    };
    Property property(Window w, Atom name, Atom type, long length) {
        Atom actualType = None;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Property p;
        if (XGetWindowProperty(display_, w, name, 0, length, False, type, &actualType, &p.format, &count, &after,
                               &data) == Success &&
            data != nullptr && (type == AnyPropertyType || actualType == type)) {
            if (p.format == 32)
                p.items.assign(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + count);
            else if (p.format == 8)
                p.bytes.assign(reinterpret_cast<const char*>(data), count);
        }
        if (data != nullptr) XFree(data);
        return p;
    }

    std::optional<long> windowPid(Window w) {
        const Property pid = property(w, pidAtom_, XA_CARDINAL, 1);
        if (pid.items.size() != 1) return std::nullopt;
        return pid.items[0];
    }

    std::string title(Window w) {
        std::string text = property(w, nameAtom_, utf8Atom_, 1024).bytes;
        if (text.empty()) text = property(w, XA_WM_NAME, XA_STRING, 1024).bytes;
        return text;
    }

    bool closeBox(Window w) {
        const Property hints = property(w, motifAtom_, AnyPropertyType, 5);
        // Without hints a window manager offers every function.
        if (hints.items.size() < 2 || (hints.items[0] & kMotifHintsFunctions) == 0) return true;
        return (hints.items[1] & (kMotifFunctionAll | kMotifFunctionClose)) != 0;
    }

    std::optional<ShownWindow> look(Window parent, pid_t pid, int depth) {
        Window rootReturn = None, parentReturn = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, parent, &rootReturn, &parentReturn, &children, &count)) return std::nullopt;
        std::vector<Window> windows(children, children + count);
        if (children != nullptr) XFree(children);
        for (const Window w : windows) {
            if (windowPid(w) == pid) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display_, w, &attributes) && attributes.map_state == IsViewable)
                    return ShownWindow{title(w), closeBox(w)};
                // Its own map may not show under the root: watch the window itself.
                if (std::find(watched_.begin(), watched_.end(), w) == watched_.end()) {
                    XSelectInput(display_, w, StructureNotifyMask);
                    watched_.push_back(w);
                }
            }
            if (depth + 1 < kWindowDepth) {
                if (std::optional<ShownWindow> found = look(w, pid, depth + 1)) return found;
            }
        }
        return std::nullopt;
    }

    Display* display_ = nullptr;
    Window root_ = None;
    Atom pidAtom_ = None;
    Atom nameAtom_ = None;
    Atom motifAtom_ = None;
    Atom utf8Atom_ = None;
    std::vector<Window> watched_;
};

// ---------------------------------------------------------------- the drive's traffic

// One message the host sent the drive, as the drive program's trace shows it: its time and
// what identifies it across runs (the command's name; the tunnel packet's code; the link
// frame whole). The sectors' bytes are encrypted under each run's keys and left out.
struct Sent {
    std::uint32_t timeMs = 0;
    std::string what;
};

std::vector<Sent> readTrace(const std::string& path) {
    std::vector<Sent> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::uint32_t time = 0;
        std::string layer, direction, bytes;
        if (!(fields >> time >> layer >> direction >> bytes) || direction != "h>d") continue;
        std::string note;
        const std::size_t hash = line.find(" # ");
        if (hash != std::string::npos) note = line.substr(hash + 3);
        std::string what = layer + " ";
        if (layer == "tunnel")
            what += bytes.substr(0, 2);
        else if (layer == "frame")
            what += bytes + " " + note;
        else
            what += note;
        out.push_back(Sent{time, what});
    }
    return out;
}

// Whether clock reading a is at or before b (both modulo 2^32).
bool notAfter(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) <= 0; }

// ---------------------------------------------------------------- the library's road

// The one drive an enumeration finds, with a reference of our own; null when not one.
DriveDevice* findDrive() {
    RefList list;
    if (!EnumerateDrives(&list)) return nullptr;
    list.rewind();
    RefCounted* first = list.next(0);
    if (first == nullptr || list.next(0) != nullptr) return nullptr;
    return static_cast<DriveDevice*>(first->addRef());
}

// The machine model reaching the drive programs in one socket folder, for one use.
class RemoteMachine {
public:
    explicit RemoteMachine(const std::string& socketFolder) {
        platform::Machine::instance().reset();
        ResetLibraryStartup();
        platform::Machine::instance().addSource(std::make_shared<platform::RemoteDriveSource>(socketFolder));
    }
    ~RemoteMachine() { platform::Machine::instance().reset(); }
    RemoteMachine(const RemoteMachine&) = delete;
    RemoteMachine& operator=(const RemoteMachine&) = delete;
};

// Gives a factory-fresh drive a pass phrase of its own, as a user's setup would have.
void configureDrive(const std::string& socketFolder) {
    RemoteMachine machine(socketFolder);
    DriveDevice* drive = findDrive();
    const bool ok = drive != nullptr && drive->authenticate(secrets::kFactoryPassPhrase) &&
                    drive->changePassPhrase(kBenchPassPhrase);
    if (drive != nullptr) drive->release();
    if (!ok) throw std::runtime_error("the drive could not be given a pass phrase of its own");
}

struct LibraryRun {
    bool ok = false;
    bool accepted = false;   // the drive took the factory pass phrase
    std::uint32_t timeMs = 0;
    std::uint64_t sleptMs = 0;
    pid_t process = 0;       // the process that held the conversation
};

// What the tool asks of the drive before its first window, in the same order: find the
// drive and its state, try the factory pass phrase; when the drive takes it, open the
// sensor, read its data block and the record list.
LibraryRun runLibraryStart(const std::string& socketFolder) {
    CountingRealTime time;
    struct Installed {
        explicit Installed(platform::TimeSource* source) : previous(platform::setTimeSource(source)) {}
        ~Installed() { platform::setTimeSource(previous); }
        platform::TimeSource* previous;
    } installed(&time);
    LibraryRun run;
    run.process = ::getpid();
    {
        RemoteMachine machine(socketFolder);
        const std::uint32_t start = time.nowMs();
        DriveDevice* drive = findDrive();
        if (drive != nullptr && drive->setupState() == DriveStateLocked) {
            run.accepted = drive->authenticate(secrets::kFactoryPassPhrase);
            if (run.accepted) {
                PTContext* sensor = drive->openSensor();
                std::uint16_t length = 0;
                const std::uint8_t* data = nullptr;
                const std::uint8_t* list = nullptr;
                run.ok = sensor != nullptr && PTDataBlockRead(sensor, kSensorDataBlock, &length, &data) == PTSuccess &&
                         PTFingerList(sensor, &list) == PTSuccess;
            } else {
                run.ok = drive->lastFault() == ChannelFault::Refused;
            }
        }
        run.timeMs = time.nowMs() - start;
        run.sleptMs = time.sleptMs();
        if (drive != nullptr) drive->release();
    }
    return run;
}

// The drive conversation alone in this process, started for it alone: its figures on one
// line of the standard output.
int conversationAlone(const std::string& socketFolder) {
    try {
        const LibraryRun run = runLibraryStart(socketFolder);
        std::printf("%s %d %d %u %llu %ld\n", kConversationLine, run.ok ? 1 : 0, run.accepted ? 1 : 0, run.timeMs,
                    static_cast<unsigned long long>(run.sleptMs), static_cast<long>(run.process));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

// The figures of a conversation held in a process of its own, from its output; nothing
// when no line of it carries them whole.
std::optional<LibraryRun> conversationFigures(const std::string& output) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string tag, rest;
        int ok = -1, accepted = -1;
        std::uint32_t timeMs = 0;
        std::uint64_t sleptMs = 0;
        long process = 0;
        if (!(fields >> tag) || tag != kConversationLine) continue;
        if (!(fields >> ok >> accepted >> timeMs >> sleptMs >> process) || (fields >> rest) || (ok != 0 && ok != 1) ||
            (accepted != 0 && accepted != 1) || process <= 0)
            return std::nullopt;
        return LibraryRun{ok == 1, accepted == 1, timeMs, sleptMs, static_cast<pid_t>(process)};
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- one road

struct Options {
    int runs = 9;
    bool factory = true;
    bool configured = true;
    bool judge = true;           // fail on a time over its limits (StartupVerdict.h)
    bool oldYardstick = false;   // measure the old yardstick beside the new, not judged
    std::string display;         // empty: our own Xvfb
    std::string self;            // this program, started again for each drive conversation
    std::string tool = VELT_CONFIG_PATH;         // the ones this build made
    std::string program = VELT_EMULATOR_PATH;
    std::string bare = VELT_BARE_WINDOW_PATH;
};

struct RoadRun {
    std::uint32_t windowMs = 0;         // the tool's start to its first visible window
    std::uint32_t beforeDriveMs = 0;    // its start to its first drive command
    std::uint32_t driveMs = 0;          // its first to its last drive command before the window
    std::uint32_t afterDriveMs = 0;     // its last drive command to the window
    std::size_t commands = 0;           // messages sent to the drive before the window
    LibraryRun library;                 // the drive conversation alone, in a fresh process
    std::uint32_t bareWindowMs = 0;     // the bare window program's start to its window
    // The old yardstick's, with --old-yardstick: the drive conversation in this process, and
    // the bare window without text.
    LibraryRun warmLibrary;
    std::uint32_t bareNoTextMs = 0;
};

// What a program started on the display sees: the display, Qt's X11 platform, a runtime
// folder of its own, and the English texts, whatever this user's language (the titles are
// known).
std::vector<std::string> windowEnvironment(const std::string& display, const std::string& runtimeFolder) {
    return environmentWith({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR", "VELT_EMULATED_DRIVES",
                            "LC_ALL", "LANGUAGE"},
                           {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtimeFolder,
                            "LC_ALL=C.UTF-8"});
}

class Road {
public:
    Road(std::string name, bool configured, const Options& options, const std::string& folder)
        : name_(std::move(name)), configured_(configured), options_(options), folder_(folder + "/" + name_) {
        fs::create_directories(folder_);
        ::chmod(folder_.c_str(), 0700);
        state_ = folder_ + "/state";
        if (configured_) {
            const Run run(*this);
            EmulatorProgram program(options_.program, run.emulatorOptions(false));
            configureDrive(run.sockets);
        }
    }

    const std::string& name() const { return name_; }
    const char* expectedTitle() const { return configured_ ? kPassPhraseDialogTitle : kWizardTitle; }
    // What the protocol's waits demand before the road's first window: on the factory road
    // the sensor's opening, its data block and its record list.
    std::uint32_t floorMs() const {
        return configured_ ? 0 : benchwaits::kSensorOpenMs + 2 * benchwaits::kExchangeMs;
    }

    // One start of the tool, then the library's calls on a drive just as fresh; false (and
    // why on stderr) when either did not take the road's course.
    bool measure(WindowWatch& watch, const std::string& display, RoadRun& figures) {
        std::vector<Sent> toolSent;
        {
            const Run run(*this);
            EmulatorProgram program(options_.program, run.emulatorOptions(true));
            const std::vector<std::string> environment = windowEnvironment(display, run.folder);
            const std::string log = run.folder + "/tool.log";
            const std::uint32_t start = realTime().nowMs();
            Child tool({options_.tool}, environment, log);
            const std::optional<ShownWindow> window = watch.waitForWindow(tool.pid(), tool.pidfd(), kWindowWaitMs);
            const std::uint32_t shown = realTime().nowMs();
            tool.stop();
            if (!window) {
                std::fprintf(stderr, "%s: the tool showed no window (its output: %s)\n", name_.c_str(),
                             readFile(log).c_str());
                return false;
            }
            if (window->title != expectedTitle() || window->closeBox) {
                std::fprintf(stderr,
                             "%s: the first window is \"%s\"%s, not the road's \"%s\" without one (its output: %s)\n",
                             name_.c_str(), window->title.c_str(), window->closeBox ? " with a close box" : "",
                             expectedTitle(), readFile(log).c_str());
                return false;
            }
            figures.windowMs = shown - start;
            for (const Sent& s : readTrace(run.trace))
                if (notAfter(s.timeMs, shown)) toolSent.push_back(s);
            if (toolSent.empty()) {
                std::fprintf(stderr, "%s: the tool sent the drive nothing before its window\n", name_.c_str());
                return false;
            }
            figures.commands = toolSent.size();
            figures.beforeDriveMs = toolSent.front().timeMs - start;
            figures.driveMs = toolSent.back().timeMs - toolSent.front().timeMs;
            figures.afterDriveMs = shown - toolSent.back().timeMs;
        }
        return measureConversation(toolSent, true, figures.library) &&
               (!options_.oldYardstick || measureConversation(toolSent, false, figures.warmLibrary));
    }

    // The bare window's start, and with the old yardstick the window without text beside
    // it, `textFirst` telling which goes first.
    bool measureBare(WindowWatch& watch, const std::string& display, bool textFirst, RoadRun& figures) {
        if (!options_.oldYardstick) return measureBareWindow(watch, display, true, figures.bareWindowMs);
        if (textFirst)
            return measureBareWindow(watch, display, true, figures.bareWindowMs) &&
                   measureBareWindow(watch, display, false, figures.bareNoTextMs);
        return measureBareWindow(watch, display, false, figures.bareNoTextMs) &&
               measureBareWindow(watch, display, true, figures.bareWindowMs);
    }

private:
    struct Run;

    // The library's calls on a drive just as fresh as the tool's: in a fresh process as the
    // tool makes them, or in this one (the old yardstick's); false (and why on stderr) when
    // they did not take the road's course or sent the drive other messages than the tool.
    bool measureConversation(const std::vector<Sent>& toolSent, bool ownProcess, LibraryRun& figures) {
        std::vector<Sent> librarySent;
        {
            const Run run(*this);
            EmulatorProgram program(options_.program, run.emulatorOptions(true));
            if (ownProcess) {
                if (!conversationInOwnProcess(run, figures)) return false;
            } else {
                figures = runLibraryStart(run.sockets);
            }
            librarySent = readTrace(run.trace);
        }
        // Held here, the library and OpenSSL would be warm from the runs before.
        if (ownProcess && figures.process == ::getpid()) {
            std::fprintf(stderr, "%s: the drive conversation was held in the benchmark's own process\n",
                         name_.c_str());
            return false;
        }
        if (!figures.ok || figures.accepted == configured_) {
            std::fprintf(stderr, "%s: the library's calls%s did not take the road's course\n", name_.c_str(),
                         ownProcess ? "" : " in this process");
            return false;
        }
        return sameTraffic(toolSent, librarySent);
    }

    // The drive conversation in this program started afresh, with the runtime folder the
    // tool is given: nothing of the library, of OpenSSL or of the machine model is used
    // before it there.
    bool conversationInOwnProcess(const Run& run, LibraryRun& figures) {
        const std::string log = run.folder + "/conversation.log";
        Child conversation({options_.self, kConversationOption, run.sockets},
                           environmentWith({"XDG_RUNTIME_DIR", "VELT_EMULATED_DRIVES"},
                                           {"XDG_RUNTIME_DIR=" + run.folder}),
                           log);
        const pid_t process = conversation.pid();
        const std::optional<int> status = conversation.waitForExit(kConversationWaitMs);
        const std::optional<LibraryRun> told = conversationFigures(readFile(log));
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0 || !told || told->process != process) {
            std::fprintf(stderr, "%s: the drive conversation's own process %s (its output: %s)\n", name_.c_str(),
                         status ? "told no figures" : "did not end in time", readFile(log).c_str());
            return false;
        }
        figures = *told;
        return true;
    }

    // One start of the bare window program, with its text or without (the old yardstick),
    // timed as the tool's start is: from just before it is started to its window seen
    // viewable on the display.
    bool measureBareWindow(WindowWatch& watch, const std::string& display, bool text, std::uint32_t& ms) {
        const Run run(*this);
        const std::vector<std::string> environment = windowEnvironment(display, run.folder);
        const std::string log = run.folder + "/bare.log";
        std::vector<std::string> args{options_.bare};
        if (!text) args.emplace_back(barewindow::kNoTextOption);
        const std::uint32_t start = realTime().nowMs();
        Child bare(args, environment, log);
        const std::optional<ShownWindow> window = watch.waitForWindow(bare.pid(), bare.pidfd(), kWindowWaitMs);
        const std::uint32_t shown = realTime().nowMs();
        bare.stop();
        if (!window || window->title != (text ? barewindow::kTitle : barewindow::kNoTextTitle)) {
            std::fprintf(stderr, "%s: the bare window program%s showed %s%s%s (its output: %s)\n", name_.c_str(),
                         text ? "" : " without text", window ? "the window \"" : "no window",
                         window ? window->title.c_str() : "", window ? "\"" : "", readFile(log).c_str());
            return false;
        }
        ms = shown - start;
        return true;
    }

    // A fresh runtime folder for one run: the drive program's socket folder, its trace, and
    // the tool's single-instance guard. The drive's state folder is the road's.
    struct Run {
        explicit Run(const Road& road)
            : road_(road), folder(privateFolder(road.folder_, "run")), sockets(folder + "/velt-emulated-drives"),
              trace(folder + "/trace") {
            if (::mkdir(sockets.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + sockets);
        }
        ~Run() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        std::vector<std::string> emulatorOptions(bool traced) const {
            std::vector<std::string> o{"--state", road_.state_, "--name", "bench", "--socket-dir", sockets};
            if (traced) o.insert(o.end(), {"--trace", trace});
            return o;
        }
        const Road& road_;
        const std::string folder;
        const std::string sockets;
        const std::string trace;
    };

    bool sameTraffic(const std::vector<Sent>& tool, const std::vector<Sent>& library) const {
        std::size_t i = 0;
        while (i < tool.size() && i < library.size() && tool[i].what == library[i].what) ++i;
        if (i == tool.size() && i == library.size()) return true;
        std::fprintf(stderr,
                     "%s: the library's calls send the drive other messages than the tool before its window, so "
                     "their waits are no floor for it: message %zu of %zu (tool) and %zu (library): \"%s\" against "
                     "\"%s\"\n",
                     name_.c_str(), i + 1, tool.size(), library.size(), i < tool.size() ? tool[i].what.c_str() : "-",
                     i < library.size() ? library[i].what.c_str() : "-");
        return false;
    }

    std::string name_;
    bool configured_;
    const Options& options_;
    std::string folder_;
    std::string state_;
};

// ---------------------------------------------------------------- figures

using startupverdict::PairedRun;

PairedRun paired(const RoadRun& r) {
    return PairedRun{double(r.windowMs), double(r.library.timeMs), double(r.bareWindowMs)};
}
// The same run by the old yardstick.
PairedRun pairedByOldYardstick(const RoadRun& r) {
    return PairedRun{double(r.windowMs), double(r.warmLibrary.timeMs), double(r.bareNoTextMs)};
}

startupverdict::Spread spreadOf(const std::vector<RoadRun>& runs, const std::function<double(const RoadRun&)>& figure) {
    std::vector<double> values;
    for (const RoadRun& r : runs) values.push_back(figure(r));
    return startupverdict::spread(values);
}

void printRow(const char* road, const char* what, const std::vector<RoadRun>& runs,
              const std::function<double(const RoadRun&)>& figure) {
    const startupverdict::Spread s = spreadOf(runs, figure);
    std::printf("  %-11s %-46s %8.0f %8.1f %8.0f\n", road, what, s.min, s.median, s.max);
}

void printRatioRow(const char* what, const std::vector<RoadRun>& runs,
                   const std::function<double(const RoadRun&)>& figure) {
    const startupverdict::Spread s = spreadOf(runs, figure);
    std::printf("  %-11s %-46s %8.3f %8.3f %8.3f\n", "", what, s.min, s.median, s.max);
}

// Each run's three figures (and the tool's own time), by the yardstick and, with the old one
// measured, by the old one beside them.
void printEachRun(const std::vector<RoadRun>& runs, double floor, bool oldYardstick) {
    std::printf("  %-11s each run, ms: 1. the tool over the floor; 2. the conversation's share, 3. the bare window "
                "and own (1. less 2.)%s\n",
                "", oldYardstick ? ", new | old yardstick" : "");
    std::printf("  %-11s %4s %6s %6s %6s %6s", "", "run", "1.", "2.", "3.", "own");
    if (oldYardstick) std::printf(" | %6s %6s %6s", "2.", "3.", "own");
    std::printf("\n");
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const PairedRun now = paired(runs[i]);
        std::printf("  %-11s %4zu %6.0f %6.0f %6.0f %6.0f", "", i + 1, startupverdict::overFloorMs(now, floor),
                    startupverdict::conversationShareMs(now, floor), now.bareWindowMs,
                    startupverdict::ownMs(now, floor));
        if (oldYardstick) {
            const PairedRun old = pairedByOldYardstick(runs[i]);
            std::printf(" | %6.0f %6.0f %6.0f", startupverdict::conversationShareMs(old, floor), old.bareWindowMs,
                        startupverdict::ownMs(old, floor));
        }
        std::printf("\n");
    }
}

// Prints the road's figures; false when the drive conversation came more than the allowed
// ratio over the floor, or the tool's own time more than the allowed ratio over the bare
// window's start-up (in the median run). The old yardstick's figures are shown, not judged.
bool printRoad(const Road& road, const std::vector<RoadRun>& runs, bool judge, bool oldYardstick) {
    const char* name = road.name().c_str();
    const double floor = road.floorMs();
    std::vector<PairedRun> pairs, oldPairs;
    for (const RoadRun& r : runs) {
        pairs.push_back(paired(r));
        oldPairs.push_back(pairedByOldYardstick(r));
    }
    const startupverdict::Verdict verdict = startupverdict::judge(floor, pairs);

    printRow(name, "start to first visible window", runs, [](const RoadRun& r) { return double(r.windowMs); });
    std::printf("  %-11s %-46s %8.0f\n", "", "floor: the protocol's waits", floor);
    if (floor > 0)
        printRatioRow("window / floor (not judged)", runs, [&](const RoadRun& r) { return r.windowMs / floor; });
    printRow("", "1. tool: its window over the floor", runs,
             [&](const RoadRun& r) { return startupverdict::overFloorMs(paired(r), floor); });
    printRow("", "2. drive conversation's share of it", runs,
             [&](const RoadRun& r) { return startupverdict::conversationShareMs(paired(r), floor); });
    printRow("", "3. bare Qt window with text: start to window", runs,
             [](const RoadRun& r) { return double(r.bareWindowMs); });
    printRow("", "tool's own time: 1. less 2.", runs,
             [&](const RoadRun& r) { return startupverdict::ownMs(paired(r), floor); });
    std::printf("  %-11s %-46s %8s %8.1f\n", "", "  its limit: 1.5 x the median of 3.", "", verdict.ownLimitMs);
    printRow("", "drive conversation alone, in its own process", runs,
             [](const RoadRun& r) { return double(r.library.timeMs); });
    if (floor > 0)
        printRatioRow("  its time / floor (at most 1.05)", runs,
                      [&](const RoadRun& r) { return r.library.timeMs / floor; });
    printRow("", "  the sleeps it took", runs, [](const RoadRun& r) { return double(r.library.sleptMs); });
    if (oldYardstick) {
        const startupverdict::Verdict old = startupverdict::judge(floor, oldPairs);
        std::printf("  %-11s the old yardstick, beside it in the same runs (not judged):\n", "");
        printRow("", "  2. the conversation's share, in this process", runs,
                 [&](const RoadRun& r) { return startupverdict::conversationShareMs(pairedByOldYardstick(r), floor); });
        printRow("", "  3. bare Qt window without text", runs,
                 [](const RoadRun& r) { return double(r.bareNoTextMs); });
        printRow("", "  tool's own time by it", runs,
                 [&](const RoadRun& r) { return startupverdict::ownMs(pairedByOldYardstick(r), floor); });
        std::printf("  %-11s %-46s %8s %8.1f\n", "", "    its limit: 1.5 x the median of old 3.", "", old.ownLimitMs);
        std::printf("  %-11s   by it the tool's own time would %s\n", "", old.ownWithin ? "pass" : "fail");
    }
    printRow("", "tool: start to its first drive command", runs,
             [](const RoadRun& r) { return double(r.beforeDriveMs); });
    printRow("", "tool: first to last drive command", runs, [](const RoadRun& r) { return double(r.driveMs); });
    printRow("", "tool: last drive command to the window", runs,
             [](const RoadRun& r) { return double(r.afterDriveMs); });
    std::printf("  %-11s first window \"%s\", without a close box\n", "", road.expectedTitle());
    std::printf("  %-11s before it %zu messages to the drive, the same as the library calls send\n", "",
                runs.front().commands);
    printEachRun(runs, floor, oldYardstick);
    if (judge && !verdict.conversationWithin)
        std::printf("  %-11s OVER THE FLOOR: the drive conversation's median time more than %.2f times the floor\n",
                    "", benchwaits::kMostOverFloor);
    if (judge && !verdict.ownWithin)
        std::printf("  %-11s OVER THE BARE WINDOW: the tool's own time, median %.1f ms, more than %.1f times the "
                    "bare window's median (limit %.1f ms)\n",
                    "", verdict.ownMedianMs, startupverdict::kMostOverBareWindow, verdict.ownLimitMs);
    return !judge || verdict.ok();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kConversationOption) == 0) return conversationAlone(argv[2]);
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--smoke") {
            o.runs = 1;
            o.factory = false;        // its sensor pauses cost two seconds of real time
            o.judge = false;          // a check in every build, not a measurement
            o.oldYardstick = true;    // kept, so kept working
        } else if (arg == "--old-yardstick") {
            o.oldYardstick = true;
        } else if (arg == "--runs" && i + 1 < argc) {
            o.runs = std::atoi(argv[++i]);
        } else if (arg == "--road" && i + 1 < argc) {
            const std::string road = argv[++i];
            o.factory = road == "factory";
            o.configured = road == "configured";
        } else if (arg == "--display" && i + 1 < argc) {
            o.display = argv[++i];
        } else if (arg == "--tool" && i + 1 < argc) {
            o.tool = argv[++i];
        } else if (arg == "--program" && i + 1 < argc) {
            o.program = argv[++i];
        } else if (arg == "--bare" && i + 1 < argc) {
            o.bare = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--runs N] [--road factory|configured] [--display NAME] [--old-yardstick] "
                         "[--tool PATH] [--program PATH] [--bare PATH] | --smoke\n",
                         argv[0]);
            return 2;
        }
    }
    if (o.runs < 1 || o.runs > 1000 || (!o.factory && !o.configured)) {
        std::fprintf(stderr, "runs: 1 to 1000; road: factory or configured\n");
        return 2;
    }
    for (const std::string& path : {o.tool, o.program, o.bare}) {
        if (::access(path.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "%s not found: give --tool PATH, --program PATH or --bare PATH\n", path.c_str());
            return 2;
        }
    }
    {
        std::error_code error;
        o.self = fs::read_symlink("/proc/self/exe", error).string();
        if (error) {
            std::fprintf(stderr, "cannot find this program for the drive conversation: %s\n", error.message().c_str());
            return 2;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);   // the figures and the complaints in their order

    bool ok = true;
    std::string folder;
    try {
        folder = privateFolder(fs::temp_directory_path().string(), "velt-startup-bench");
        std::unique_ptr<OwnXServer> server;
        if (o.display.empty()) server = std::make_unique<OwnXServer>(folder);
        const std::string display = server ? server->display() : o.display;
        WindowWatch watch(display);

        std::printf("velt-config from its start to its first visible window, %d run(s) per road, each paired with "
                    "a bare Qt window with text%s, on display %s%s\n",
                    o.runs, o.oldYardstick ? " and the old yardstick" : "", display.c_str(),
                    server ? " (Xvfb of our own)" : "");
        std::printf("  %-11s %-46s %8s %8s %8s\n", "road", "ms", "min", "median", "max");
        std::vector<std::pair<std::string, bool>> roads;
        if (o.factory) roads.emplace_back("factory", false);
        if (o.configured) roads.emplace_back("configured", true);
        for (const auto& [name, configured] : roads) {
            Road road(name, configured, o, folder);
            std::vector<RoadRun> runs;
            bool roadOk = true;
            for (int i = 0; i < o.runs && roadOk; ++i) {
                RoadRun run;
                // The tool and the bare window take turns at going first, so that neither
                // always meets the machine as the other left it.
                // With the old yardstick, its bare window and the new take turns too.
                const bool textFirst = (i / 2) % 2 == 0;
                if (i % 2 == 0)
                    roadOk = road.measure(watch, display, run) && road.measureBare(watch, display, textFirst, run);
                else
                    roadOk = road.measureBare(watch, display, textFirst, run) && road.measure(watch, display, run);
                if (roadOk) runs.push_back(run);
            }
            if (roadOk) {
                ok = printRoad(road, runs, o.judge, o.oldYardstick) && ok;
            } else {
                std::printf("  %-11s FAILED\n", name.c_str());
                ok = false;
            }
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        ok = false;
    }
    if (!folder.empty()) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    return ok ? 0 : 1;
}
