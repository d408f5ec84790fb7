/*
 * Builds the sensor's command requests in the context buffer and reads their replies back from the
 * same buffer. Each command writes its own fields from byte 4 on. PTTransactChecked then calls
 * PTTransact, which puts the 12-bit command code into bytes 2-3 and sends through LinkCall. It
 * joins multi-part replies with collectParts and answers callback requests with PTCallbackDispatch
 * until a final reply arrives. That reply's first two bytes are a signed status for PTStatusMap,
 * and the pointers commands hand back point into the buffer.
 */
#include "drive/sensor/SensorCommands.h"

#include <cstring>
#include <new>

#include "drive/sensor/SensorLink.h"
#include "drive/util/Bytes.h"

// The first argument is ignored. Value-initialising zeroes every field, so the link sequence
// starts at 0 and no callback is set. buffer and resendCopy point into the context's own arrays,
// so one delete in PTContextFree releases everything. ops is not checked here; a null table only
// shows later, when LinkCall refuses it.
int PTContextCreate(void*, SensorLinkOps* ops, PTContext** out) {
    if (out == nullptr) return PTErrBadArgument;
    auto* context = new (std::nothrow) PTContext{};
    if (context == nullptr) return PTErrNoMemory;
    context->ops = ops;
    context->linkOpen = 1;
    context->buffer = context->messageBuffer;
    context->resendCopy = context->resendStore;
    *out = context;
    return PTSuccess;
}

int PTContextFree(PTContext* context) {
    if (context == nullptr) return PTErrBadArgument;
    delete context;
    return PTSuccess;
}

// The two middle arguments are ignored. A null callback is allowed: PTCallbackDispatch then
// answers every prompt with 1 (go on).
int PTCallbackSet(PTContext* context, void*, void*, PTCallback callback, void* callbackData) {
    if (context == nullptr) return PTErrBadArgument;
    context->callback = callback;
    context->callbackData = callbackData;
    return PTSuccess;
}

// Order matters. Zero is success, and codes already in -1999..-1000 pass unchanged. Exact codes in
// the table are tried before the ranges, so -2306 gets its table entry rather than PTErrLink. -27
// to -25 share one result. The listed ranges give PTErrLink (-2300, absent from the table, does),
// and anything else gives PTErrUnmapped.
int PTStatusMap(int raw) {
    struct Single {
        int raw;
        int mapped;
    };
    static constexpr Single singles[] = {
        {-2806, -1045}, {-2805, -1044}, {-2804, -1043}, {-2803, -1004}, {-2802, -1042}, {-2410, -1041},
        {-2409, -1040}, {-2402, -1005}, {-2306, -1004}, {-2305, -1056}, {-2304, -1039}, {-2302, -1058},
        {-2223, -1055}, {-2220, -1054}, {-503, -1063},  {-502, -1038},  {-501, -1052},  {-500, -1050},
        {-6, -1059},    {-5, -1004},
    };
    if (raw == 0) return 0;
    if (raw >= -1999 && raw <= -1000) return raw;
    for (const Single& s : singles) {
        if (s.raw == raw) return s.mapped;
    }
    if (raw >= -27 && raw <= -25) return -1064;
    if ((raw >= -2599 && raw <= -2200) || (raw >= -3099 && raw <= -3000) || (raw >= -3299 && raw <= -3200)) {
        return PTErrLink;
    }
    return PTErrUnmapped;
}

