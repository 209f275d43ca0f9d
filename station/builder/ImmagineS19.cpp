/*
 * Reads the linker's Motorola S-record image and converts upper-case hexadecimal digits for the
 * programming procedure. Every conversion goes through cifra, a digit's position in kCifre, and
 * byteA joins two digits into a byte. LeggiImmagine reads the file under a size bound and keeps
 * only S1 lines. It checks each line's characters, length and checksum before storing the address
 * and the data bytes.
 */
#include "ImmagineS19.h"

#include "settings/FileRegolare.h"

#include <QList>

namespace quarno {

namespace {

const QLatin1String kCifre("0123456789ABCDEF");

int cifra(QChar c)
{
    // Any character not in the table gives -1, lower-case 'a' included.
    return int(kCifre.indexOf(c));
}

// Two upper-case hexadecimal digits at pos as a byte; -1 otherwise.
int byteA(const QByteArray& line, qsizetype pos)
{
    // Two characters must exist from pos onwards.
    if (pos + 1 >= line.size())
        return -1;
    const int hi = cifra(QLatin1Char(line.at(pos)));
    const int lo = cifra(QLatin1Char(line.at(pos + 1)));
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

} // namespace

QString CifraEsa(QChar c)
{
    return QString::number(cifra(c));
}

QString EsaDecimale(const QString& esa)
{
    // More than four digits would not fit 16 bits. For example, "1F" gives "31".
    if (esa.isEmpty() || esa.size() > 4)
        return {};
    int value = 0;
    for (const QChar c : esa) {
        const int d = cifra(c);
        if (d < 0)
            return {};
        value = value * 16 + d;
    }
    return QString::number(value);
}

std::optional<std::vector<RecordS1>> LeggiImmagine(const QString& path, QString* errore)
{
    const std::optional<QByteArray> bytes = LeggiFileRegolare(path, kImmagineMassima, errore);
    if (!bytes)
        return std::nullopt;
    std::vector<RecordS1> records;
    const QList<QByteArray> lines = bytes->split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QByteArray line = lines.at(n);
        // The CR is removed so CR LF and LF files parse the same way.
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.startsWith("S1"))
            continue;
        auto fail = [&](const QString& why) {
            if (errore)
                *errore = QStringLiteral("Immagine %1, riga %2: %3").arg(path).arg(n + 1).arg(why);
            return std::nullopt;
        };
        // Every character after "S1" must be a digit, so a trailing space fails the line.
        for (qsizetype i = 2; i < line.size(); ++i) {
            const char c = line.at(i);
            if (cifra(QLatin1Char(c)) >= 0)
                continue;
            const QString shown = c > ' ' && c < 0x7F ? QStringLiteral("\"%1\"").arg(QLatin1Char(c))
                                                      : QStringLiteral("0x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
            return fail(QStringLiteral("il carattere %1 in colonna %2 non è una cifra esadecimale maiuscola")
                            .arg(shown)
                            .arg(i + 1));
        }
        // Byte count, two address bytes, the checksum: at least 3 counted.
        const int count = byteA(line, 2);
        if (count < 0 || line.size() < 10 || count < 3)
            return fail(QStringLiteral("record S1 troppo corto"));
        // The length is "S1" plus the count's two digits plus two digits per counted byte. A count
        // of 0x13 (19) needs 42 characters, 16 of them data bytes.
        if (line.size() != 4 + 2 * qsizetype(count))
            return fail(QStringLiteral("il numero di byte (%1) non corrisponde alla riga").arg(count));
        int sum = count;
        RecordS1 r;
        const int hi = byteA(line, 4);
        const int lo = byteA(line, 6);
        sum += hi + lo;
        r.indirizzo = quint16(hi * 256 + lo);
        // The count covers the two address bytes and the checksum but not itself, which leaves
        // count - 3 data bytes.
        for (int k = 0; k < count - 3; ++k) {
            const int b = byteA(line, 8 + 2 * k);
            sum += b;
            r.dati += char(b);
        }
        const int checksum = byteA(line, 4 + 2 * qsizetype(count) - 2);
        // Count, address, data and checksum must sum to FF in the low byte. For example, count 03
        // with address 0000 and no data needs checksum FC, since 3 + FC = FF.
        if (((sum + checksum) & 0xFF) != 0xFF)
            return fail(QStringLiteral("somma di controllo errata"));
        records.push_back(std::move(r));
    }
    return records;
}

} // namespace quarno
