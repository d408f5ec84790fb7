/*
 * Turns an operator's command words into actions on one EmulatedDrive and formats its state as
 * text. runControl matches the first word together with the argument count. It parses every
 * argument before it changes anything, and takes the drive lock around sensor and trace changes.
 * plug, unplug, injectFault and setReappearDelayMs are called here without that lock.
 * describeDrive holds the lock for the whole report and uses decodeFingerRecord to show stored
 * template records. A result carries a success flag and reply text, and unmatched input gets the
 * usage text.
 */
#include "emulator/program/ControlCommands.h"

#include <cstdio>
#include <sstream>

#include "drive/util/Bytes.h"

namespace emu {

namespace {

// Indexed directly by a record's finger byte; decodeFingerRecord looks a name up only for values
// below 10.
const char* const kFingerNames[10] = {
    "left little", "left ring", "left middle", "left index", "left thumb",
    "right thumb", "right index", "right middle", "right ring", "right little",
};

// Decimal digits only, with no sign or blanks, and at most 20 characters. The check after each
// digit stops as soon as v passes max, e.g. "600001" against 600000 fails on its last digit.
// Because every caller's max is at most 0xFFFFFFFF, v * 10 cannot wrap.
bool parseNumber(const std::string& text, std::uint64_t max, std::uint64_t& out) {
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > max) return false;
    }
    out = v;
    return true;
}

// Latin-1 byte to UTF-8, with control characters shown as \xNN.
void appendLatin1(std::string& out, std::uint8_t b) {
    // Bytes 0x00-0x1F, 0x7F and 0x80-0x9F become \xNN. Other bytes from 0xA0 up take two UTF-8
    // bytes, e.g. 0xE9 gives C3 A9.
    if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", b);
        out += hex;
    } else if (b < 0x80) {
        out += static_cast<char>(b);
    } else {
        out += static_cast<char>(0xC0 | (b >> 6));
        out += static_cast<char>(0x80 | (b & 0x3F));
    }
}

std::string hexBytes(const std::vector<std::uint8_t>& v) {
    std::string s;
    char hex[4];
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Bytes are joined by single spaces, e.g. {0x01, 0xAB} gives "01 ab". The 4-byte buffer
        // fits a space, two digits and the terminator.
        std::snprintf(hex, sizeof hex, "%s%02x", i ? " " : "", v[i]);
        s += hex;
    }
    return s;
}

// "01 06 00 00" or "01060000": hex digits, blanks ignored.
bool parseHex(const std::string& text, std::vector<std::uint8_t>& out) {
    // Digits pair up across skipped blanks and colons, so "0 a" gives 0x0a. A non-hex character,
    // or an odd digit count such as "0a1", fails.
    out.clear();
    int high = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c == ' ' || c == ':') continue;
        else return false;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return high < 0;
}

ControlResult refused(std::string text) { return {false, std::move(text)}; }
ControlResult done(std::string text) { return {true, std::move(text)}; }

const char* usage() {
    return "commands: state | plug | unplug | swipe FINGER[:QUALITY[:DELAYMS]]... | swipe-script DELAYMS:FINGER[:QUALITY],... |\n"
           "          auto-swipe on|off [DELAYMS] |\n"
           "          slot SLOT FINGER HEXRECORD | clear-slot SLOT |\n"
           "          fault NAME [COUNT] | sensor-fault NAME [COUNT] | release-delay MS | trace FILE|off | shutdown\n"
           "faults: inquiry read-capacity mailbox-read mailbox-write check-condition short-transfer\n";
}

// FINGER[:QUALITY[:DELAYMS]]; quality 0 is a good swipe, another value the failed-swipe
// prompt the sensor reports for it.
bool parseSwipe(const std::string& word, Swipe& swipe) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(word);
    while (std::getline(in, part, ':')) parts.push_back(part);
    if (parts.empty() || parts.size() > 3) return false;
    std::uint64_t finger = 0, quality = 0, delay = 500;
    if (!parseNumber(parts[0], 0xFFFFFFFFu, finger)) return false;
    if (parts.size() > 1 && !parseNumber(parts[1], 255, quality)) return false;
    if (parts.size() > 2 && !parseNumber(parts[2], 600000, delay)) return false;
    swipe.finger = static_cast<std::uint32_t>(finger);
    swipe.quality = static_cast<std::uint8_t>(quality);
    swipe.delayMs = static_cast<std::uint32_t>(delay);
    return true;
}

}  // namespace