namespace {

// Collect the further parts of a reply whose first part is in the buffer. The parts are
// gathered apart because every exchange delivers into the buffer.
int collectParts(PTContext* context, std::uint32_t* length, std::uint32_t declaredTotal) {
    // A total beyond the buffer could never be collected, so it is refused before any exchange.
    // The first part is copied aside because each MsgNext exchange overwrites the buffer from its
    // start.
    if (declaredTotal > kPTBufferSize) return PTErrBadReply;
    std::uint8_t collected[kPTBufferSize];
    std::uint32_t held = *length;
    std::memcpy(collected, context->buffer, held);
    // Starting as MsgFirst makes the loop ask at least once; it ends when a MsgLast part arrives.
    // Each request is an empty MsgNext, as LinkExchange requires.
    std::uint8_t type = MsgFirst;
    while (type == MsgFirst || type == MsgMore) {
        std::uint32_t partLength = 0;
        std::uint32_t partTotal = 0;
        const int status = LinkCall(context, 0, 0, MsgNext, &partLength, &partTotal, &type);
        if (status != 0) return status;
        if (type != MsgMore && type != MsgLast) return PTErrBadReply;
        // Every part must bring something, and the whole must fit the buffer: this also
        // bounds the number of parts.
        if (partLength == 0 || partLength > kPTBufferSize - held) return PTErrBadReply;
        std::memcpy(collected + held, context->buffer, partLength);
        held += partLength;
    }
    // The joined reply replaces the buffer so callers read it like a single-frame reply; held is
    // not compared with declaredTotal here, PTTransactChecked does that.
    std::memcpy(context->buffer, collected, held);
    *length = held;
    return PTSuccess;
}

// Requests put only command bits 8-11 in byte 3's low nibble, and callback answers use 0x30, so a
// high nibble of 2 marks a sensor prompt.
bool isCallbackRequest(const std::uint8_t* reply) { return (reply[3] >> 4) == 2; }

}  // namespace

int PTCallbackDispatch(PTContext* context, std::uint32_t receivedLength, std::uint32_t* nextLength,
                       std::uint32_t* nextTotal, std::uint8_t* nextType) {
    if (context == nullptr) return PTErrBadArgument;
    std::uint8_t* buffer = context->buffer;
    // state, message, length and progress, then the data: all must have arrived.
    if (receivedLength < 17) return PTErrBadReply;
    // Layout: state at 4, message at 8, data length at 12, progress at 16, data from 17.
    // Subtracting only after the 17-byte check cannot wrap; 30 bytes received allow at most 13
    // data bytes.
    const std::uint32_t dataLength = bytes::loadLe32(buffer + 12);
    if (dataLength > receivedLength - 17) return PTErrBadReply;

    std::uint8_t response = 1;
    if (context->callback != nullptr) {
        const std::uint32_t state = bytes::loadLe32(buffer + 4);
        const std::uint32_t message = bytes::loadLe32(buffer + 8);
        // progress must be read before the move below overwrites byte 16.
        const std::uint8_t progress = buffer[16];
        // Length and data side by side make the block the callback receives.
        std::memmove(buffer + 16, buffer + 17, dataLength);
        // The block lies in the context buffer, so it is valid only during the call; its length is
        // set from the checked dataLength.
        auto* block = reinterpret_cast<PTBlock*>(buffer + 12);
        block->length = dataLength;
        // A nonzero return forces the answer to 0 whatever the callback left in response; the
        // sample argument is always null here.
        if (context->callback(context->callbackData, state, &response, message, progress, nullptr, block) != 0) {
            response = 0;
        }
    }
    // The answer is five bytes: zeroed status bytes, 0x30 in byte 3 marking an answer, and the
    // response. The sensor's reply to it becomes the next message PTTransact inspects.
    buffer[0] = 0;
    buffer[1] = 0;
    buffer[2] = 0;
    buffer[3] = 0x30;
    buffer[4] = response;
    return LinkCall(context, 5, 5, MsgWhole, nextLength, nextTotal, nextType);
}

