// Fuzz target: arbitrary bytes as the sensor's byte stream while the link runs one
// exchange and then keeps receiving frames. Nothing may read or write out of bounds,
// and every loop must end (reads of an empty stream cost virtual time).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "SensorTestKit.h"
#include "drive/sensor/SensorCommands.h"
#include "drive/sensor/SensorLink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::ScopedVirtualClock clock;
    sensortest::ScriptedLink link;
    // The whole input arrives after the host's first frame; later frames get nothing.
    bool first = true;
    link.onFlush = [&](const sensortest::Bytes&) {
        if (!first) return sensortest::Bytes{};
        first = false;
        return sensortest::Bytes(data, data + size);
    };
    PTContext* context = nullptr;
    if (PTContextCreate(nullptr, &link.ops, &context) != 0) return 0;
    const std::uint8_t request[] = {0x00, 0x00, 0x0D, 0x02};
    std::memcpy(context->buffer, request, sizeof request);
    std::uint32_t length = 0, total = 0;
    std::uint8_t type = 0;
    const int status = LinkCall(context, sizeof request, sizeof request, MsgWhole, &length, &total, &type);
    if (status == 0 && length > kPTBufferSize) __builtin_trap();
    // Whatever is left: frame after frame until the stream runs dry.
    for (int i = 0; i < 64 && !link.incoming.empty(); ++i) {
        std::uint8_t kind = 0, sequence = 0;
        std::uint32_t size32 = 0;
        if (LinkReceiveFrame(context, &kind, &sequence, &size32) == 0 && size32 > kLinkMaxPayload) __builtin_trap();
    }
    PTContextFree(context);
    return 0;
}