std::string decodeFingerRecord(const std::vector<std::uint8_t>& record) {
    // Records under 16 bytes are shown as raw hex instead of fields.
    if (record.size() < 16) return "record too short (" + std::to_string(record.size()) + " bytes: " + hexBytes(record) + ")";
    std::string out;
    const std::uint8_t permission = record[0];
    out += permission == 0 ? "read-only" : permission == 1 ? "read-write" : "permission " + std::to_string(permission);
    const std::uint8_t finger = record[1];
    out += ", finger ";
    out += std::to_string(finger);
    if (finger < 10) out += std::string(" (") + kFingerNames[finger] + ")";
    // The user id is read little-endian from bytes 4-7; bytes 2-3 are not shown.
    out += ", user id " + std::to_string(bytes::loadLe32(record.data() + 4));
    out += ", registered ";
    std::string date;
    for (std::size_t i = 8; i < 16; ++i) appendLatin1(date, record[i]);
    // Dashes are inserted only when all 8 bytes came out as single printable ASCII characters.
    // Otherwise the escaped or two-byte output is left as it is.
    if (date.size() == 8) date = date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
    out += date;
    out += ", name \"";
    std::size_t i = 16;
    for (; i < record.size() && record[i] != 0; ++i) appendLatin1(out, record[i]);
    out += "\"";
    // The loop ran to the end, so the name had no zero byte.
    if (i == record.size()) out += " (no terminating zero)";
    return out;
}

std::string describeDrive(EmulatedDrive& drive, const std::string& name) {
    // Holding one lock over the whole report keeps the plugged state, lock, slots and faults
    // consistent with each other.
    std::lock_guard guard(drive.lock());
    std::ostringstream out;
    const int kind = drive.diskKind();
    out << "drive " << name << "\n";
    out << "  plugged: " << (drive.plugged() ? "yes" : "no") << ", present: " << (drive.present() ? "yes" : "no") << "\n";
    out << "  interface: " << drive.interfacePath() << "\n";
    out << "  kind: ";
    switch (kind) {
        case 0: out << "0 (" << kSignaturePlain << ")"; break;
        case 1: out << "1 (" << kSignatureConfiguration << ")"; break;
        case 2: out << "2 (" << kSignatureAuthentified << ")"; break;
        default: out << "none (absent)"; break;
    }
    out << "\n  lock: ";
    switch (drive.lockState()) {
        // The same Locked state is reported as "authenticated" only when the disk kind is 2.
        case LockState::Locked: out << (kind == 2 ? "authenticated" : "locked"); break;
        case LockState::Releasing: out << "released, coming back unlocked"; break;
        case LockState::Unlocked: out << "unlocked"; break;
    }
    const std::uint8_t mode = drive.controller().mode();
    out << "\n  mode: " << int{mode} << (mode == 0 ? " (DES)" : mode == 1 ? " (Triple DES)" : "") << "\n";
    out << "  capacity: " << drive.capacityBytes() << " bytes";
    if (auto v = drive.volume()) out << ", volume " << v->imagePath;
    out << "\n  release delay: " << drive.reappearDelayMs() << " ms\n";

    const auto slots = drive.sensor().templateSlots();
    std::size_t used = 0;
    for (const auto& s : slots) used += s.used ? 1 : 0;
    out << "  slots: " << used << " of " << slots.size() << " used\n";
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].used) continue;
        out << "    slot " << i << ": finger identity " << slots[i].finger << ": "
            << (slots[i].data.empty() ? std::string("no record") : decodeFingerRecord(slots[i].data)) << "\n";
    }
    out << "  swipes queued: " << drive.sensor().pendingSwipes()
        << (drive.sensor().options().autoSwipe ? ", auto-swipe on" : "") << "\n";
    std::string faults;
    for (std::size_t i = 0; i < kScsiFaultCount; ++i) {
        const auto f = static_cast<ScsiFault>(i);
        if (const auto n = drive.pendingFault(f)) faults += std::string(" ") + toString(f) + " x" + std::to_string(n);
    }
    out << "  faults armed:" << (faults.empty() ? " none" : faults) << "\n";
    // The sensor's faults by their names; the list ends at the first value without one.
    std::string sensorFaults;
    // The scan stops at the first value whose name is "?", and the 256 bound only applies if every
    // value has a name.
    for (unsigned i = 0; i < 256; ++i) {
        const auto f = static_cast<SensorFault>(i);
        const std::string faultName = toString(f);
        if (faultName == "?") break;
        if (const auto n = drive.sensor().armedFaults(f)) sensorFaults += " " + faultName + " x" + std::to_string(n);
    }
    out << "  sensor faults armed:" << (sensorFaults.empty() ? " none" : sensorFaults) << "\n";
    return out.str();
}

