#pragma once
// The sensor command context: the link's state (sequence number, resend copy, open
// flag) and the buffer in which requests are built and replies delivered. Data a
// command hands back points into this buffer and stays valid until the next command
// on the same context.
#include <cstddef>
#include <cstdint>

struct SensorLinkOps;

// A u32 length followed by that many bytes. Used in place (the bytes follow the length
// in memory): callers give blocks to the commands and receive one in the callback.
struct PTBlock {
    std::uint32_t length;
    // The bytes that follow the length.
    std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(this) + sizeof(length); }
    const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(this) + sizeof(length); }
};

// Called with each prompt the sensor sends while a command runs (enrolment). The
// response byte is 1 on entry; the callback leaves it at 1 to go on or sets 0 to stop.
// A nonzero result also stops.
using PTCallback = int (*)(void* callbackData, std::uint32_t state, std::uint8_t* response, std::uint32_t message,
                           std::uint8_t progress, void* sample, PTBlock* data);

constexpr std::size_t kPTBufferSize = 2048;

struct PTContext {
    SensorLinkOps* ops;
    std::uint32_t linkOpen;
    std::uint8_t* buffer;
    std::uint8_t* resendCopy;
    std::uint32_t resendLength;
    PTCallback callback;
    void* callbackData;
    // Link-level query handler and two link options: never set by this library.
    void* queryHandler;
    void* queryData;
    std::uint32_t linkOption1;
    std::uint32_t linkOption2;
    std::uint8_t lastReplyType;
    std::uint8_t sequence;
    alignas(8) std::uint8_t messageBuffer[kPTBufferSize];
    alignas(8) std::uint8_t resendStore[kPTBufferSize];
};
