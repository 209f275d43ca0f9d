/*
 * Reads the update descriptor. LeggiFileRegolare fetches at most kMaxBytes of a regular file, and
 * parse takes only its first line. It splits that line on ';' and needs a dd/mm/yyyy date in field
 * 0 and an integer kind in field 1, ignoring any further fields or lines. DataStazione and
 * TestoDataStazione convert between QDate and that notation.
 */
#include "settings/UpdateDescriptor.h"

#include "settings/FileRegolare.h"

#include <QRegularExpression>

namespace quarno {

QDate DataStazione(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{2})/(\\d{2})/(\\d{4})$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return {};
    // The regex checks only the shape; QDate rejects impossible values, so 29/02/2026 or
    // 12/31/2026 give an invalid date.
    return QDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
}

QString TestoDataStazione(const QDate& date)
{
    return date.toString(QStringLiteral("dd/MM/yyyy"));
}

std::optional<UpdateDescriptor> UpdateDescriptor::parse(const QByteArray& content, QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return std::optional<UpdateDescriptor>();
    };
    qsizetype end = content.size();
    for (qsizetype i = 0; i < content.size(); ++i) {
        if (content[i] == '\r' || content[i] == '\n') {
            end = i;
            break;
        }
    }
    // Latin-1 maps each byte to one character, so no byte sequence fails to decode. An empty first
    // line is refused even when later lines are not empty.
    const QString line = QString::fromLatin1(content.left(end));
    if (line.trimmed().isEmpty())
        return fail(QStringLiteral("la prima riga è vuota"));
    const QStringList fields = line.split(QLatin1Char(';'));
    if (fields.size() < 2)
        return fail(QStringLiteral("la riga \"%1\" non ha il campo del tipo di aggiornamento").arg(line));

    UpdateDescriptor d;
    d.dateText = fields[0].trimmed();
    d.date = DataStazione(d.dateText);
    if (!d.date.isValid())
        return fail(QStringLiteral("\"%1\" non è una data gg/mm/aaaa").arg(fields[0]));
    bool ok = false;
    d.kind = fields[1].trimmed().toInt(&ok);
    if (!ok)
        return fail(QStringLiteral("\"%1\" non è un tipo di aggiornamento numerico").arg(fields[1]));
    return d;
}

std::optional<UpdateDescriptor> UpdateDescriptor::read(const QString& path, QString* error)
{
    // The descriptor is one short line: a longer file is not one, and is
    // refused rather than cut.
    QString why;
    const auto content = LeggiFileRegolare(path, kMaxBytes, &why);
    if (!content) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    // The reader's own error already names the file, so only a parse error gets the path put in
    // front of it.
    auto d = parse(*content, &why);
    if (!d && error)
        *error = QStringLiteral("%1: %2").arg(path, why);
    return d;
}

} // namespace quarno
