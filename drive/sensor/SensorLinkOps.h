#pragma once
// The table of byte operations through which the sensor link reaches the sensor's
// byte pipe. The owner of the sensor connection builds and owns the table; the link
// only calls through it and never looks at the owner's context.
#include <cstdint>

class BufferedStream;

struct SensorLinkOps {
    // 0: a diagnostic text from the link; may be discarded.
    int (*debug)(SensorLinkOps* ops, const char* text);
    // 1: open the pipe (not called by the link). 0 or PTErrLink.
    int (*open)(SensorLinkOps* ops);
    // 2: close the pipe; called when an exchange fails. 0 or PTErrLink.
    int (*close)(SensorLinkOps* ops);
    // 3, 4, 5: owner hooks, not called by the link.
    int (*hook3)(SensorLinkOps* ops);
    int (*hook4)(SensorLinkOps* ops);
    int (*hook5)(SensorLinkOps* ops, std::uint32_t value);
    // 6: drop the pipe's pending input and output. 0.
    int (*purge)(SensorLinkOps* ops);
    // 7: next byte from the sensor: 0, PTErrTimeout when none comes, any other negative
    // status for a broken pipe.
    int (*readByte)(SensorLinkOps* ops, std::uint8_t* byte);
    // 8: queue one byte for sending: 0, or PTErrTimeout when it cannot be taken.
    int (*writeByte)(SensorLinkOps* ops, std::uint8_t byte);
    // 9: send what was queued: 0, or PTErrLink.
    int (*flush)(SensorLinkOps* ops);
    // 10, 11: not supported, PTErrLink.
    int (*unsupported10)(SensorLinkOps* ops);
    int (*unsupported11)(SensorLinkOps* ops);
    // 12: the owner's context.
    void* context;
};

// The byte operations over a BufferedStream (the sensor tunnel), with the statuses the
// link expects. An owner whose context is not the stream itself calls these from its own
// entries; SensorLinkOpsBindStream fills a whole table whose context is the stream.
int SensorStreamPurge(BufferedStream* stream);
int SensorStreamReadByte(BufferedStream* stream, std::uint8_t* byte);
int SensorStreamWriteByte(BufferedStream* stream, std::uint8_t byte);
int SensorStreamFlush(BufferedStream* stream);
void SensorLinkOpsBindStream(SensorLinkOps* ops, BufferedStream* stream);
