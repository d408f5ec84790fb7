#pragma once
// The emulated drive's controller, channel side: it answers the mailbox sectors the host
// writes, keeps the drive's pass phrase and encryption mode, and passes sensor tunnel
// requests on to a TunnelEndpoint. Its wire code is written apart from the library's.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "emulator/Trace.h"
#include "emulator/controller/TunnelEndpoint.h"

namespace emu {

class Controller {
public:
    static constexpr std::size_t kSectorSize = 512;

    explicit Controller(Trace* trace = nullptr);
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // The host wrote the mailbox sector (LBA 2): parse it and prepare the reply, if any.
    void hostWrite(const std::uint8_t sector[kSectorSize]);
    // The host reads the mailbox sector: the pending reply, or a zero sector.
    void hostRead(std::uint8_t sector[kSectorSize]);

    // Persistent state: pass phrase (Latin-1 bytes; "KoRun" when new) and mode byte
    // (0 DES when new, 1 Triple DES).
    const std::vector<std::uint8_t>& passPhrase() const;
    void setPassPhrase(std::vector<std::uint8_t> passPhrase);
    std::uint8_t mode() const;
    void setMode(std::uint8_t mode);

    // True from a completed key exchange until a release or a new clear key exchange.
    bool authenticated() const;
    // Forget the session (unplug, power loss).
    void dropSession();

    void setTunnelEndpoint(TunnelEndpoint* endpoint);
    // Called after the controller processed CmdRelease (it sends no reply).
    void setReleaseHandler(std::function<void()> handler);

    // ... further members (faults, counters) are the controller's own.
private:
    struct Impl;
    Impl* impl_;
};

}  // namespace emu
