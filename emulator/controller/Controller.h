#pragma once
// The emulated drive's controller, channel side: it answers the mailbox sectors the host
// writes, keeps the drive's pass phrase and encryption mode, and passes sensor tunnel
// requests on to a TunnelEndpoint. Its wire code is written apart from the library's.
// docs/emulated-drive/channel.md describes its behaviour in full.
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

    // True from a completed key exchange (the host's good CmdKeyConfirm) until a release,
    // a new clear key exchange or dropSession().
    bool authenticated() const;
    // Forget the session (unplug, power loss).
    void dropSession();

    void setTunnelEndpoint(TunnelEndpoint* endpoint);
    // Called after the controller processed CmdRelease (it sends no reply).
    void setReleaseHandler(std::function<void()> handler);

    // Where the session stands: no keys; channel keys agreed but the host's key
    // confirmation still due; authenticated (commands taken).
    enum class Session : std::uint8_t { None, KeysAgreed, Authenticated };
    Session session() const;
    // A new pass phrase was echoed under new keys and awaits its commit or abort.
    bool passPhraseChangePending() const;

    // Fault hooks for tests. The "next" faults are one-shot: each hits the next reply the
    // controller builds (the echo fault the next CmdPassPhraseEcho) and is then cleared.
    void corruptNextReplyMac();     // one MAC bit flipped: the host's MAC check fails
    void corruptNextEcho();         // one byte of the echoed pass phrase changed, MAC valid
    void wrongCommandNext();        // the reply's command code changed, MAC valid
    void dropNextReply();           // the reply is not sent (the iv does not move)
    void setRefuseModeChanges(bool refuse);   // CmdSetMode echoes the mode in force
    // Whether one of the "next" faults above still waits for its reply.
    bool replyFaultArmed() const;

    // Counters: sectors the host wrote, by command once a sector decoded (also when the
    // command was then refused); and sectors refused before a command could be read.
    std::uint32_t commandsSeen(std::uint16_t command) const;
    std::uint32_t sectorsRejected() const;

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace emu
