/*
 * Programs an AVR through a CanaleAvr and builds the request bytes the HID programmer takes.
 * ProgrammaAvr checks that the image exists, then ContaRighe reads it, validates every S1 record
 * and counts its lines. A Procedura then runs the steps in a fixed order and stops at the first
 * failure with that step's code; the connection end goes out whether a step failed or not.
 * CanaleHid turns each step into one or two ScambioHid calls, every request starting with the
 * 8-byte header of intestazione. Progress reaches the optional avanzamento callback as a value and
 * a maximum.
 */
#include "ProgrammaAvr.h"

#include "ProgrammatoreHid.h"
#include "settings/FileRegolare.h"
#include "shell/Avvio.h"

namespace quarno {

namespace {

using namespace comando;

// Sent with kValoreAbilita and a one-byte answer, which must equal kEcoAbilita for
// AbilitaProgrammazione to succeed.
constexpr IstruzioneAvr kAbilita = {0xAC, 0x53, 0x00, 0x00};
constexpr IstruzioneAvr kCancella = {0xAC, 0x80, 0x00, 0x00};
constexpr quint8 kEcoAbilita = 0x53;

// Flash size in bytes: ContaRighe refuses a record that would end past it, so 0x07F0 with 16 bytes
// ends exactly at 2048 and passes, while 0x0800 with one byte fails.
constexpr int kFlashByte = 2048;
// Most data bytes one record may carry, since a page load request carries exactly one record's
// data.
constexpr int kRecordMassimo = 16;

// One fuse or lock byte: the instruction that writes it, the one that reads it back, and the value
// the read-back must return.
struct Fuse {
    IstruzioneAvr scrivi;
    IstruzioneAvr rileggi;
    quint8 valore;
};
// ScriviFuse writes these in this order in its first pass and reads them back in the same order in
// its second; each write instruction's last byte equals the entry's valore.
constexpr Fuse IstruzioniFuse[] = {
    {{0xAC, 0xA8, 0x00, kFuseAlto}, {0x58, 0x08, 0x00, 0x00}, kFuseAlto},
    {{0xAC, 0xA0, 0x00, kFuseBasso}, {0x50, 0x00, 0x00, 0x00}, kFuseBasso},
    {{0xAC, 0xE0, 0x00, kLock}, {0x58, 0x00, 0x00, 0x00}, kLock},
};

// Records start at multiples of 16 bytes, so the word address is exact.
quint16 parola(const RecordS1& r)
{
    return quint16(r.indirizzo / 2);
}
// Bits 8 and 9 of the word address, 0 to 3, covering the 1024 words of a 2048-byte flash; byte
// address 0x0610 is word 0x308, so WH is 3.
quint8 WH(const RecordS1& r)
{
    return quint8((parola(r) & 0x300) >> 8);
}
// Low byte of the word address: 0x08 for word 0x308.
quint8 WL(const RecordS1& r)
{
    return quint8(parola(r) & 0xFF);
}
// Page part of the low byte, used by the page write; 0x00 for word 0x308.
quint8 WP(const RecordS1& r)
{
    return quint8(parola(r) & 0xF0);
}
// Word offset inside a 16-word page, used by the page load; 8 for word 0x308, and with records at
// multiples of 16 bytes it is 0 or 8.
quint8 WO(const RecordS1& r)
{
    return quint8(parola(r) & 0x0F);
}

// Each int keeps only its low 8 bits, so callers may pass shifted values unmasked.
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out += char(quint8(b));
    return out;
}

// Eight bytes: the total request length, two zeros, the command and the value big-endian;
// richiestaReset(1) gives 08 00 00 21 00 00 00 01.
QByteArray intestazione(quint8 length, quint8 command, quint32 value)
{
    return bytes(
        {length, 0, 0, command, int(value >> 24), int(value >> 16) & 0xFF, int(value >> 8) & 0xFF, int(value & 0xFF)});
}

// For requests with no answer: the reply buffer is empty and expectReply false, so only
// ScambioHid's result code comes back, 0 on success.
int senzaRisposta(ProgrammatoreHid& hid, const QByteArray& request)
{
    QByteArray none;
    return hid.ScambioHid(request, false, none);
}

// One run of the procedure: the step code and the progress bar.
class Procedura {
public:
    // Maximum of 2 × lines + 15; a 3-line image gives 21.
    Procedura(ContestoAvr& c, const ImmagineAvr& img) : m_c(c), m_img(img), m_massimo(2 * img.righe + 15) {}

