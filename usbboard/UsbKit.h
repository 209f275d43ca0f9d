#pragma once

// The USB driver kit the board control sits on: one session sees every board
// of our vendor come and go, opens the one it takes and moves bytes over its
// bulk pipes. The libusb backend talks to real boards; the simulated one
// stands in for them in tests and on demo stations.

#include <QByteArray>
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace quarno::usb {

inline constexpr std::uint16_t kVendorId = 0x0C70;
inline constexpr int kInterface = 0;
inline constexpr int kAlternate = 0;
inline constexpr std::uint8_t kPipeOut = 0x02;
inline constexpr std::uint8_t kPipeIn = 0x81;

// Status of every kit call: 0 is success, anything else is passed up to the
// station unchanged, which only tells 0 from the rest.
enum Status : std::int32_t {
    Ok = 0,
    ErrorIo = 1,
    ErrorTimeout = 2,
    // The device is not (or no longer) there, or the handle names none.
    ErrorNoDevice = 3,
    // The device is there but the user may not open it (udev rules).
    ErrorAccess = 4,
    ErrorBusy = 5,
    ErrorInvalid = 6,
    // Fewer bytes went out than were asked for.
    ErrorShort = 7,
    ErrorNotSupported = 8,
    ErrorOther = 9,
};

// The bytes of a QByteArray as the kit and the control take them.
inline std::span<const std::uint8_t> bytes(const QByteArray& a)
{
    return {reinterpret_cast<const std::uint8_t*>(a.constData()), static_cast<std::size_t>(a.size())};
}
inline std::span<std::uint8_t> bytes(QByteArray& a)
{
    return {reinterpret_cast<std::uint8_t*>(a.data()), static_cast<std::size_t>(a.size())};
}

// One kit session. Devices are named by small handles (1, 2, ...) the kit
// hands out with the attach notification and never reuses within a session.
// The notifications may be emitted on any thread: connect them queued.
class UsbKit : public QObject {
    Q_OBJECT
public:
    ~UsbKit() override = default;

    // Starts watching: afterwards attached() is emitted for every board of
    // kVendorId already present and for each one plugged in later.
    virtual Status start() = 0;
    // Stops watching and closes whatever is open; no notification follows.
    virtual void stop() = 0;

    // Opens the device and selects interface/alternate setting on it.
    virtual Status open(int device, int interface, int alternate) = 0;
    // Releases an opened device; an unknown handle is ignored.
    virtual void close(int device) = 0;

    virtual Status bulkWrite(int device, std::uint8_t endpoint, std::span<const std::uint8_t> data,
                             std::uint32_t* transferred, int timeoutMs) = 0;
    virtual Status bulkRead(int device, std::uint8_t endpoint, std::span<std::uint8_t> data, std::uint32_t* transferred,
                            int timeoutMs) = 0;

signals:
    void attached(int device, quint16 productId);
    void detached(int device);
};

// Makes one session per Initialize of a control.
using KitFactory = std::function<std::unique_ptr<UsbKit>()>;

} // namespace quarno::usb
