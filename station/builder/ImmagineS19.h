#pragma once

// The linker's image, Roms/Default.a90, in Motorola S-record form: the digit
// helpers of the programming procedure and the reader of its S1 records.

#include <QByteArray>
#include <QChar>
#include <QString>
#include <optional>
#include <vector>

namespace quarno {

// The image of a 2 KiB flash is a few kilobytes of text.
inline constexpr qint64 kImmagineMassima = 1 << 20;

// The value of an upper-case hexadecimal digit as decimal text; "-1" for any
// other character (lower case included).
QString CifraEsa(QChar c);

// The value of 1 to 4 upper-case hexadecimal digits as decimal text; empty
// for no digits, more than 4, or a character that is not such a digit.
QString EsaDecimale(const QString& esa);

// One S1 record: 16-bit address and its data bytes.
struct RecordS1 {
    quint16 indirizzo = 0;
    QByteArray dati;
};

// The S1 records of the image at path, in file order. Other record types are
// skipped; an image without S1 records gives an empty list. Nothing, with
// errore naming the line, for a digit that is not upper-case hexadecimal, a
// short record, a byte count that does not match the line or a wrong
// checksum; and for a path that is not a regular file of at most
// kImmagineMassima bytes.
std::optional<std::vector<RecordS1>> LeggiImmagine(const QString& path, QString* errore);

} // namespace quarno
