#pragma once
// The emulated sensor's slots, read from a file free of Qt: the toolkit's keyword macros
// would swallow the sensor's slots() accessor.
#include <cstdint>
#include <string>

namespace emu {
class EmulatedSensor;
}

namespace wizardtest {

int usedSensorSlots(emu::EmulatedSensor& sensor);
// Whether a slot holds a template, its per-slot data as a byte string (empty when none).
bool sensorSlotUsed(emu::EmulatedSensor& sensor, unsigned slot);
std::string sensorSlotData(emu::EmulatedSensor& sensor, unsigned slot);

}  // namespace wizardtest