ControlResult runControl(ProgramControl& program, const std::vector<std::string>& words) {
    // No drive or no words gives the usage text with a failed result.
    if (!program.drive || words.empty()) return refused(usage());
    EmulatedDrive& drive = *program.drive;
    const std::string& cmd = words[0];
    const std::size_t argc = words.size() - 1;

    if (cmd == "state" && argc == 0) return done(describeDrive(drive, program.name));
    if (cmd == "plug" && argc == 0) {
        drive.plug();
        return done("plugged\n");
    }
    if (cmd == "unplug" && argc == 0) {
        drive.unplug();
        return done("unplugged\n");
    }
    if (cmd == "swipe" && argc >= 1) {
        std::vector<Swipe> swipes;
        // A bad word refuses the whole command before any swipe is queued, so swipes are never
        // partly added.
        for (std::size_t i = 1; i < words.size(); ++i) {
            Swipe s;
            if (!parseSwipe(words[i], s)) return refused("bad swipe \"" + words[i] + "\": FINGER[:QUALITY[:DELAYMS]]\n");
            swipes.push_back(s);
        }
        std::lock_guard guard(drive.lock());
        for (const auto& s : swipes) drive.sensor().addSwipe(s);
        return done(std::to_string(drive.sensor().pendingSwipes()) + " swipes queued\n");
    }
    if (cmd == "swipe-script" && argc >= 1) {
        std::string text;
        for (std::size_t i = 1; i < words.size(); ++i) text += words[i] + " ";
        auto script = parseSwipeScript(text);
        if (!script) return refused("bad swipe script: \"DELAYMS:FINGER[:QUALITY], ...\"\n");
        std::lock_guard guard(drive.lock());
        drive.sensor().setSwipeScript(std::move(*script));
        return done(std::to_string(drive.sensor().pendingSwipes()) + " swipes queued\n");
    }
    // words[1] is read only after argc has been found to be 1 or 2, so the short-circuit keeps it
    // in range. The delay defaults to 1500 ms.
    if (cmd == "auto-swipe" && (argc == 1 || argc == 2) && (words[1] == "on" || words[1] == "off")) {
        std::uint64_t delay = 1500;
        if (argc == 2 && !parseNumber(words[2], 600000, delay)) return refused("bad delay \"" + words[2] + "\"\n");
        std::lock_guard guard(drive.lock());
        drive.sensor().setAutoSwipe(words[1] == "on", static_cast<std::uint32_t>(delay));
        return done(std::string("auto-swipe ") + words[1] + "\n");
    }
    if ((cmd == "fault" || cmd == "sensor-fault") && (argc == 1 || argc == 2)) {
        std::uint64_t count = 1;
        if (argc == 2 && !parseNumber(words[2], 1000000, count)) return refused("bad count \"" + words[2] + "\"\n");
        if (cmd == "fault") {
            const auto fault = scsiFaultFromString(words[1]);
            if (!fault) return refused("unknown fault \"" + words[1] + "\"\n" + usage());
            // SCSI faults go to the drive without taking its lock here, while sensor faults are
            // armed under it. Both default to one hit.
            drive.injectFault(*fault, static_cast<std::uint32_t>(count));
        } else {
            const auto fault = sensorFaultFromString(words[1]);
            if (!fault) return refused("unknown sensor fault \"" + words[1] + "\"\n");
            std::lock_guard guard(drive.lock());
            drive.sensor().injectFault(*fault, static_cast<unsigned>(count));
        }
        return done("armed " + words[1] + " x" + std::to_string(count) + "\n");
    }
    if (cmd == "slot" && argc == 3) {
        std::uint64_t slot = 0, finger = 0;
        std::vector<std::uint8_t> record;
        // The slot must be at most 1000 and the finger identity must fit in 32 bits; the sensor
        // may still refuse the pair.
        if (!parseNumber(words[1], 1000, slot) || !parseNumber(words[2], 0xFFFFFFFFu, finger))
            return refused("bad slot or finger identity\n");
        if (!parseHex(words[3], record)) return refused("bad record \"" + words[3] + "\": hex bytes\n");
        std::lock_guard guard(drive.lock());
        if (!drive.sensor().setSlot(static_cast<unsigned>(slot), static_cast<std::uint32_t>(finger), record))
            return refused("the sensor cannot store that in slot " + words[1] + "\n");
        return done("slot " + words[1] + ": " + decodeFingerRecord(record) + "\n");
    }
    if (cmd == "clear-slot" && argc == 1) {
        std::uint64_t slot = 0;
        if (!parseNumber(words[1], 1000, slot)) return refused("bad slot\n");
        std::lock_guard guard(drive.lock());
        if (!drive.sensor().clearSlot(static_cast<unsigned>(slot))) return refused("no slot " + words[1] + "\n");
        return done("slot " + words[1] + " cleared\n");
    }
    if (cmd == "release-delay" && argc == 1) {
        std::uint64_t ms = 0;
        if (!parseNumber(words[1], 600000, ms)) return refused("bad delay \"" + words[1] + "\"\n");
        drive.setReappearDelayMs(static_cast<std::uint32_t>(ms));
        return done("release delay " + words[1] + " ms\n");
    }
    if (cmd == "trace" && argc == 1) {
        std::lock_guard guard(drive.lock());
        // The trace buffer is cleared in both branches, before tracing is switched on or off.
        drive.trace().clear();
        if (words[1] == "off") {
            program.traceFile.clear();
            drive.trace().setEnabled(false);
            return done("trace off\n");
        }
        program.traceFile = words[1];
        drive.trace().setEnabled(true);
        return done("trace to " + words[1] + "\n");
    }
    if (cmd == "shutdown" && argc == 0) {
        program.shutdownRequested = true;
        return done("shutting down\n");
    }
    // Unknown words and known words with the wrong argument count both end here.
    return refused(std::string("cannot do \"") + cmd + "\" with " + std::to_string(argc) + " arguments\n" + usage());
}

}  // namespace emu
