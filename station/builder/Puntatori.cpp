/*
 * Expands the pointer-table template Puntatori.atm into the assembler source Puntatori.asm.
 * GeneraPuntatori decodes the template from Windows-1252, splits it into lines and runs Espansione
 * over them, then encodes the result back and writes it with CR LF endings. Espansione replaces
 * numbered @n@ markers with values from DatiCompilazione. A @0@ line opens a block that @100@
 * repeats with a growing index, up to the last index set by the value markers inside it.
 * LeggiMarcatore finds markers using 1-based positions.
 */
#include "Puntatori.h"

#include "Compilazione.h"
#include "Supporto.h"
#include "settings/FileRegolare.h"
#include "settings/Percorsi.h"
#include "shell/Cp1252.h"

#include <QStringList>
#include <optional>

namespace quarno {

using builder::Mostrabile;
using builder::ScriviFile;

namespace {

// The template is a few hundred lines; these bounds only stop a template
// that would never end (or fill the disk) from hanging the build.
constexpr qint64 kModelloMassimo = 1 << 20;
// Maximum number of lines the expanded table may have.
constexpr qsizetype kRigheMassime = 4096;
// Counts every line read, repeats included, so a block that keeps jumping back still ends.
constexpr qint64 kLettureMassime = 65536;

const QString kModello = QStringLiteral("Puntatori.atm");
const QString kSorgente = QStringLiteral("Puntatori.asm");

// The marker between '@' signs as a 16-bit number: an optional '-' and
// decimal digits, nothing else.
int numeroMarcatore(QStringView digits)
{
    qsizetype i = 0;
    const bool negative = !digits.isEmpty() && digits.at(0) == QLatin1Char('-');
    if (negative)
        ++i;
    // An empty marker or a bare "-" is not a number.
    if (i >= digits.size())
        return kMarcatoreNonValido;
    int value = 0;
    for (; i < digits.size(); ++i) {
        const QChar c = digits.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return kMarcatoreNonValido;
        value = value * 10 + (c.unicode() - '0');
        // 32768 is allowed while reading so that "-32768" works; a positive value must still be at
        // most 32767, so "32768" is invalid.
        if (value > 32768)
            return kMarcatoreNonValido;
    }
    if (negative)
        return -value;
    return value <= 32767 ? value : kMarcatoreNonValido;
}

bool vuoto(const QString& s)
{
    // A string of blanks counts as empty.
    return s.trimmed().isEmpty();
}

// Expands template lines one at a time. m_i is the index of the current block pass, and m_limit is
// the last index the block must reach.
class Espansione {
public:
    Espansione(const DatiCompilazione& dati, QString& messaggio) : m_dati(dati), m_messaggio(messaggio) {}

    bool run(const QStringList& lines, QStringList& out)
    {
        // Index of the next line to read; @100@ can move it back to the block's start.
        qsizetype next = 0;
        qint64 reads = 0;
        while (next < lines.size()) {
            if (++reads > kLettureMassime)
                return fail(
                    next + 1,
                    QStringLiteral("i blocchi del modello si ripetono oltre %1 righe lette").arg(kLettureMassime));
            m_lineNo = next + 1;
            QString line = lines.at(next++);
            bool drop = false;
            if (!expand(line, next, drop))
                return false;
            // Lines holding @0@ or @100@ are dropped, and so is any line left blank after
            // expansion.
            if (drop || vuoto(line))
                continue;
            if (out.size() >= kRigheMassime)
                return fail(m_lineNo, QStringLiteral("la tabella supera %1 righe").arg(kRigheMassime));
            out << line;
        }
        return true;
    }

private:
    bool fail(qsizetype lineNo, const QString& why)
    {
        m_messaggio = QStringLiteral("Tabella dei puntatori (%1, riga %2): %3").arg(kModello).arg(lineNo).arg(why);
        return false;
    }
    bool fail(const QString& why) { return fail(m_lineNo, why); }

