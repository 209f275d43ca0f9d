#pragma once

// The USB board (product id 100) as the AVR procedure's channel: every step
// is a command of the board control with the procedure's code and value,
// the instruction or record bytes as one bulk write and the answer as one
// bulk read, on the board the control holds.

#include "ProgrammaAvr.h"

#include <QtGlobal>

namespace quarno {

class CtlUsb;

class CanaleScheda : public CanaleAvr {
public:
    // Time-out of every bulk write and read of the procedure.
    static constexpr qint32 kTimeOut = 2000;
    // After each record's page write; the board needs no wait between the
    // page load and the page write.
    static constexpr int kAttesaRecord = 30;

    explicit CanaleScheda(CtlUsb& ctl) : m_ctl(ctl) {}

    int AttivaTelecomando(quint8 value) override;
    int livelloReset(quint8 level) override;
    // The board answers with one byte whatever replyLen asks for.
    int istruzione(quint32 value, const IstruzioneAvr& instruction, int replyLen, quint8* answer) override;
    // A record that does not fit one 16-word page from its start is refused
    // before anything is sent.
    int scriviRecord(const RecordS1& record, Clock& clock) override;
    int leggiRecord(const RecordS1& record, QByteArray& read) override;

    // The values of the page load and flash read commands of a record.
    static quint32 valoreCaricaPagina(const RecordS1& record);
    static quint32 valoreLeggiFlash(const RecordS1& record);
    // The Write Program Memory Page instruction of the record's page.
    static IstruzioneAvr scriviPagina(const RecordS1& record);

private:
    int comando(quint8 code, quint32 value);
    int scrivi(const QByteArray& bytes);
    int leggi(QByteArray& bytes);

    CtlUsb& m_ctl;
};

} // namespace quarno
