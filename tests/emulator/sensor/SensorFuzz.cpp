// Whatever the host sends through the tunnel, and whatever a state file holds, the
// emulated sensor answers within its limits and never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "emulator/sensor/EmulatedSensor.h"
#include "platform/Clock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::ScopedVirtualClock clock;
    emu::EmulatedSensor sensor;
    if (size && data[0] == 0xFF) {   // a state file
        std::vector<std::uint8_t> state(data + 1, data + size);
        if (sensor.loadState(state) && sensor.saveState() != state) std::abort();
        return 0;
    }
    emu::SensorOptions options;
    options.strict = true;
    options.autoSwipe = true;
    options.partSize = 16 + (size ? data[0] : 0);
    sensor.setOptions(options);
    // Packets: one byte selects the sub-command, one the length, then the data.
    static const std::uint16_t subs[] = {0x00AB, 0x01AB, 0x00AD, 0x00AF, 0x1234};
    std::size_t at = size ? 1 : 0;
    while (at + 2 <= size) {
        const std::uint16_t sub = subs[data[at] % 5];
        std::size_t n = data[at + 1] * 2u;
        at += 2;
        if (n > size - at) n = size - at;
        auto reply = sensor.handle(sub, data + at, n);
        if (reply.data.size() > 384) std::abort();
        if (sub != 0x00AD && !reply.data.empty()) std::abort();
        at += n;
        clock->advance(100);
        for (int i = 0; i < 4; ++i) {
            auto poll = sensor.handle(0x00AD, nullptr, 0);
            if (poll.data.size() > 384) std::abort();
            clock->advance(100);
        }
    }
    if (sensor.violations().size() > 1000) std::abort();
    return 0;
}
