#pragma once
// What the emulated controller hands a sensor tunnel request to: one request in
// (sub-command and its data bytes), one reply out (status and the sensor's bytes).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace emu {

struct TunnelReply {
    std::uint16_t status = 0;
    std::vector<std::uint8_t> data;   // at most 384 bytes travel in one reply
};

class TunnelEndpoint {
public:
    virtual ~TunnelEndpoint() = default;
    virtual TunnelReply handle(std::uint16_t subCommand, const std::uint8_t* data, std::size_t size) = 0;
};

}  // namespace emu
