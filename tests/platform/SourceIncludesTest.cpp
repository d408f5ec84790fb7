// The road to the emulated drive programs (platform/remote) sits on top of the stand-in: only
// its two ends name it. The machine plugs the remote drives in, and the emulated drive program
// answers at the far end. The rest of the stand-in, the library and the application reach the
// user's own folders through platform/UserFolders.h, and so do not depend on the road.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(SourceIncludes, OnlyTheEndsOfTheRemoteRoadIncludeIt) {
    const fs::path root = testsupport::sourceDir();
    // Files or folders (every file below) that use the road on purpose, with the includes of it
    // found in each, so that a name left here after its file stops using the road is noticed.
    std::map<std::string, std::size_t> ends = {
        {"platform/remote/", 0},        // the road itself
        {"platform/Machine.cpp", 0},    // plugs the emulated drive programs in
        {"emulator/program/", 0},       // the emulated drive program, the far end
    };
    std::size_t files = 0;
    for (const char* top : {"app", "drive", "emulator", "platform"}) {
        ASSERT_TRUE(fs::is_directory(root / top)) << top;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / top)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
            ++files;
            const std::string name = entry.path().lexically_relative(root).generic_string();
            for (const std::string& target : testsupport::includesOf(entry.path())) {
                if (!startsWith(target, "platform/remote/")) continue;
                auto end = ends.end();
                for (auto it = ends.begin(); it != ends.end(); ++it)
                    if (name == it->first || (it->first.back() == '/' && startsWith(name, it->first))) end = it;
                if (end == ends.end())
                    ADD_FAILURE() << name << " includes " << target;
                else
                    ++end->second;
            }
        }
    }
    // The walk saw the sources, not a moved or empty tree.
    EXPECT_GE(files, 120u);
    for (const auto& [end, includes] : ends) EXPECT_GT(includes, 0u) << end << " no longer uses the road";
}

}  // namespace
