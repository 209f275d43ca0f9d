#include "CtlUsb.h"

#include "LibusbKit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quarno {

namespace {

// Shared by every control of the process, as the station reads it from
// whichever window asks.
quint16 s_idProdotto = 0;

// Driver handles are positions in this table plus one; a closed session
// leaves its place free for the next one.
std::vector<CtlUsb*>& tabellaDriver()
{
    static std::vector<CtlUsb*> tabella;
    return tabella;
}

qint32 registra(CtlUsb* ctl)
{
    auto& t = tabellaDriver();
    auto libero = std::find(t.begin(), t.end(), nullptr);
    if (libero == t.end())
        libero = t.insert(t.end(), nullptr);
    *libero = ctl;
    return static_cast<qint32>(libero - t.begin()) + 1;
}

void cancella(qint32 driver)
{
    auto& t = tabellaDriver();
    if (driver > 0 && static_cast<std::size_t>(driver) <= t.size())
        t[driver - 1] = nullptr;
}

} // namespace

CtlUsb::CtlUsb(QObject* parent) : CtlUsb(usb::makeLibusbKit, parent) {}

CtlUsb::CtlUsb(usb::KitFactory kit, QObject* parent) : QObject(parent), m_fabbrica(std::move(kit)) {}

CtlUsb::~CtlUsb()
{
    Chiudi(false);
}

quint16 CtlUsb::IdProdotto()
{
    return s_idProdotto;
}

qint32 CtlUsb::Initialize(qint32& hDrvr)
{
    if (m_kit) {
        // A second session would take the board from under the first.
        hDrvr = m_driver;
        return usb::Ok;
    }
    hDrvr = 0;
    auto kit = m_fabbrica ? m_fabbrica() : nullptr;
    if (!kit)
        return usb::ErrorNotSupported;
    const quint64 sessione = ++m_sessione;
    // Queued: the libusb kit notifies from its own thread, and the simulated
    // one must not re-enter the control from inside a transfer.
    connect(
        kit.get(), &usb::UsbKit::attached, this,
        [this, sessione](int device, quint16 productId) {
            if (sessione == m_sessione && m_kit)
                DispositivoCollegato(device, productId);
        },
        Qt::QueuedConnection);
    connect(
        kit.get(), &usb::UsbKit::detached, this,
        [this, sessione](int device) {
            if (sessione == m_sessione && m_kit)
                DispositivoScollegato(device);
        },
        Qt::QueuedConnection);
    const usb::Status stato = kit->start();
    if (stato != usb::Ok)
        return stato;
    m_kit = std::move(kit);
    m_driver = registra(this);
    hDrvr = m_driver;
    return usb::Ok;
}

void CtlUsb::Termina(qint32 hDrvr)
{
    const auto& t = tabellaDriver();
    if (hDrvr <= 0 || static_cast<std::size_t>(hDrvr) > t.size() || !t[hDrvr - 1])
        return;
    t[hDrvr - 1]->Chiudi(true);
}

void CtlUsb::Chiudi(bool avvisa)
{
    if (!m_kit)
        return;
    if (m_handle != 0)
        m_kit->close(m_handle);
    m_kit->stop();
    m_kit.reset();
    ++m_sessione;
    cancella(m_driver);
    m_driver = 0;
    m_handle = 0;
    if (avvisa)
        ImpostaConnesso(false);
    else
        m_connesso = false;
}

void CtlUsb::ImpostaConnesso(bool connesso)
{
    m_connesso = connesso;
    emit UsbConnesso(connesso);
}

void CtlUsb::DispositivoCollegato(int device, quint16 productId)
{
    // The station drives one board at a time: a second one is left alone and
    // the first keeps being reported.
    if (m_handle != 0)
        return;
    m_risultatoInterfaccia = m_kit->open(device, usb::kInterface, usb::kAlternate);
    const bool preso = m_risultatoInterfaccia == usb::Ok;
    m_handle = preso ? device : 0;
    // Before the event, so that its handler already reads the new board.
    s_idProdotto = productId;
    ImpostaConnesso(preso);
}

