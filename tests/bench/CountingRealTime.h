#pragma once
// The real clock, with the sleeps taken through it added up: installed as the process's
// time source, it shows the sleeps the library took beside the floor of the protocol's
// waits (ProtocolWaits.h), which they must not pass.
#include <atomic>
#include <cstdint>

#include "platform/Clock.h"

class CountingRealTime final : public platform::TimeSource {
public:
    std::uint32_t nowMs() override { return real_.nowMs(); }
    void sleepMs(std::uint32_t ms) override {
        slept_ += ms;
        real_.sleepMs(ms);
    }
    std::uint64_t sleptMs() const { return slept_.load(); }

private:
    platform::RealTimeSource real_;
    std::atomic<std::uint64_t> slept_{0};
};
