/*
 * Carries one exchange at a time with the HID programmer: ScambioHid opens the first matching
 * device, sends the request in 8-byte reports, reads reply reports when asked and closes the
 * device again. m_stato keeps why the last search or exchange failed, and ultimoStato exposes it.
 */
#include "ProgrammatoreHid.h"

#include <algorithm>

namespace quarno {

int HidReadTimeoutMs(const Settings& settings)
{
    bool ok = false;
    const int ms = settings.hidReadTimeoutMs.toInt(&ok);
    // A value that is not a number, or is zero or negative, falls back to the default.
    return ok && ms > 0 ? ms : kHidReadTimeoutDefaultMs;
}

ProgrammatoreHid::ProgrammatoreHid(HidBackend& backend, int readTimeoutMs)
    : m_backend(backend), m_timeoutMs(readTimeoutMs)
{
}

bool ProgrammatoreHid::ApriProgrammatoreHid()
{
    // A device left open from before is dropped ahead of the search.
    m_device.reset();
    // The backend matches the identity, so no unrelated device is opened.
    // A programmer we may not open is remembered; a later one may still do.
    HidStatus why = HidStatus::NotFound;
    for (const HidDeviceInfo& info : m_backend.enumerate(kHidVendorId, kHidProductId)) {
        if (info.vendorId != kHidVendorId || info.productId != kHidProductId)
            continue;
        HidStatus status = HidStatus::Failed;
        m_device = m_backend.open(info.path, &status);
        if (m_device) {
            m_stato = HidStatus::Ok;
            return true;
        }
        // why becomes PermissionDenied once any matching device refuses with it and then stays so;
        // other open failures leave it NotFound.
        if (why == HidStatus::NotFound)
            why = status == HidStatus::PermissionDenied ? status : HidStatus::NotFound;
    }
    m_stato = why;
    return false;
}

void ProgrammatoreHid::chiudi()
{
    if (m_device)
        m_device->cancel();
    m_device.reset();
}

bool ProgrammatoreHid::ProgrammatoreHidPresente()
{
    const bool found = ApriProgrammatoreHid();
    chiudi();
    return found;
}

bool ProgrammatoreHid::InviaRichiesta(const QByteArray& request)
{
    // Not cleared between reports: the tail of a short last report repeats
    // the previous report's bytes, as the programmer has always received.
    HidReport report{};
    // Byte 0 of each report stays 0; request bytes fill positions 1 to 8 and a report goes out
    // when full or at the last byte, so a 13-byte request makes two reports, the second with 5 new
    // bytes. An empty request writes nothing.
    int pos = 1;
    for (qsizetype i = 0; i < request.size(); ++i) {
        report[pos++] = quint8(request.at(i));
        if (pos == 9 || i == request.size() - 1) {
            if (!m_device->writeReport(report)) {
                m_stato = HidStatus::Failed;
                return false;
            }
            pos = 1;
        }
    }
    return true;
}

bool ProgrammatoreHid::RiceviRisposta(QByteArray& reply)
{
    // One report per 8 reply bytes, rounded up, taking positions 1 to 8 of each: a 3-byte reply
    // takes one report, 16 bytes take two.
    const qsizetype count = reply.size() - 1;
    for (qsizetype offset = 0; offset <= count; offset += 8) {
        HidReport report{};
        const HidStatus status = m_device->readReport(report, m_timeoutMs);
        if (status != HidStatus::Ok) {
            m_stato = status;
            return false;
        }
        for (qsizetype k = 0; k < 8 && offset + k <= count; ++k)
            reply[offset + k] = char(report[1 + k]);
    }
    return true;
}

int ProgrammatoreHid::ScambioHid(const QByteArray& request, bool expectReply, QByteArray& reply)
{
    reply.fill('\0');
    // A caller asking for more than 256 bytes gets a reply shortened to 256.
    if (reply.size() > 256)
        reply.truncate(256);
    // A failed search leaves m_stato at NotFound or PermissionDenied.
    if (!ApriProgrammatoreHid())
        return kProgrammatoreAssente;
    bool ok = InviaRichiesta(request);
    if (ok && expectReply && !reply.isEmpty())
        ok = RiceviRisposta(reply);
    // Closed whether the transfer worked or not, before the result is chosen.
    chiudi();
    if (!ok)
        return kTrasferimentoFallito;
    m_stato = HidStatus::Ok;
    return kScambioRiuscito;
}

} // namespace quarno
