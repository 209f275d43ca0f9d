#include "DemoStation.h"

#include "search/Catalogo.h"
#include "shell/Cp1252.h"
#include "shell/Database.h"
#include "shell/Percorsi.h"
#include "shell/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTextStream>
#include <sys/stat.h>

namespace quarno::demo {

namespace {

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Windows-1252 bytes of text; false when a character has no byte there.
bool encode1252(const QString& text, QByteArray* out)
{
    out->clear();
    out->reserve(text.size());
    for (QChar c : text) {
        unsigned char b = 0;
        if (!cp1252::encode(c.unicode(), &b))
            return false;
        out->append(static_cast<char>(b));
    }
    return true;
}

QString readText(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("cannot read %1").arg(path));
        return {};
    }
    return QString::fromUtf8(f.readAll());
}

// Fills one table from its .tsv file.
bool loadTable(db::Connection& conn, const QString& table, const QString& tsvPath, QString* error)
{
    QFile f(tsvPath);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(error, QStringLiteral("cannot read %1").arg(tsvPath));

    // Declared types decide how a field is stored.
    QHash<QString, QString> types;
    // Table names come from the schema, never from outside.
    auto info = conn.OpenRecordset(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table));
    for (; info.ok() && !info.Eof(); info.MoveNext())
        types.insert(info.Text(QStringLiteral("name")).toLower(), info.Text(QStringLiteral("type")).toUpper());

    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    QStringList header;
    QString insert;
    int lineNo = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        ++lineNo;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (header.isEmpty()) {
            header = fields;
            QStringList quoted, marks;
            for (const QString& h : header) {
                if (!types.contains(h.toLower()))
                    return fail(error, QStringLiteral("%1: column %2 is not in table %3").arg(tsvPath, h, table));
                quoted << QLatin1Char('"') + h + QLatin1Char('"');
                marks << QStringLiteral("?");
            }
            insert = QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)")
                         .arg(table, quoted.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
            continue;
        }
        if (fields.size() != header.size())
            return fail(error, QStringLiteral("%1:%2: %3 fields, header has %4")
                                   .arg(tsvPath)
                                   .arg(lineNo)
                                   .arg(fields.size())
                                   .arg(header.size()));
        QVariantList values;
        for (int i = 0; i < fields.size(); ++i) {
            const QString& v = fields[i];
            const QString type = types.value(header[i].toLower());
            if (v == QLatin1String("\\N")) {
                values << QVariant();
            } else if (type == QLatin1String("BLOB")) {
                QByteArray bytes;
                if (!encode1252(v, &bytes))
                    return fail(error, QStringLiteral("%1:%2: \"%3\" has characters outside Windows-1252")
                                           .arg(tsvPath)
                                           .arg(lineNo)
                                           .arg(v));
                values << bytes;
            } else if (type == QLatin1String("INTEGER")) {
                bool ok = false;
                const qlonglong n = v.toLongLong(&ok);
                if (!ok)
                    return fail(error,
                                QStringLiteral("%1:%2: \"%3\" is not an integer").arg(tsvPath).arg(lineNo).arg(v));
                values << n;
            } else if (type == QLatin1String("REAL")) {
                bool ok = false;
                const double d = v.toDouble(&ok);
                if (!ok)
                    return fail(error, QStringLiteral("%1:%2: \"%3\" is not a number").arg(tsvPath).arg(lineNo).arg(v));
                values << d;
            } else {
                values << v;
            }
        }
        if (!conn.Execute(insert, values))
            return fail(error, QStringLiteral("%1:%2: %3").arg(tsvPath).arg(lineNo).arg(conn.lastError()));
    }
    return true;
}

bool buildDatabase(const QString& sourceFolder, const QString& outPath, const QString& key, QString* error)
{
    QString why;
    const QString schema = readText(sourceFolder + QStringLiteral("/schema.sql"), &why);
    if (schema.isEmpty())
        return fail(error, why.isEmpty() ? QStringLiteral("empty schema in %1").arg(sourceFolder) : why);

    QFile::remove(outPath);
    QDir().mkpath(QFileInfo(outPath).absolutePath());
    auto opened = db::Connection::open(outPath, false, key, true);
    if (!opened.connection)
        return fail(error, QStringLiteral("cannot create %1: %2").arg(outPath, opened.detail));
    db::Connection& conn = *opened.connection;
    if (!conn.Execute(schema))
        return fail(error, QStringLiteral("%1/schema.sql: %2").arg(sourceFolder, conn.lastError()));

    auto tables = conn.OpenRecordset(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"));
    QStringList names;
    for (; tables.ok() && !tables.Eof(); tables.MoveNext())
        names << tables.Text(0);

    if (!conn.Begin())
        return fail(error, conn.lastError());
    for (const QString& table : names) {
        const QString tsv = sourceFolder + QLatin1Char('/') + table + QStringLiteral(".tsv");
        if (QFileInfo::exists(tsv) && !loadTable(conn, table, tsv, error)) {
            conn.Rollback();
            return false;
        }
    }
    if (!conn.Commit())
        return fail(error, conn.lastError());
    if (names.contains(QStringLiteral("defn")) && !CreaCopiaDecodificata(conn, &why))
        return fail(error, QStringLiteral("decoded copy: %1").arg(why));
    conn.Close();
    return true;
}

bool copyPrivate(const QString& from, const QString& to, QString* error)
{
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return fail(error, QStringLiteral("cannot copy %1 to %2").arg(from, to));
    if (::chmod(QFile::encodeName(to).constData(), S_IRUSR | S_IWUSR) != 0)
        return fail(error, QStringLiteral("cannot make %1 private").arg(to));
    return true;
}

} // namespace

bool BuildCatalogue(const QString& sourceFolder, const QString& outPath, const QString& key, QString* error)
{
    return buildDatabase(sourceFolder, outPath, key, error);
}

bool BuildRomDatabase(const QString& sourceFolder, const QString& outPath, const QString& key, QString* error)
{
    return buildDatabase(sourceFolder, outPath, key, error);
}

bool LayOutStation(const QString& demoFolder, const QString& programFolder, QString* error)
{
    using namespace percorsi;
    const QString data = CartellaDati(programFolder);
    for (const QString& folder : {data, CartellaTemp(data), CartellaRoms(data), CartellaCompiler(data)})
        if (!QDir().mkpath(folder))
            return fail(error, QStringLiteral("cannot create %1").arg(folder));

    const QString ini = programFolder + QLatin1Char('/') + Settings::fileName();
    if (!copyPrivate(demoFolder + QLatin1Char('/') + Settings::fileName(), ini, error))
        return false;
    // The keys are read exactly as the station will read them.
    const auto settings = Settings::load(programFolder, error);
    if (!settings)
        return false;

    if (!BuildCatalogue(demoFolder + QStringLiteral("/catalogue"), FileCatalogo(data), settings->catalogPassword,
                        error))
        return false;
    if (!BuildRomDatabase(demoFolder + QStringLiteral("/rom"), FileRom(data), settings->romPassword, error))
        return false;
    const QString agg = FileAggDat(programFolder);
    QFile::remove(agg);
    if (!QFile::copy(demoFolder + QLatin1Char('/') + kAggDat, agg))
        return fail(error, QStringLiteral("cannot copy %1/%2").arg(demoFolder, kAggDat));
    QFile::setPermissions(agg, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return true;
}

} // namespace quarno::demo
