#pragma once

namespace quarno {

// Answers whether a programmer (USB board or HID programmer) is attached.
// Backends are plugged into the station state; none means none attached.
class ProgrammerPresence {
public:
    virtual ~ProgrammerPresence() = default;
    // Quick, non-blocking check (at most a few milliseconds).
    virtual bool present() = 0;
};

} // namespace quarno