    int esegui()
    {
        avanza(0);
        // Preset so a failed connection start reports 4; each later step overwrites codice on
        // entry, and the && chain stops at the first nonzero step, leaving that step's code.
        int codice = kConnessioneFallita;
        if (m_c.canale.AttivaTelecomando(1) == 0 && AbilitaProgrammazione(0, codice) == 0 &&
            CancellaChip(codice) == 0 && AbilitaProgrammazione(1, codice) == 0 && ScriviFlash(codice) == 0 &&
            AbilitaProgrammazione(2, codice) == 0 && VerificaFlash(codice) == 0 && ScriviFuse(codice) == 0) {
            codice = kProgrammazioneRiuscita;
            // The steps move the bar by only 2 × lines + 5 and the fuse step by nothing, so
            // success jumps to the maximum: for 3 lines, from 11 to 21.
            m_valore = m_massimo;
            avanza(0);
        }
        // Sent after success and after any failure, even a failed connection start; its own result
        // never changes codice.
        m_c.canale.AttivaTelecomando(0);
        return codice;
    }

private:
    // Adds passi and reports only when a callback was given; avanza(0) just reports the current
    // value.
    void avanza(int passi)
    {
        m_valore += passi;
        if (m_c.avanzamento)
            m_c.avanzamento(m_valore, m_massimo);
    }

    // 15 ms in all, 5 before, between and after the two levels; if setting the line high fails it
    // returns after the first 5 ms and never sets it low.
    int ImpulsoReset()
    {
        m_c.clock.wait(5);
        if (const int r = m_c.canale.livelloReset(1); r != 0)
            return r;
        m_c.clock.wait(5);
        const int r = m_c.canale.livelloReset(0);
        m_c.clock.wait(5);
        return r;
    }

    int AbilitaProgrammazione(int which, int& codice)
    {
        avanza(1);
        // which 0, 1 or 2 picks code 5, 7 or 9 for the enables before erase, write and verify.
        codice = which == 0 ? kAbilitazione1Fallita : which == 1 ? kAbilitazione2Fallita : kAbilitazione3Fallita;
        if (ImpulsoReset() != 0)
            return 1;
        quint8 answer = 0;
        // A failed transfer or any answer byte other than kEcoAbilita fails the enable.
        if (m_c.canale.istruzione(kValoreAbilita, kAbilita, 1, &answer) != 0 || answer != kEcoAbilita)
            return 1;
        return 0;
    }

    int CancellaChip(int& codice)
    {
        avanza(1);
        codice = kCancellazioneFallita;
        // No answer is read; any nonzero channel result becomes 1.
        return m_c.canale.istruzione(kValoreScrittura, kCancella, 0, nullptr) == 0 ? 0 : 1;
    }

    // Lines other than S1 records only move the progress bar.
    int ScriviFlash(int& codice)
    {
        avanza(1);
        codice = kScritturaFallita;
        for (const RecordS1& r : m_img.records) {
            // A failing record stops the write at once, so the records after it are not sent.
            if (m_c.canale.scriviRecord(r, m_c.clock) != 0)
                return 1;
            avanza(1);
        }
        // Tops the bar up by the lines that are not records, so this step moves it by lines + 1 in
        // all.
        avanza(m_img.righe - int(m_img.records.size()));
        return 0;
    }

