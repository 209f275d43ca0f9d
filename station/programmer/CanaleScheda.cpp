/*
 * Carries the AVR programming steps over the USB board. Each step is a board command with a code
 * and a 32-bit value, followed by bulk writes and reads that must move their exact length.
 * scriviRecord loads one record into a page, writes the page and waits; leggiRecord asks for a
 * flash read of the same span and reads it back.
 */
#include "CanaleScheda.h"

#include "usbboard/CtlUsb.h"

namespace quarno {

namespace {

using namespace comando;

constexpr int kRecordMassimo = 16;
constexpr int kFlashByte = 2048;

// Records start at multiples of 16 bytes, so the word address is exact.
quint16 parola(const RecordS1& r)
{
    return quint16(r.indirizzo / 2);
}

bool entraInPagina(const RecordS1& r)
{
    const auto n = r.dati.size();
    // A record fits when it has 1 to 16 bytes, starts on a 16-byte boundary and ends within 2048
    // bytes: 16 bytes at 2032 end exactly at 2048.
    return n >= 1 && n <= kRecordMassimo && r.indirizzo % kRecordMassimo == 0 && r.indirizzo + n <= kFlashByte;
}

} // namespace

quint32 CanaleScheda::valoreCaricaPagina(const RecordS1& record)
{
    const auto n = quint32(quint8(record.dati.size()));
    // Top byte 0x40, the byte count in bits 16-23, and the low four bits of the word address: 16
    // bytes at address 48 (word 24) give 0x40100008.
    return quint32(0x40) << 24 | n << 16 | (parola(record) & 0x0F);
}

quint32 CanaleScheda::valoreLeggiFlash(const RecordS1& record)
{
    const auto n = quint32(quint8(record.dati.size()));
    // Same layout with 0x20 in the top byte and the full word address.
    return quint32(0x20) << 24 | n << 16 | parola(record);
}

IstruzioneAvr CanaleScheda::scriviPagina(const RecordS1& record)
{
    const quint16 w = parola(record);
    // Bits 8-9 of the word address go in the second byte and bits 4-7 in the third: word 24 gives
    // {0x4C, 0x00, 0x10, 0x00}.
    return {0x4C, quint8((w & 0x300) >> 8), quint8(w & 0xF0), 0x00};
}

int CanaleScheda::comando(quint8 code, quint32 value)
{
    qint32 risultato = 0;
    // The board's result comes back through the first argument; the callers that check it treat
    // anything but 0 as failure.
    m_ctl.ComandoMicro(risultato, code, double(value));
    return risultato;
}

int CanaleScheda::scrivi(const QByteArray& bytes)
{
    quint32 scritti = 0;
    const qint32 stato = m_ctl.ScriviUSB(m_ctl.GetHandle(), usb::bytes(bytes), scritti, kTimeOut);
    if (stato != usb::Ok)
        return stato;
    // The board waits for the whole block before it takes the next command.
    return scritti == quint32(bytes.size()) ? usb::Ok : usb::ErrorShort;
}

int CanaleScheda::leggi(QByteArray& bytes)
{
    quint32 letti = 0;
    const qint32 stato = m_ctl.LeggiUSB(m_ctl.GetHandle(), usb::bytes(bytes), letti, kTimeOut);
    if (stato != usb::Ok)
        return stato;
    // Bytes never read would be compared as if the board had sent them.
    return letti == quint32(bytes.size()) ? usb::Ok : usb::ErrorShort;
}

int CanaleScheda::AttivaTelecomando(quint8 value)
{
    return comando(kAttiva, value);
}

int CanaleScheda::livelloReset(quint8 level)
{
    return comando(kReset, level);
}

int CanaleScheda::istruzione(quint32 value, const IstruzioneAvr& instruction, int replyLen, quint8* answer)
{
    if (const int r = comando(kIstruzione, value); r != 0)
        return r;
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char(instruction[std::size_t(i)]);
    // When no reply is asked for, a successful write ends the step; otherwise one byte is read
    // whatever replyLen is.
    if (const int r = scrivi(out); r != 0 || replyLen <= 0)
        return r;
    QByteArray reply(1, '\0');
    const int r = leggi(reply);
    // answer is written only after a successful read.
    if (answer && r == 0)
        *answer = quint8(reply.at(0));
    return r;
}

int CanaleScheda::scriviRecord(const RecordS1& record, Clock& clock)
{
    if (!entraInPagina(record))
        return usb::ErrorInvalid;
    if (const int r = comando(kCaricaPagina, valoreCaricaPagina(record)); r != 0)
        return r;
    // The record starts its 16-byte half of the page, so its data are the block.
    if (const int r = scrivi(record.dati); r != 0)
        return r;
    if (const int r = istruzione(kValoreScrittura, scriviPagina(record), 0, nullptr); r != 0)
        return r;
    clock.wait(kAttesaRecord);
    return 0;
}

int CanaleScheda::leggiRecord(const RecordS1& record, QByteArray& read)
{
    // Sized to the record before the command, so the read asks for exactly its byte count.
    read = QByteArray(record.dati.size(), '\0');
    if (const int r = comando(kLeggiFlash, valoreLeggiFlash(record)); r != 0)
        return r;
    return leggi(read);
}

} // namespace quarno
