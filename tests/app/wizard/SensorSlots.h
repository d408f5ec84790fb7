#pragma once
// The emulated sensor's template slots as the wizard tests look at them.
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