    bool slotIndex(int marker)
    {
        // Only the per-slot markers call this; @101@ is bounded by ics instead.
        if (m_i >= 0 && m_i < DatiCompilazione::kSlot)
            return true;
        return fail(QStringLiteral("@%1@ letto con l'indice %2, oltre l'ultimo dispositivo (%3)")
                        .arg(marker)
                        .arg(m_i)
                        .arg(DatiCompilazione::kSlot - 1));
    }

    // Expands the markers of line in place; next is the index of the line
    // to read after it, which the end of a block moves back.
    bool expand(QString& line, qsizetype& next, bool& drop)
    {
        // 1-based position where the search for the next '@' starts; each replacement moves it
        // past the inserted text.
        int from = 1;
        for (;;) {
            int start = from;
            int end = 0;
            // start and end come back as the 1-based positions just after the opening '@' and of
            // the closing '@'.
            const int marker = LeggiMarcatore(line, start, end);
            if (marker == kFineMarcatori)
                return true;
            // 0-based positions of the two '@' signs.
            const qsizetype open = start - 2;
            const qsizetype close = end - 1;
            auto replace = [&](const QString& value) {
                // The scan resumes after the inserted value, so an '@' inside the value is never
                // read as a marker. With open at 4 and value "AB", from becomes 7.
                line = line.left(open) + value + line.mid(close + 1);
                from = int(open + value.size()) + 1;
            };
            switch (marker) {
            // The line after the marker becomes the block's start and the index restarts at 0; the
            // rest of this line is dropped.
            case 0:
                m_blockStart = next;
                m_i = 0;
                drop = true;
                return true;
            // For example, with m_limit 1 the block runs with m_i 0 and then 1; when m_i reaches 2
            // reading goes on past @100@. m_limit keeps its last value when no limit-setting
            // marker occurred in the block.
            case 100:
                if (!m_blockStart)
                    return fail(QStringLiteral("@100@ chiude un blocco mai aperto da @0@"));
                ++m_i;
                if (m_i <= m_limit)
                    next = *m_blockStart;
                drop = true;
                return true;
            case 101: {
                if (m_dati.ics.empty())
                    return fail(QStringLiteral("@101@ senza alcuna famiglia di integrati"));
                // The index must be within both icLast and the real size of ics.
                if (m_i < 0 || m_i > m_dati.icLast || m_i >= int(m_dati.ics.size()))
                    return fail(QStringLiteral("@101@ letto con l'indice %1, oltre l'ultima famiglia di integrati (%2)")
                                    .arg(m_i)
                                    .arg(qMin<qsizetype>(m_dati.icLast, qsizetype(m_dati.ics.size()) - 1)));
                const QString& name = m_dati.ics[size_t(m_i)].name;
                if (vuoto(name))
                    return fail(QStringLiteral("@101@: la famiglia di integrati %1 non ha nome").arg(m_i));
                replace(name);
                // A block holding @101@ repeats once per chip family.
                m_limit = m_dati.icLast;
                break;
            }
            case 102: {
                if (!slotIndex(marker))
                    return false;
                const QString& code = m_dati.codes[size_t(m_i)];
                if (vuoto(code))
                    return fail(QStringLiteral("@102@: nessun codice all'indice %1").arg(m_i));
                replace(code);
                // A block holding @102@ repeats once per distinct code.
                m_limit = m_dati.codeLast;
                break;
            }
            case 103:
            case 107:
                if (!slotIndex(marker))
                    return false;
                replace(QString::number(marker == 103 ? m_dati.carrier[size_t(m_i)] : m_dati.carrier1[size_t(m_i)]));
                // Carrier markers make the block repeat once per slot; @104@ to @106@ leave the
                // limit unchanged.
                m_limit = DatiCompilazione::kSlot - 1;
                break;
            case 104:
            case 106: {
                if (!slotIndex(marker))
                    return false;
                const QString& ic = marker == 104 ? m_dati.slotIc[size_t(m_i)] : m_dati.slotIc1[size_t(m_i)];
                if (vuoto(ic)) {
                    // A free slot or no second chip family: the line's value becomes 0.
                    const QString before = line.left(line.indexOf(QLatin1Char('@')));
                    line = before + QLatin1Char('0') + line.mid(close + 1);
                    // The scan resumes just after the inserted '0'.
                    from = int(before.size()) + 2;
                } else {
                    replace(ic);
                }
                break;
            }
            case 105: {
                if (!slotIndex(marker))
                    return false;
                const QString& code = m_dati.slotCode[size_t(m_i)];
                if (vuoto(code)) {
                    // For a slot without a code, the whole line up to the marker is replaced, so
                    // the line always becomes the fixed "  DW  0" entry followed by whatever came
                    // after the marker.
                    const QString empty = QStringLiteral("  DW  0");
                    line = empty + line.mid(close + 1);
                    from = int(empty.size()) + 1;
                } else {
                    replace(code);
                }
                break;
            }
            case kMarcatoreNonValido:
                // The text between the '@' signs is quoted as it was found.
                return fail(QStringLiteral("il marcatore @%1@ non è un numero di 16 bit")
                                .arg(Mostrabile(line.mid(start - 1, end - start))));
            default: return fail(QStringLiteral("marcatore @%1@ sconosciuto").arg(marker));
            }
        }
    }

