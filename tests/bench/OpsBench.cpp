// The configuration tool's drive operations, timed and counted against the emulated drive
// twice: in process on the virtual clock, and as the velt-emulator program over its socket
// on the real clock. For each operation it prints the median time over the rounds, the
// floor that the protocol's own waits set (the benchmark's constants, ProtocolWaits.h) and
// the time over the floor as a ratio, the mailbox round trips and SCSI commands the machine
// model saw, and, over the socket, the sleeps the library took and the requests the client
// sent by type (each one a round trip: the program answers every request before it reads
// the next). In process the time judged is the virtual time the operation took, which only
// its sleeps move, so any wait beyond the floor fails the run; over the socket it is the
// real time, and a ratio above 1.05 fails the run. The smoke run only reports.
//
//   velt_ops_bench [--rounds N] [--program PATH] [--only process|program]
//   velt_ops_bench --smoke      one round on a small volume with a short release delay; over
//                               the socket only the operations without waits (the sensor's
//                               pauses would cost seconds of real time)
//
// The operations are those of the tool's roads: find the drive, authenticate, open the
// sensor (and read its data block, as the tool does after the pass phrase), list the
// stored fingers, enrol a finger with swipes that come at once (and search for it, as the
// tool does before it stores), store it with its record, delete it, change the pass
// phrase; then release the drive, wait for its volume and format the volume.
#include "drive/DriveDevice.h"
#include "drive/core/RefList.h"
#include "drive/formatter/FormatVolume.h"
#include "drive/sensor/SensorCommands.h"
#include "drive/transport/Discovery.h"
#include "drive/transport/LibraryStartup.h"
#include "drive/util/DriveSecrets.h"
#include "emulator/scsi/EmulatedDrive.h"
#include "platform/Clock.h"
#include "platform/Machine.h"
#include "platform/System.h"
#include "platform/remote/RemoteDriveSource.h"
#include "tests/bench/CountingRealTime.h"
#include "tests/bench/EmulatorProgram.h"
#include "tests/bench/ProtocolWaits.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kVendorWrite = 0xDA;
constexpr std::uint32_t kMailboxLba = 2;
// What the tool asks of the sensor: the data block it reads after the pass phrase, the
// enrolment purpose and time limit.
constexpr std::uint16_t kSensorDataBlock = 3;
constexpr std::uint8_t kEnrolPurpose = 3;
constexpr std::uint32_t kEnrolTimeoutMs = 120000;
// How often the bench looks for the volume after the release.
constexpr std::uint32_t kVolumePollMs = 100;
constexpr std::uint32_t kVolumePolls = 600;
constexpr const char* kNewPassPhrase = "Bench pass phrase 1234567";

// ---------------------------------------------------------------- the socket relay

// Sits between the library's client and the program: accepts on its own socket, connects
// each client to the program's socket, passes the bytes on unchanged and counts the
// requests by their type byte. Costs one more local hop per message.
class CountingRelay {
public:
    enum Type { Describe, Scsi, Control, Other, TypeCount };

    CountingRelay(std::string listenPath, std::string targetPath)
        : listenPath_(std::move(listenPath)), targetPath_(std::move(targetPath)) {
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (listen_ < 0 || listenPath_.size() >= sizeof addr.sun_path) throw std::runtime_error("relay socket");
        std::memcpy(addr.sun_path, listenPath_.c_str(), listenPath_.size() + 1);
        if (::bind(listen_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 16) != 0)
            throw std::runtime_error("cannot listen on " + listenPath_ + ": " + std::strerror(errno));
        if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("relay pipe");
        thread_ = std::thread([this] { run(); });
    }
    ~CountingRelay() {
        (void)!::write(wake_[1], "x", 1);
        thread_.join();
        for (const Pair& p : pairs_) {
            ::close(p.client);
            ::close(p.program);
        }
        ::close(listen_);
        ::close(wake_[0]);
        ::close(wake_[1]);
        ::unlink(listenPath_.c_str());
    }
    CountingRelay(const CountingRelay&) = delete;
    CountingRelay& operator=(const CountingRelay&) = delete;

