// Writes the trace of a scripted conversation with the emulated sensor (tunnel packets
// and link frames), for the independent trace decoder: argv[1] a clean conversation,
// argv[2] one in which a frame from the sensor carries a wrong CRC, argv[3] one whose host
// starts its sequence again at 0 within one connection. argv[4] and argv[5] are the drive
// library itself as the host, through the controller's tunnel: an exchange fails (the
// sensor answers with a frame of an unknown kind, or stays silent), the library closes
// the link, and a new context, over a new opening of the tunnel, starts again at 0.
// argv[6] is a host that gets it wrong: after a frame of an unknown kind closed its link it
// opens a new connection but keeps the old numbering, which the sensor's strict mode must
// name, as the decoder must in the same trace.
#include <cstdio>
#include <string>

#include "TestHost.h"
#include "drive/sensor/SensorCommands.h"
#include "drive/sensor/SensorStatus.h"
#include "emulator/Trace.h"
#include "emulator/sensor/EmulatedSensor.h"
#include "platform/Clock.h"
#include "support/ThroughTheDrive.h"

namespace {

using testhost::Bytes;

bool conversation(emu::EmulatedSensor& sensor, bool zeroWithinConnection = false) {
    testhost::Host host(sensor);
    bool ok = true;
    auto expect = [&ok](bool condition, const char* what) {
        if (!condition) {
            std::fprintf(stderr, "conversation step failed: %s\n", what);
            ok = false;
        }
    };
    expect(testhost::rawStatus(host.transact(testhost::blockReadRequest(3))) == 0, "block read");
    sensor.setSwipeScript({{400, 1, 0}, {1500, 1, 0}, {300, 1, 28}, {200, 1, 0}});
    expect(testhost::rawStatus(host.transact(testhost::enrolRequest(120000))) == 0, "enrol");
    expect(testhost::rawStatus(host.transact(testhost::searchRequest())) == emu::EmulatedSensor::kRawNoMatch, "search");
    sensor.injectFault(emu::SensorFault::DropReply);
    expect(testhost::rawStatus(host.transact(testhost::storeRequest())) == 0, "store");
    Bytes record = {1, 6, 0, 0, 0, 0, 0, 0, '2', '0', '2', '6', '1', '2', '1', '4', 'A', 0x10, 0x11, 0x13, 0x02, 0};
    sensor.injectFault(emu::SensorFault::AckRequest);
    expect(testhost::rawStatus(host.transact(testhost::dataSetRequest(0, record))) == 0, "data set");
    auto options = sensor.options();
    options.partSize = 16;
    sensor.setOptions(options);
    sensor.injectFault(emu::SensorFault::Query);
    sensor.injectFault(emu::SensorFault::Retry, 2);
    expect(testhost::rawStatus(host.transact(testhost::listRequest())) == 0, "list in parts");
    expect(testhost::rawStatus(host.transact(testhost::deleteRequest(0))) == 0, "delete");
    const std::uint8_t normal = 12;
    sensor.handle(emu::EmulatedSensor::kTunnelControl, &normal, 1);
    // The connection goes on after its control byte, with its own sequence (unless this
    // host gets it wrong).
    if (zeroWithinConnection) host.seq = 0;
    expect(testhost::rawStatus(host.transact(testhost::blockReadRequest(3))) == 0, "block read after the control byte");
    // A new connection, opened through the tunnel, starts at sequence 0 again; its first
    // request is the same as the last one of the connection before.
    testhost::Host again(sensor);
    again.open();
    expect(testhost::rawStatus(again.transact(testhost::blockReadRequest(3))) == 0, "block read, new connection");
    return ok;
}

enum class Failure { UnknownKind, Silent };

bool newContextAfterAFailure(emu::Trace& trace, Failure failure) {
    testsupport::ThroughTheDrive drive(&trace);
    drive.sensor.setStrict(true);
    bool ok = true;
    auto expect = [&ok](bool condition, const char* what) {
        if (!condition) {
            std::fprintf(stderr, "library step failed: %s\n", what);
            ok = false;
        }
    };
    std::uint16_t length = 0;
    const std::uint8_t* data = nullptr;
    PTContext* context = nullptr;
    expect(drive.connect() && PTContextCreate(nullptr, &drive.ops, &context) == 0, "first connection");
    expect(PTDataBlockRead(context, 3, &length, &data) == 0, "block read");
    if (failure == Failure::UnknownKind) drive.sensor.injectFault(emu::SensorFault::UnknownKind);
    else drive.sensor.setSilent(true);
    const std::uint8_t block[32] = {0x42};
    const int failed = PTDataBlockWrite(context, 3, sizeof block, block);
    expect(failed == (failure == Failure::UnknownKind ? PTErrLink : PTErrTimeout), "the write fails");
    PTContextFree(context);
    context = nullptr;
    drive.sensor.setSilent(false);
    expect(drive.connect() && PTContextCreate(nullptr, &drive.ops, &context) == 0, "new connection");
    expect(PTDataBlockRead(context, 3, &length, &data) == 0, "block read, new context");
    if (context) PTContextFree(context);
    for (const auto& v : drive.sensor.violations()) std::fprintf(stderr, "violation: %s\n", v.c_str());
    return ok && drive.sensor.violations().empty();
}

bool keptNumberingAfterAClose(emu::Trace& trace) {
    emu::EmulatedSensor sensor(&trace);
    sensor.setStrict(true);
    testhost::Host host(sensor);
    const bool read = testhost::rawStatus(host.transact(testhost::blockReadRequest(3))) == 0;
    sensor.injectFault(emu::SensorFault::UnknownKind);
    std::string failure;
    const bool failed = host.transact(testhost::listRequest(), &failure).empty() && failure == "unknown kind";
    // The new connection, numbered on from the request that failed.
    host.open();
    host.seq = 2;
    const bool listed = host.transact(testhost::listRequest()).size() == 8;
    const auto v = sensor.violations();
    for (const auto& text : v) std::fprintf(stderr, "violation: %s\n", text.c_str());
    return read && failed && listed && v.size() == 1 &&
           v.front() == "host's new connection after the link was closed kept the old numbering: sequence 2, expected 0";
}

bool write(const emu::Trace& trace, const char* path) {
    std::FILE* f = std::fopen(path, "w");
    if (!f) {
        std::perror(path);
        return false;
    }
    trace.write(f);
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: %s clean.trace broken.trace zero.trace unknown-kind.trace silent.trace "
                     "kept-numbering.trace\n",
                     argv[0]);
        return 2;
    }
    platform::ScopedVirtualClock clock(5000);
    emu::Trace clean;
    emu::EmulatedSensor sensor(&clean);
    sensor.setStrict(true);
    if (!conversation(sensor)) return 1;
    for (const auto& v : sensor.violations()) std::fprintf(stderr, "violation: %s\n", v.c_str());
    if (!sensor.violations().empty() || !write(clean, argv[1])) return 1;

    emu::Trace broken;
    emu::EmulatedSensor faulty(&broken);
    faulty.injectFault(emu::SensorFault::CorruptCrc);
    if (!conversation(faulty) || !write(broken, argv[2])) return 1;

    // Strict mode names the host that starts again at 0 within its connection.
    emu::Trace zero;
    emu::EmulatedSensor strict(&zero);
    strict.setStrict(true);
    if (!conversation(strict, true) || strict.violations().size() != 1 || !write(zero, argv[3])) {
        std::fprintf(stderr, "the sequence 0 within a connection was not named once\n");
        return 1;
    }

    emu::Trace unknownKind;
    if (!newContextAfterAFailure(unknownKind, Failure::UnknownKind) || !write(unknownKind, argv[4])) return 1;
    emu::Trace silent;
    if (!newContextAfterAFailure(silent, Failure::Silent) || !write(silent, argv[5])) return 1;
    emu::Trace kept;
    if (!keptNumberingAfterAClose(kept) || !write(kept, argv[6])) {
        std::fprintf(stderr, "the old numbering kept after a closed link was not named once\n");
        return 1;
    }
    return 0;
}
