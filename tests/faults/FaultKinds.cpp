// The fault kinds of the matrix: the faults of the emulated drive and of the platform stand-in
// that can meet any command of an operation on the pass-through road, each armed as a rule
// at one command position. (Those that meet one opcode only are the not-answered rule at
// that position; the ASPI road's and the volume's faults meet no command of these
// operations.)
#include "tests/faults/FaultMatrix.h"

namespace faultmatrix {

namespace {

// A rule of the emulated drive at the position, counted from the operation's first command.
std::function<void(World&, std::uint32_t)> driveRule(emu::CommandFault fault,
                                                      emu::SensorFault sensorFault = emu::SensorFault::CorruptCrc) {
    return [fault, sensorFault](World& world, std::uint32_t position) {
        emu::CommandRule rule;
        rule.at = world.drive->commandCount() + position;
        rule.fault = fault;
        rule.sensorFault = sensorFault;
        world.drive->addRule(rule);
    };
}

// A rule of the platform stand-in: the pass-through call at the position.
std::function<void(World&, std::uint32_t)> platformRule(platform::Fault fault) {
    return [fault](World& world, std::uint32_t position) {
        platform::FaultRule rule;
        rule.fault = fault;
        rule.path = world.drive->interfacePath();
        rule.skip = position;
        rule.times = 1;
        world.machine.inject(rule);
    };
}

bool driveRuleTaken(World& world) { return world.drive->pendingRules().empty(); }

// The one-shot faults that wait for the controller's or the sensor's next reply.
std::function<bool(World&)> replyFaultWaits(emu::CommandFault fault, emu::SensorFault sensorFault) {
    switch (fault) {
        case emu::CommandFault::CorruptReplyMac:
        case emu::CommandFault::CorruptEcho:
        case emu::CommandFault::WrongReplyCommand:
        case emu::CommandFault::DropReply:
            return [](World& world) { return world.drive->controller().replyFaultArmed(); };
        case emu::CommandFault::Sensor:
            return [sensorFault](World& world) { return world.drive->sensor().armedFaults(sensorFault) > 0; };
        default:
            return nullptr;
    }
}

// A platform rule that hit left a pass-through call that failed as a device error.
bool passThroughFailed(World& world) {
    for (const auto& entry : world.machine.trace())
        if (entry.call == "passThrough" && !entry.ok && entry.error == platform::ErrorIoDevice) return true;
    return false;
}

// The same for the device handles opened and closed around every command.
bool callFailed(World& world, const char* call) {
    for (const auto& entry : world.machine.trace())
        if (entry.call == call && !entry.ok) return true;
    return false;
}

FaultKind onDrive(const char* name, const char* group, emu::CommandFault fault,
                  emu::SensorFault sensorFault = emu::SensorFault::CorruptCrc) {
    return {name, group, driveRule(fault, sensorFault), false, driveRuleTaken, replyFaultWaits(fault, sensorFault)};
}

FaultKind onStandIn(const char* name, const char* group, platform::Fault fault) {
    return {name, group, platformRule(fault), false, passThroughFailed};
}

FaultKind sensorKind(const char* name, emu::SensorFault fault) {
    return onDrive(name, "sensor link", emu::CommandFault::Sensor, fault);
}

std::vector<FaultKind> makeKinds() {
    using emu::CommandFault;
    using emu::SensorFault;
    return {
        onStandIn("pass-through fails", "SCSI transfer", platform::Fault::PassThroughFails),
        {"device open fails", "SCSI transfer", platformRule(platform::Fault::OpenFails), false,
         [](World& world) { return callFailed(world, "open"); }},
        {"device close fails", "SCSI transfer", platformRule(platform::Fault::CloseFails), false,
         [](World& world) { return callFailed(world, "close"); }},
        onDrive("check condition", "SCSI transfer", CommandFault::CheckCondition),
        onDrive("short transfer", "SCSI transfer", CommandFault::ShortTransfer),
        onDrive("not answered", "mailbox", CommandFault::NotAnswered),
        onDrive("reply MAC corrupted", "controller", CommandFault::CorruptReplyMac),
        onDrive("reply with another command", "controller", CommandFault::WrongReplyCommand),
        onDrive("reply dropped", "controller", CommandFault::DropReply),
        onDrive("echo corrupted", "controller", CommandFault::CorruptEcho),
        sensorKind("frame CRC corrupted", SensorFault::CorruptCrc),
        sensorKind("sensor reply dropped", SensorFault::DropReply),
        sensorKind("acknowledgement requested", SensorFault::AckRequest),
        sensorKind("query", SensorFault::Query),
        sensorKind("retry asked", SensorFault::Retry),
        sensorKind("wrong sequence", SensorFault::WrongSequence),
        sensorKind("bad prefix", SensorFault::BadPrefix),
        sensorKind("unknown frame kind", SensorFault::UnknownKind),
        sensorKind("truncated frame", SensorFault::TruncatedFrame),
        sensorKind("garbage before start", SensorFault::GarbageBeforeStart),
        sensorKind("hostile callback length", SensorFault::HostileCallbackLength),
        sensorKind("short sensor reply", SensorFault::ShortReply),
        sensorKind("oversized multi-part reply", SensorFault::OversizedMultiPart),
        onDrive("sensor refuses the command", "sensor", CommandFault::Sensor, SensorFault::RefuseCommand),
        onDrive("silent sensor", "silent sensor", CommandFault::SilenceSensor),
        onDrive("unplug", "unplug", CommandFault::Unplug),
        onDrive("answer lost in the drive", "answer lost", CommandFault::AnswerLost),
        onStandIn("answer lost in the stand-in", "answer lost", platform::Fault::AnswerLost),
        {"user cancels", "user",
         [](World& world, std::uint32_t position) {
             world.cancelAt = world.drive->commandCount() + position;
             world.disk->holdBefore(*world.cancelAt);
         },
         true, nullptr},
    };
}

}  // namespace

const std::vector<FaultKind>& faultKinds() {
    static const std::vector<FaultKind> kinds = makeKinds();
    return kinds;
}

}  // namespace faultmatrix