int PTTransact(PTContext* context, std::uint16_t command, std::uint32_t requestLength, std::uint32_t* declaredTotal,
               std::uint32_t* receivedLength) {
    // requestLength counts the 4-byte header, hence the minimum of 4.
    if (context == nullptr) return PTErrBadArgument;
    if (requestLength > kPTMaxRequest) return PTErrTooLong;
    if (requestLength < 4) return PTErrBadArgument;
    std::uint8_t* buffer = context->buffer;
    buffer[0] = 0;
    buffer[1] = 0;
    // Bytes 0-1 are zero; the command's low 12 bits go to bytes 2-3, e.g. 0x040B gives 0x0B then
    // 0x04.
    buffer[2] = static_cast<std::uint8_t>(command & 0xFF);
    buffer[3] = static_cast<std::uint8_t>((command >> 8) & 0x0F);

    std::uint32_t length = 0;
    std::uint32_t total = 0;
    std::uint8_t type = 0;
    int status = LinkCall(context, requestLength, requestLength, MsgWhole, &length, &total, &type);
    // Each pass checks one reply: a whole message may not declare more than it brought, a first
    // part is completed by collectParts, and any other type is refused. A callback request is
    // answered and the loop continues with the next reply, ending after kPTMaxCallbacks answers.
    for (std::uint32_t callbacks = 0;; ++callbacks) {
        if (status != 0) return status;
        if (type == MsgWhole) {
            if (total > length) return PTErrBadReply;
        } else if (type == MsgFirst) {
            status = collectParts(context, &length, total);
            if (status != 0) return status;
        } else {
            return PTErrBadReply;
        }
        // Status and kind bytes must be there before anything is read from the reply.
        if (length < 4) return PTErrBadReply;
        if (!isCallbackRequest(buffer)) break;
        if (callbacks >= kPTMaxCallbacks) return PTErrBadReply;
        status = PTCallbackDispatch(context, length, &length, &total, &type);
    }
    // The lengths are reported even when the sensor's status maps to an error.
    const auto raw = static_cast<std::int16_t>(bytes::loadLe16(buffer));
    if (declaredTotal != nullptr) *declaredTotal = total;
    if (receivedLength != nullptr) *receivedLength = length;
    return PTStatusMap(raw);
}

int PTTransactChecked(PTContext* context, std::uint16_t command, std::uint32_t requestLength,
                      std::uint32_t* declaredTotal, std::uint32_t* receivedLength) {
    std::uint32_t total = 0;
    std::uint32_t length = 0;
    const int status = PTTransact(context, command, requestLength, &total, &length);
    if (declaredTotal != nullptr) *declaredTotal = total;
    if (receivedLength != nullptr) *receivedLength = length;
    // Argument errors pass as they are, since no reply exists. A reply declaring more than arrived
    // becomes PTErrBadReply even with a success status. After a link failure both totals are still
    // 0, so that failure passes through unchanged.
    if (status == PTErrTooLong || status == PTErrBadArgument) return status;
    if (total > length) return PTErrBadReply;
    return status;
}

int PTDataBlockWrite(PTContext* context, std::uint16_t blockId, std::uint16_t length, const std::uint8_t* data) {
    if (context == nullptr || data == nullptr) return PTErrBadArgument;
    // Fields: block id at 4, zero at 6, length at 8, zero at 10, data from 12. The limit keeps the
    // request within kPTMaxRequest, at most 2027 data bytes.
    if (length > kPTMaxRequest - 12) return PTErrTooLong;
    std::uint8_t* buffer = context->buffer;
    bytes::storeLe16(buffer + 4, blockId);
    bytes::storeLe16(buffer + 6, 0);
    bytes::storeLe16(buffer + 8, length);
    bytes::storeLe16(buffer + 10, 0);
    std::memcpy(buffer + 12, data, length);
    return PTTransactChecked(context, PTCmdDataBlockWrite, 12u + length, nullptr);
}

