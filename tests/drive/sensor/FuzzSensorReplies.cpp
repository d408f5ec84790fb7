// Fuzz target for the sensor reply parser: the input is cut into link messages (a 16-bit
// length before each), and each host data frame is answered with the next one as a
// well-formed frame with the right sequence, so that the command layer (multi-part
// collection, callback requests, result offsets, the finger list) sees arbitrary
// replies. The first byte picks the command.
#include <cstddef>
#include <cstdint>
#include <deque>

#include "SensorTestKit.h"
#include "drive/sensor/SensorCommands.h"
#include "drive/sensor/SensorLink.h"

namespace {

int answer(void* self, std::uint32_t, std::uint8_t* response, std::uint32_t message, std::uint8_t, void*, PTBlock* block) {
    auto* sum = static_cast<std::uint32_t*>(self);
    // Touch every byte the block claims, so an overlong block shows under the sanitizers.
    for (std::uint32_t i = 0; i < block->length; ++i) *sum += block->bytes()[i];
    *response = static_cast<std::uint8_t>(message & 1);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    platform::ScopedVirtualClock clock;
    sensortest::ScriptedLink link;
    std::deque<sensortest::Bytes> replies;
    std::size_t at = 1;
    while (at + 2 <= size && replies.size() < 64) {
        std::size_t n = static_cast<std::size_t>(data[at] | (data[at + 1] << 8)) % 2048;
        at += 2;
        if (n > size - at) n = size - at;
        replies.emplace_back(data + at, data + at + n);
        at += n;
    }
    link.onFlush = [&](const sensortest::Bytes& sent) {
        sensortest::Bytes out;
        for (const sensortest::Frame& f : sensortest::decodeFrames(sent)) {
            if (f.kind != FrameData || replies.empty()) continue;
            const sensortest::Bytes wire = sensortest::encodeFrame(FrameData, f.sequence, replies.front());
            replies.pop_front();
            out.insert(out.end(), wire.begin(), wire.end());
        }
        return out;
    };
    PTContext* context = nullptr;
    if (PTContextCreate(nullptr, &link.ops, &context) != 0) return 0;
    std::uint32_t sum = 0;
    PTCallbackSet(context, nullptr, nullptr, answer, &sum);

    const std::uint8_t* out = nullptr;
    std::uint16_t length16 = 0;
    std::uint32_t result = 0;
    std::int32_t slot = 0;
    switch (data[0] % 6) {
    case 0:
        if (PTFingerList(context, &out) == 0) {
            // A successful list must be walkable inside the buffer.
            std::uint32_t count = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<std::uint32_t>(out[3]) << 24);
            const std::uint8_t* p = out + 4;
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t n = p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<std::uint32_t>(p[7]) << 24);
                for (std::uint32_t j = 0; j < n; ++j) sum += p[8 + j];
                p += 8 + n;
            }
        }
        break;
    case 1:
        if (PTDataBlockRead(context, 3, &length16, &out) == 0) {
            for (std::uint32_t j = 0; j < length16; ++j) sum += out[j];
        }
        break;
    case 2:
        PTFingerEnrol(context, 3, nullptr, &out, &result, nullptr, 120000);
        break;
    case 3:
        PTFingerSearch(context, nullptr, nullptr, nullptr, nullptr, &slot, nullptr, nullptr, &out, nullptr, nullptr, nullptr, 0);
        break;
    case 4:
        PTFingerStore(context, nullptr, &slot);
        break;
    default: {
        const std::uint8_t block[32] = {};
        PTDataBlockWrite(context, 3, sizeof block, block);
        break;
    }
    }
    PTContextFree(context);
    return static_cast<int>(sum & 0);
}
