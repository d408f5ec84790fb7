#pragma once
// A disk that passes every command to the emulated drive, except the write of the pass
// phrase commit: the drive then may or may not hold the new pass phrase.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "drive/channel/ChannelMessage.h"
#include "emulator/scsi/EmulatedDrive.h"
#include "platform/Machine.h"

namespace testsupport {

// Passes every command to the emulated drive, except that the write of the pass phrase
// commit (the first mailbox write once a new pass phrase went out) reports failure: with
// `carried` the drive takes it and only its answer is lost, otherwise it is lost on the way.
class CommitFailingDisk : public platform::AttachedDisk {
public:
    CommitFailingDisk(std::shared_ptr<emu::EmulatedDrive> drive, bool carried)
        : drive_(std::move(drive)), carried_(carried) {}
    bool present() override { return drive_->present(); }
    std::string interfacePath() override { return drive_->interfacePath(); }
    std::optional<platform::VolumeImage> volume() override { return drive_->volume(); }
    bool execute(platform::ScsiExchange& x) override {
        if (x.cdb[0] == emu::scsi::kVendorWrite && !hit_) {
            bool commitDue = false;
            {
                std::lock_guard lock(drive_->lock());
                commitDue = drive_->controller().commandsSeen(CmdNewPassPhrase) > 0;
            }
            if (commitDue) {
                hit_ = true;
                if (carried_) drive_->execute(x);
                return false;
            }
        }
        return drive_->execute(x);
    }

private:
    std::shared_ptr<emu::EmulatedDrive> drive_;
    bool carried_;
    bool hit_ = false;
};

}  // namespace testsupport