int PTDataBlockRead(PTContext* context, std::uint16_t blockId, std::uint16_t* length, const std::uint8_t** data) {
    if (context == nullptr || length == nullptr || data == nullptr) return PTErrBadArgument;
    std::uint8_t* buffer = context->buffer;
    // Request: block id at 4 and a zero u16 at 6. Reply: u16 size at 4, data from 8; the size must
    // fit in what arrived.
    bytes::storeLe16(buffer + 4, blockId);
    bytes::storeLe16(buffer + 6, 0);
    std::uint32_t received = 0;
    const int status = PTTransactChecked(context, PTCmdDataBlockRead, 8, nullptr, &received);
    if (status != 0) return status;
    if (received < 8) return PTErrBadReply;
    const std::uint16_t size = bytes::loadLe16(buffer + 4);
    if (size > received - 8) return PTErrBadReply;
    *length = size;
    *data = buffer + 8;
    return PTSuccess;
}

int PTFingerEnrol(PTContext* context, std::uint8_t purpose, void*, const std::uint8_t** resultData,
                  std::uint32_t* result, const PTBlock* input, std::uint32_t timeoutMs, void*, void*, void*) {
    if (context == nullptr) return PTErrBadArgument;
    // Input goes as a zero byte at 11, its length at 12 and bytes from 16, so at most 2023 bytes.
    // The flags ask for a result word or data only when the caller gives a place for them.
    if (input != nullptr && input->length > kPTMaxRequest - 16) return PTErrTooLong;
    std::uint8_t* buffer = context->buffer;
    std::uint16_t flags = 0;
    if (result != nullptr) flags |= PTEnrolWantsResult;
    if (resultData != nullptr) flags |= PTEnrolWantsData;
    bytes::storeLe32(buffer + 4, timeoutMs);
    buffer[8] = purpose;
    bytes::storeLe16(buffer + 9, flags);
    std::uint32_t requestLength = 11;
    if (input != nullptr) {
        buffer[11] = 0;
        bytes::storeLe32(buffer + 12, input->length);
        std::memcpy(buffer + 16, input->bytes(), input->length);
        requestLength = 16 + input->length;
    }
    std::uint32_t received = 0;
    const int status = PTTransactChecked(context, PTCmdFingerEnrol, requestLength, nullptr, &received);
    if (status != 0) return status;
    // A short reply is refused only when output was asked for; the result word is at 4 and the
    // data from 8.
    if ((result != nullptr || resultData != nullptr) && received < 8) return PTErrBadReply;
    if (result != nullptr) *result = bytes::loadLe32(buffer + 4);
    if (resultData != nullptr) *resultData = buffer + 8;
    return PTSuccess;
}

int PTFingerSearch(PTContext* context, void*, void*, void*, void*, std::int32_t* slot, void*, void*,
                   const std::uint8_t** data, void*, const void* option, void*, std::uint32_t value, void*) {
    // Only slot, data, option and value are used; option only sets a flag, and its contents are
    // never sent. *data is cleared first, so it stays null on failure and on no match.
    if (context == nullptr || slot == nullptr) return PTErrBadArgument;
    if (data != nullptr) *data = nullptr;
    std::uint8_t* buffer = context->buffer;
    std::uint16_t flags = 0;
    if (data != nullptr) flags |= PTSearchWantsData;
    if (option != nullptr) flags |= PTSearchHasOption;
    // Request: twelve zero bytes at 4-15, value at 16, flags at 20: 22 bytes.
    std::memset(buffer + 4, 0, 12);
    bytes::storeLe32(buffer + 16, value);
    bytes::storeLe16(buffer + 20, flags);
    std::uint32_t received = 0;
    const int status = PTTransactChecked(context, PTCmdFingerSearch, 22, nullptr, &received);
    if (status != 0) return status;
    if (received < 8) return PTErrBadReply;
    // -1 means no match and no data is read; a match with data wanted needs 16 bytes, the data
    // starting at 16.
    const auto found = static_cast<std::int32_t>(bytes::loadLe32(buffer + 4));
    if (data != nullptr && found != -1) {
        if (received < 16) return PTErrBadReply;
        *data = buffer + 16;
    }
    *slot = found;
    return PTSuccess;
}

