#include "drive/formatter/FormatVolume.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace {

constexpr std::uint32_t kSectorSize = 512;
constexpr std::uint32_t kHeads = 255;
constexpr std::uint32_t kSectorsPerTrack = 63;
constexpr std::uint32_t kCylinderSectors = kHeads * kSectorsPerTrack;  // 16065
constexpr std::uint16_t kReservedSectors = 32;
constexpr std::uint32_t kMaxIoSectors = 64;        // largest single write, and the FAT zero block
constexpr std::uint32_t kRootIoSectors = 8;        // zero block of the root directory cluster
constexpr std::uint32_t kReadyLimitMs = 20000;
constexpr std::uint32_t kFatEntriesPerSector = kSectorSize / 4;
// The file system must end at a sector number that fits 32 bits.
constexpr std::uint32_t kMaxCylinders = 0xFFFFFFFFu / kCylinderSectors;
constexpr std::size_t kLabelSize = 11;
// Readers tell FAT12, FAT16 and FAT32 apart by the count of data clusters alone: a FAT32
// layout with fewer is read as FAT16, and the first file written to it damages it.
constexpr std::uint32_t kMinFat32Clusters = 65525;
// Logged last whenever the volume's size cannot be read or is refused.
constexpr char kNoGeometryText[] = "Read Drive parameters ERROR ";

using Sector = std::array<std::uint8_t, kSectorSize>;

