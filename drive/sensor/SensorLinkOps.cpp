/*
 * Adapts a BufferedStream to the sensor link's table of byte operations and turns the stream's
 * true or false results into the link's statuses: a failed read or write becomes PTErrTimeout, and
 * a failed flush or a missing stream becomes PTErrLink. SensorLinkOpsBindStream fills every slot
 * with an entry that gets the stream back from the table's context, so that context must stay the
 * stream for as long as the table is used.
 */
#include "drive/sensor/SensorLinkOps.h"

#include "drive/sensor/SensorStatus.h"
#include "drive/sensor/SensorTunnel.h"

int SensorStreamPurge(BufferedStream* stream) {
    // Purge reports success even without a stream, unlike the three byte operations below.
    if (stream != nullptr) stream->purge(true, true);
    return PTSuccess;
}

int SensorStreamReadByte(BufferedStream* stream, std::uint8_t* byte) {
    if (stream == nullptr || byte == nullptr) return PTErrLink;
    return stream->readByte(byte) ? PTSuccess : PTErrTimeout;
}

int SensorStreamWriteByte(BufferedStream* stream, std::uint8_t byte) {
    if (stream == nullptr) return PTErrLink;
    return stream->writeByte(byte) ? PTSuccess : PTErrTimeout;
}

int SensorStreamFlush(BufferedStream* stream) {
    if (stream == nullptr) return PTErrLink;
    return stream->flush() ? PTSuccess : PTErrLink;
}

namespace {

BufferedStream* streamOf(SensorLinkOps* ops) { return static_cast<BufferedStream*>(ops->context); }

int discardText(SensorLinkOps*, const char*) { return 0; }
int streamOpen(SensorLinkOps* ops) { return streamOf(ops)->openHook() ? 0 : PTErrLink; }
int streamClose(SensorLinkOps* ops) { return streamOf(ops)->closeHook() ? 0 : PTErrLink; }
int noHook(SensorLinkOps*) { return 0; }
int valueHook(SensorLinkOps* ops, std::uint32_t value) { return streamOf(ops)->valueHook(value) ? 0 : PTErrLink; }
int purge(SensorLinkOps* ops) { return SensorStreamPurge(streamOf(ops)); }
int readByte(SensorLinkOps* ops, std::uint8_t* byte) { return SensorStreamReadByte(streamOf(ops), byte); }
int writeByte(SensorLinkOps* ops, std::uint8_t byte) { return SensorStreamWriteByte(streamOf(ops), byte); }
int flush(SensorLinkOps* ops) { return SensorStreamFlush(streamOf(ops)); }
int unsupported(SensorLinkOps*) { return PTErrLink; }

}  // namespace

void SensorLinkOpsBindStream(SensorLinkOps* ops, BufferedStream* stream) {
    if (ops == nullptr) return;
    ops->debug = discardText;
    ops->open = streamOpen;
    ops->close = streamClose;
    // Slots 3 and 4 succeed without touching the stream; slot 5 passes its value on to the
    // stream's valueHook.
    ops->hook3 = noHook;
    ops->hook4 = noHook;
    ops->hook5 = valueHook;
    ops->purge = purge;
    ops->readByte = readByte;
    ops->writeByte = writeByte;
    ops->flush = flush;
    ops->unsupported10 = unsupported;
    ops->unsupported11 = unsupported;
    ops->context = stream;
}
