/*
 * Puts libusb behind the UsbKit interface. start() opens a context, registers a hotplug callback
 * limited to kVendorId that also enumerates boards already plugged in, and runs an event thread
 * until stop(). Arrivals and departures, reported on that thread, are numbered from 1 in a table
 * guarded by a mutex and re-emitted as attached and detached. open() claims an interface on a
 * numbered board, the bulk transfers use the handle it stored, and close() and stop() free it.
 * Numbers only grow, so the same kit never hands one out twice, and libusb calls that can wait for
 * the event thread are made outside the mutex.
 */
#include "LibusbKit.h"

#include <atomic>
#include <climits>
#include <libusb.h>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace quarno::usb {

namespace {

// Several libusb codes collapse into one status: NOT_FOUND counts as a missing device, PIPE and
// OVERFLOW as I/O errors, and any code not listed becomes ErrorOther.
Status stato(int errore)
{
    switch (errore) {
    case LIBUSB_SUCCESS: return Ok;
    case LIBUSB_ERROR_TIMEOUT: return ErrorTimeout;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return ErrorNoDevice;
    case LIBUSB_ERROR_ACCESS: return ErrorAccess;
    case LIBUSB_ERROR_BUSY: return ErrorBusy;
    case LIBUSB_ERROR_INVALID_PARAM: return ErrorInvalid;
    case LIBUSB_ERROR_NOT_SUPPORTED: return ErrorNotSupported;
    case LIBUSB_ERROR_IO:
    case LIBUSB_ERROR_PIPE:
    case LIBUSB_ERROR_OVERFLOW: return ErrorIo;
    default: return ErrorOther;
    }
}

class LibusbKit : public UsbKit {
public:
    ~LibusbKit() override { stop(); }

    Status start() override;
    void stop() override;
    Status open(int device, int interface, int alternate) override;
    void close(int device) override;
    Status bulkWrite(int device, std::uint8_t endpoint, std::span<const std::uint8_t> data, std::uint32_t* transferred,
                     int timeoutMs) override;
    Status bulkRead(int device, std::uint8_t endpoint, std::span<std::uint8_t> data, std::uint32_t* transferred,
                    int timeoutMs) override;

private:
    // One numbered board. device holds a libusb reference taken on arrival, and handle is set once
    // open() has claimed the interface. gone marks a board that left while open; its entry stays
    // until close() frees it.
    struct Dispositivo {
        libusb_device* device = nullptr;
        libusb_device_handle* handle = nullptr;
        int interface = 0;
        bool gone = false;
    };

    static int LIBUSB_CALL hotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* kit);
    void arrivato(libusb_device* device);
    void partito(libusb_device* device);
    Status trasferisci(int device, std::uint8_t endpoint, unsigned char* data, std::size_t size,
                       std::uint32_t* transferred, int timeoutMs);
    static void rilascia(Dispositivo& d);

    libusb_context* m_ctx = nullptr;
    libusb_hotplug_callback_handle m_callback = 0;
    std::thread m_eventi;
    // It is atomic because stop() writes it on the control's thread while the event loop reads it.
    std::atomic<bool> m_fine{false};
    // The hotplug callback runs on the event thread, everything else on the
    // control's: the table is shared between them.
    std::mutex m_mutex;
    std::map<int, Dispositivo> m_dispositivi;
    // The next board number; it starts at 1, so 0 can stand for no board.
    int m_prossimo = 1;
};

Status LibusbKit::start()
{
    // A second start() on a running kit does nothing.
    if (m_ctx)
        return Ok;
    if (const int r = libusb_init(&m_ctx); r != LIBUSB_SUCCESS) {
        m_ctx = nullptr;
        return stato(r);
    }
    // Without hotplug support the kit would never learn of any board, so the context is given up.
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        libusb_exit(m_ctx);
        m_ctx = nullptr;
        return ErrorNotSupported;
    }
    // Boards already present are announced from inside this call.
    const int r = libusb_hotplug_register_callback(
        m_ctx,
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        LIBUSB_HOTPLUG_ENUMERATE, kVendorId, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &LibusbKit::hotplug,
        this, &m_callback);
    // With m_callback still 0, stop() only frees the table and exits the context, leaving m_ctx
    // null so a later start() begins afresh.
    if (r != LIBUSB_SUCCESS) {
        stop();
        return stato(r);
    }
    // A previous stop() left the flag true, so it has to be cleared before the loop starts.
    m_fine = false;
    m_eventi = std::thread([this] {
        // The time-out bounds how long stop() waits for this thread.
        while (!m_fine) {
            timeval attesa{0, 100000};
            libusb_handle_events_timeout_completed(m_ctx, &attesa, nullptr);
        }
    });
    return Ok;
}