    std::uint64_t count(Type type) const { return counts_[type].load(); }

private:
    struct Pair {
        int client;
        int program;
        std::vector<std::uint8_t> pending;   // request bytes not yet counted
    };

    int connectProgram() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, targetPath_.c_str(), targetPath_.size() + 1);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    }

    // Counts every whole request in the client's bytes so far: a 32-bit length, then the
    // body, whose first byte is the type.
    void countRequests(Pair& pair) {
        std::size_t at = 0;
        while (pair.pending.size() - at >= 5) {
            const std::uint32_t length = std::uint32_t{pair.pending[at]} | (std::uint32_t{pair.pending[at + 1]} << 8) |
                                         (std::uint32_t{pair.pending[at + 2]} << 16) |
                                         (std::uint32_t{pair.pending[at + 3]} << 24);
            if (length == 0 || pair.pending.size() - at - 4 < length) break;
            const std::uint8_t type = pair.pending[at + 4];
            ++counts_[type == 0x01 ? Describe : type == 0x02 ? Scsi : type == 0x03 ? Control : Other];
            at += 4 + std::size_t{length};
        }
        pair.pending.erase(pair.pending.begin(), pair.pending.begin() + static_cast<std::ptrdiff_t>(at));
    }

    static bool pass(int from, int to, std::vector<std::uint8_t>* keep) {
        std::uint8_t buffer[65536];
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n <= 0) return false;
        if (keep) keep->insert(keep->end(), buffer, buffer + n);
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (w <= 0) return false;
            done += w;
        }
        return true;
    }

    void run() {
        for (;;) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            for (const Pair& p : pairs_) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.program, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents != 0) return;
            if (fds[1].revents & POLLIN) {
                const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                const int program = client >= 0 ? connectProgram() : -1;
                if (program >= 0) {
                    pairs_.push_back(Pair{client, program, {}});
                } else if (client >= 0) {
                    ::close(client);
                }
                continue;  // the list changed: poll again
            }
            std::vector<std::size_t> closed;
            for (std::size_t i = 0; i < pairs_.size(); ++i) {
                Pair& p = pairs_[i];
                bool ok = true;
                if (fds[2 + 2 * i].revents != 0) {
                    ok = pass(p.client, p.program, &p.pending);
                    if (ok) countRequests(p);
                }
                if (ok && fds[3 + 2 * i].revents != 0) ok = pass(p.program, p.client, nullptr);
                if (!ok) closed.push_back(i);
            }
            for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
                ::close(pairs_[*it].client);
                ::close(pairs_[*it].program);
                pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(*it));
            }
        }
    }

    std::string listenPath_;
    std::string targetPath_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::vector<Pair> pairs_;
    std::atomic<std::uint64_t> counts_[TypeCount] = {};
    std::thread thread_;
};

// ---------------------------------------------------------------- measuring

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
    std::uint32_t floorMs = 0;
    std::vector<double> realMs;
    std::vector<double> waitedMs;    // in process: virtual time taken; over the socket: sleeps taken
    std::uint64_t scsi = 0;
    std::uint64_t mailboxWrites = 0;   // each a round trip: the request, then its answer read back
    std::uint64_t describe = 0;
    std::uint64_t scsiRequests = 0;
    std::uint64_t otherRequests = 0;
    int times = 0;
    bool failed = false;
};

// One road to the drive: how its waits and its socket requests are read, and how swipes
// are queued.
struct Road {
    std::string name;
    // In process the virtual clock's reading: it moves only with the sleeps, so the time
    // an operation takes on it is what its waits cost. Over the socket the sleeps taken.
    std::function<std::uint64_t()> waitedMs;
    bool virtualTime = false;   // judge the waits (in process) rather than the real time
    std::function<void(Figures&)> socketRequests;   // the counts so far; null in process
    std::function<void(std::uint32_t finger)> queueInstantSwipes;
};

class Bench {
public:
    Bench(Road road, bool judge) : road_(std::move(road)), judge_(judge) {}

