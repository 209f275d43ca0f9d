/*
 * Turns the chip model's contents into two text files: the flash as S-records from 16-byte slices,
 * and the fuses and lock as Name=HH lines. Both files are written through QSaveFile, so a failed
 * write does not replace an existing file.
 */
#include "RemoteDump.h"

#include <QSaveFile>

namespace quarno::sim {

namespace {

QByteArray hex(quint8 b)
{
    return QByteArray::number(b, 16).toUpper().rightJustified(2, '0');
}

QByteArray record(char type, quint16 address, const QByteArray& data)
{
    // The count covers the two address bytes, the data and the checksum: 16 data bytes give 0x13.
    const auto count = quint8(data.size() + 3);
    int sum = count + (address >> 8) + (address & 0xFF);
    QByteArray line = QByteArray("S") + type + hex(count) + hex(quint8(address >> 8)) + hex(quint8(address & 0xFF));
    for (char c : data) {
        sum += quint8(c);
        line += hex(quint8(c));
    }
    // The checksum is the one's complement of the low byte of the sum of count, address and data.
    return line + hex(quint8(~sum & 0xFF)) + '\n';
}

bool write(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit())
        return true;
    if (error)
        *error = QStringLiteral("Impossibile scrivere %1: %2").arg(path, f.errorString());
    return false;
}

} // namespace

QByteArray flashAsSRecords(const Attiny2313& chip)
{
    QByteArray out = record('0', 0, "ATtiny2313");
    const QByteArray& flash = chip.flash();
    for (int a = 0; a < flash.size(); a += 16) {
        const QByteArray line = flash.mid(a, 16);
        // Slices that are all 0xFF are left out, so a fully erased flash gives only the S0 header
        // and the S9 end record.
        if (line.count(char(0xFF)) != line.size())
            out += record('1', quint16(a), line);
    }
    return out + record('9', 0, {});
}

QByteArray fusesAsText(const Attiny2313& chip)
{
    return "FuseLow=" + hex(chip.fuseLow()) + "\nFuseHigh=" + hex(chip.fuseHigh()) +
           "\nFuseExtended=" + hex(chip.fuseExtended()) + "\nLock=" + hex(chip.lock()) + '\n';
}

bool saveRemote(const Attiny2313& chip, const QString& flashPath, const QString& fusesPath, QString* error)
{
    // The flash file goes first; if it fails, the fuse file is not attempted and error names the
    // flash path.
    return write(flashPath, flashAsSRecords(chip), error) && write(fusesPath, fusesAsText(chip), error);
}

} // namespace quarno::sim