int PTFingerStore(PTContext* context, const PTTemplateInput* templateInput, std::int32_t* slot) {
    if (context == nullptr || slot == nullptr) return PTErrBadArgument;
    std::uint8_t* buffer = context->buffer;
    std::uint32_t requestLength = 6;
    // Without a template a zero u16 at 4 is sent (6 bytes); otherwise a count of 1 at 4, the type
    // at 8 and the template bytes from 12.
    if (templateInput == nullptr) {
        bytes::storeLe16(buffer + 4, 0);
    } else {
        const std::uint8_t type = static_cast<std::uint8_t>(templateInput->type & 0xFF);
        const std::uint8_t* bytesIn = nullptr;
        std::uint8_t value[4];
        std::uint32_t size = 0;
        // Only the low byte selects, so type 0x103 counts as a block. A value goes out as its 4
        // little-endian bytes from a local copy.
        if (type == PTTemplateBlock) {
            if (templateInput->block == nullptr) return PTErrBadArgument;
            size = templateInput->block->length;
            bytesIn = templateInput->block->bytes();
        } else if (type == PTTemplateValue) {
            bytes::storeLe32(value, templateInput->value);
            size = 4;
            bytesIn = value;
        } else {
            return PTErrBadDataType;
        }
        if (size > kPTMaxRequest - 12) return PTErrTooLong;
        bytes::storeLe32(buffer + 4, 1);
        bytes::storeLe32(buffer + 8, type);
        std::memcpy(buffer + 12, bytesIn, size);
        requestLength = 12 + size;
    }
    std::uint32_t received = 0;
    const int status = PTTransactChecked(context, PTCmdFingerStore, requestLength, nullptr, &received);
    if (status != 0) return status;
    if (received < 8) return PTErrBadReply;
    *slot = static_cast<std::int32_t>(bytes::loadLe32(buffer + 4));
    return PTSuccess;
}

int PTDeleteFinger(PTContext* context, std::uint32_t slot) {
    if (context == nullptr) return PTErrBadArgument;
    // Request: slot at 4 and a zero u16 at 8, 10 bytes.
    bytes::storeLe32(context->buffer + 4, slot);
    bytes::storeLe16(context->buffer + 8, 0);
    return PTTransactChecked(context, PTCmdDeleteFinger, 10, nullptr);
}

int PTFingerDataSet(PTContext* context, std::uint32_t slot, const PTBlock* data) {
    if (context == nullptr || data == nullptr) return PTErrBadArgument;
    if (data->length > kPTMaxRequest - 12) return PTErrTooLong;
    std::uint8_t* buffer = context->buffer;
    // Request: slot at 4, data length at 8, data from 12.
    bytes::storeLe32(buffer + 4, slot);
    bytes::storeLe32(buffer + 8, data->length);
    std::memcpy(buffer + 12, data->bytes(), data->length);
    return PTTransactChecked(context, PTCmdFingerDataSet, 12 + data->length, nullptr);
}

int PTFingerList(PTContext* context, const std::uint8_t** list) {
    if (context == nullptr || list == nullptr) return PTErrBadArgument;
    std::uint32_t received = 0;
    const int status = PTTransactChecked(context, PTCmdFingerList, 4, nullptr, &received);
    if (status != 0) return status;
    const std::uint8_t* buffer = context->buffer;
    if (received < 8) return PTErrBadReply;
    // Every entry (slot, length, bytes) must lie inside the reply.
    const std::uint32_t count = bytes::loadLe32(buffer + 4);
    std::uint32_t offset = 8;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each step is checked before offset advances, so offset never passes received and the
        // subtraction cannot wrap. With 19 bytes and count 1, the entry header fits (11 left) and
        // size 3 fits (3 left), ending at 19. A count of 2 would fail on the second header.
        if (received - offset < 8) return PTErrBadReply;
        const std::uint32_t size = bytes::loadLe32(buffer + offset + 4);
        offset += 8;
        if (size > received - offset) return PTErrBadReply;
        offset += size;
    }
    *list = buffer + 4;
    return PTSuccess;
}