    // Runs one operation and adds its figures under its name; floorMs is what the
    // protocol's waits demand of it.
    bool measure(const std::string& name, std::uint32_t floorMs, const std::function<bool()>& operation) {
        platform::Machine::instance().clearTrace();
        Figures before;
        if (road_.socketRequests) road_.socketRequests(before);
        const std::uint64_t waited = road_.waitedMs();
        const std::uint32_t start = real_.nowMs();
        const bool ok = operation();
        const std::uint32_t end = real_.nowMs();

        if (std::find(order_.begin(), order_.end(), name) == order_.end()) order_.push_back(name);
        Figures& f = figures_[name];
        f.floorMs = floorMs;
        f.realMs.push_back(end - start);
        f.waitedMs.push_back(static_cast<double>(road_.waitedMs() - waited));
        for (const platform::TraceEntry& e : platform::Machine::instance().trace()) {
            if ((e.call != "passThrough" && e.call != "aspiCommand") || e.cdb.empty()) continue;
            ++f.scsi;
            const bool mailbox = e.cdb.size() >= 6 && ((std::uint32_t{e.cdb[2]} << 24) | (std::uint32_t{e.cdb[3]} << 16) |
                                                       (std::uint32_t{e.cdb[4]} << 8) | e.cdb[5]) == kMailboxLba;
            if (mailbox && e.cdb[0] == kVendorWrite) ++f.mailboxWrites;
        }
        if (road_.socketRequests) {
            Figures after;
            road_.socketRequests(after);
            f.describe += after.describe - before.describe;
            f.scsiRequests += after.scsiRequests - before.scsiRequests;
            f.otherRequests += after.otherRequests - before.otherRequests;
            // Every SCSI command the machine passed on crossed the relay as one request.
            if (f.scsiRequests != f.scsi) {
                std::fprintf(stderr, "%s: the relay saw %llu SCSI requests, the machine %llu commands\n", name.c_str(),
                             static_cast<unsigned long long>(f.scsiRequests), static_cast<unsigned long long>(f.scsi));
                f.failed = true;
            }
        }
        ++f.times;
        if (!ok) {
            f.failed = true;
            std::fprintf(stderr, "%s: %s failed\n", road_.name.c_str(), name.c_str());
        }
        return ok;
    }

    const Road& road() const { return road_; }

    void print() const {
        const bool socket = static_cast<bool>(road_.socketRequests);
        const char* waited = road_.virtualTime ? "waited ms" : "slept ms";
        std::printf("%s\n", road_.name.c_str());
        std::printf("  %-30s %9s %9s %9s %9s %8s %6s", "operation (median of the runs)", "time ms", waited, "floor ms",
                    road_.virtualTime ? "waited/" : "time/", "mailbox", "SCSI");
        if (socket) std::printf(" %9s %9s %9s %10s", "over ms", "socket rt", "Describe", "Describe/");
        std::printf("\n  %-30s %9s %9s %9s %9s %8s %6s", "", "", "", "", "floor", "rt", "");
        if (socket) std::printf(" %9s %9s %9s %10s", "the floor", "", "", "SCSI");
        std::printf("\n");
        for (const std::string& name : order_) {
            const Figures& f = figures_.at(name);
            const double n = f.times;
            const double time = median(f.realMs);
            std::printf("  %-30s %9.1f %9.1f %9u %9s %8.1f %6.1f", name.c_str(), time, median(f.waitedMs), f.floorMs,
                        ratioText(f).c_str(), static_cast<double>(f.mailboxWrites) / n, static_cast<double>(f.scsi) / n);
            if (socket) {
                const double requests = static_cast<double>(f.describe + f.scsiRequests + f.otherRequests) / n;
                std::printf(" %9.1f %9.1f %9.1f %10.2f", time - f.floorMs, requests, static_cast<double>(f.describe) / n,
                            f.scsi == 0 ? 0.0 : static_cast<double>(f.describe) / static_cast<double>(f.scsi));
            }
            std::printf("%s%s\n", f.failed ? "  FAILED" : "", judge_ && overFloor(f) ? "  OVER THE FLOOR" : "");
        }
    }

