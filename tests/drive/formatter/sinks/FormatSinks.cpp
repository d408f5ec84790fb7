/*
 * Stands in for a block device behind a formatter. VolumeSink builds a table of C callbacks whose
 * context is the sink itself, so the sink must outlive every use of that table. Each callback
 * casts the context back, bumps counters and, when events are wanted, records a SinkEvent. Writes
 * pass a forced-failure hook and a range check before reaching the virtual store. Subclasses
 * supply store: a sparse image file, an existing file written sequentially, or in-memory recorders
 * that keep only events, spans or chosen payloads. Blocks handed out by the alloc callback are
 * tracked in live_ until freed or until the sink is destroyed.
 */
#include "FormatSinks.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace formatsinks {

// A size of 0 returns true before data is touched, so data is not read in that case.
bool allZero(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return true;
    // One byte checked, then the buffer compared with itself shifted by one: all bytes
    // equal their neighbour and the first is zero.
    return data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0;
}

// ---------------------------------------------------------------- VolumeSink

VolumeSink::VolumeSink(std::uint64_t sectors) : sectors_(sectors) {}

// Frees each block still in live_, which means every allocation the formatter never returned
// through onFree.
VolumeSink::~VolumeSink() {
    for (const Live& live : live_) std::free(live.block);
}

FormatOps VolumeSink::ops() {
    // Value-initialised, so any field not assigned below stays zero.
    FormatOps table{};
    table.context = this;
    table.read = &onRead;
    table.write = &onWrite;
    table.readCapacity = &onReadCapacity;
    table.busy = &onBusy;
    table.clock = &onClock;
    table.alloc = &onAlloc;
    table.free = &onFree;
    table.copy = &onCopy;
    table.progress = &onProgress;
    table.log = &onLog;
    return table;
}

// Counted both in otherCalls and readCalls. The 64-bit offset is rebuilt from its halves: high 1
// and low 0x200 give 0x100000200.
int VolumeSink::onRead(void* ctx, void* buffer, std::uint32_t size, std::uint32_t low, std::uint32_t high) {
    auto* self = static_cast<VolumeSink*>(ctx);
    ++self->otherCalls;
    ++self->readCalls;
    if (self->wantsEvents()) {
        SinkEvent e(SinkEvent::Kind::Read);
        e.offset = (std::uint64_t{high} << 32) | low;
        e.size = size;
        e.block = buffer;
        e.result = -1;
        self->note(std::move(e));
    }
    return -1;  // the formatter never reads; a read is a fault the tests look for
}

// Not counted in otherCalls. The order is the failWrite hook, then the range check, then store, so
// a forced result bypasses both the range check and store.
int VolumeSink::onWrite(void* ctx, const void* buffer, std::uint32_t size, std::uint32_t low, std::uint32_t high) {
    auto* self = static_cast<VolumeSink*>(ctx);
    const auto* data = static_cast<const std::uint8_t*>(buffer);
    const std::uint64_t offset = (std::uint64_t{high} << 32) | low;
    ++self->writeCalls;

    int result;
    std::optional<int> forced;
    if (self->failWrite) forced = self->failWrite(offset, size);
    if (forced) {
        result = *forced;
    } else if (offset > self->sectors_ * kSectorSize || size > self->sectors_ * kSectorSize - offset) {
        ++self->outOfRangeWrites;
        result = -1;
    } else {
        result = self->store(data, size, offset);
    }
    // Only a result equal to the full size adds to bytesAccepted and highestEnd. Short or failed
    // writes appear only in the event.
    if (result >= 0 && static_cast<std::uint32_t>(result) == size) {
        self->bytesAccepted += size;
        self->highestEnd = std::max(self->highestEnd, offset + size);
    }

    if (self->wantsEvents()) {
        SinkEvent e(SinkEvent::Kind::Write);
        e.offset = offset;
        e.size = size;
        e.result = result;
        e.block = buffer;
        // Without keepPayload the event's bytes stay empty, and RecordingSink::sectorAt then
        // ignores that write.
        if (self->keepPayload(offset, size)) e.bytes.assign(data, data + size);
        self->note(std::move(e));
    }
    return result;
}

