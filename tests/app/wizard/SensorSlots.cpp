/*
 * Reads the emulated sensor's template slots for tests: counts the used slots, and checks or
 * copies one slot by index, with an index past the end reading as unused and empty.
 */
#include "tests/app/wizard/SensorSlots.h"

#include "emulator/sensor/EmulatedSensor.h"

namespace wizardtest {

int usedSensorSlots(emu::EmulatedSensor& sensor) {
    int n = 0;
    for (const auto& s : sensor.templateSlots()) n += s.used ? 1 : 0;
    return n;
}

bool sensorSlotUsed(emu::EmulatedSensor& sensor, unsigned slot) {
    // One snapshot serves both the bound check and the read.
    const auto all = sensor.templateSlots();
    return slot < all.size() && all[slot].used;
}

std::string sensorSlotData(emu::EmulatedSensor& sensor, unsigned slot) {
    const auto all = sensor.templateSlots();
    if (slot >= all.size()) return {};
    return std::string(all[slot].data.begin(), all[slot].data.end());
}

}  // namespace wizardtest
