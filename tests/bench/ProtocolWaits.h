#pragma once
// The waits the drive's protocol demands of the host, as the benchmarks' own constants:
// they set the floor of each operation. The sleeps the library takes are no floor, since a
// sleep too many would raise the floor along with the time and never show.
#include <cstdint>

namespace benchwaits {

// Opening the sensor, one pass (the emulated sensor is ready at once): a poll, 100 ms
// before its reply is read, a second for the sensor to settle, a poll again and 100 ms
// before its reply is read.
constexpr std::uint32_t kSensorOpenMs = 100 + 1000 + 100;

// One sensor command exchange: the request in one tunnel chunk (100 ms before it is sent,
// 100 ms before its reply is read, 100 ms after), then the sensor's answer in one poll
// (30 ms before it, 70 ms before its reply is read). Each request and answer measured here
// fits one chunk of 384 bytes and one poll's reply: the data block of 32 bytes, a record
// list of up to one finger, a record of 96 bytes, the commands without data.
constexpr std::uint32_t kExchangeMs = 3 * 100 + 30 + 70;

// The prompts the emulated sensor sends during an enrolment of three good swipes that
// come at once, each a callback request answered in an exchange of its own: the first
// swipe's prompt; scanning and analysing for each swipe; the next swipe's prompt after
// each of the first two; processing and the result after the third.
constexpr std::uint32_t kEnrolPrompts = 1 + 3 * 2 + 2 + 2;

// A drive conversation's measured time passes its floor by at most this much, or the run
// fails. The start-up's window is not held to it: most of that is the toolkit's start-up,
// which is judged against a bare window's instead (StartupVerdict.h).
constexpr double kMostOverFloor = 1.05;

}  // namespace benchwaits
