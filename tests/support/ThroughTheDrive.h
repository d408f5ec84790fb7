#pragma once
// The drive as the library meets it: emulated controller and sensor behind the mailbox, the
// secure channel, the tunnel, and the link table bound to the tunnel.
#include "drive/channel/SecureChannel.h"
#include "drive/sensor/SensorLinkOps.h"
#include "drive/sensor/SensorTunnel.h"
#include "emulator/controller/Controller.h"
#include "emulator/sensor/EmulatedSensor.h"
#include "support/EmulatedMailbox.h"

namespace testsupport {

struct ThroughTheDrive {
    emu::EmulatedSensor sensor;
    emu::Controller controller;
    EmulatedMailbox mailbox{controller};
    SecureChannel channel{&mailbox};
    SensorTunnel tunnel;
    SensorLinkOps ops{};

    // With a trace, the sensor records the tunnel packets and link frames it sees.
    explicit ThroughTheDrive(emu::Trace* trace = nullptr) : sensor(trace) {
        controller.setTunnelEndpoint(&sensor);
        SensorLinkOpsBindStream(&ops, &tunnel);
    }
    ~ThroughTheDrive() { controller.setTunnelEndpoint(nullptr); }
    ThroughTheDrive(const ThroughTheDrive&) = delete;
    ThroughTheDrive& operator=(const ThroughTheDrive&) = delete;

    // A session with the factory pass phrase, and the tunnel opened over it.
    bool connect() { return channel.authenticate("KoRun") && tunnel.open(&channel); }
};

}  // namespace testsupport
