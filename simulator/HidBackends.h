#pragma once

// The HID backend a station uses, from its [Programmer] Simulate setting:
// real devices when it is empty, the simulated programmer for "hid", and an
// empty simulated bus for any other simulated device, so a simulating
// station never touches real hardware.

#include "programmer/HidBackend.h"
#include "shell/Settings.h"

#include <memory>

namespace quarno::sim {

std::unique_ptr<HidBackend> hidBackendFor(const Settings& settings);

} // namespace quarno::sim
