#pragma once
// A drive taken through the formatting job's last step without the job: opened with the
// factory pass phrase and released, so that it restarts and comes back with its volume
// unlocked.
#include <gtest/gtest.h>

#include "drive/DriveDevice.h"
#include "drive/core/RefList.h"
#include "drive/util/DriveSecrets.h"

namespace testsupport {

// Releases the first drive the library finds; false, with a failure, at the first step that
// does not go through.
inline bool releaseFirstDrive() {
    RefList list;
    const bool listed = EnumerateDrives(&list);
    EXPECT_TRUE(listed);
    if (!listed) return false;
    list.rewind();
    auto* drive = static_cast<DriveDevice*>(list.next(0));
    EXPECT_NE(drive, nullptr);
    if (drive == nullptr) return false;
    const bool opened = drive->authenticate(secrets::kFactoryPassPhrase);
    EXPECT_TRUE(opened);
    if (!opened) return false;
    const bool released = drive->releaseDrive();
    EXPECT_TRUE(released);
    return released;
}

}  // namespace testsupport
