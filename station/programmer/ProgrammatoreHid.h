#pragma once

// Transport to the HID programmer: one request/reply exchange at a time,
// the device found and opened afresh for each and closed at its end.

#include "HidBackend.h"
#include "settings/Settings.h"
#include "shell/ProgrammerPresence.h"

#include <QByteArray>

namespace quarno {

inline constexpr quint16 kHidVendorId = 0x0C70;
inline constexpr quint16 kHidProductId = 0x00C9;
inline constexpr int kHidReadTimeoutDefaultMs = 2000;

// Results of ScambioHid.
enum : int {
    kScambioRiuscito = 0,
    kProgrammatoreAssente = 1,
    // The programmer was found but a report could not be written or a
    // reply report did not arrive: the exchange must not count as done.
    kTrasferimentoFallito = 2,
};

// [Programmer] HidReadTimeoutMs, or the default when empty.
int HidReadTimeoutMs(const Settings& settings);

class ProgrammatoreHid : public ProgrammerPresence {
public:
    explicit ProgrammatoreHid(HidBackend& backend, int readTimeoutMs = kHidReadTimeoutDefaultMs);

    // True when the programmer is attached and can be opened; leaves it closed.
    bool ProgrammatoreHidPresente();
    bool present() override { return ProgrammatoreHidPresente(); }

    // Sends the whole request; when expectReply, reads reply.size() bytes
    // (at most 256) into reply, which is zeroed first so nothing of an
    // earlier exchange can pass as an answer. Returns 0, 1 or 2 above.
    int ScambioHid(const QByteArray& request, bool expectReply, QByteArray& reply);

    // Why the last search or exchange failed: NotFound, PermissionDenied
    // (the programmer is attached but this user may not open it), Failed or
    // TimedOut; Ok after a good exchange.
    HidStatus ultimoStato() const { return m_stato; }

private:
    bool ApriProgrammatoreHid();
    bool InviaRichiesta(const QByteArray& request);
    bool RiceviRisposta(QByteArray& reply);
    void chiudi();

    HidBackend& m_backend;
    int m_timeoutMs;
    std::unique_ptr<HidDevice> m_device; // only during one exchange
    HidStatus m_stato = HidStatus::Ok;
};

} // namespace quarno
