#pragma once

// Helpers shared by the builder's procedures: the ROM database's query texts
// with bound values, values turned into file bytes, and file operations that
// never follow a symbolic link.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <optional>

namespace quarno::db {
class Connection;
class Recordset;
} // namespace quarno::db

namespace quarno::builder {

// Query text id with each |n placeholder turned into a ? bound to values[n-1],
// in the order the placeholders appear. Nothing when the text is missing or
// names a value that was not given.
struct QueryRom {
    QString sql;
    QVariantList params;
};
std::optional<QueryRom> PreparaQuery(int id, const QVariantList& values);

// The bytes a column value stands for in a file: a BLOB as it is, a TEXT as
// Windows-1252. False with a reason for Null, other types and characters the
// code page has no byte for.
bool BytesDelValore(const QVariant& value, QByteArray& bytes, QString& perche);

// A size column as a count of bytes, 0..2^31-1. Nothing for Null, fractions,
// negative or oversized values and text that is not a whole number.
std::optional<qint64> Dimensione(const QVariant& value);

// Writes bytes to path, replacing a regular file, refusing to write through
// a symbolic link. False with a reason naming path.
bool ScriviFile(const QString& path, const QByteArray& bytes, QString& perche);

// Removes everything inside folder without following symbolic links: a link is
// removed, never its target. The folder itself stays; errors are ignored.
void SvuotaCartella(const QString& folder);

// Removes path: a link or file is unlinked, a folder emptied as above and
// removed. Errors are ignored.
void Rimuovi(const QString& path);

// Makes folder a real folder: a link or file in its place is removed first.
// False with a reason when it cannot be made.
bool PreparaCartella(const QString& folder, QString& perche);

// Text safe to show in a message: control characters become '?'.
QString Mostrabile(const QString& text);

} // namespace quarno::builder