    // Unlike the write, no step of its own on the bar, so verification moves it by exactly the
    // line count.
    int VerificaFlash(int& codice)
    {
        codice = kVerificaFallita;
        for (const RecordS1& r : m_img.records) {
            QByteArray read;
            // A transfer error or any byte differing from the record's data fails with
            // kVerificaFallita.
            if (m_c.canale.leggiRecord(r, read) != 0 || read != r.dati)
                return 1;
            avanza(1);
        }
        avanza(m_img.righe - int(m_img.records.size()));
        return 0;
    }

    int ScriviFuse(int& codice)
    {
        codice = kFuseFallite;
        // Pass 0 writes all three entries and pass 1 reads them back, so every byte is written
        // before any is checked; a 5 ms wait follows each of the six exchanges, 30 ms in all.
        for (int pass = 0; pass < 2; ++pass) {
            for (const Fuse& f : IstruzioniFuse) {
                quint8 answer = 0;
                if (pass == 0) {
                    if (m_c.canale.istruzione(kValoreScrittura, f.scrivi, 0, nullptr) != 0)
                        return 1;
                } else if (m_c.canale.istruzione(kValoreRilettura, f.rileggi, 3, &answer) != 0 || answer != f.valore) {
                    return 1;
                }
                m_c.clock.wait(5);
            }
        }
        return 0;
    }

    // Held by reference: the context and image must outlive the Procedura, which ProgrammaAvr
    // ensures by building and running it in one expression.
    ContestoAvr& m_c;
    const ImmagineAvr& m_img;
    int m_massimo;
    int m_valore = 0;
};

} // namespace

QByteArray CanaleHid::richiestaAttiva(quint8 value)
{
    // Nine bytes: the header with length 9 and one trailing zero.
    return intestazione(9, kAttiva, value) + char(0);
}

QByteArray CanaleHid::richiestaReset(quint8 level)
{
    return intestazione(8, kReset, level);
}

QByteArray CanaleHid::richiestaIstruzione(quint32 value, const IstruzioneAvr& instruction, quint8 replyLen)
{
    // 13 bytes: header, the four instruction bytes and replyLen, which istruzione passes as 1 or
    // 0.
    QByteArray r = intestazione(13, kIstruzione, value);
    for (quint8 b : instruction)
        r += char(b);
    return r + char(replyLen);
}

QByteArray CanaleHid::richiestaCaricaPagina(const RecordS1& record)
{
    const auto n = quint8(record.dati.size());
    // The value packs 0x40, the byte count and WO; the request is header, n data bytes and one
    // zero byte, so 16 bytes make a 25-byte request whose length byte is 25.
    QByteArray r = intestazione(quint8(n + 9), kCaricaPagina, quint32(0x40) << 24 | quint32(n) << 16 | WO(record));
    r.resize(8 + n + 1, '\0');
    // With indirizzo a multiple of 16, as ContaRighe demands, the offset term is 0 and the data
    // follow the header directly.
    for (int k = 0; k < n; ++k)
        r[8 + (record.indirizzo & 0x0F) + k] = record.dati.at(k);
    return r;
}

QByteArray CanaleHid::richiestaScriviPagina(const RecordS1& record)
{
    // Takes WH and WP of the record's address; no answer is read.
    return richiestaIstruzione(kValoreScrittura, {0x4C, WH(record), WP(record), 0x00}, 0);
}

QByteArray CanaleHid::richiestaLeggiFlash(const RecordS1& record)
{
    const auto n = quint8(record.dati.size());
    // Nine bytes: the value packs 0x20, the count, WH and WL, and the count is repeated last; 16
    // bytes at 0x0610 give value 0x20100308.
    return intestazione(9, kLeggiFlash, quint32(0x20) << 24 | quint32(n) << 16 | WH(record) << 8 | WL(record)) +
           char(n);
}

int CanaleHid::AttivaTelecomando(quint8 value)
{
    return senzaRisposta(m_hid, richiestaAttiva(value));
}

