// Everything the emulated drive and its program take from a peer, fed arbitrary bytes:
// the socket protocol's framing and decoders (both sides), the control commands, the
// SCSI face as the server carries a request out (its own code, not a copy), the saved-state
// loader, and the whole road of a connection's bytes through a real server: accepted on its
// socket, taken in in pieces as they arrive, framed, dispatched by request type, carried
// out with the state saved and the trace written, answered and sent, in part when its send
// buffer is full (a small one, or a client that reads slowly) and the rest on later turns.
// Nothing may crash, hang or read out of bounds, and every reply must be one its client
// takes. The seeds are one request of each kind, alone and through the server, and through
// the server a long read, a 12-byte command block and replies taken slowly.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "emulator/program/ControlCommands.h"
#include "emulator/program/DriveServer.h"
#include "emulator/program/StateFolder.h"
#include "emulator/scsi/EmulatedDrive.h"
#include "platform/Clock.h"
#include "platform/remote/EmulatorProtocol.h"

namespace remote = platform::remote;

namespace {

// The server's folder (its socket, its state folder and its trace file), made once for the
// process and removed at its end. A memory file system where the machine has one: the
// state is saved after most requests, and a disk's flushes would slow every run down.
std::string workFolder;

void removeWorkFolder() {
    std::error_code ec;
    std::filesystem::remove_all(workFolder, ec);
}

const std::string& serverFolder() {
    if (workFolder.empty()) {
        for (const char* base : {"/dev/shm", "/tmp"}) {
            std::string pattern = std::string(base) + "/velt-protocol-fuzz-XXXXXX";
            if (::mkdtemp(pattern.data())) {
                workFolder = pattern;
                break;
            }
        }
        if (workFolder.empty()) std::abort();
        std::atexit(removeWorkFolder);
    }
    return workFolder;
}

// What the client expects back for one request it sent, as the protocol describes it.
struct Expected {
    std::uint8_t type = 0;                       // the request's type; kError: an error reply
    std::uint8_t errorCode = 0;
    platform::DataDirection direction = platform::DataDirection::None;   // SCSI
    std::uint32_t offered = 0;                                           // SCSI
};

bool isErrorReply(const std::vector<std::uint8_t>& body, std::uint8_t code) {
    remote::Reader r(body.data(), body.size());
    const bool ok = r.u8() == remote::kError && r.u8() == code;
    (void)r.str16(remote::kMaxText);
    return ok && r.done();
}

// Piece sizes in which the bytes reach the server: single bytes, a length prefix cut in
// two, whole requests and several at once.
constexpr std::size_t kPieceSizes[16] = {1, 2, 3, 4, 5, 7, 8, 16, 32, 64, 128, 256, 512, 1024, 4096, 65536};

// Read sizes of a client that reads slowly: a byte, a length prefix cut, parts of a reply,
// and (the last) all there is. Replies it has not taken fill the server's send buffer, so
// that the next ones go out in part and are finished on later turns.
constexpr std::size_t kReadSizes[16] = {1, 2, 3, 5, 8, 13, 64, 100, 512, 1000, 4096, 8192, 16384, 65536, 262144,
                                        SIZE_MAX};

// The client reads slowly for this many turns of the connection, then takes all there is
// on every turn, so that a long run of large replies does not cost a turn for every few
// bytes.
constexpr std::size_t kSlowTurns = 256;

// More turns than any stream of requests needs however it is sent and read (each turn but
// the last two brings at least a byte of a bounded number of replies): a server that takes
// more would never stop sending.
constexpr std::size_t kMaxTurns = std::size_t{1} << 20;

// Send buffers of the server's end of the connection, as asked of the kernel (which doubles
// them and keeps a least size of its own): as the system sets it (0), the least, and sizes
// between. The system's buffer (about 200 KiB) takes any reply but a long read whole; in a
// small one, as a machine with small socket buffers has, a reply of a few KiB leaves in
// several sends whatever the client does. (What a Unix socket's sender may queue is bounded
// by its own send buffer alone, not by the receiver's: the server's end is the one to set.)
constexpr int kSendBuffers[8] = {0, 1, 4096, 8192, 16384, 32768, 65536, 131072};

// How a connection's bytes go both ways: the four bytes ahead of its stream.
struct How {
    std::uint8_t pieces = 0;    // the two sizes the client's sends take in turn (a nibble each)
    std::uint8_t step = 0;      // how far the clock moves after each piece and each later turn, in 4 ms
    std::uint8_t reading = 0;   // the two sizes the client's slow reads take in turn (a nibble each)
    std::uint8_t buffer = 0;    // the server's send buffer (the low three bits)
};

// A socket of this process that bears the server's path and does not listen.
bool isServerEnd(int fd, const std::string& path) {
    sockaddr_un addr{};
    socklen_t length = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0 || addr.sun_family != AF_UNIX ||
        length <= offsetof(sockaddr_un, sun_path) ||
        std::strncmp(addr.sun_path, path.c_str(), sizeof addr.sun_path) != 0)
        return false;
    int listening = 1;
    socklen_t size = sizeof listening;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening == 0;
}