void CtlUsb::DispositivoScollegato(int device)
{
    // Only the board held matters; a refused one may come and go.
    if (device == 0 || device != m_handle)
        return;
    m_kit->close(device);
    m_handle = 0;
    ImpostaConnesso(false);
}

std::array<std::uint8_t, 5> CtlUsb::Comando(qint32 comando, double valore)
{
    constexpr double k2alla32 = 4294967296.0;
    double intero = std::nearbyint(valore);
    if (!std::isfinite(intero))
        intero = 0;
    double resto = std::fmod(intero, k2alla32);
    if (resto < 0)
        resto += k2alla32;
    const auto v = static_cast<std::uint32_t>(resto);
    return {static_cast<std::uint8_t>(comando & 0xFF), static_cast<std::uint8_t>(v >> 24),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

void CtlUsb::ComandoMicro(qint32& Risultato, qint32 Comando, double valore)
{
    const auto pacchetto = CtlUsb::Comando(Comando, valore);
    quint32 scritti = 0;
    Risultato = ScriviUSB(m_handle, pacchetto, scritti, kTimeOutComando);
    if (Risultato == usb::Ok && scritti != pacchetto.size())
        Risultato = usb::ErrorShort;
}

qint32 CtlUsb::ScriviUSB(qint32 hDevice, std::span<const std::uint8_t> buffer, quint32& dwBytesTransferred,
                         qint32 TimeOut)
{
    dwBytesTransferred = 0;
    if (TimeOut <= 0)
        return usb::ErrorInvalid;
    if (!m_kit || hDevice <= 0)
        return usb::ErrorNoDevice;
    return m_kit->bulkWrite(hDevice, usb::kPipeOut, buffer, &dwBytesTransferred, TimeOut);
}

qint32 CtlUsb::LeggiUSB(qint32 hDevice, std::span<std::uint8_t> buffer, quint32& dwBytesTransferred, qint32 TimeOut)
{
    dwBytesTransferred = 0;
    if (TimeOut <= 0)
        return usb::ErrorInvalid;
    if (!m_kit || hDevice <= 0)
        return usb::ErrorNoDevice;
    return m_kit->bulkRead(hDevice, usb::kPipeIn, buffer, &dwBytesTransferred, TimeOut);
}

qint32 CtlUsb::CmScriviUsb(qint32 hDevice, std::span<const std::uint8_t> pBuffer, quint32& dwBytesTransferred,
                           qint32 cmStartRam, qint32 StartRam, qint32 cmScriviRam)
{
    dwBytesTransferred = 0;
    qint32 stato = usb::Ok;
    ComandoMicro(stato, cmStartRam, StartRam);
    if (stato != usb::Ok)
        return stato;
    for (std::size_t inizio = 0; inizio < pBuffer.size(); inizio += kBlocco) {
        const auto blocco = pBuffer.subspan(inizio, std::min(kBlocco, pBuffer.size() - inizio));
        ComandoMicro(stato, cmScriviRam, static_cast<double>(blocco.size()));
        if (stato != usb::Ok)
            return stato;
        quint32 scritti = 0;
        stato = ScriviUSB(hDevice, blocco, scritti, kTimeOutComando);
        if (stato != usb::Ok)
            return stato;
        dwBytesTransferred += scritti;
        // The board expects the whole announced block before the next command.
        if (scritti != blocco.size())
            return usb::ErrorShort;
    }
    return usb::Ok;
}

qint32 CtlUsb::CmLeggiUsb(qint32 hDevice, std::span<std::uint8_t> pBuffer, quint32& dwBytesTransferred,
                          qint32 cmStartRam, qint32 StartRam, qint32 cmLeggiRam)
{
    dwBytesTransferred = 0;
    qint32 stato = usb::Ok;
    ComandoMicro(stato, cmStartRam, StartRam);
    if (stato != usb::Ok)
        return stato;
    ComandoMicro(stato, cmLeggiRam, static_cast<double>(pBuffer.size()));
    if (stato != usb::Ok || pBuffer.empty())
        return stato;
    return LeggiUSB(hDevice, pBuffer, dwBytesTransferred, kTimeOutComando);
}

} // namespace quarno
