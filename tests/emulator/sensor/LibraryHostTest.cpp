// The drive library itself as the sensor's host, through the emulated controller's
// tunnel: its sensor connections, the control byte it sends when it closes a drive, and
// new connections after it. Strict mode must find nothing in what the library sends.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "drive/channel/SecureChannel.h"
#include "drive/sensor/SensorCommands.h"
#include "drive/sensor/SensorLinkOps.h"
#include "drive/sensor/SensorTunnel.h"
#include "emulator/controller/Controller.h"
#include "emulator/sensor/EmulatedSensor.h"
#include "platform/Clock.h"
#include "support/ThroughTheDrive.h"

namespace {

// The controller with the sensor behind it, reached as the library reaches a drive.
struct LibraryHost : testsupport::ThroughTheDrive {
    PTContext* context = nullptr;

    LibraryHost() { sensor.setStrict(true); }
    ~LibraryHost() {
        if (context) PTContextFree(context);
    }
    // What opening the sensor does: a session, the tunnel's opening, a fresh context.
    bool connect() {
        if (context) PTContextFree(context);
        context = nullptr;
        return ThroughTheDrive::connect() && PTContextCreate(nullptr, &ops, &context) == 0;
    }
    bool list() {
        const std::uint8_t* entries = nullptr;
        return PTFingerList(context, &entries) == 0;
    }
    bool blockRead() {
        std::uint16_t length = 0;
        const std::uint8_t* data = nullptr;
        return PTDataBlockRead(context, 3, &length, &data) == 0 && length == 32;
    }
};

TEST(LibraryHost, ConnectionsAndControlBytesAreNeverFlagged) {
    enum Step { Connect, List, BlockRead, ControlByte };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"a connection that goes on after its control byte",
         {Connect, BlockRead, List, ControlByte, List, List, ControlByte, BlockRead}},
        {"a new connection after a control byte", {Connect, BlockRead, List, ControlByte, Connect, BlockRead, List}},
        {"a new connection with no control byte", {Connect, BlockRead, List, List, Connect, BlockRead}},
        {"a new connection at once, same first request", {Connect, BlockRead, Connect, BlockRead, Connect, BlockRead}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ScopedVirtualClock clock;
        LibraryHost host;
        std::size_t lists = 0, reads = 0;
        for (const Step step : c.steps) {
            switch (step) {
                case Connect: ASSERT_TRUE(host.connect()); break;
                case List:
                    ASSERT_TRUE(host.list());
                    ++lists;
                    break;
                case BlockRead:
                    ASSERT_TRUE(host.blockRead());
                    ++reads;
                    break;
                case ControlByte: ASSERT_TRUE(host.tunnel.control(12 & 0x0E)); break;
            }
        }
        EXPECT_EQ(host.sensor.commandsExecuted(emu::EmulatedSensor::kCmdList), lists);
        EXPECT_EQ(host.sensor.commandsExecuted(emu::EmulatedSensor::kCmdDataBlockRead), reads);
        const auto v = host.sensor.violations();
        EXPECT_TRUE(v.empty()) << v.front() << "\n" << host.sensor.dump();
    }
}

}  // namespace
