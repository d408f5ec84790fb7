#pragma once
// The emulator program's socket server: one thread, one poll loop, any number of client
// connections (up to a bound), each request carried out whole before the next is read,
// so the drive needs no lock of its own here. The drive's persistent state is saved after
// every command that may have changed it.
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/program/ControlCommands.h"
#include "emulator/program/StateFolder.h"
#include "emulator/scsi/EmulatedDrive.h"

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

    // Creates the socket folder when missing and listens on the socket. Refuses when a
    // program already answers there; a stale socket file is replaced.
    bool listen(const std::string& socketFolder, const std::string& name, std::string& error);
    const std::string& socketPath() const { return socketPath_; }

    // Serves until a shutdown command, or until SIGTERM, SIGINT or SIGHUP arrives (the
    // caller blocks them before; they are let through only while the loop waits).
    // Returns the process exit code.
    int run();

    // One request body in, one reply body out (the loop's work, open for tests).
    std::vector<std::uint8_t> handle(const std::vector<std::uint8_t>& body, bool& closeAfter);

private:
    struct Connection;
    void pump(Connection& c);
    void flushTrace();
    void saveState();

    EmulatedDrive& drive_;
    StateFolder& state_;
    ProgramControl& control_;
    int listenFd_ = -1;
    std::string socketPath_;
    std::vector<Connection*> connections_;
    std::uint64_t activity_ = 0;   // counts arrivals: which connection was heard from last
};

// Blocks the stop signals and installs their handlers; run() lets them through.
void installStopSignals();

}  // namespace emu
