#pragma once

// The USB board control: takes hold of one board of our vendor when it is
// plugged in, tells its window when the board comes and goes (UsbConnesso),
// and moves commands and blocks of bytes to and from it. It knows nothing of
// programming: the meaning of the command codes is the station's.
//
// Lives on the window's thread; every member is called there, and the kit's
// attach and detach notifications are brought there through queued signals.

#include "UsbKit.h"

#include <QObject>
#include <array>
#include <cstdint>
#include <span>

namespace quarno {

class CtlUsb : public QObject {
    Q_OBJECT
public:
    // Time-out of every command and of the blocks of CmScriviUsb/CmLeggiUsb.
    static constexpr int kTimeOutComando = 5000;
    // Bytes announced and sent per write command of CmScriviUsb.
    static constexpr std::size_t kBlocco = 100;

    // On real boards, through libusb.
    explicit CtlUsb(QObject* parent = nullptr);
    // On whatever kit the factory makes (the simulated board, in tests).
    explicit CtlUsb(usb::KitFactory kit, QObject* parent = nullptr);
    // Lets the board go and closes the kit session, without an event.
    ~CtlUsb() override;

    // Product id of the board offered last to any control of the process;
    // kept across unplugging.
    static quint16 IdProdotto();

    // Opens a kit session and fills hDrvr with its driver handle (0 when the
    // kit could not be opened); returns the kit's status. A control already
    // initialised hands back its handle.
    qint32 Initialize(qint32& hDrvr);
    // Closes the session of driver handle hDrvr; 0, negative or unknown
    // handles do nothing.
    void Termina(qint32 hDrvr);

    qint32 GetDriver() const { return m_driver; }
    // The board held, 0 when none.
    qint32 GetHandle() const { return m_handle; }
    bool StatoConnessione() const { return m_connesso; }
    // Status of the last interface selection; tells a board the user may not
    // open (usb::ErrorAccess) from one that is gone.
    qint32 RisultatoInterfaccia() const { return m_risultatoInterfaccia; }

    // Sends command code Comando (as a byte) with value valore to the held
    // board; Risultato gets the kit's status.
    void ComandoMicro(qint32& Risultato, qint32 Comando, double valore);
    // The 5 bytes of a command: code, then the value rounded to a whole number
    // modulo 2^32, most significant byte first.
    static std::array<std::uint8_t, 5> Comando(qint32 comando, double valore);

    // One bulk write on the out pipe / read on the in pipe. A time-out of 0 or
    // less is refused (usb::ErrorInvalid): the kit would wait for ever.
    qint32 ScriviUSB(qint32 hDevice, std::span<const std::uint8_t> buffer, quint32& dwBytesTransferred, qint32 TimeOut);
    qint32 LeggiUSB(qint32 hDevice, std::span<std::uint8_t> buffer, quint32& dwBytesTransferred, qint32 TimeOut);

    // cmStartRam = StartRam, then per block of at most kBlocco bytes
    // cmScriviRam = its length and the block itself. Stops at the first
    // failure, a short block included; dwBytesTransferred counts what went out.
    qint32 CmScriviUsb(qint32 hDevice, std::span<const std::uint8_t> pBuffer, quint32& dwBytesTransferred,
                       qint32 cmStartRam, qint32 StartRam, qint32 cmScriviRam);
    // cmStartRam = StartRam, cmLeggiRam = the buffer's length, then one read
    // of the whole buffer.
    qint32 CmLeggiUsb(qint32 hDevice, std::span<std::uint8_t> pBuffer, quint32& dwBytesTransferred, qint32 cmStartRam,
                      qint32 StartRam, qint32 cmLeggiRam);

signals:
    void UsbConnesso(bool Connesso);

private:
    void DispositivoCollegato(int device, quint16 productId);
    void DispositivoScollegato(int device);
    void Chiudi(bool avvisa);
    void ImpostaConnesso(bool connesso);

    usb::KitFactory m_fabbrica;
    std::unique_ptr<usb::UsbKit> m_kit;
    // Tells notifications of the current session from stale queued ones.
    quint64 m_sessione = 0;
    qint32 m_driver = 0;
    qint32 m_handle = 0;
    qint32 m_risultatoInterfaccia = 0;
    bool m_connesso = false;
};

} // namespace quarno
