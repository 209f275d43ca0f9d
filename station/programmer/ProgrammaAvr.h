#pragma once

// Writes the firmware image Roms/Default.a90 into the remote's ATtiny2313
// through its serial programming interface, step by step, and names the
// step that failed with a result code.

#include "builder/ImmagineS19.h"
#include "shell/Clock.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace quarno {

class ProgrammatoreHid;

// Result of a programming attempt, as the result display maps it.
enum CodiceEsito : int {
    kImmagineMancante = 3,
    kConnessioneFallita = 4,
    kAbilitazione1Fallita = 5,
    kCancellazioneFallita = 6,
    kAbilitazione2Fallita = 7,
    kScritturaFallita = 8,
    kAbilitazione3Fallita = 9,
    kVerificaFallita = 10,
    kFuseFallite = 11,
    kProgrammazioneRiuscita = 12,
};

using IstruzioneAvr = std::array<quint8, 4>;

// Command codes and values of the requests, the same for the HID programmer,
// the USB board and the simulated ones.
namespace comando {
inline constexpr quint8 kAttiva = 25;
inline constexpr quint8 kIstruzione = 30;
inline constexpr quint8 kCaricaPagina = 31;
inline constexpr quint8 kLeggiFlash = 32;
inline constexpr quint8 kReset = 33;
inline constexpr quint32 kValoreAbilita = 256;
inline constexpr quint32 kValoreRilettura = 1;
inline constexpr quint32 kValoreScrittura = 0;
} // namespace comando

// The transfers the procedure makes, once per kind of programmer. The HID
// programmer is CanaleHid; the USB board (product id 100) is CanaleScheda.
// Every call returns 0 on success, anything else fails the step.
class CanaleAvr {
public:
    virtual ~CanaleAvr() = default;
    // Command 25: start (1) or end (0) of the connection to the remote.
    virtual int AttivaTelecomando(quint8 value) = 0;
    // Command 33: the reset line's level.
    virtual int livelloReset(quint8 level) = 0;
    // Command 30 with value 256 (Programming Enable), 1 (fuse read-back) or
    // 0; replyLen 0 when no answer is read, else the answer's first byte
    // lands in *answer.
    virtual int istruzione(quint32 value, const IstruzioneAvr& instruction, int replyLen, quint8* answer) = 0;
    // Page load of one record and the page write, with the waits the
    // programmer needs after each.
    virtual int scriviRecord(const RecordS1& record, Clock& clock) = 0;
    // Command 32: reads record.dati.size() bytes of flash from its address.
    virtual int leggiRecord(const RecordS1& record, QByteArray& read) = 0;
};

// The HID programmer: every transfer one ScambioHid; a programmer that is
// gone or a transfer that failed is a failure of the step.
class CanaleHid : public CanaleAvr {
public:
    explicit CanaleHid(ProgrammatoreHid& hid) : m_hid(hid) {}
    int AttivaTelecomando(quint8 value) override;
    int livelloReset(quint8 level) override;
    int istruzione(quint32 value, const IstruzioneAvr& instruction, int replyLen, quint8* answer) override;
    int scriviRecord(const RecordS1& record, Clock& clock) override;
    int leggiRecord(const RecordS1& record, QByteArray& read) override;

    // The request bytes, as the programmer expects them.
    static QByteArray richiestaAttiva(quint8 value);
    static QByteArray richiestaReset(quint8 level);
    static QByteArray richiestaIstruzione(quint32 value, const IstruzioneAvr& instruction, quint8 replyLen);
    static QByteArray richiestaCaricaPagina(const RecordS1& record);
    static QByteArray richiestaScriviPagina(const RecordS1& record);
    static QByteArray richiestaLeggiFlash(const RecordS1& record);

private:
    ProgrammatoreHid& m_hid;
};

// The image as the procedure uses it: its lines (for the progress bar) and
// its S1 records.
struct ImmagineAvr {
    int righe = 0;
    std::vector<RecordS1> records;
};

// Reads and counts the image's lines and checks every S1 record before
// anything is sent: 1 to 16 data bytes, at an address that is a multiple of
// 16, ending within the 2048 bytes of flash, upper-case hexadecimal, as long
// as its count says (checksum included). Nothing, with motivo, otherwise.
std::optional<ImmagineAvr> ContaRighe(const QString& path, QString* motivo);

struct ContestoAvr {
    CanaleAvr& canale;
    Clock& clock;
    // Progress bar: value and maximum (2 x lines + 15), when wanted.
    std::function<void(int valore, int massimo)> avanzamento;
};

// The whole procedure: 3 for a missing image (nothing sent), 8 with motivo
// for an image whose records cannot be written (nothing sent), 4 to 11 for
// the step that failed, 12 on success.
int ProgrammaAvr(const QString& path, ContestoAvr& contesto, QString* motivo = nullptr);

// The fuse and lock bytes the procedure writes and expects back.
inline constexpr quint8 kFuseAlto = 0xDD;
inline constexpr quint8 kFuseBasso = 0xED;
inline constexpr quint8 kLock = 0xFC;

} // namespace quarno
