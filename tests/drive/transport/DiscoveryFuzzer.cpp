// Every answer of a disk is input: a disk whose replies (carried or not, SCSI status, bytes
// moved, data, sense) come from the fuzzer goes through the whole discovery and a sector
// read and write on both roads. Nothing may crash, read or write out of bounds, or loop.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "drive/transport/Discovery.h"
#include "drive/transport/DiskHandle.h"
#include "drive/transport/LibraryStartup.h"
#include "platform/Clock.h"
#include "platform/Machine.h"

namespace {

class FuzzDisk : public platform::AttachedDisk {
public:
    FuzzDisk(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool present() override { return true; }
    std::string interfacePath() override {
        return "\\\\?\\usbstor#disk&ven_vorda&prod_velt_crypt_drive&rev_1.00#0001&0#{guid}";
    }
    std::optional<platform::VolumeImage> volume() override { return std::nullopt; }
    bool execute(platform::ScsiExchange& exchange) override {
        const std::uint8_t flags = take();
        if (flags & 0x01) return false;
        exchange.status = (flags & 0x02) ? 2 : 0;
        const std::uint32_t claimed = take() | (take() << 8) | (std::uint32_t{take()} << 16);
        exchange.transferred = claimed;  // may claim more than was offered
        if (exchange.direction == platform::DataDirection::In) {
            // Fill from the input, padded with a valid identification so that the
            // interesting paths (a drive disk found) are reached often.
            static const char ident[] = "\0\0\0\0\0\0\0\0Vorda   VELT crypt drive1.00";
            for (std::uint32_t i = 0; i < exchange.length; ++i) {
                const std::uint8_t pick = (flags & 0x04) ? take() : 0;
                exchange.data[i] = (i < sizeof ident - 1 && !(flags & 0x08)) ? static_cast<std::uint8_t>(ident[i]) : pick;
            }
        }
        for (auto& b : exchange.sense) b = take();
        return true;
    }

private:
    std::uint8_t take() { return pos_ < size_ ? data_[pos_++] : 0; }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    platform::ScopedVirtualClock clock;
    platform::Machine& machine = platform::Machine::instance();
    machine.reset();
    const bool aspi = data[0] & 1;
    machine.setPlatformId(aspi ? platform::PlatformAspi : platform::PlatformPassThrough);
    machine.setAspiInstalled(true);
    ResetLibraryStartup();
    machine.attach(std::make_shared<FuzzDisk>(data + 1, size - 1));

    RefList list;
    if (ListDriveDisks(&list)) {
        list.rewind();
        while (RefCounted* item = list.next()) {
            auto* descriptor = static_cast<DiskDescriptor*>(item);
            DiskHandle* handle = openDiskHandle(descriptor);
            if (!handle) continue;
            std::uint8_t sector[1024] = {};
            std::uint32_t done = 0;
            const std::uint32_t length = descriptor->sectorSize <= sizeof sector ? descriptor->sectorSize : 0;
            if (length) {
                if (handle->readBytes(sector, length, length, &done) && done > length) __builtin_trap();
                if (handle->writeBytes(sector, length, 2ull * length, &done) && done > length) __builtin_trap();
            }
            handle->release();
        }
    }
    list.clear();
    char* path = FindDiskPath("usbstor#disk&ven_vorda&prod_velt_crypt_drive&rev_1.00#0001&0");
    std::free(path);
    ResetLibraryStartup();
    machine.reset();
    return 0;
}
