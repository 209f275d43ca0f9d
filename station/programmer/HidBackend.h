#pragma once

// What the station needs of the HID layer: find devices by identity, open
// one by path, and move 9-byte reports. The hidapi backend talks to real
// devices; the simulated programmer implements the same interface.

#include <QString>
#include <array>
#include <memory>
#include <vector>

namespace quarno {

// Byte 0 is the report id, always 0 for the programmer; bytes 1-8 carry data.
using HidReport = std::array<quint8, 9>;

enum class HidStatus {
    Ok,
    NotFound,         // no such device (any more)
    PermissionDenied, // the device is there but this user may not open it
    Failed,           // an input/output error
    TimedOut,         // no input report within the time-out
};

struct HidDeviceInfo {
    QString path;
    quint16 vendorId = 0;
    quint16 productId = 0;
};

class HidDevice {
public:
    virtual ~HidDevice() = default; // closes the device
    virtual bool writeReport(const HidReport& report) = 0;
    // Fills report (byte 0 is the report id, 0 when the device sends none).
    virtual HidStatus readReport(HidReport& report, int timeoutMs) = 0;
    // Drops whatever input or output is still pending before the close.
    virtual void cancel() = 0;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    // The attached HID interfaces with this identity, in enumeration order.
    // Looking at the identity never opens a device.
    virtual std::vector<HidDeviceInfo> enumerate(quint16 vendorId, quint16 productId) = 0;
    // Null on failure, with status saying why.
    virtual std::unique_ptr<HidDevice> open(const QString& path, HidStatus* status) = 0;
};

} // namespace quarno
