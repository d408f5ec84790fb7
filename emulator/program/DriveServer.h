#pragma once
// The emulator program's socket server: one thread, one poll loop, any number of client
// connections (up to a bound). Each turn of the loop answers at most one request of each
// connection, so a client that sends many requests at once cannot keep another one
// waiting; each request is carried out whole, so the drive needs no lock of its own
// here. The drive's persistent state is saved after every command that may have changed
// it, before its reply is sent. A change that cannot be saved is not carried out: the
// drive is put back to what it last saved, as a drive restarted then would be, and the
// command is answered as a SCSI command not carried out (or a control command not done,
// with the reason); the reason goes to the error stream too. A drive that cannot be put
// back stops serving.
// Only programs of this user (or the administrator's) are served.
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/program/ControlCommands.h"
#include "emulator/program/StateFolder.h"
#include "emulator/scsi/EmulatedDrive.h"
#include "platform/remote/EmulatorProtocol.h"

namespace emu {

class DriveServer {
public:
    // Connections kept at once; a new one beyond this replaces the one heard from least
    // recently, so clients that connect and fall silent cannot lock the others out.
    static constexpr std::size_t kMaxConnections = 16;

    DriveServer(EmulatedDrive& drive, StateFolder& state, ProgramControl& control);
    ~DriveServer();
    DriveServer(const DriveServer&) = delete;
    DriveServer& operator=(const DriveServer&) = delete;

    // Creates the socket folder when missing (it must be this user's, closed to other
    // users' writes) and listens on the socket. Refuses when a program already answers
    // there; a stale socket file is replaced.
    bool listen(const std::string& socketFolder, const std::string& name, std::string& error);
    const std::string& socketPath() const { return socketPath_; }

    // Serves until a shutdown command, or until SIGTERM, SIGINT or SIGHUP arrives (the
    // caller blocks them before; they are let through only while the loop waits), then
    // saves what is unsaved. Returns the process exit code: 1 when the drive stopped
    // serving or its last change could not be saved (the reason on the error stream).
    int run();

    // One turn of the loop: waits for the sockets at most timeoutMs (-1: until something
    // happens, 0: not at all; never while a request is already waiting, never past the end
    // of a released drive's pause on the time seam's clock), takes in what arrived,
    // answers at most one request of each connection, tells the connections of a change
    // that came without a request (the drive back after its pause) and accepts new ones.
    // False once a shutdown was asked or the drive stopped serving.
    bool serveTurn(int timeoutMs);

    // One request body in, one reply body out (the loop's work, open for tests). What the
    // request changed in the drive's persistent state is saved before it returns, or the
    // change is taken back and the reply says the request was not carried out.
    std::vector<std::uint8_t> handle(const std::vector<std::uint8_t>& body, bool& closeAfter);

    // For tests only, off by default (0): the program kills itself with SIGKILL as soon as
    // the last byte of the reply to its nth mailbox write has been sent, as a crash at
    // that moment would, so that a test can see what the drive had saved by the time it
    // answered (whatever the server would do after the send never runs).
    void killAfterMailboxWrite(std::uint64_t n) { killAfterWrite_ = n; }

    // Requests answered so far, by message type (Describe, Scsi, Control): each one is a
    // socket round trip of a client.
    std::uint64_t answered(std::uint8_t type) const;

private:
    struct Connection;
    struct Seen {
        bool plugged = false;
        LockState lock = LockState::Locked;
        bool operator==(const Seen&) const = default;
    };
    bool turn(int timeoutMs, const sigset_t* waitMask);
    bool canServe(const Connection& c) const;
    void serveOne(Connection& c);
    void flush(Connection& c);
    void acceptNew();
    // Tells every connection that asked for a Describe when what it would answer changed.
    void noticeChanges();
    Seen seen();
    void flushTrace();
    // Saves what the last command changed; false, with `why` set, when it could not be
    // kept and the command is taken back (the drive put back, or stopped: stopped_).
    bool saveState(std::string& why);

    EmulatedDrive& drive_;
    StateFolder& state_;
    ProgramControl& control_;
    int listenFd_ = -1;
    std::string socketPath_;
    std::vector<Connection*> connections_;
    std::vector<pollfd> fds_;
    std::uint64_t activity_ = 0;   // counts arrivals: which connection was heard from last
    Seen last_;
    std::atomic<std::uint64_t> answered_[4] = {};
    std::uint64_t vendorWrites_ = 0;     // mailbox writes served so far
    std::uint64_t killAfterWrite_ = 0;   // the test seam's write, 0: none
    bool stopped_ = false;               // a failed save left a drive that cannot be put back
};

// One SCSI request as the server carries it out on the drive, and the reply it sends
// back: what moved, clipped to what the request offered; data only for direction In, and
// none when the drive did not answer.
platform::remote::ScsiReply executeScsiRequest(EmulatedDrive& drive, platform::remote::ScsiRequest request);

// Blocks the stop signals and installs their handlers; run() lets them through.
void installStopSignals();

}  // namespace emu
