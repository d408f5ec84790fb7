#pragma once
// Quick FAT32 format of a whole volume, optionally behind a new master boot record.
//
// The formatter does no input or output of its own: everything goes through the caller's
// FormatOps table (capacity, sector writes, zeroed memory, a millisecond clock, progress
// and failure texts). It keeps no state between calls, so independent volumes may be
// formatted at the same time on different threads.
#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
#define VELT_FORMAT_PRINTF(formatIndex, firstArg) __attribute__((format(printf, formatIndex, firstArg)))
#else
#define VELT_FORMAT_PRINTF(formatIndex, firstArg)
#endif

// The callbacks through which FormatVolume reaches the volume and the caller. Every
// function entry receives `context` first. Byte offsets are 64-bit, split into their low
// and high 32 bits.
struct FormatOps {
    void* context;
    // Bytes read, or -1. Required but never called by the formatter.
    int (*read)(void* context, void* buffer, std::uint32_t size, std::uint32_t offsetLow,
                std::uint32_t offsetHigh);
    // Bytes written; anything other than `size` is a failed write.
    int (*write)(void* context, const void* buffer, std::uint32_t size, std::uint32_t offsetLow,
                 std::uint32_t offsetHigh);
    // Fills at least bytes 0-3 of a 16-byte buffer with the number of the last sector, most
    // significant byte first (SCSI READ CAPACITY data); 0 on success, else an error number.
    int (*readCapacity)(void* context, std::uint8_t* data);
    // 0 once the volume is ready.
    int (*busy)(void* context);
    // Milliseconds; readings may wrap around 2^32.
    std::uint32_t (*clock)(void* context);
    // A block of `size` bytes, each equal to `fill`, or null.
    void* (*alloc)(void* context, std::uint32_t size, std::uint8_t fill);
    // Gives back a block from alloc.
    void (*free)(void* context, void* block);
    void (*copy)(void* context, void* destination, const void* source, std::uint32_t size);
    // step 1 master boot record, 2 reserved area, 3 FAT 1, 4 FAT 2, 5 root directory;
    // fraction 0.0 before the step and 1.0 after it.
    void (*progress)(void* context, int step, float fraction);
    // A failure text with printf-style arguments.
    void (*log)(void* context, const char* format, ...) VELT_FORMAT_PRINTF(2, 3);
};

// Results of FormatVolume.
constexpr std::int16_t kFormatOk = 0;
constexpr std::int16_t kFormatNotReady = -1;        // busy for 20000 ms
constexpr std::int16_t kFormatNoGeometry = -2;      // capacity unreadable, or too small for FAT32
constexpr std::int16_t kFormatWriteFailed = -3;     // a write or an allocation failed
constexpr std::int16_t kFormatBadOps = -16;         // null table or null required entry

// Writes an empty FAT32 file system sized in whole cylinders of 255 x 63 sectors. With
// writeMbr exactly 1 a master boot record with one partition comes first and the file
// system starts at sector 63. A null or empty label becomes "NO NAME    "; the label is
// taken byte for byte, cut or blank-padded to eleven characters. A volume under 17
// cylinders is refused before any write: its layout would hold fewer than 65525
// clusters, and readers would take it for FAT16.
std::int16_t FormatVolume(const FormatOps* ops, std::uint8_t writeMbr, const char* label);

// Whether FormatVolume would refuse a volume of this many 512-byte sectors for its size
// (under 17 cylinders), by the same rule and before any callback: the text it would log
// last then, else null. Lets a caller refuse such a volume before it changes anything
// else for the format's sake.
const char* FormatVolumeSizeRefusal(std::uint64_t sectors, std::uint8_t writeMbr);
