#pragma once
// The fingerprint sensor's command set over the framed link: the context, the command
// transaction (multi-part replies and the sensor's callback requests included), the
// mapping of the sensor's raw statuses and the commands the application uses.
//
// Every command takes the context first and returns 0 or a negative status (see
// SensorStatus.h). Data a command returns points into the context's buffer and is valid
// until the next command on that context; out values are written only on success.
#include <cstdint>

#include "drive/sensor/SensorContext.h"
#include "drive/sensor/SensorLinkOps.h"
#include "drive/sensor/SensorStatus.h"

// Command codes (request bytes 2-3).
constexpr std::uint16_t PTCmdDataBlockWrite = 0x040B;
constexpr std::uint16_t PTCmdDataBlockRead = 0x040C;
constexpr std::uint16_t PTCmdFingerEnrol = 0x0202;
constexpr std::uint16_t PTCmdFingerSearch = 0x020A;
constexpr std::uint16_t PTCmdFingerStore = 0x0205;
constexpr std::uint16_t PTCmdDeleteFinger = 0x0206;
constexpr std::uint16_t PTCmdFingerDataSet = 0x020B;
constexpr std::uint16_t PTCmdFingerList = 0x020D;

// The longest request the link carries (its payload less the message prefix and the
// header the sensor expects).
constexpr std::uint32_t kPTMaxRequest = 2039;
// Callback requests answered within one command before it is given up. The sensor prompts
// about once a second while it waits for a finger; each answer costs at least 400 ms of
// tunnel pauses, so this is far above any real enrolment.
constexpr std::uint32_t kPTMaxCallbacks = 4096;

// Enrolment and search flags.
constexpr std::uint16_t PTEnrolWantsResult = 0x0008;
constexpr std::uint16_t PTEnrolWantsData = 0x0800;
constexpr std::uint16_t PTSearchWantsData = 0x0400;
constexpr std::uint16_t PTSearchHasOption = 0x0020;

// Template types accepted by PTFingerStore.
constexpr std::uint8_t PTTemplateBlock = 3;
constexpr std::uint8_t PTTemplateValue = 128;

// The optional template of PTFingerStore: the low byte of `type` selects a block
// (PTTemplateBlock) or a 4-byte value (PTTemplateValue).
struct PTTemplateInput {
    std::uint32_t type;
    union {
        const PTBlock* block;
        std::uint32_t value;
    };
};

int PTContextCreate(void* reserved, SensorLinkOps* ops, PTContext** out);
int PTContextFree(PTContext* context);
int PTCallbackSet(PTContext* context, void* reserved1, void* reserved2, PTCallback callback, void* callbackData);

// Raw sensor status (sign-extended 16 bits) to the library's status family.
int PTStatusMap(int raw);

// One request (fields from buffer byte 4 on) and its final reply (left at the start of
// the buffer), answering callback requests on the way.
int PTTransact(PTContext* context, std::uint16_t command, std::uint32_t requestLength, std::uint32_t* declaredTotal,
               std::uint32_t* receivedLength);
// PTTransact, then PTErrBadReply when the reply declares more bytes than arrived.
int PTTransactChecked(PTContext* context, std::uint16_t command, std::uint32_t requestLength,
                      std::uint32_t* declaredTotal, std::uint32_t* receivedLength = nullptr);
// Answer the callback request of `receivedLength` bytes in the buffer and deliver the
// sensor's next reply.
int PTCallbackDispatch(PTContext* context, std::uint32_t receivedLength, std::uint32_t* nextLength,
                       std::uint32_t* nextTotal, std::uint8_t* nextType);

int PTDataBlockWrite(PTContext* context, std::uint16_t blockId, std::uint16_t length, const std::uint8_t* data);
int PTDataBlockRead(PTContext* context, std::uint16_t blockId, std::uint16_t* length, const std::uint8_t** data);
int PTFingerEnrol(PTContext* context, std::uint8_t purpose, void* reserved, const std::uint8_t** resultData,
                  std::uint32_t* result, const PTBlock* input, std::uint32_t timeoutMs, void* reserved2 = nullptr,
                  void* reserved3 = nullptr, void* reserved4 = nullptr);
int PTFingerSearch(PTContext* context, void* reserved1, void* reserved2, void* reserved3, void* reserved4,
                   std::int32_t* slot, void* reserved5, void* reserved6, const std::uint8_t** data, void* reserved7,
                   const void* option, void* reserved8, std::uint32_t value, void* reserved9 = nullptr);
int PTFingerStore(PTContext* context, const PTTemplateInput* templateInput, std::int32_t* slot);
int PTDeleteFinger(PTContext* context, std::uint32_t slot);
int PTFingerDataSet(PTContext* context, std::uint32_t slot, const PTBlock* data);
// On success *list points at the reply's count (u32), followed per stored finger by
// u32 slot, u32 length and that many bytes, all little-endian and all inside the reply.
int PTFingerList(PTContext* context, const std::uint8_t** list);
