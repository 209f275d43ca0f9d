#include "HidapiBackend.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <hidapi.h>
#include <unistd.h>

namespace quarno {

namespace {

class HidapiDevice : public HidDevice {
public:
    explicit HidapiDevice(hid_device* device) : m_device(device) {}
    ~HidapiDevice() override { hid_close(m_device); }

    bool writeReport(const HidReport& report) override
    {
        return hid_write(m_device, report.data(), report.size()) == int(report.size());
    }

    HidStatus readReport(HidReport& report, int timeoutMs) override
    {
        // hidraw hands over an unnumbered report without its id byte; the
        // transport expects it in front, so the data lands from byte 1 on.
        report.fill(0);
        const int n = hid_read_timeout(m_device, report.data() + 1, report.size() - 1, timeoutMs);
        if (n == 0)
            return HidStatus::TimedOut;
        return n < 0 ? HidStatus::Failed : HidStatus::Ok;
    }

    // hidraw reads and writes are synchronous: nothing is left pending.
    void cancel() override {}

private:
    hid_device* m_device;
};

// hidapi's library state is shared: the last backend gone releases it.
int backends = 0;

} // namespace

HidapiBackend::HidapiBackend()
{
    if (backends++ == 0)
        hid_init();
}

HidapiBackend::~HidapiBackend()
{
    if (--backends == 0)
        hid_exit();
}

std::vector<HidDeviceInfo> HidapiBackend::enumerate(quint16 vendorId, quint16 productId)
{
    std::vector<HidDeviceInfo> found;
    hid_device_info* list = hid_enumerate(vendorId, productId);
    for (hid_device_info* d = list; d; d = d->next)
        if (d->vendor_id == vendorId && d->product_id == productId)
            found.push_back({QString::fromLocal8Bit(d->path), d->vendor_id, d->product_id});
    hid_free_enumeration(list);
    return found;
}

std::unique_ptr<HidDevice> HidapiBackend::open(const QString& path, HidStatus* status)
{
    const QByteArray native = QFile::encodeName(path);
    if (hid_device* device = hid_open_path(native.constData())) {
        *status = HidStatus::Ok;
        return std::make_unique<HidapiDevice>(device);
    }
    // hidapi does not say why; the node's access bits do, without opening it.
    if (::access(native.constData(), F_OK) != 0)
        *status = HidStatus::NotFound;
    else if (::access(native.constData(), R_OK | W_OK) != 0 && errno == EACCES)
        *status = HidStatus::PermissionDenied;
    else
        *status = HidStatus::Failed;
    return nullptr;
}

} // namespace quarno