    bool failed() const {
        return std::any_of(figures_.begin(), figures_.end(),
                           [this](const auto& f) { return f.second.failed || (judge_ && overFloor(f.second)); });
    }

private:
    // The judged time: in process the virtual time taken, over the socket the real time.
    double judged(const Figures& f) const { return road_.virtualTime ? median(f.waitedMs) : median(f.realMs); }

    // Over the floor by more than is allowed. The virtual time has no noise: in process
    // every wait beyond the floor is one the protocol does not ask for. Over the socket an
    // operation without waits has no floor to be judged by.
    bool overFloor(const Figures& f) const {
        if (road_.virtualTime) return judged(f) > f.floorMs;
        return f.floorMs > 0 && judged(f) > benchwaits::kMostOverFloor * f.floorMs;
    }

    std::string ratioText(const Figures& f) const {
        if (f.floorMs == 0) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", judged(f) / f.floorMs);
        return text;
    }

    Road road_;
    bool judge_;
    platform::RealTimeSource real_;   // the time taken, whatever clock the seam runs on
    std::vector<std::string> order_;
    std::map<std::string, Figures> figures_;
};

// ---------------------------------------------------------------- the operations

// Lets the sensor go on at every prompt, and counts the prompts.
int goOn(void* prompts, std::uint32_t, std::uint8_t* response, std::uint32_t, std::uint8_t, void*, PTBlock*) {
    ++*static_cast<std::uint32_t*>(prompts);
    if (response != nullptr) *response = 1;
    return 0;
}

// The one drive an enumeration finds, with a reference of our own; null when not one.
DriveDevice* findDrive() {
    RefList list;
    if (!EnumerateDrives(&list)) return nullptr;
    list.rewind();
    RefCounted* first = list.next(0);
    if (first == nullptr || list.next(0) != nullptr) return nullptr;
    return static_cast<DriveDevice*>(first->addRef());
}

// The drive letter of the volume on the disk with this interface path, found the way the
// formatting job finds it: the drive strings, matched by device number.
std::string letterOfDisk(const std::string& interfacePath) {
    char* diskPath = FindDiskPath(interfacePath.c_str());
    if (diskPath == nullptr) return {};
    const auto numberOf = [](const std::string& path, platform::StorageDeviceNumber& number) {
        const platform::Handle h = platform::OpenDevice(path, platform::AccessNone);
        if (h == platform::InvalidHandle) return false;
        const bool ok = platform::GetStorageDeviceNumber(h, &number);
        platform::CloseHandle(h);
        return ok;
    };
    platform::StorageDeviceNumber disk;
    const bool known = numberOf(diskPath, disk);
    std::free(diskPath);
    if (!known) return {};
    char strings[4096] = {};
    const std::uint32_t length = platform::GetLogicalDriveStrings(sizeof strings - 1, strings);
    for (std::uint32_t at = 0; at < length && at < sizeof strings - 1;) {
        const std::string entry(strings + at);
        at += static_cast<std::uint32_t>(entry.size()) + 1;
        if (entry.size() != 3 || entry[1] != ':') break;
        platform::StorageDeviceNumber volume;
        if (numberOf("\\\\.\\" + entry.substr(0, 2), volume) && volume.deviceType == disk.deviceType &&
            volume.deviceNumber == disk.deviceNumber)
            return entry.substr(0, 1);
    }
    return {};
}

