#pragma once

// The kit on real boards, through libusb-1.0 with hotplug. Its events are
// handled on a thread of its own, so the window never waits for them; the
// attach and detach notifications come from that thread.

#include "UsbKit.h"

namespace quarno::usb {

std::unique_ptr<UsbKit> makeLibusbKit();

} // namespace quarno::usb
