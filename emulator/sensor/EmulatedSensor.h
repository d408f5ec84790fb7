#pragma once
// The emulated fingerprint sensor behind the controller: the controller's tunnel
// endpoint, the framed link peer and the sensor model (template slots, enrolment,
// search, store, data blocks), with scripted swipes and faults on demand.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "emulator/Trace.h"
#include "emulator/controller/TunnelEndpoint.h"

namespace emu {

class EmulatedSensor : public TunnelEndpoint {
public:
    explicit EmulatedSensor(Trace* trace = nullptr);
    ~EmulatedSensor() override;

    // One tunnel request from the controller (TunnelWrite, TunnelWriteMore, TunnelRead,
    // TunnelControl) and its reply.
    TunnelReply handle(std::uint16_t subCommand, const std::uint8_t* data, std::size_t size) override;

    // Direct access to the link peer's byte stream, bypassing the tunnel, for tests of
    // the framed link alone: bytes from the host, and the sensor's pending bytes (after
    // running whatever is due on the shared clock).
    void hostToSensor(const std::uint8_t* data, std::size_t size);
    std::size_t sensorToHost(std::uint8_t* out, std::size_t max);

    // Persistent state (template slots with their per-slot data, data block 3) as bytes,
    // for the emulator program's state folder.
    std::vector<std::uint8_t> saveState() const;
    bool loadState(const std::vector<std::uint8_t>& state);

    // ... the model, swipe script, faults and options are the sensor's own members.
private:
    struct Impl;
    Impl* impl_;
};

}  // namespace emu
