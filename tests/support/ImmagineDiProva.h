#pragma once

// S-record lines for tests that feed images to the programming procedure.

#include <QByteArray>

namespace quarno::test {

inline QByteArray HexMaiuscolo(quint32 v, int digits)
{
    return QByteArray::number(v, 16).toUpper().rightJustified(digits, '0');
}

// One S1 line with its checksum.
inline QByteArray s1(quint16 address, const QByteArray& data)
{
    const int count = int(data.size()) + 3;
    int sum = count + (address >> 8) + (address & 0xFF);
    QByteArray line = "S1" + HexMaiuscolo(count, 2) + HexMaiuscolo(address, 4);
    for (char c : data) {
        sum += quint8(c);
        line += HexMaiuscolo(quint8(c), 2);
    }
    return line + HexMaiuscolo(~sum & 0xFF, 2) + "\n";
}

// n bytes that differ from their neighbours, starting at first.
inline QByteArray bytesFrom(int first, int n)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b += char(quint8(first + 7 * i));
    return b;
}

inline const QByteArray kS0 = "S00600004844521B\n";
inline const QByteArray kS9 = "S9030000FC\n";

} // namespace quarno::test