constexpr void put16(Sector& s, std::size_t at, std::uint16_t v) {
    s[at] = static_cast<std::uint8_t>(v);
    s[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr void put32(Sector& s, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) s[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr void putBytes(Sector& s, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) s[at++] = b;
}

constexpr void putText(Sector& s, std::size_t at, const char* text) {
    while (*text != '\0') s[at++] = static_cast<std::uint8_t>(*text++);
}

// A real-mode stub placed at `at` in a sector the firmware loads at 0000:7C00. It prints
// `message` through the video BIOS, waits for a key and asks the BIOS to try the next
// boot device. Hand-assembled:
//   cli; xor ax,ax; mov ds,ax; mov ss,ax; mov sp,7C00h; sti; cld; mov si,message
//   next: lodsb; test al,al; jz wait; mov ah,0Eh; mov bx,7; int 10h; jmp next
//   wait: xor ah,ah; int 16h; int 19h
//   halt: hlt; jmp halt
constexpr std::size_t kStubCodeSize = 38;

constexpr void putBootStub(Sector& s, std::size_t at, const char* message) {
    const std::uint16_t messageAddress = static_cast<std::uint16_t>(0x7C00 + at + kStubCodeSize);
    putBytes(s, at,
             {0xFA,                                       // cli
              0x31, 0xC0,                                 // xor ax,ax
              0x8E, 0xD8,                                 // mov ds,ax
              0x8E, 0xD0,                                 // mov ss,ax
              0xBC, 0x00, 0x7C,                           // mov sp,7C00h
              0xFB,                                       // sti
              0xFC,                                       // cld
              0xBE, static_cast<std::uint8_t>(messageAddress), static_cast<std::uint8_t>(messageAddress >> 8),
              0xAC,                                       // next: lodsb
              0x84, 0xC0,                                 // test al,al
              0x74, 0x09,                                 // jz wait
              0xB4, 0x0E,                                 // mov ah,0Eh
              0xBB, 0x07, 0x00,                           // mov bx,7
              0xCD, 0x10,                                 // int 10h
              0xEB, 0xF2,                                 // jmp next
              0x30, 0xE4,                                 // wait: xor ah,ah
              0xCD, 0x16,                                 // int 16h
              0xCD, 0x19,                                 // int 19h
              0xF4,                                       // halt: hlt
              0xEB, 0xFD});                               // jmp halt
    putText(s, at + kStubCodeSize, message);
}

constexpr const char kBootMessage[] = "\r\nThis is not a system disk.\r\nRemove it and press any key to restart.\r\n";
constexpr const char kMbrMessage[] = "\r\nNo operating system on this disk.\r\nPress any key to restart.\r\n";

static_assert(90 + kStubCodeSize + sizeof kBootMessage <= 510);
static_assert(kStubCodeSize + sizeof kMbrMessage <= 440);

// Offsets within the boot sector that each run fills in.
constexpr std::size_t kBootSectorsPerCluster = 13;
constexpr std::size_t kBootHidden = 28;
constexpr std::size_t kBootTotal = 32;
constexpr std::size_t kBootFatSize = 36;
constexpr std::size_t kBootLabel = 71;

constexpr Sector makeBootSector() {
    Sector s{};
    putBytes(s, 0, {0xEB, 0x58, 0x90});
    putText(s, 3, "MSDOS5.0");
    put16(s, 11, kSectorSize);
    s[kBootSectorsPerCluster] = 0;
    put16(s, 14, kReservedSectors);
    s[16] = 2;             // FAT copies
    put16(s, 17, 0);       // root entries (FAT32 keeps the root in a cluster chain)
    put16(s, 19, 0);       // 16-bit total sectors
    s[21] = 0xF8;          // fixed disk
    put16(s, 22, 0);       // 16-bit FAT size
    put16(s, 24, kSectorsPerTrack);
    put16(s, 26, kHeads);
    put16(s, 40, 0);       // FAT copies mirrored
    put16(s, 42, 0);       // version 0.0
    put32(s, 44, 2);       // root directory cluster
    put16(s, 48, 1);       // FSInfo sector
    put16(s, 50, 6);       // backup boot sector
    s[64] = 0x80;
    s[66] = 0x29;
    putBytes(s, 67, {0xA9, 0x5B, 0x53, 0x68});
    putText(s, kBootLabel, "NO NAME    ");
    putText(s, 82, "FAT32   ");
    putBootStub(s, 90, kBootMessage);
    putBytes(s, 510, {0x55, 0xAA});
    return s;
}

constexpr std::size_t kFsInfoFreeCount = 488;
constexpr std::size_t kFsInfoNextFree = 492;

constexpr Sector makeFsInfo() {
    Sector s{};
    putText(s, 0, "RRaA");
    putText(s, 484, "rrAa");
    put32(s, kFsInfoFreeCount, 0xFFFFFFFFu);
    put32(s, kFsInfoNextFree, 2);
    putBytes(s, 508, {0x00, 0x00, 0x55, 0xAA});
    return s;
}

constexpr Sector makeFatStart() {
    Sector s{};
    putBytes(s, 0, {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
    return s;
}

constexpr Sector makeRootStart() {
    Sector s{};
    putText(s, 0, "NO NAME    ");
    s[11] = 0x08;                      // volume label
    putBytes(s, 22, {0x7A, 0x4E});     // 09:51:52
    putBytes(s, 24, {0x3E, 0x2C});     // 2002-01-30
    return s;
}

constexpr std::size_t kMbrEndSectorCylinder = 452;
constexpr std::size_t kMbrEndCylinder = 453;
constexpr std::size_t kMbrSectorCount = 458;

constexpr Sector makeMasterBootRecord() {
    Sector s{};
    putBootStub(s, 0, kMbrMessage);
    putText(s, 440, "ELD2");
    s[446] = 0x80;                     // active
    s[447] = 1;                        // start head
    putBytes(s, 448, {0x01, 0x00});    // start sector 1, cylinder 0
    s[450] = 0x0C;                     // FAT32, LBA
    s[451] = static_cast<std::uint8_t>(kHeads - 1);
    put32(s, 454, kSectorsPerTrack);
    putBytes(s, 510, {0x55, 0xAA});
    return s;
}

// Constant templates: each run patches its own copies on its stack.
constexpr Sector kBootSectorTemplate = makeBootSector();
constexpr Sector kFsInfoTemplate = makeFsInfo();
constexpr Sector kFatStartTemplate = makeFatStart();
constexpr Sector kRootStartTemplate = makeRootStart();
constexpr Sector kMbrTemplate = makeMasterBootRecord();

// The working record of one run, shared by its steps.
struct FormatGeometry {
    std::uint32_t cylinders = 0;
    std::uint32_t heads = 0;
    std::uint32_t sectorsPerTrack = 0;
    std::uint16_t bytesPerSector = 0;
    const char* label = nullptr;
    std::uint32_t totalSectors = 0;
    std::uint32_t volumeStart = 0;
    std::uint32_t fatSize = 0;
    std::uint16_t reservedSectors = 0;
    std::uint16_t sectorsPerCluster = 0;
};

// Writes count sectors from data at sector first, each call starting with the largest
// write and halving it after every failed attempt; at most seven failures on one spot.
bool WriteVolumeSectors(const FormatOps& ops, std::uint32_t count, std::uint32_t first,
                        const std::uint8_t* data) {
    std::uint32_t maxIo = kMaxIoSectors;
    while (count > 0) {
        const std::uint32_t chunk = count < maxIo ? count : maxIo;
        const std::uint32_t size = chunk * kSectorSize;
        const std::uint64_t offset = std::uint64_t{first} * kSectorSize;
        const int written = ops.write(ops.context, data, size, static_cast<std::uint32_t>(offset),
                                      static_cast<std::uint32_t>(offset >> 32));
        if (written >= 0 && static_cast<std::uint32_t>(written) == size) {
            data += size;
            first += chunk;
            count -= chunk;
            continue;
        }
        ops.log(ops.context, "Write error [ERR=%d, LBA=%lu, BUF=0x%02lX, CNT=%lu]", written,
                static_cast<unsigned long>(first),
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(data)),
                static_cast<unsigned long>(chunk));
        maxIo /= 2;
        if (maxIo == 0) return false;
        ops.log(ops.context, "Retrying IO with MaxIoSize=%lu", static_cast<unsigned long>(maxIo));
    }
    return true;
}

// Polls busy without pausing until it reports ready or 20000 ms have passed. The elapsed
// time is the unsigned difference of two readings, so a clock that wraps around 2^32
// during the wait still measures the full limit.
bool WaitVolumeReady(const FormatOps& ops) {
    const std::uint32_t start = ops.clock(ops.context);
    for (;;) {
        if (ops.busy(ops.context) == 0) return true;
        const std::uint32_t now = ops.clock(ops.context);
        if (static_cast<std::uint32_t>(now - start) >= kReadyLimitMs) return false;
    }
}

// The whole cylinders of a volume of this many sectors, no more than fit 32-bit sectors.
std::uint32_t WholeCylinders(std::uint64_t sectors) {
    const std::uint64_t cylinders = sectors / kCylinderSectors;
    return static_cast<std::uint32_t>(cylinders > kMaxCylinders ? kMaxCylinders : cylinders);
}

// Sizes the file system in whole cylinders from the last sector the volume reports. The
// count of sectors is taken in 64 bits (a last sector of 0xFFFFFFFF means 2^32 sectors).
bool ReadVolumeGeometry(const FormatOps& ops, FormatGeometry& geometry) {
    std::uint8_t data[16] = {};
    const int error = ops.readCapacity(ops.context, data);
    if (error != 0) {
        ops.log(ops.context, "Read capacity error [ERR=%d]", error);
        return false;
    }
    const std::uint32_t lastSector = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                                     (std::uint32_t{data[2]} << 8) | std::uint32_t{data[3]};
    const std::uint64_t capacity = std::uint64_t{lastSector} + 1;

    const char* label = geometry.label;
    geometry = FormatGeometry{};
    geometry.label = label;
    geometry.cylinders = WholeCylinders(capacity);
    geometry.heads = kHeads;
    geometry.sectorsPerTrack = kSectorsPerTrack;
    geometry.bytesPerSector = kSectorSize;
    geometry.totalSectors = geometry.cylinders * kCylinderSectors;
    geometry.volumeStart = 0;
    return true;
}

// The label's first eleven bytes as they are, blank from the first NUL on.
void PutLabel(Sector& sector, std::size_t at, const char* label) {
    bool ended = false;
    for (std::size_t i = 0; i < kLabelSize; ++i) {
        if (!ended && label[i] == '\0') ended = true;
        sector[at + i] = ended ? std::uint8_t{0x20} : static_cast<std::uint8_t>(label[i]);
    }
}

bool WriteMasterBootRecord(const FormatOps& ops, FormatGeometry& geometry) {
    geometry.volumeStart = geometry.sectorsPerTrack;
    geometry.totalSectors = geometry.cylinders * geometry.heads * geometry.sectorsPerTrack - geometry.sectorsPerTrack;

    Sector mbr = kMbrTemplate;
    const std::uint32_t endCylinder = geometry.cylinders - 1 > 1023 ? 1023 : geometry.cylinders - 1;
    mbr[kMbrEndSectorCylinder] =
        static_cast<std::uint8_t>(geometry.sectorsPerTrack | ((endCylinder >> 8) & 0x3) << 6);
    mbr[kMbrEndCylinder] = static_cast<std::uint8_t>(endCylinder);
    put32(mbr, kMbrSectorCount, geometry.totalSectors);
    if (!WriteVolumeSectors(ops, 1, 0, mbr.data())) {
        ops.log(ops.context, "Can't write MBR sector at offset 0");
        return false;
    }

    const std::uint32_t blankSectors = geometry.sectorsPerTrack - 1;
    auto* blank = static_cast<std::uint8_t*>(ops.alloc(ops.context, blankSectors * kSectorSize, 0));
    if (blank == nullptr) {
        ops.log(ops.context, "Can't allocate an empty buffer");
        return false;
    }
    const bool ok = WriteVolumeSectors(ops, blankSectors, 1, blank);
    ops.free(ops.context, blank);
    if (!ok) ops.log(ops.context, "Can't write blank sectors from offset 1 to 62");
    return ok;
}

std::uint16_t ClusterSectors(std::uint32_t totalSectors) {
    std::uint32_t s = 4;
    if (totalSectors < (1u << 23)) return static_cast<std::uint16_t>(s);
    while (s < 64 && totalSectors / (s * 128) >= 16384) s *= 2;
    return static_cast<std::uint16_t>(s);
}

// Sectors per FAT copy. The usual estimate T / (128 s + 2) + 1 falls one entry short for
// some sizes (the clusters plus the two reserved entries exceed what F sectors hold);
// one more sector always suffices then.
std::uint32_t FatSectors(std::uint32_t totalSectors, std::uint32_t clusterSectors) {
    std::uint32_t fat = totalSectors / (kFatEntriesPerSector * clusterSectors + 2) + 1;
    const auto clusters = [&](std::uint32_t f) {
        return (std::uint64_t{totalSectors} - kReservedSectors - 2 * std::uint64_t{f}) / clusterSectors;
    };
    if (clusters(fat) + 2 > std::uint64_t{kFatEntriesPerSector} * fat) ++fat;
    return fat;
}

// The data clusters of the file system laid onto a volume of whole cylinders, with or
// without the master boot record (none at all under one cylinder).
std::uint64_t DataClusters(std::uint32_t cylinders, bool withMbr) {
    if (cylinders == 0) return 0;
    const std::uint32_t total = cylinders * kCylinderSectors - (withMbr ? kSectorsPerTrack : 0);
    const std::uint32_t clusterSectors = ClusterSectors(total);
    const std::uint64_t overhead = kReservedSectors + 2ull * FatSectors(total, clusterSectors);
    return total > overhead ? (total - overhead) / clusterSectors : 0;
}

// Refuses, before anything is written, a volume whose file system would hold fewer data
// clusters than FAT32 needs: every volume under 17 cylinders.
bool CheckVolumeSize(const FormatOps& ops, const FormatGeometry& geometry, bool withMbr) {
    const std::uint64_t clusters = DataClusters(geometry.cylinders, withMbr);
    if (clusters >= kMinFat32Clusters) return true;
    ops.log(ops.context, "Volume too small for FAT32 [CYL=%lu, CLUSTERS=%lu]",
            static_cast<unsigned long>(geometry.cylinders), static_cast<unsigned long>(clusters));
    return false;
}

bool WriteBootSectors(const FormatOps& ops, FormatGeometry& geometry) {
    geometry.sectorsPerCluster = ClusterSectors(geometry.totalSectors);
    geometry.fatSize = FatSectors(geometry.totalSectors, geometry.sectorsPerCluster);
    geometry.reservedSectors = kReservedSectors;

    Sector boot = kBootSectorTemplate;
    boot[kBootSectorsPerCluster] = static_cast<std::uint8_t>(geometry.sectorsPerCluster);
    put32(boot, kBootHidden, geometry.volumeStart);
    put32(boot, kBootTotal, geometry.totalSectors);
    put32(boot, kBootFatSize, geometry.fatSize);
    PutLabel(boot, kBootLabel, geometry.label);

    // Every data cluster is free except the root directory's.
    Sector fsInfo = kFsInfoTemplate;
    const std::uint32_t freeClusters = (geometry.totalSectors - 2 * geometry.fatSize - geometry.sectorsPerCluster -
                                        geometry.reservedSectors) /
                                       geometry.sectorsPerCluster;
    put32(fsInfo, kFsInfoFreeCount, freeClusters);

    auto* block = static_cast<std::uint8_t*>(ops.alloc(ops.context, geometry.reservedSectors * kSectorSize, 0));
    if (block == nullptr) return false;
    ops.copy(ops.context, block, boot.data(), kSectorSize);
    ops.copy(ops.context, block + 1 * kSectorSize, fsInfo.data(), kSectorSize);
    ops.copy(ops.context, block + 6 * kSectorSize, boot.data(), kSectorSize);
    put32(fsInfo, kFsInfoFreeCount, 0xFFFFFFFFu);  // the backup carries no count
    ops.copy(ops.context, block + 7 * kSectorSize, fsInfo.data(), kSectorSize);
    const bool ok = WriteVolumeSectors(ops, geometry.reservedSectors, geometry.volumeStart, block);
    ops.free(ops.context, block);
    return ok;
}

bool WriteFatCopy(const FormatOps& ops, const FormatGeometry& geometry, std::uint32_t copyIndex) {
    auto* zeros = static_cast<std::uint8_t*>(ops.alloc(ops.context, kMaxIoSectors * kSectorSize, 0));
    if (zeros == nullptr) return false;
    std::uint32_t next = geometry.volumeStart + geometry.reservedSectors + copyIndex * geometry.fatSize;
    bool ok = WriteVolumeSectors(ops, 1, next, kFatStartTemplate.data());
    ++next;
    std::uint32_t remaining = geometry.fatSize - 1;
    const int step = static_cast<int>(3 + copyIndex);
    while (ok && remaining > 0) {
        // Each zero write ends on a 64-sector boundary of the volume, so only the first
        // one comes short. Zero writes that began one sector past a boundary (right after
        // the FAT start sector) left partial 4 KiB pages or physical blocks at both ends
        // of every write for the page cache or the disk to merge: the FATs took half as
        // long again.
        const std::uint32_t room = kMaxIoSectors - next % kMaxIoSectors;
        const std::uint32_t chunk = remaining < room ? remaining : room;
        ok = WriteVolumeSectors(ops, chunk, next, zeros);
        if (!ok) break;
        ops.progress(ops.context, step,
                     1.0f - static_cast<float>(remaining) / static_cast<float>(geometry.fatSize));
        next += chunk;
        remaining -= chunk;
    }
    ops.free(ops.context, zeros);
    return ok;
}

bool WriteRootDirectory(const FormatOps& ops, const FormatGeometry& geometry) {
    auto* zeros = static_cast<std::uint8_t*>(ops.alloc(ops.context, kRootIoSectors * kSectorSize, 0));
    if (zeros == nullptr) return false;
    Sector root = kRootStartTemplate;
    PutLabel(root, 0, geometry.label);
    std::uint32_t next = geometry.volumeStart + geometry.reservedSectors + 2 * geometry.fatSize;
    bool ok = WriteVolumeSectors(ops, 1, next, root.data());
    ++next;
    std::uint32_t remaining = geometry.sectorsPerCluster - 1u;
    while (ok && remaining > 0) {
        const std::uint32_t chunk = remaining < kRootIoSectors ? remaining : kRootIoSectors;
        ok = WriteVolumeSectors(ops, chunk, next, zeros);
        next += chunk;
        remaining -= chunk;
    }
    ops.free(ops.context, zeros);
    return ok;
}

}  // namespace

const char* FormatVolumeSizeRefusal(std::uint64_t sectors, std::uint8_t writeMbr) {
    // Counted as ReadVolumeGeometry counts the volume it is given.
    return DataClusters(WholeCylinders(sectors), writeMbr == 1) >= kMinFat32Clusters ? nullptr : kNoGeometryText;
}

std::int16_t FormatVolume(const FormatOps* ops, std::uint8_t writeMbr, const char* label) {
    if (ops == nullptr || ops->read == nullptr || ops->write == nullptr || ops->busy == nullptr ||
        ops->readCapacity == nullptr || ops->alloc == nullptr || ops->free == nullptr || ops->copy == nullptr ||
        ops->clock == nullptr || ops->log == nullptr || ops->progress == nullptr) {
        return kFormatBadOps;
    }
    if (label == nullptr || label[0] == '\0') label = "NO NAME    ";

    if (!WaitVolumeReady(*ops)) {
        ops->log(ops->context, "Drive not ready");
        return kFormatNotReady;
    }

    FormatGeometry geometry;
    geometry.label = label;
    if (!ReadVolumeGeometry(*ops, geometry) || !CheckVolumeSize(*ops, geometry, writeMbr == 1)) {
        ops->log(ops->context, kNoGeometryText);
        return kFormatNoGeometry;
    }

    if (writeMbr == 1) {
        ops->progress(ops->context, 1, 0.0f);
        if (!WriteMasterBootRecord(*ops, geometry)) {
            ops->log(ops->context, "Can't Write MBR");
            return kFormatWriteFailed;
        }
        ops->progress(ops->context, 1, 1.0f);
    }

    ops->progress(ops->context, 2, 0.0f);
    if (!WriteBootSectors(*ops, geometry)) {
        ops->log(ops->context, "Can't Write OSLOADER");
        return kFormatWriteFailed;
    }
    ops->progress(ops->context, 2, 1.0f);

    ops->progress(ops->context, 3, 0.0f);
    if (!WriteFatCopy(*ops, geometry, 0)) {
        ops->log(ops->context, "Write FAT1 Error");
        return kFormatWriteFailed;
    }
    ops->progress(ops->context, 3, 1.0f);

    ops->progress(ops->context, 4, 0.0f);
    if (!WriteFatCopy(*ops, geometry, 1)) {
        ops->log(ops->context, "Write FAT2 Error");
        return kFormatWriteFailed;
    }
    ops->progress(ops->context, 4, 1.0f);

    ops->progress(ops->context, 5, 0.0f);
    if (!WriteRootDirectory(*ops, geometry)) {
        ops->log(ops->context, "Write ROOT directory Error");
        return kFormatWriteFailed;
    }
    ops->progress(ops->context, 5, 1.0f);
    return kFormatOk;
}
