#pragma once
// A disk that is not a VELT drive, or a stand-in for one, for tests: answers INQUIRY with
// the given identification and READ CAPACITY with the given size, may present a volume,
// and may keep sectors for the vendor read and write commands.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/AttachedDisk.h"

namespace platform {

class PlainDisk : public AttachedDisk {
public:
    struct Config {
        std::string interfacePath;
        // Placed byte for byte into the 8 and 16 byte fields; shorter texts are padded
        // with zero bytes, so give the blanks you mean.
        std::string vendor;
        std::string product;
        std::string revision = "1.00";
        std::uint32_t blockCount = 0;
        std::uint32_t blockLength = 512;
        bool answersInquiry = true;
        bool answersReadCapacity = true;
        // Keep sectors for 0xD8 / 0xDA (zero until written); otherwise they are refused.
        bool vendorSectors = false;
        std::optional<VolumeImage> volume;
    };

    explicit PlainDisk(Config config);

    void setPresent(bool present);
    std::vector<std::uint8_t> sector(std::uint32_t lba);

    bool present() override;
    std::string interfacePath() override;
    bool execute(ScsiExchange& exchange) override;
    std::optional<VolumeImage> volume() override;

private:
    std::mutex mutex_;
    Config config_;
    bool present_ = true;
    std::map<std::uint32_t, std::vector<std::uint8_t>> sectors_;
};

}  // namespace platform