// The server's end of the client's connection, once accepted (an accepted socket bears its
// listening one's path), found among the process's descriptors: accepted last, it got the
// lowest one free then, within reach above the client's. -1: none.
int serverEnd(const std::string& path, int client) {
    for (int fd = 0; fd <= client + 64; ++fd)
        if (fd != client && isServerEnd(fd, path)) return fd;
    return -1;
}

// One connection to a real server, on a virtual clock of its own that starts at 0; `stream`
// is what the client sends.
void serveConnection(const How& how, const std::vector<std::uint8_t>& stream) {
    // The requests in the stream and the reply each one must get: up to the first that
    // gets an error (the server closes then), or up to a shutdown.
    std::vector<Expected> expected;
    {
        std::vector<std::uint8_t> pending = stream;
        std::vector<std::uint8_t> body;
        for (;;) {
            const auto r = remote::takeFrame(pending, body);
            if (r == remote::FrameResult::NeedMore) break;
            if (r == remote::FrameResult::BadLength) {
                expected.push_back({remote::kError, remote::kErrorBadLength});
                break;
            }
            Expected e{body[0]};
            bool last = false;
            if (body[0] == remote::kDescribe) {
                if (body.size() != 1) e = {remote::kError, remote::kErrorBadBody};
            } else if (body[0] == remote::kScsi) {
                const auto q = remote::decodeScsiRequest(body);
                if (q) {
                    e.direction = q->direction;
                    e.offered = q->length;
                } else {
                    e = {remote::kError, remote::kErrorBadBody};
                }
            } else if (body[0] == remote::kControl) {
                const auto words = remote::decodeControlRequest(body);
                if (!words) {
                    e = {remote::kError, remote::kErrorBadBody};
                } else if ((*words)[0] == "trace" && !(words->size() == 2 && (*words)[1] == "off")) {
                    // The trace would go to any file the bytes name: only ours is written.
                    return;
                } else {
                    last = words->size() == 1 && (*words)[0] == "shutdown";
                }
            } else {
                e = {remote::kError, remote::kErrorUnknownType};
            }
            expected.push_back(e);
            if (e.type == remote::kError || last) break;
        }
    }

    platform::ScopedVirtualClock clock;
    const std::string& folder = serverFolder();
    const std::string tracePath = folder + "/trace";
    emu::DriveOptions options;
    options.reappearDelayMs = 100;
    emu::EmulatedDrive drive(options);
    drive.trace().setEnabled(true);
    emu::StateFolder state(folder + "/state");
    std::string error;
    if (!state.prepare(error)) std::abort();
    emu::ProgramControl control;
    control.drive = &drive;
    control.name = "fuzz";
    control.traceFile = tracePath;
    emu::DriveServer server(drive, state, control);
    if (!server.listen(folder, "fuzz", error)) std::abort();

    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, server.socketPath().c_str(), server.socketPath().size() + 1);
    if (client < 0 || ::connect(client, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) std::abort();

    std::vector<std::uint8_t> received;
    // Takes up to `want` bytes of what the server sent; true when any came.
    auto take = [&](std::size_t want) {
        static std::uint8_t buffer[1 << 16];
        bool got = false;
        while (want > 0) {
            const ssize_t n = ::recv(client, buffer, std::min(want, sizeof buffer), MSG_DONTWAIT);
            if (n <= 0) break;
            received.insert(received.end(), buffer, buffer + n);
            want -= static_cast<std::size_t>(n);
            got = true;
        }
        return got;
    };
    bool running = true;
    std::size_t turns = 0;
    // One turn of the server's loop (never waiting), then the client reads what it sent:
    // slowly for the connection's first turns, all there is after them or when `all`.
    auto turn = [&](bool all) {
        if (running) running = server.serveTurn(0);
        const std::size_t slow = kReadSizes[turns % 2 ? how.reading >> 4 : how.reading & 15];
        const bool slowly = !all && turns < kSlowTurns;
        ++turns;
        return take(slowly ? slow : SIZE_MAX);
    };

    // The server accepts on its first turn; its end then gets the send buffer picked.
    turn(true);
    if (const int size = kSendBuffers[how.buffer & 7]) {
        const int end = serverEnd(server.socketPath(), client);
        if (end < 0 || ::setsockopt(end, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) std::abort();
    }

    std::size_t at = 0;
    for (std::size_t piece = 0; at < stream.size() && running; ++piece) {
        const std::size_t size =
            std::min(kPieceSizes[piece % 2 ? how.pieces >> 4 : how.pieces & 15], stream.size() - at);
        std::size_t sent = 0;
        // The socket takes what fits. Once it is full the client takes all the server sent,
        // as it must (a server whose reply waits reads nothing more), and the server's turns
        // make room; two turns in a row that bring nothing and leave it full: the server
        // closed the connection, or hangs.
        for (int stalls = 0; sent < size && stalls < 2;) {
            const ssize_t n = ::send(client, stream.data() + at + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                stalls = 0;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                stalls = turn(true) ? 0 : stalls + 1;
            } else {
                break;
            }
        }
        if (sent < size) break;
        at += size;
        clock->advance(how.step * 4u);
        turn(false);
    }
    // The requests still waiting are answered one per turn and the rest of the replies
    // read: turns until two in a row bring nothing. Then what a server shut down had sent.
    for (std::size_t idle = 0; running && idle < 2;) {
        if (turns > kMaxTurns) __builtin_trap();
        clock->advance(how.step * 4u);
        idle = turn(false) ? 0 : idle + 1;
    }
    take(SIZE_MAX);

    // Every frame that came back is one the client takes: a change notice only once a
    // Describe asked for them, and each reply decoded as the client decodes the answer to
    // its request, in order; nothing after an error, nothing cut short, and no request
    // left unanswered unless the drive was shut down.
    std::size_t answered = 0;
    bool described = false, closed = false;
    int notices = 0;
    std::vector<std::uint8_t> body;
    for (;;) {
        const auto r = remote::takeFrame(received, body);
        if (r == remote::FrameResult::NeedMore) break;
        if (r == remote::FrameResult::BadLength || closed) __builtin_trap();
        if (remote::isChangedNotice(body)) {
            const bool describing = answered < expected.size() && expected[answered].type == remote::kDescribe;
            if (!(described || describing) || ++notices > remote::kMaxNoticesPerReply) __builtin_trap();
            continue;
        }
        notices = 0;
        if (answered >= expected.size()) __builtin_trap();
        const Expected& e = expected[answered++];
        bool taken = false;
        switch (e.type) {
            case remote::kDescribe:
                taken = remote::decodeDescribeReply(body).has_value();
                described = true;
                break;
            case remote::kScsi: taken = remote::decodeScsiReply(body, e.direction, e.offered).has_value(); break;
            case remote::kControl: taken = remote::decodeControlReply(body).has_value(); break;
            default:
                taken = isErrorReply(body, e.errorCode);
                closed = true;
                break;
        }
        if (!taken) __builtin_trap();
    }
    if (!received.empty()) __builtin_trap();
    if (!control.shutdownRequested && answered != expected.size()) __builtin_trap();
    ::close(client);
    ::unlink(tracePath.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static platform::VirtualClock clock;
    platform::setTimeSource(&clock);
    const std::uint8_t selector = data[0] % 5;
    const std::vector<std::uint8_t> rest(data + 1, data + size);

    switch (selector) {
        case 0: {
            // A server's receive buffer: take frames until it needs more or refuses.
            std::vector<std::uint8_t> buffer = rest;
            std::vector<std::uint8_t> body;
            for (int i = 0; i < 64 && remote::takeFrame(buffer, body) == remote::FrameResult::Frame; ++i) {
                (void)remote::decodeScsiRequest(body);
                (void)remote::decodeControlRequest(body);
                (void)remote::decodeDescribeReply(body);
                (void)remote::decodeControlReply(body);
                for (auto d : {platform::DataDirection::None, platform::DataDirection::In, platform::DataDirection::Out})
                    (void)remote::decodeScsiReply(body, d, 512);
            }
            break;
        }
        case 1: {
            // One SCSI request as the program carries it out, through the server's own
            // code; whatever it answers, its client must take.
            emu::EmulatedDrive drive;
            drive.trace().setEnabled(false);
            std::vector<std::uint8_t> body = rest;
            body.insert(body.begin(), remote::kScsi);
            auto q = remote::decodeScsiRequest(body);
            if (!q) break;
            const auto direction = q->direction;
            const std::uint32_t offered = q->length;
            const remote::ScsiReply reply = emu::executeScsiRequest(drive, std::move(*q));
            if (reply.transferred > offered) __builtin_trap();
            const auto taken = remote::decodeScsiReply(remote::encodeScsiReply(reply), direction, offered);
            if (!taken || taken->carried != reply.carried || taken->transferred != reply.transferred ||
                taken->dataIn != reply.dataIn)
                __builtin_trap();
            break;
        }
        case 2: {
            // Control words.
            emu::EmulatedDrive drive;
            drive.trace().setEnabled(false);
            std::vector<std::uint8_t> body = rest;
            body.insert(body.begin(), remote::kControl);
            auto words = remote::decodeControlRequest(body);
            if (!words) break;
            emu::ProgramControl control;
            control.drive = &drive;
            (void)emu::runControl(control, *words);
            (void)emu::describeDrive(drive, "fuzz");
            break;
        }
        case 3: {
            emu::EmulatedDrive drive;
            drive.trace().setEnabled(false);
            (void)drive.loadState(rest);
            (void)emu::decodeFingerRecord(rest);
            break;
        }
        case 4: {
            // Bytes arriving on a connection to a real server: four bytes of how, then the
            // stream.
            if (rest.size() < 4) break;
            serveConnection(How{rest[0], rest[1], rest[2], rest[3]},
                            std::vector<std::uint8_t>(rest.begin() + 4, rest.end()));
            break;
        }
    }
    platform::setTimeSource(nullptr);
    return 0;
}