void LibusbKit::stop()
{
    if (!m_ctx)
        return;
    // Setting the flag first lets the loop end after its current wait of at most 100 ms.
    m_fine = true;
    if (m_callback != 0) {
        libusb_hotplug_deregister_callback(m_ctx, m_callback);
        m_callback = 0;
    }
    // After the join no callback can touch the table while it is cleared, and libusb_exit runs
    // with no thread still handling events.
    if (m_eventi.joinable())
        m_eventi.join();
    {
        std::lock_guard lock(m_mutex);
        // This also frees entries marked gone, whose handles close() never got to release.
        for (auto& [numero, d] : m_dispositivi)
            rilascia(d);
        m_dispositivi.clear();
    }
    libusb_exit(m_ctx);
    m_ctx = nullptr;
}

// kit is the this pointer passed at registration.
int LIBUSB_CALL LibusbKit::hotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* kit)
{
    auto* self = static_cast<LibusbKit*>(kit);
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
        self->arrivato(device);
    else if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT)
        self->partito(device);
    return 0; // stay registered
}

void LibusbKit::arrivato(libusb_device* device)
{
    libusb_device_descriptor descrittore{};
    // The product id comes from the descriptor; a board whose descriptor cannot be read is never
    // announced.
    if (libusb_get_device_descriptor(device, &descrittore) != LIBUSB_SUCCESS)
        return;
    int numero = 0;
    {
        std::lock_guard lock(m_mutex);
        // Entries marked gone are skipped, so a lingering open entry never hides a new arrival.
        for (const auto& [n, d] : m_dispositivi)
            if (d.device == device && !d.gone)
                return; // announced by the enumeration already
        numero = m_prossimo++;
        // The reference keeps the libusb_device valid until rilascia drops it.
        m_dispositivi[numero].device = libusb_ref_device(device);
    }
    // This is emitted outside the lock, on the event thread or from inside start() during
    // enumeration.
    emit attached(numero, descrittore.idProduct);
}

void LibusbKit::partito(libusb_device* device)
{
    int numero = 0;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_dispositivi.begin(); it != m_dispositivi.end(); ++it) {
            // Only the first live entry for this device is handled.
            if (it->second.device != device || it->second.gone)
                continue;
            numero = it->first;
            // An open board keeps its entry so that the handle stays valid until the control calls
            // close().
            if (it->second.handle) {
                it->second.gone = true; // closed by close()
            } else {
                rilascia(it->second);
                m_dispositivi.erase(it);
            }
            break;
        }
    }
    // A departure of a board never announced finds no entry and emits nothing.
    if (numero != 0)
        emit detached(numero);
}

// Each field is nulled after it is freed, so a second call on the same entry does nothing.
void LibusbKit::rilascia(Dispositivo& d)
{
    if (d.handle) {
        libusb_release_interface(d.handle, d.interface);
        libusb_close(d.handle);
        d.handle = nullptr;
    }
    if (d.device) {
        libusb_unref_device(d.device);
        d.device = nullptr;
    }
}

