#pragma once

// The HID backend a station uses, from its [Programmer] Simulate setting:
// real devices when it is empty, the simulated programmer for "hid", and an
// empty simulated bus for any other simulated device, so a simulating
// station never touches real hardware. With a program folder, the simulated
// remote is saved there after every programming: kSimulatedFlashFile and
// kSimulatedFusesFile.

#include "programmer/HidBackend.h"
#include "settings/Settings.h"

#include <memory>

namespace quarno::sim {

inline constexpr char kSimulatedFlashFile[] = "telecomando-simulato.s19";
inline constexpr char kSimulatedFusesFile[] = "telecomando-simulato.txt";

std::unique_ptr<HidBackend> hidBackendFor(const Settings& settings, const QString& programFolder = {});

} // namespace quarno::sim
