/*
 * Runs an external script once, caching its parsed output in function statics, and turns that
 * output into named Scenario records. A test hands one scenario's steps to ScriptedMailbox. The
 * mailbox shares a single cursor between both directions: on a read it returns the next drive
 * sector, and on a write it compares the host's sector with the expected one. FixedKeyAgreement
 * makes the key pair and nonce deterministic, so the host sectors the channel produces can match
 * byte for byte. ivOf exposes the channel's iv in a form that can be compared with
 * ScriptedMailbox::ivNow.
 */
#pragma once
// Loads the known-answer conversations that tests/tools/golden_channel.py writes (run
// once per test binary), and plays the drive's half of one through a Mailbox while
// checking every sector the host writes against the host's half.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drive/channel/Mailbox.h"
#include "drive/channel/SecureChannel.h"
#include "support/TestSupport.h"

namespace golden {

using Bytes = std::vector<std::uint8_t>;

// One sector of the conversation. When fromHost is true, the channel must write this sector and
// the mailbox checks it; otherwise the mailbox supplies it when the channel reads.
struct Step {
    bool fromHost = false;
    Bytes sector;
    Bytes ivAfter;  // the shared iv once this sector has passed
};

struct Scenario {
    std::string name;
    std::map<std::string, Bytes> params;
    std::vector<Step> steps;
    const Bytes& param(const std::string& key) const { return params.at(key); }
};

// Every scenario by name; empty (with error set) when the script could not run.
inline const std::map<std::string, Scenario>& scenarios(std::string* error = nullptr) {
    static std::string failure;
    // The lambda runs only on the first call. The failure text it sets is reported to every later
    // caller that passes error.
    static const std::map<std::string, Scenario> all = [] {
        std::map<std::string, Scenario> out;
        const std::string command = std::string("\"") + VELT_PYTHON + "\" \"" + VELT_GOLDEN_SCRIPT + "\" \"" +
                                    VELT_DRIVE_SECRETS + "\"";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            failure = "cannot run " + command;
            return out;
        }
        std::string text;
        char buffer[65536];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
        const int status = pclose(pipe);
        // A nonzero exit status discards all the output, so scenarios from a failed run are never
        // used.
        if (status != 0) {
            failure = "script failed: " + command;
            return out;
        }
        Scenario current;
        std::size_t at = 0;
        // Each line is split at its first space into a keyword and its argument. For example,
        // "param nonce 0a0b" stores under key nonce the result of testsupport::hex on "0a0b".
        // Unknown keywords are ignored.
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            const std::size_t space = line.find(' ');
            const std::string word = line.substr(0, space);
            const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
            if (word == "scenario") {
                // Starting a scenario resets its params and steps, so every line up to the next
                // end belongs to it alone.
                current = Scenario{rest, {}, {}};
            } else if (word == "param") {
                const std::size_t gap = rest.find(' ');
                current.params[rest.substr(0, gap)] =
                    gap == std::string::npos ? Bytes{} : testsupport::hex(rest.substr(gap + 1));
            } else if (word == "host" || word == "drive") {
                current.steps.push_back(Step{word == "host", testsupport::hex(rest), {}});
            } else if (word == "iv") {
                // An iv line attaches to the most recent step; an iv line that comes before any
                // step is dropped.
                if (!current.steps.empty()) current.steps.back().ivAfter = testsupport::hex(rest);
            } else if (word == "end") {
                // Only scenarios closed by an end line are kept, and a repeated name replaces the
                // earlier scenario.
                out[current.name] = current;
            }
        }
        if (out.empty()) failure = "script wrote no scenario";
        return out;
    }();
    if (error) *error = failure;
    return all;
}

// Plays the drive's sectors of a scenario in order and checks the host's.
class ScriptedMailbox : public Mailbox {
public:
    explicit ScriptedMailbox(std::vector<Step> steps) : steps_(std::move(steps)) {}

    // A write that comes out of turn is refused and recorded. A mismatched sector is recorded but
    // still accepted and advances the cursor, so the rest of the conversation keeps playing and
    // later differences are reported too.
    bool mailboxWrite(const std::uint8_t sector[kMailboxSectorSize]) override {
        ++writes;
        if (next_ >= steps_.size() || !steps_[next_].fromHost) {
            problems.push_back("unexpected write at step " + std::to_string(next_));
            return false;
        }
        const Bytes& want = steps_[next_].sector;
        if (std::memcmp(want.data(), sector, kMailboxSectorSize) != 0) {
            problems.push_back("step " + std::to_string(next_) + " host sector differs:\n  want " +
                               testsupport::toHex(want) + "\n  got  " + testsupport::toHex(sector, kMailboxSectorSize));
        }
        ++next_;
        return true;
    }

    // A read that comes out of turn copies nothing and leaves the cursor where it is.
    bool mailboxRead(std::uint8_t sector[kMailboxSectorSize]) override {
        ++reads;
        if (next_ >= steps_.size() || steps_[next_].fromHost) {
            problems.push_back("unexpected read at step " + std::to_string(next_));
            return false;
        }
        std::memcpy(sector, steps_[next_].sector.data(), kMailboxSectorSize);
        ++next_;
        return true;
    }

    // Lets a test confirm that the channel consumed every step instead of stopping early.
    bool finished() const { return next_ == steps_.size(); }
    std::size_t position() const { return next_; }
    // The iv both ends should hold after the last sector played.
    Bytes ivNow() const { return next_ == 0 ? Bytes{} : steps_[next_ - 1].ivAfter; }

    int writes = 0;
    int reads = 0;
    std::vector<std::string> problems;

private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
};

// Hands the channel a fixed private value and host nonce.
class FixedKeyAgreement : public KeyAgreementSource {
public:
    FixedKeyAgreement(Bytes privateValue, Bytes nonce) : private_(std::move(privateValue)), nonce_(std::move(nonce)) {}
    // Every call rebuilds the key pair from the same private value, so each handshake yields the
    // same public value.
    std::unique_ptr<crypto::DhKeyPair> makeKeyPair() override {
        return crypto::DhKeyPair::fromPrivate(private_.data(), private_.size());
    }
    bool makeNonce(std::uint8_t* out, std::size_t size) override {
        // A request for any other nonce length fails; the nonce is never padded or truncated.
        if (size != nonce_.size()) return false;
        std::memcpy(out, nonce_.data(), size);
        return true;
    }

private:
    Bytes private_;
    Bytes nonce_;
};

// Copies the channel's iv into Bytes so it can be compared directly with ivNow or with a step's
// ivAfter.
inline Bytes ivOf(const SecureChannel& channel) {
    const auto iv = channel.iv();
    return Bytes(iv.begin(), iv.end());
}

}  // namespace golden