// The formatting job's callbacks, on a locked volume handle.
struct VolumeOps {
    static int read(void* c, void* buffer, std::uint32_t size, std::uint32_t low, std::uint32_t high) {
        std::uint32_t done = 0;
        const std::uint64_t offset = (std::uint64_t{high} << 32) | low;
        return platform::ReadAt(*static_cast<platform::Handle*>(c), buffer, size, offset, &done) ? static_cast<int>(done) : -1;
    }
    static int write(void* c, const void* buffer, std::uint32_t size, std::uint32_t low, std::uint32_t high) {
        std::uint32_t done = 0;
        const std::uint64_t offset = (std::uint64_t{high} << 32) | low;
        return platform::WriteAt(*static_cast<platform::Handle*>(c), buffer, size, offset, &done) ? static_cast<int>(done)
                                                                                                  : -1;
    }
    static int readCapacity(void* c, std::uint8_t* data) {
        platform::DiskGeometry g;
        if (!platform::GetDriveGeometry(*static_cast<platform::Handle*>(c), &g) || g.cylinders <= 0) return 1;
        const std::uint64_t sectors = static_cast<std::uint64_t>(g.cylinders) * g.tracksPerCylinder * g.sectorsPerTrack;
        if (sectors == 0 || sectors > 0x100000000ull) return 1;
        const auto last = static_cast<std::uint32_t>(sectors - 1);
        for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(last >> (24 - 8 * i));
        return 0;
    }
    static int busy(void*) { return 0; }
    static std::uint32_t clock(void*) { return platform::ClockMs(); }
    static void* alloc(void*, std::uint32_t size, std::uint8_t fill) {
        void* block = std::malloc(size ? size : 1);
        if (block) std::memset(block, fill, size);
        return block;
    }
    static void release(void*, void* block) { std::free(block); }
    static void copy(void*, void* to, const void* from, std::uint32_t size) { std::memcpy(to, from, size); }
    static void progress(void*, int, float) {}
    static void log(void*, const char* format, ...) {
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
        std::fputc('\n', stderr);
    }
};

bool formatVolume(const std::string& letter) {
    const platform::Handle handle = platform::OpenDevice("\\\\.\\" + letter + ":", platform::AccessReadWrite);
    if (handle == platform::InvalidHandle) return false;
    platform::Handle context = handle;
    bool ok = platform::LockVolume(handle);
    if (ok) {
        FormatOps ops{&context,           VolumeOps::read,  VolumeOps::write,   VolumeOps::readCapacity,
                      VolumeOps::busy,    VolumeOps::clock, VolumeOps::alloc,   VolumeOps::release,
                      VolumeOps::copy,    VolumeOps::progress, VolumeOps::log};
        ok = FormatVolume(&ops, 0, "VELT") == kFormatOk;
        ok = platform::DismountVolume(handle) && ok;
        ok = platform::UnlockVolume(handle) && ok;
    }
    platform::CloseHandle(handle);
    return ok;
}

// The sensor's part of a round: open it, list, enrol, store and delete a finger.
bool runSensorOperations(Bench& bench, DriveDevice& drive, int round) {
    using namespace benchwaits;
    PTContext* sensor = nullptr;
    bool ok = bench.measure("open sensor, read data block", kSensorOpenMs + kExchangeMs, [&] {
        sensor = drive.openSensor();
        std::uint16_t length = 0;
        const std::uint8_t* data = nullptr;
        return sensor != nullptr && PTDataBlockRead(sensor, kSensorDataBlock, &length, &data) == PTSuccess;
    });
    if (!ok) return false;
    std::uint32_t prompts = 0;
    PTCallbackSet(sensor, nullptr, nullptr, &goOn, &prompts);
    ok = bench.measure("list fingers", kExchangeMs, [&] {
        const std::uint8_t* list = nullptr;
        return PTFingerList(sensor, &list) == PTSuccess;
    });
    bench.road().queueInstantSwipes(static_cast<std::uint32_t>(100 + round));
    // The enrolment's request and each prompt's answer, then the search.
    ok = ok && bench.measure("enrol (instant swipes), search", (1 + kEnrolPrompts) * kExchangeMs + kExchangeMs, [&] {
        if (PTFingerEnrol(sensor, kEnrolPurpose, nullptr, nullptr, nullptr, nullptr, kEnrolTimeoutMs) != PTSuccess)
            return false;
        // Other prompts than those the floor counts on would make it no floor for this run.
        if (prompts != kEnrolPrompts) {
            std::fprintf(stderr, "the enrolment brought %u prompts, not %u\n", prompts, kEnrolPrompts);
            return false;
        }
        std::int32_t slot = -1;
        const int found = PTFingerSearch(sensor, nullptr, nullptr, nullptr, nullptr, &slot, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, 0);
        return found == PTErrNoMatch || (found == PTSuccess && slot == -1);
    });
    std::int32_t slot = -1;
    ok = ok && bench.measure("store with its record", 2 * kExchangeMs, [&] {
        if (PTFingerStore(sensor, nullptr, &slot) != PTSuccess || slot < 0) return false;
        struct {
            PTBlock header;
            std::uint8_t bytes[96];
        } record{};
        record.header.length = sizeof record.bytes;
        for (std::size_t i = 0; i < sizeof record.bytes; ++i) record.bytes[i] = static_cast<std::uint8_t>(i);
        return PTFingerDataSet(sensor, static_cast<std::uint32_t>(slot), &record.header) == PTSuccess;
    });
    ok = ok && bench.measure("delete", kExchangeMs,
                             [&] { return PTDeleteFinger(sensor, static_cast<std::uint32_t>(slot)) == PTSuccess; });
    return ok;
}