int VolumeSink::onReadCapacity(void* ctx, std::uint8_t* data) {
    auto* self = static_cast<VolumeSink*>(ctx);
    ++self->otherCalls;
    // A nonzero capacityError is returned as is, and data is left untouched.
    int result = self->capacityError;
    if (result == 0) {
        std::uint32_t last;
        if (self->reportedLastSector) {
            last = *self->reportedLastSector;
        } else {
            // Reports the last sector, not a count: 2048 sectors gives 2047, stored big-endian as
            // 00 00 07 FF. The value is clamped to 32 bits, and zero sectors reports 0.
            last = self->sectors_ == 0 ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(self->sectors_ - 1, 0xFFFFFFFFu));
        }
        data[0] = static_cast<std::uint8_t>(last >> 24);
        data[1] = static_cast<std::uint8_t>(last >> 16);
        data[2] = static_cast<std::uint8_t>(last >> 8);
        data[3] = static_cast<std::uint8_t>(last);
        // Block length, as READ CAPACITY data carries it.
        data[4] = 0;
        data[5] = 0;
        // Big-endian 0x0200 in bytes 4 to 7.
        data[6] = 0x02;
        data[7] = 0x00;
    }
    if (self->wantsEvents()) {
        SinkEvent e(SinkEvent::Kind::ReadCapacity);
        e.result = result;
        self->note(std::move(e));
    }
    return result;
}

int VolumeSink::onBusy(void* ctx) {
    auto* self = static_cast<VolumeSink*>(ctx);
    ++self->otherCalls;
    // With no busy hook set, the device is never busy.
    const int result = self->busy ? self->busy() : 0;
    if (self->wantsEvents()) {
        SinkEvent e(SinkEvent::Kind::Busy);
        e.result = result;
        self->note(std::move(e));
    }
    return result;
}

std::uint32_t VolumeSink::onClock(void* ctx) {
    auto* self = static_cast<VolumeSink*>(ctx);
    ++self->otherCalls;
    const std::uint32_t now = self->clock ? self->clock() : platform::ClockMs();
    if (self->wantsEvents()) {
        SinkEvent e(SinkEvent::Kind::Clock);
        // The event has no time field, so the clock value rides in offset.
        e.offset = now;
        self->note(std::move(e));
    }
    return now;
}

void* VolumeSink::onAlloc(void* ctx, std::uint32_t size, std::uint8_t fill) {
    auto* self = static_cast<VolumeSink*>(ctx);
    ++self->otherCalls;
    ++self->allocs;
    void* block = nullptr;
    // allocs is bumped before this test, so failAllocAt is 1-based: 3 makes the third call return
    // null. 0 disables the failure.
    if (self->failAllocAt == 0 || self->allocs != self->failAllocAt) {
        // A size of 0 still allocates one byte, so a distinct non-null pointer can be tracked and
        // later freed. memset then writes zero bytes.
        block = std::malloc(size == 0 ? 1 : size);
        if (block != nullptr) {
            std::memset(block, fill, size);
            self->live_.push_back(Live{block, size});
            self->liveBytes_ += size;
            // Records the high-water mark of bytes live at once, not the sum of all allocations.
            self->peakBlockBytes = std::max(self->peakBlockBytes, self->liveBytes_);
        }
    }
    if (self->wantsEvents()) {
        SinkEvent e(SinkEvent::Kind::Alloc);
        e.size = size;
        e.fill = fill;
        e.block = block;
        self->note(std::move(e));
    }
    return block;
}

void VolumeSink::onFree(void* ctx, void* block) {
    auto* self = static_cast<VolumeSink*>(ctx);
    ++self->otherCalls;
    ++self->frees;
    // Linear search over live_. Only pointers this sink handed out and has not yet freed are
    // passed to std::free.
    auto it = std::find_if(self->live_.begin(), self->live_.end(), [&](const Live& l) { return l.block == block; });
    if (it == self->live_.end()) {
        ++self->badFrees;  // not ours, or freed twice: leave it alone
    } else {
        self->liveBytes_ -= it->size;
        std::free(it->block);
        self->live_.erase(it);
    }
    if (self->wantsEvents()) {
        SinkEvent e(SinkEvent::Kind::Free);
        e.block = block;
        self->note(std::move(e));
    }
}

