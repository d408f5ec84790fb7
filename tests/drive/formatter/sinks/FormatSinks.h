#pragma once
// Volumes that FormatVolume can write to in tests and benchmarks, each handing out a
// FormatOps table whose context is the sink itself:
//   SparseImageSink  writes into a fresh sparse image file, leaving all-zero blocks as holes
//   FileImageSink    writes every sector it is given into an existing image file, with the
//                    file calls mkfs.fat makes (lseek, write, fsync): the same work as mkfs.fat
//   RecordingSink    keeps every call (offset, size, bytes) in memory, writes nothing
//   CountingSink     keeps only where each write went (and the bytes of chosen writes):
//                    cheap enough for thousands of formats of huge volumes
// Both answer the capacity, readiness, clock, memory and log callbacks the same way, count
// what they were asked, and can be told to fail chosen calls.
#include "drive/formatter/FormatVolume.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace formatsinks {

constexpr std::uint32_t kSectorSize = 512;

// One callback as the formatter made it.
struct SinkEvent {
    enum class Kind { Read, Write, ReadCapacity, Busy, Clock, Alloc, Free, Copy, Progress, Log };
    explicit SinkEvent(Kind k) : kind(k) {}
    Kind kind;
    std::uint64_t offset = 0;            // Write: byte offset
    std::uint32_t size = 0;              // Write, Alloc, Copy: bytes
    int result = 0;                      // Write, ReadCapacity, Busy: what the sink answered
    int step = 0;                        // Progress
    float fraction = 0.0f;               // Progress
    const void* block = nullptr;         // Alloc: block handed out (null on failure); Free: block given back;
                                         // Write: the formatter's buffer; Copy: destination
    std::uint8_t fill = 0;               // Alloc
    std::string text;                    // Log: the formatted text
    std::string format;                  // Log: the format string itself
    std::vector<std::uint8_t> bytes;     // Write, Copy: payload (Write: when kept)
};

class VolumeSink {
public:
    // A volume of `sectors` sectors; readCapacity reports sectors - 1 as the last sector
    // (cut to 32 bits, as READ CAPACITY(10) data is).
    explicit VolumeSink(std::uint64_t sectors);
    virtual ~VolumeSink();
    VolumeSink(const VolumeSink&) = delete;
    VolumeSink& operator=(const VolumeSink&) = delete;

    // The table to hand to FormatVolume; every entry set.
    FormatOps ops();

    // --- what the sink answers ---
    std::uint64_t sectors() const { return sectors_; }
    // Last sector reported, instead of sectors - 1.
    std::optional<std::uint32_t> reportedLastSector;
    // Non-zero: readCapacity fails with this value and leaves the buffer alone.
    int capacityError = 0;
    // Readiness; default always ready.
    std::function<int()> busy;
    // Milliseconds; default platform::ClockMs() (a VirtualClock in tests).
    std::function<std::uint32_t()> clock;
    // The n-th call of alloc (1-based) returns null; 0 never.
    std::size_t failAllocAt = 0;
    // Consulted before each write; a value is returned as the write's result and nothing
    // is stored.
    std::function<std::optional<int>(std::uint64_t offset, std::uint32_t size)> failWrite;

    // --- what happened ---
    std::uint64_t writeCalls = 0;
    std::uint64_t bytesAccepted = 0;      // bytes of every write that succeeded
    std::uint64_t highestEnd = 0;         // end offset of the furthest successful write
    std::uint64_t outOfRangeWrites = 0;   // writes past the end of the volume (refused)
    std::uint64_t otherCalls = 0;         // every non-write callback
    std::uint64_t readCalls = 0;
    std::uint64_t allocs = 0;
    std::uint64_t frees = 0;
    std::uint64_t badFrees = 0;           // free of a block not handed out or already freed
    std::size_t outstandingBlocks() const { return live_.size(); }
    std::uint64_t peakBlockBytes = 0;     // largest total of live blocks
    std::vector<std::pair<int, float>> progress;
    // False: progress reports are counted, not kept (a huge volume makes tens of thousands).
    bool keepProgress = true;
    std::uint64_t progressCalls = 0;
    std::vector<std::string> logs;        // formatted texts
    std::vector<std::string> logFormats;  // the format strings as given

    std::uint64_t totalCalls() const { return writeCalls + otherCalls; }

protected:
    // Stores one accepted write inside the volume; returns the bytes written or -1.
    virtual int store(const std::uint8_t* data, std::uint32_t size, std::uint64_t offset) = 0;
    // Every callback, for sinks that keep a trace.
    virtual void note(SinkEvent&& event) { (void)event; }
    virtual bool wantsEvents() const { return false; }
    virtual bool keepPayload(std::uint64_t offset, std::uint32_t size) const {
        (void)offset;
        (void)size;
        return false;
    }

private:
    struct Live {
        void* block;
        std::uint32_t size;
    };

