#pragma once

// Real HID devices through hidapi's hidraw backend.

#include "HidBackend.h"

namespace quarno {

class HidapiBackend : public HidBackend {
public:
    HidapiBackend();
    ~HidapiBackend() override;
    std::vector<HidDeviceInfo> enumerate(quint16 vendorId, quint16 productId) override;
    std::unique_ptr<HidDevice> open(const QString& path, HidStatus* status) override;
};

} // namespace quarno