void VolumeSink::onCopy(void* ctx, void* destination, const void* source, std::uint32_t size) {
    auto* self = static_cast<VolumeSink*>(ctx);
    ++self->otherCalls;
    // memmove, so overlapping source and destination are allowed.
    std::memmove(destination, source, size);
    if (self->wantsEvents()) {
        SinkEvent e(SinkEvent::Kind::Copy);
        e.size = size;
        e.block = destination;
        const auto* bytes = static_cast<const std::uint8_t*>(source);
        // Unlike writes, a copy event always carries the bytes.
        e.bytes.assign(bytes, bytes + size);
        self->note(std::move(e));
    }
}

void VolumeSink::onProgress(void* ctx, int step, float fraction) {
    auto* self = static_cast<VolumeSink*>(ctx);
    ++self->otherCalls;
    ++self->progressCalls;
    // Every call is counted, but the (step, fraction) pairs are kept only when keepProgress is
    // set.
    if (self->keepProgress) self->progress.emplace_back(step, fraction);
    if (self->wantsEvents()) {
        SinkEvent e(SinkEvent::Kind::Progress);
        e.step = step;
        e.fraction = fraction;
        self->note(std::move(e));
    }
}

void VolumeSink::onLog(void* ctx, const char* format, ...) {
    auto* self = static_cast<VolumeSink*>(ctx);
    ++self->otherCalls;
    char text[512];
    va_list args;
    va_start(args, format);
    // Text longer than the buffer is cut off by vsnprintf, which still terminates it with a null.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    self->logs.emplace_back(text);
    // logs and logFormats each gain one entry per call, so the same index in both refers to the
    // same call.
    self->logFormats.emplace_back(format);
    if (self->wantsEvents()) {
        SinkEvent e(SinkEvent::Kind::Log);
        e.text = text;
        e.format = format;
        self->note(std::move(e));
    }
}

// ---------------------------------------------------------------- SparseImageSink

SparseImageSink::SparseImageSink(const std::string& path, std::uint64_t sectors) : VolumeSink(sectors), path_(path) {
    // O_TRUNC empties any existing file, and ftruncate then sets its length. Ranges never written
    // read back as zero, which is what lets store skip zero blocks.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot create image " + path + ": " + std::strerror(errno));
    if (::ftruncate(fd_, static_cast<off_t>(sectors * kSectorSize)) != 0) {
        // errno is saved before close, because close may overwrite it.
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error("cannot size image " + path + ": " + std::strerror(error));
    }
}

// close clears fd_, so a second call does nothing.
SparseImageSink::~SparseImageSink() { close(); }

void SparseImageSink::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Ranges are half-open: [0,512) and [512,1024) do not overlap.
bool SparseImageSink::overlapsWritten(std::uint64_t begin, std::uint64_t end) const {
    for (const auto& [b, e] : written_) {
        if (begin < e && b < end) return true;
    }
    return false;
}

// Touching ranges merge, so [0,512) plus [512,1024) becomes [0,1024). Only the first matching
// range is widened, so written_ may hold ranges that overlap each other, and overlapsWritten still
// answers correctly over them.
void SparseImageSink::markWritten(std::uint64_t begin, std::uint64_t end) {
    for (auto& [b, e] : written_) {
        if (begin <= e && b <= end) {  // touching or overlapping: widen the range
            b = std::min(b, begin);
            e = std::max(e, end);
            return;
        }
    }
    written_.emplace_back(begin, end);
}

int SparseImageSink::store(const std::uint8_t* data, std::uint32_t size, std::uint64_t offset) {
    if (fd_ < 0) return -1;
    // An all-zero block over untouched file space is reported as written without I/O, since the
    // file already reads zero there. Over earlier data the zeros must really be written to
    // overwrite it.
    if (allZero(data, size) && !overlapsWritten(offset, offset + size)) {
        zeroSkipped_ += size;
        return static_cast<int>(size);
    }
    std::uint32_t done = 0;
    // Bounded: every pass either writes at least one byte or gives up.
    while (done < size) {
        const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Returns -1 if nothing was written, otherwise the partial count. Partial writes are not
        // added to bytesStored_ or written_.
        if (n <= 0) return done == 0 ? -1 : static_cast<int>(done);
        done += static_cast<std::uint32_t>(n);
    }
    bytesStored_ += size;
    markWritten(offset, offset + size);
    return static_cast<int>(size);
}