// Every operation on the drive the road reaches, `rounds` times over, then the release and
// the format. The drive starts in its factory state and comes back after the release once
// its release delay is over. Without sensorOperations only those that reach the controller
// alone. The operations without a sensor take no wait of the protocol.
bool runOperations(Bench& bench, int rounds, bool sensorOperations, std::uint32_t releaseDelayMs) {
    ResetLibraryStartup();
    DriveDevice* drive = nullptr;
    bool ok = bench.measure("find the drive", 0, [&] { return (drive = findDrive()) != nullptr; });
    if (!ok) return false;

    std::string passPhrase = secrets::kFactoryPassPhrase;
    for (int round = 0; ok && round < rounds; ++round) {
        ok = bench.measure("authenticate", 0, [&] { return drive->authenticate(passPhrase.c_str()); });
        if (sensorOperations) ok = ok && runSensorOperations(bench, *drive, round);
        const std::string next = round % 2 == 0 ? kNewPassPhrase : secrets::kFactoryPassPhrase;
        ok = ok && bench.measure("change pass phrase", 0, [&] { return drive->changePassPhrase(next.c_str()); });
        passPhrase = next;
    }

    const std::string interfacePath = drive->interfaceId() ? drive->interfaceId() : "";
    ok = ok && bench.measure("release", 0, [&] { return drive->releaseDrive(); });
    drive->release();
    std::string letter;
    // The drive's own delay, not the host's, up to the next look for the volume.
    const std::uint32_t volumeFloorMs = (releaseDelayMs + kVolumePollMs - 1) / kVolumePollMs * kVolumePollMs;
    ok = ok && bench.measure("volume back after the release", volumeFloorMs, [&] {
        for (std::uint32_t poll = 0; poll < kVolumePolls && letter.empty(); ++poll) {
            letter = letterOfDisk(interfacePath);
            if (letter.empty()) platform::SleepMs(kVolumePollMs);
        }
        return !letter.empty();
    });
    ok = ok && bench.measure("format the volume", 0, [&] { return formatVolume(letter); });
    return ok;
}

