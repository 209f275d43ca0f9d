#pragma once

// RAR archives of the update server: read through libarchive (RAR 4, RAR 5,
// ZIP) with the secure extraction rules, and written as stored RAR 4 by the
// publisher and the tests.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>

namespace quarno::rar {

// File type bits in mode (S_IFLNK, S_IFCHR...) are written as given: the
// tests make link and device entries so.
struct Voce {
    QString name;        // path inside the archive, '/' separated
    QByteArray data;     // empty for a folder
    quint32 mode = 0644; // Unix permission bits
    bool folder = false;
    QDateTime modified{}; // invalid: the time of writing
};

// A stored (uncompressed) RAR 4 archive with Unix host and modes.
bool ScriviRar4(const QList<Voce>& entries, QByteArray* out, QString* error);

// Writes the content of the one regular-file entry named expectedName
// (case-sensitive, at the top of the archive) to destFile through a
// temporary name beside it. Other entries are ignored; a link, device or
// escaping entry of that name, a missing entry, or a damaged archive is an
// error that names archiveName and the cause; destFile is then untouched.
bool EstraiVoce(const QByteArray& archive, const QString& archiveName, const QString& expectedName,
                const QString& destFile, QString* error);

// Unpacks every regular file and folder of the archive below stagingFolder
// (which must exist and be empty), keeping the Unix modes' executable bits.
// Entries that are links or devices, absolute or escaping ("..") are refused;
// entries for which skip() answers true are left out. On error nothing is
// promised about stagingFolder's content; the caller removes it.
bool EstraiTutto(const QByteArray& archive, const QString& archiveName, const QString& stagingFolder,
                 const std::function<bool(const QString&)>& skip, QString* error);

} // namespace quarno::rar