int CanaleHid::livelloReset(quint8 level)
{
    return senzaRisposta(m_hid, richiestaReset(level));
}

int CanaleHid::istruzione(quint32 value, const IstruzioneAvr& instruction, int replyLen, quint8* answer)
{
    // Sized to replyLen so ScambioHid reads exactly that many bytes; the request only says whether
    // an answer is wanted (1) or not (0).
    QByteArray reply(replyLen, '\0');
    const int r = m_hid.ScambioHid(richiestaIstruzione(value, instruction, replyLen > 0 ? 1 : 0), replyLen > 0, reply);
    // With replyLen 0 the buffer is empty and *answer keeps what the caller put there.
    if (answer && !reply.isEmpty())
        *answer = quint8(reply.at(0));
    return r;
}

int CanaleHid::scriviRecord(const RecordS1& record, Clock& clock)
{
    // A failed page load returns before any wait, and the page write is not sent.
    if (const int r = senzaRisposta(m_hid, richiestaCaricaPagina(record)); r != 0)
        return r;
    // 20 ms after the load and 20 ms after the write: 40 ms per record on this channel.
    clock.wait(20);
    if (const int r = senzaRisposta(m_hid, richiestaScriviPagina(record)); r != 0)
        return r;
    clock.wait(20);
    return 0;
}

int CanaleHid::leggiRecord(const RecordS1& record, QByteArray& read)
{
    // ScambioHid reads reply.size() bytes, so this sets the read length to the record's length.
    read = QByteArray(record.dati.size(), '\0');
    return m_hid.ScambioHid(richiestaLeggiFlash(record), true, read);
}

std::optional<ImmagineAvr> ContaRighe(const QString& path, QString* motivo)
{
    // The text serves only the line count; the records come from LeggiImmagine reading the same
    // path.
    const std::optional<QByteArray> text = LeggiFileRegolare(path, kImmagineMassima, motivo);
    if (!text)
        return std::nullopt;
    std::optional<std::vector<RecordS1>> records = LeggiImmagine(path, motivo);
    if (!records)
        return std::nullopt;
    // A request carries the data of one record within one 16-word page.
    for (const RecordS1& r : *records) {
        QString why;
        const int n = int(r.dati.size());
        // The first record to break a rule ends the check for the whole image.
        if (n < 1 || n > kRecordMassimo)
            why = QStringLiteral("%1 byte di dati (da 1 a %2)").arg(n).arg(kRecordMassimo);
        else if (r.indirizzo % 16 != 0)
            why = QStringLiteral("indirizzo non multiplo di 16");
        else if (r.indirizzo + n > kFlashByte)
            why = QStringLiteral("oltre i %1 byte della flash").arg(kFlashByte);
        if (!why.isEmpty()) {
            if (motivo)
                *motivo =
                    QStringLiteral("Immagine %1, record S1 all'indirizzo 0x%2: %3")
                        .arg(path, QString::number(r.indirizzo, 16).toUpper().rightJustified(4, QLatin1Char('0')), why);
            return std::nullopt;
        }
    }
    ImmagineAvr img;
    img.records = std::move(*records);
    const QList<QByteArray> lines = text->split('\n');
    // A final newline leaves an empty last piece that is not counted: "S0\nS1\nS9\n" splits into 4
    // pieces and counts 3.
    img.righe = int(lines.size()) - (lines.last().isEmpty() ? 1 : 0);
    return img;
}

int ProgrammaAvr(const QString& path, ContestoAvr& contesto, QString* motivo)
{
    // Checked before reading, so a missing image sends nothing and gets 3.
    if (!EsisteFileDb(path))
        return kImmagineMancante;
    const std::optional<ImmagineAvr> img = ContaRighe(path, motivo);
    // A refused image is reported as a write failure, motivo set, before anything is sent.
    if (!img)
        return kScritturaFallita;
    return Procedura(contesto, *img).esegui();
}

} // namespace quarno
