// The real program, run as a process on the offscreen platform against the emulated drive
// program, meets a drive that fails: it shows the fatal communication error's box once and,
// when the box is answered, ends by itself with exit code 0, well within a bound. Nobody can
// see an offscreen window, so a stand-in user that Qt loads into the program
// (StandInUser.cpp) reads the box out, answers it, and types the pass phrase where the
// road asks for one. Each run has folders of its own: the drive's state, its socket
// folder, and the runtime folder that holds the program's single-instance guard.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/program/StateFolder.h"
#include "emulator/scsi/EmulatedDrive.h"
#include "tests/support/Processes.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPassPhrase[] = "ABCDEFGHijklmnop12345678";

// One run of the program, in real time: the start-up case ends well under a second after its
// start, the pass phrase dialog's case after some 2.5 s, most of them the pauses of opening
// the sensor link. The bound leaves room for a loaded two-core machine and the sanitizer
// build; a program that does not end by itself is killed there.
constexpr int kRunBoundMs = 8000;

const std::string kUnknownHeadline = "The communication with the Vorda VELT drive has failed for an unknown reason.";
const std::string kSilentHeadline = "The Vorda VELT drive no longer responds.";
const std::string kReplug = "Please quit this application, unplug and replug the Vorda VELT drive.";

std::vector<std::string> linesStartingWith(const std::string& output, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

// Writes a configured drive (its own pass phrase, Triple DES) into a state folder for the
// emulator program to start from.
bool writeConfiguredDrive(const std::string& stateDir, std::string& error) {
    emu::StateFolder folder(stateDir);
    emu::DriveConfig config;
    config.name = "fatal";
    config.options.interfacePath = emu::interfacePathForName(config.name);
    config.options.capacityBytes = 64ull << 20;
    config.options.imagePath = folder.imagePath();
    if (!folder.prepare(error) || !folder.prepareImage(config.options.capacityBytes, error) ||
        !folder.saveConfig(config, error))
        return false;
    emu::EmulatedDrive drive(config.options);
    const std::string phrase = kPassPhrase;
    drive.controller().setPassPhrase(std::vector<std::uint8_t>(phrase.begin(), phrase.end()));
    drive.controller().setMode(1);
    return folder.saveIfChanged(drive, error);
}

TEST(FatalProcess, TheProgramShowsTheFatalBoxAndEndsByItself) {
    const struct Case {
        const char* what;
        bool configured;                 // the drive holds kPassPhrase, not the factory one
        std::vector<std::string> fault;  // the control command that arms the drive's fault
        const char* typed;               // what the user types into the first window
        const std::string& headline;
    } cases[] = {
        {"at start-up, the drive stops answering its mailbox", false, {"fault", "mailbox-read", "100"}, "",
         kSilentHeadline},
        // The fatal path runs inside the pass phrase dialog's loop: only the program's own
        // end stops it from waiting there for ever.
        {"in the pass phrase dialog, the sensor refuses after the right phrase", true,
         {"sensor-fault", "refuse-command"}, kPassPhrase, kUnknownHeadline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = testsupport::makeTempFolder("velt-fatal");
        ASSERT_FALSE(folder.empty());
        const struct Remove {
            const std::string& folder;
            ~Remove() {
                std::error_code ignored;
                fs::remove_all(folder, ignored);
            }
        } remove{folder};
        const std::string state = folder + "/state", sockets = folder + "/sockets", runtime = folder + "/runtime";
        for (const std::string& dir : {state, sockets, runtime}) ASSERT_TRUE(fs::create_directory(dir)) << dir;
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        for (const std::string& dir : {state, sockets, runtime})
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
        std::string error;
        if (c.configured) {
            ASSERT_TRUE(writeConfiguredDrive(state, error)) << error;
        }
        {
            testsupport::EmulatorProcess emulator(VELT_EMULATOR_PATH, state, sockets,
                                                  {"--name", "fatal", "--capacity", "64M"});
            ASSERT_TRUE(emulator.ready());
            std::vector<std::string> arm = {VELT_EMULATOR_CTL_PATH, "--socket-dir", sockets, "fatal"};
            arm.insert(arm.end(), c.fault.begin(), c.fault.end());
            std::string armed;
            ASSERT_EQ(testsupport::runProgram(arm, armed, {}, true, 5000), 0) << armed;

            const testsupport::BoundedRun run = testsupport::runProgramWithin(
                {VELT_CONFIG_PATH},
                {{"QT_QPA_PLATFORM", "offscreen"},
                 {"XDG_RUNTIME_DIR", runtime},
                 {"VELT_EMULATED_DRIVES", sockets},
                 {"LC_ALL", "C.UTF-8"},  // the English texts, whatever this user's language
                 {"LANGUAGE", ""},
                 {"QT_PLUGIN_PATH", VELT_STAND_IN_PLUGINS},
                 {"QT_QPA_GENERIC_PLUGINS", "velt-stand-in-user"},
                 {"VELT_STAND_IN_TYPES", c.typed},
                 {"LSAN_OPTIONS", "suppressions=" VELT_FATAL_EXIT_LSAN_SUPPRESSIONS}},
                kRunBoundMs);

            EXPECT_TRUE(run.ended) << "still running after " << kRunBoundMs << " ms; its output:\n" << run.output;
            EXPECT_EQ(run.code, 0) << run.output;
            // The box of the fatal error, shown once: its headline, then what to do.
            const std::vector<std::string> boxes = linesStartingWith(run.output, "stand-in: box ");
            ASSERT_EQ(boxes.size(), 1u) << run.output;
            EXPECT_EQ(boxes[0], "stand-in: box \"Vorda VELT drive\" icon 3: " + c.headline + " " + kReplug);
            // The road goes no further than the drive let it: the pass phrase dialog on a
            // configured drive, no window at all at start-up.
            const std::vector<std::string> windows = linesStartingWith(run.output, "stand-in: window ");
            if (c.configured) {
                ASSERT_EQ(windows.size(), 1u) << run.output;
                EXPECT_EQ(windows[0], "stand-in: window PassAuthentication \"Vorda VELT drive\"");
                EXPECT_LT(run.output.find(windows[0]), run.output.find(boxes[0]));
            } else {
                EXPECT_TRUE(windows.empty()) << run.output;
            }
        }
    }
}

}  // namespace
