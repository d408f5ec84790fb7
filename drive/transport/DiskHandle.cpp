/*
 * Opens and drives byte-addressed sector transfers on one drive disk. openDiskHandle gets a handle
 * from the descriptor's createHandle, then gives it one descriptor reference, which the destructor
 * drops. readBytes and writeBytes check alignment against the descriptor's sectorSize, then call
 * the virtual transfer. ScsiDiskHandle's transfer turns the byte offset into an LBA using the
 * device's block length and sends one vendor command through a CryptDisk built on the descriptor's
 * DeviceInfo.
 */
#include "drive/transport/DiskHandle.h"

#include <new>

#include "drive/transport/Discovery.h"

DiskHandle::~DiskHandle() {
    // Drops the reference taken in openDiskHandle; a handle never passed through it has no
    // descriptor to release.
    if (descriptor_) descriptor_->release();
}

bool DiskHandle::readBytes(void* buffer, std::uint32_t length, std::uint64_t offset, std::uint32_t* done) {
    if (done) *done = 0;
    if (!descriptor_ || !descriptor_->sectorSize || length % descriptor_->sectorSize ||
        offset % descriptor_->sectorSize)
        return false;
    return transfer(true, static_cast<std::uint8_t*>(buffer), length, offset, done);
}

bool DiskHandle::writeBytes(const void* buffer, std::uint32_t length, std::uint64_t offset, std::uint32_t* done) {
    if (done) *done = 0;
    if (!descriptor_ || !descriptor_->sectorSize || length % descriptor_->sectorSize ||
        offset % descriptor_->sectorSize)
        return false;
    // The device only reads the buffer of a data-out command.
    return transfer(false, static_cast<std::uint8_t*>(const_cast<void*>(buffer)), length, offset, done);
}

bool ScsiDiskHandle::open(DiskDescriptor* descriptor) {
    if (!descriptor) return false;
    info_ = descriptor->device;
    disk_ = CountedRef<CryptDisk>(new (std::nothrow) CryptDisk(info_));
    if (!disk_) return false;
    // Without this, readSectors and writeSectors refuse every call without sending anything.
    disk_->setVendorIoEnabled(true);
    return true;
}

bool ScsiDiskHandle::transfer(bool read, std::uint8_t* buffer, std::uint32_t length, std::uint64_t offset,
                              std::uint32_t* done) {
    if (done) *done = 0;
    if (!disk_ || !info_) return false;
    // For example, offset 4096 and length 1024 on a 512-byte disk give lba 8 and count 2.
    const std::uint32_t sectorSize = info_->blockLength ? info_->blockLength : 512;
    const std::uint64_t lba = offset / sectorSize;
    const std::uint32_t count = length / sectorSize;
    // An address or a count the command cannot carry is refused rather than cut short.
    if (lba > 0xFFFFFFFFull || count > 0xFFFF) return false;
    const bool ok = read ? disk_->readSectors(static_cast<std::uint32_t>(lba), count, buffer, length)
                         : disk_->writeSectors(static_cast<std::uint32_t>(lba), count, buffer, length);
    // On the ASPI road the request length is not updated, so done reports the bytes offered rather
    // than the bytes moved.
    if (ok && done) *done = disk_->request().length;
    return ok;
}

DiskHandle* openDiskHandle(DiskDescriptor* descriptor) {
    if (!descriptor) return nullptr;
    DiskHandle* handle = descriptor->createHandle();
    if (!handle) return nullptr;
    // If the reference cannot be taken, the handle's only reference is dropped so that nothing
    // leaks.
    if (!descriptor->addRef()) {
        handle->release();
        return nullptr;
    }
    // readBytes and writeBytes return false until this is set, so only handles from here can
    // transfer.
    handle->descriptor_ = descriptor;
    return handle;
}