    const DatiCompilazione& m_dati;
    QString& m_messaggio;
    // Current block pass; it also indexes codes, ics and the per-slot arrays.
    int m_i = 0;
    int m_limit = 0;
    // Empty until a @0@ has been read, which lets @100@ detect a block that was never opened.
    std::optional<qsizetype> m_blockStart;
    qsizetype m_lineNo = 0;
};

} // namespace

int LeggiMarcatore(const QString& line, int& start, int& end)
{
    // The search starts at the 1-based position start, and at least at the line's start. For
    // example, with "A@12@" and start 1, open is index 1, start becomes 3, close is index 4, end
    // is 5, and the digits read are "12".
    const qsizetype open = line.indexOf(QLatin1Char('@'), qMax(start, 1) - 1);
    if (open < 0)
        return kFineMarcatori;
    start = int(open) + 2;
    const qsizetype close = line.indexOf(QLatin1Char('@'), start - 1);
    if (close < 0)
        return kFineMarcatori;
    end = int(close) + 1;
    // "@@" holds no digits and ends the scan, so it and the rest of the line are left untouched.
    if (end == start)
        return kFineMarcatori;
    return numeroMarcatore(QStringView(line).mid(start - 1, end - start));
}

bool GeneraPuntatori(const QString& dataFolder, const DatiCompilazione& dati, QString& messaggio)
{
    const QString roms = percorsi::CartellaRoms(dataFolder);
    QString perche;
    const std::optional<QByteArray> bytes =
        LeggiFileRegolare(roms + QLatin1Char('/') + kModello, kModelloMassimo, &perche);
    if (!bytes) {
        messaggio = QStringLiteral("Modello della tabella dei puntatori non leggibile: %1").arg(perche);
        return false;
    }
    // Decoding byte by byte gives one character per byte, so every byte of the template maps to
    // some character.
    QString text(bytes->size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes->size(); ++i)
        text[i] = QChar(cp1252::decode(static_cast<unsigned char>(bytes->at(i))));
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);

    QStringList out;
    Espansione espansione(dati, messaggio);
    if (!espansione.run(lines, out))
        return false;

    QByteArray asm_;
    // Values taken from the database may hold characters that Windows-1252 cannot represent; the
    // first such character stops the write.
    for (qsizetype n = 0; n < out.size(); ++n) {
        for (const QChar c : out.at(n)) {
            unsigned char b = 0;
            if (!cp1252::encode(c.unicode(), &b)) {
                messaggio = QStringLiteral("Tabella dei puntatori (%1): la riga %2 prodotta contiene il carattere "
                                           "U+%3, che Windows-1252 non rappresenta")
                                .arg(kSorgente)
                                .arg(n + 1)
                                .arg(c.unicode(), 4, 16, QLatin1Char('0'));
                return false;
            }
            asm_ += char(b);
        }
        // Every line, the last included, ends in CR LF.
        asm_ += "\r\n";
    }
    if (!ScriviFile(roms + QLatin1Char('/') + kSorgente, asm_, perche)) {
        messaggio = QStringLiteral("Tabella dei puntatori: %1").arg(perche);
        return false;
    }
    return true;
}

} // namespace quarno