std::string ownFolder() {
    std::string pattern = (fs::temp_directory_path() / "velt-ops-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

struct Options {
    int rounds = 3;
    std::uint64_t capacity = 32ull << 30;
    std::uint32_t releaseDelayMs = 3000;
    std::string program = VELT_EMULATOR_PATH;   // the one this build made
    bool inProcess = true;
    bool overSocket = true;
    bool sensorOverSocket = true;
    bool judge = true;   // fail on a time over its floor
};

bool benchInProcess(const Options& o, const std::string& folder) {
    platform::ScopedVirtualClock clock;
    platform::Machine& machine = platform::Machine::instance();
    machine.reset();
    emu::DriveOptions options;
    options.imagePath = folder + "/volume.img";
    options.capacityBytes = o.capacity;
    options.reappearDelayMs = o.releaseDelayMs;
    auto drive = std::make_shared<emu::EmulatedDrive>(options);
    machine.attach(drive);

    Road road;
    road.name = "In process, on the virtual clock: the waits cost no real time (time: real time spent; waited: "
                "virtual time taken)";
    road.waitedMs = [&] { return clock->now64(); };
    road.virtualTime = true;
    road.queueInstantSwipes = [&](std::uint32_t finger) {
        std::lock_guard<std::recursive_mutex> hold(drive->lock());
        for (int i = 0; i < 3; ++i) drive->sensor().addSwipe(emu::Swipe{0, finger, 0});
    };
    Bench bench(road, o.judge);
    const bool ok = runOperations(bench, o.rounds, true, o.releaseDelayMs);
    bench.print();
    machine.reset();
    return ok && !bench.failed();
}

bool benchProgram(const Options& o, const std::string& folder) {
    CountingRealTime time;
    platform::TimeSource* previous = platform::setTimeSource(&time);
    const std::string programSockets = folder + "/program";
    const std::string clientSockets = folder + "/client";
    fs::create_directories(programSockets);
    fs::create_directories(clientSockets);
    bool ok = false;
    {
        EmulatorProgram program(o.program, {"--state", folder + "/state", "--name", "bench", "--socket-dir",
                                            programSockets, "--capacity", std::to_string(o.capacity),
                                            "--release-delay", std::to_string(o.releaseDelayMs)});
        CountingRelay relay(clientSockets + "/bench.sock", program.socket());
        platform::Machine& machine = platform::Machine::instance();
        machine.reset();
        auto source = std::make_shared<platform::RemoteDriveSource>(clientSockets);
        machine.addSource(source);
        // The bench's own control requests go straight to the program, past the relay.
        platform::RemoteDrive control(program.socket());

        Road road;
        road.name = "velt-emulator over its socket, on the real clock (slept: the sleeps the library took; socket "
                    "rt: requests the client sent, each a round trip)";
        road.waitedMs = [&] { return time.sleptMs(); };
        road.socketRequests = [&](Figures& f) {
            f.describe = relay.count(CountingRelay::Describe);
            f.scsiRequests = relay.count(CountingRelay::Scsi);
            f.otherRequests = relay.count(CountingRelay::Control) + relay.count(CountingRelay::Other);
        };
        road.queueInstantSwipes = [&](std::uint32_t finger) {
            const std::string swipe = std::to_string(finger) + ":0:0";
            control.control({"swipe", swipe, swipe, swipe});
        };
        Bench bench(road, o.judge);
        ok = runOperations(bench, o.rounds, o.sensorOverSocket, o.releaseDelayMs);
        bench.print();
        ok = ok && !bench.failed();
        machine.reset();
    }
    platform::setTimeSource(previous);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--smoke") {
            o.rounds = 1;
            o.capacity = 256ull << 20;
            o.releaseDelayMs = 50;
            o.sensorOverSocket = false;
            o.judge = false;   // a check in every build, not a measurement
        } else if (arg == "--rounds" && i + 1 < argc) {
            o.rounds = std::atoi(argv[++i]);
        } else if (arg == "--program" && i + 1 < argc) {
            o.program = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            const std::string which = argv[++i];
            o.inProcess = which == "process";
            o.overSocket = which == "program";
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--program PATH] [--only process|program] | --smoke\n", argv[0]);
            return 2;
        }
    }
    if (o.rounds < 1 || o.rounds > 100) {
        std::fprintf(stderr, "rounds: 1 to 100\n");
        return 2;
    }
    if (o.overSocket && ::access(o.program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "velt-emulator not found at %s: give --program PATH\n", o.program.c_str());
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    std::printf("%d round(s) of the drive operations, volume of %llu bytes, release delay %u ms\n", o.rounds,
                static_cast<unsigned long long>(o.capacity), o.releaseDelayMs);
    if (o.judge)
        std::printf("Fails on any wait beyond the floor in process, on a time more than %.2f times its floor over the "
                    "socket.\n",
                    benchwaits::kMostOverFloor);
    bool ok = true;
    try {
        const std::string folder = ownFolder();
        if (o.inProcess) {
            fs::create_directories(folder + "/process");
            ok = benchInProcess(o, folder + "/process") && ok;
        }
        if (o.overSocket) ok = benchProgram(o, folder) && ok;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return ok ? 0 : 1;
}
