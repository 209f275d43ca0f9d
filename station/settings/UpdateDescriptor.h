#pragma once

// The update descriptor agg.dat: one line "date;kind[;...]" whose date is the
// catalogue date in the station's notation dd/mm/yyyy.

#include <QDate>
#include <QString>
#include <optional>

namespace quarno {

// Parses a date in the station's notation; an invalid QDate when text is not
// exactly such a date.
QDate DataStazione(const QString& text);
QString TestoDataStazione(const QDate& date);

struct UpdateDescriptor {
    QString dateText; // field 0 as written in the file
    QDate date;
    int kind = 0; // UpdateKind, field 1

    // First line of the file content (ended by CR, LF or the end).
    static std::optional<UpdateDescriptor> parse(const QByteArray& content, QString* error);
    // The file must be a regular file of at most kMaxBytes bytes.
    static std::optional<UpdateDescriptor> read(const QString& path, QString* error);
    static constexpr qint64 kMaxBytes = 4096;
};

} // namespace quarno