// ---------------------------------------------------------------- FileImageSink

FileImageSink::FileImageSink(const std::string& path, std::uint64_t sectors) : VolumeSink(sectors) {
    // Opens an existing file without creating or truncating it. The sector count serves only the
    // base class range check.
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open image " + path + ": " + std::strerror(errno));
}

FileImageSink::~FileImageSink() {
    if (fd_ >= 0) ::close(fd_);
}

// Syncs, then closes. Returns false if either step failed, but fd_ is cleared regardless, so a
// later call returns true.
bool FileImageSink::close() {
    if (fd_ < 0) return true;
    const bool synced = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return synced && closed;
}

int FileImageSink::store(const std::uint8_t* data, std::uint32_t size, std::uint64_t offset) {
    if (fd_ < 0) return -1;
    // position_ mirrors the file offset, so sequential writes skip lseek and seeks_ counts only
    // jumps. If lseek fails, position_ is left unchanged.
    if (offset != position_) {
        ++seeks_;
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return -1;
        position_ = offset;
    }
    std::uint32_t done = 0;
    // Bounded: every pass either writes at least one byte or gives up.
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::uint32_t>(n);
        // Advanced by the bytes actually written, so position_ stays in step with the file after a
        // short write.
        position_ += static_cast<std::uint64_t>(n);
    }
    // A zero-size write returns 0. A nonzero size with nothing written returns -1.
    return done == 0 && size != 0 ? -1 : static_cast<int>(done);
}

// ---------------------------------------------------------------- RecordingSink

int RecordingSink::store(const std::uint8_t* data, std::uint32_t size, std::uint64_t offset) {
    (void)data;
    (void)offset;
    // Discards the data and accepts the full size. Any content is kept only through events and
    // keepPayload.
    return static_cast<int>(size);
}

std::vector<const SinkEvent*> RecordingSink::writes() const {
    std::vector<const SinkEvent*> out;
    for (const SinkEvent& e : events) {
        if (e.kind == SinkEvent::Kind::Write) out.push_back(&e);
    }
    return out;
}

// The loop never stops early, so the latest successful full write covering the whole sector wins.
// Returns nullopt when no such write holds its payload.
std::optional<std::vector<std::uint8_t>> RecordingSink::sectorAt(std::uint64_t sector) const {
    const std::uint64_t at = sector * kSectorSize;
    std::optional<std::vector<std::uint8_t>> found;
    for (const SinkEvent& e : events) {
        if (e.kind != SinkEvent::Kind::Write || e.bytes.size() != e.size) continue;
        if (e.result < 0 || static_cast<std::uint32_t>(e.result) != e.size) continue;
        if (at < e.offset || at + kSectorSize > e.offset + e.size) continue;
        const auto begin = e.bytes.begin() + static_cast<std::ptrdiff_t>(at - e.offset);
        found = std::vector<std::uint8_t>(begin, begin + kSectorSize);
    }
    return found;
}

// ---------------------------------------------------------------- CountingSink

int CountingSink::store(const std::uint8_t* data, std::uint32_t size, std::uint64_t offset) {
    // Every call records a span. Bytes are copied only when keepBytes is set and returns true.
    spans.push_back(Span{offset, size});
    if (keepBytes && keepBytes(offset, size)) kept_.push_back(Kept{offset, std::vector<std::uint8_t>(data, data + size)});
    return static_cast<int>(size);
}

std::optional<std::vector<std::uint8_t>> CountingSink::sectorAt(std::uint64_t sector) const {
    const std::uint64_t at = sector * kSectorSize;
    std::optional<std::vector<std::uint8_t>> found;
    // Scans all kept writes, so the latest one covering the whole sector wins, matching
    // RecordingSink::sectorAt.
    for (const Kept& k : kept_) {
        if (at < k.offset || at + kSectorSize > k.offset + k.bytes.size()) continue;
        const auto begin = k.bytes.begin() + static_cast<std::ptrdiff_t>(at - k.offset);
        found = std::vector<std::uint8_t>(begin, begin + kSectorSize);
    }
    return found;
}

}  // namespace formatsinks