    static int onRead(void* ctx, void* buffer, std::uint32_t size, std::uint32_t low, std::uint32_t high);
    static int onWrite(void* ctx, const void* buffer, std::uint32_t size, std::uint32_t low, std::uint32_t high);
    static int onReadCapacity(void* ctx, std::uint8_t* data);
    static int onBusy(void* ctx);
    static std::uint32_t onClock(void* ctx);
    static void* onAlloc(void* ctx, std::uint32_t size, std::uint8_t fill);
    static void onFree(void* ctx, void* block);
    static void onCopy(void* ctx, void* destination, const void* source, std::uint32_t size);
    static void onProgress(void* ctx, int step, float fraction);
    static void onLog(void* ctx, const char* format, ...) VELT_FORMAT_PRINTF(2, 3);

    std::uint64_t sectors_;
    std::vector<Live> live_;
    std::uint64_t liveBytes_ = 0;
};

// Writes into a sparse image file created fresh (truncated, then sized) by the sink. An
// all-zero write into a region the sink has never written is skipped: a region of a fresh
// sparse file that was never written reads back as zeros already.
class SparseImageSink final : public VolumeSink {
public:
    // Creates (or truncates) the file at path with `sectors` x 512 bytes. Throws
    // std::runtime_error when the file cannot be made.
    SparseImageSink(const std::string& path, std::uint64_t sectors);
    ~SparseImageSink() override;

    const std::string& path() const { return path_; }
    std::uint64_t bytesStored() const { return bytesStored_; }   // bytes really written to the file
    std::uint64_t zeroBytesSkipped() const { return zeroSkipped_; }
    // Flushes and closes the file (also done by the destructor); tools may then open it.
    void close();

private:
    int store(const std::uint8_t* data, std::uint32_t size, std::uint64_t offset) override;
    bool overlapsWritten(std::uint64_t begin, std::uint64_t end) const;
    void markWritten(std::uint64_t begin, std::uint64_t end);

    std::string path_;
    int fd_ = -1;
    std::uint64_t bytesStored_ = 0;
    std::uint64_t zeroSkipped_ = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> written_;   // [begin, end), merged when adjacent
};

// Writes every accepted write into an existing file, zeros included, with the calls
// mkfs.fat makes on an image: one open for reading and writing, lseek only where a write
// does not follow the one before, write, and fsync before the file is closed.
class FileImageSink final : public VolumeSink {
public:
    // Opens the file at path, which must exist; its size is not changed. Throws
    // std::runtime_error when it cannot be opened.
    FileImageSink(const std::string& path, std::uint64_t sectors);
    ~FileImageSink() override;

    std::uint64_t seekCalls() const { return seeks_; }
    // Flushes the file to disk and closes it; false when either fails. Closing twice is
    // harmless. The destructor closes without reporting.
    bool close();

private:
    int store(const std::uint8_t* data, std::uint32_t size, std::uint64_t offset) override;

    int fd_ = -1;
    std::uint64_t position_ = 0;   // the file offset after the last write
    std::uint64_t seeks_ = 0;
};

// Keeps every callback in order. By default every write keeps its bytes; keepBytes may
// choose which writes keep them (e.g. skip the large zero runs of a huge volume).
class RecordingSink final : public VolumeSink {
public:
    explicit RecordingSink(std::uint64_t sectors) : VolumeSink(sectors) {}

    std::function<bool(std::uint64_t offset, std::uint32_t size)> keepBytes;
    std::vector<SinkEvent> events;

    std::vector<const SinkEvent*> writes() const;
    // The bytes of the sector at `sector` as the last kept write covering it left them,
    // or nothing when no kept write covered it.
    std::optional<std::vector<std::uint8_t>> sectorAt(std::uint64_t sector) const;

private:
    int store(const std::uint8_t* data, std::uint32_t size, std::uint64_t offset) override;
    void note(SinkEvent&& event) override { events.push_back(std::move(event)); }
    bool wantsEvents() const override { return true; }
    bool keepPayload(std::uint64_t offset, std::uint32_t size) const override {
        return !keepBytes || keepBytes(offset, size);
    }
};

class CountingSink final : public VolumeSink {
public:
    explicit CountingSink(std::uint64_t sectors) : VolumeSink(sectors) {}

    struct Span {
        std::uint64_t offset;
        std::uint32_t size;
    };
    // Which successful writes keep their bytes; default none.
    std::function<bool(std::uint64_t offset, std::uint32_t size)> keepBytes;
    std::vector<Span> spans;  // every successful write, in order

    // The sector at `sector` from the last kept write covering it, or nothing.
    std::optional<std::vector<std::uint8_t>> sectorAt(std::uint64_t sector) const;

private:
    struct Kept {
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    int store(const std::uint8_t* data, std::uint32_t size, std::uint64_t offset) override;
    std::vector<Kept> kept_;
};

// True when every byte is zero.
bool allZero(const std::uint8_t* data, std::size_t size);

}  // namespace formatsinks