Status LibusbKit::open(int device, int interface, int alternate)
{
    libusb_device* dev = nullptr;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_dispositivi.find(device);
        if (it == m_dispositivi.end() || it->second.gone)
            return ErrorNoDevice;
        if (it->second.handle)
            return ErrorBusy;
        // The extra reference keeps the device alive while it is opened without the lock, even if
        // partito frees the entry meanwhile.
        dev = libusb_ref_device(it->second.device);
    }
    // Outside the lock: opening may wait for libusb's own locks, which the
    // event thread can hold while it waits for ours in the callback.
    libusb_device_handle* handle = nullptr;
    int r = libusb_open(dev, &handle);
    libusb_unref_device(dev);
    if (r != LIBUSB_SUCCESS)
        return stato(r);
    // libusb is asked to detach any bound kernel driver while the interface is claimed; the result
    // of that request is not checked.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    r = libusb_claim_interface(handle, interface);
    if (r != LIBUSB_SUCCESS) {
        libusb_close(handle);
        return stato(r);
    }
    r = libusb_set_interface_alt_setting(handle, interface, alternate);
    if (r == LIBUSB_SUCCESS) {
        std::lock_guard lock(m_mutex);
        const auto it = m_dispositivi.find(device);
        // The entry is checked again because the board may have left, or another open() may have
        // stored a handle, while the lock was free. In either case this handle is dropped and
        // ErrorNoDevice is returned.
        if (it != m_dispositivi.end() && !it->second.gone && !it->second.handle) {
            it->second.handle = handle;
            it->second.interface = interface;
            return Ok;
        }
        r = LIBUSB_ERROR_NO_DEVICE; // unplugged meanwhile
    }
    libusb_release_interface(handle, interface);
    libusb_close(handle);
    return stato(r);
}

void LibusbKit::close(int device)
{
    // A local copy lets the freeing happen after the lock is released.
    Dispositivo chiuso;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_dispositivi.find(device);
        if (it == m_dispositivi.end())
            return;
        // A gone board loses its whole entry together with its device reference. A present one
        // gives up only its handle, so it can be opened again.
        if (it->second.gone) {
            chiuso = it->second;
            m_dispositivi.erase(it);
        } else {
            // chiuso.device stays null, so rilascia leaves alone the reference still held by the
            // table.
            chiuso.handle = std::exchange(it->second.handle, nullptr);
            chiuso.interface = it->second.interface;
        }
    }
    // Outside the lock: libusb_close waits for the event thread, which may be
    // waiting for the lock in the hotplug callback.
    rilascia(chiuso);
}

Status LibusbKit::trasferisci(int device, std::uint8_t endpoint, unsigned char* data, std::size_t size,
                              std::uint32_t* transferred, int timeoutMs)
{
    *transferred = 0;
    // libusb takes an int length, and a time-out of 0 would make it wait for ever, so both are
    // refused.
    if (size > static_cast<std::size_t>(INT_MAX) || timeoutMs <= 0)
        return ErrorInvalid;
    libusb_device_handle* handle = nullptr;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_dispositivi.find(device);
        if (it == m_dispositivi.end() || it->second.gone || !it->second.handle)
            return ErrorNoDevice;
        // Only close() on this same thread ever closes it.
        handle = it->second.handle;
    }
    // A negative count is reported as 0 bytes transferred.
    int fatti = 0;
    const int r = libusb_bulk_transfer(handle, endpoint, data, static_cast<int>(size), &fatti,
                                       static_cast<unsigned int>(timeoutMs));
    *transferred = static_cast<std::uint32_t>(fatti > 0 ? fatti : 0);
    return stato(r);
}

Status LibusbKit::bulkWrite(int device, std::uint8_t endpoint, std::span<const std::uint8_t> data,
                            std::uint32_t* transferred, int timeoutMs)
{
    // libusb takes one pointer type for both directions; an out transfer
    // only reads it.
    return trasferisci(device, endpoint, const_cast<unsigned char*>(data.data()), data.size(), transferred, timeoutMs);
}

Status LibusbKit::bulkRead(int device, std::uint8_t endpoint, std::span<std::uint8_t> data, std::uint32_t* transferred,
                           int timeoutMs)
{
    return trasferisci(device, endpoint, data.data(), data.size(), transferred, timeoutMs);
}

} // namespace

// The kit does nothing until start() is called; its destructor calls stop().
std::unique_ptr<UsbKit> makeLibusbKit()
{
    return std::make_unique<LibusbKit>();
}

} // namespace quarno::usb
