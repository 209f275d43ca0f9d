/*
 * Builds a demo station's data from readable sources: an encrypted catalogue loaded from a schema
 * and TSV tables, and an encrypted ROM database of AVR objects assembled with avr-as, together
 * with a reproducible ZIP of a toolchain. PerRigaTsv is the shared TSV walker. loadTable converts
 * fields by the column types the schema declares, while readTsv demands a fixed header for the ROM
 * inputs. Both databases are created empty by createFromSchema and then filled inside one
 * transaction. LayOutStation copies the settings, loads them to get both keys, builds both
 * databases, and then saves the toolchain archive's digest back into the settings. Every step
 * reports failure through fail, which sets the optional error text and returns false.
 */
#include "DemoStation.h"

#include "search/Catalogo.h"
#include "settings/Percorsi.h"
#include "settings/Settings.h"
#include "shell/Cp1252.h"
#include "shell/Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <archive.h>
#include <archive_entry.h>
#include <functional>
#include <memory>
#include <optional>
#include <sodium.h>
#include <sys/stat.h>

namespace quarno::demo {

namespace {

// Sets the error text only when the caller passed somewhere to put it, since error may be null,
// and always returns false so callers can write "return fail(...)".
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
    // Each character that encodes takes exactly one byte, so the text's length is the most the
    // result can need.
    out->reserve(text.size());
    for (QChar c : text) {
        unsigned char b = 0;
        // Stops at the first character cp1252::encode rejects; out then holds only the bytes
        // before that character.
        if (!cp1252::encode(c.unicode(), &b))
            return false;
        out->append(static_cast<char>(b));
    }
    return true;
}

// Returns an empty string both when the file cannot be opened, with error set, and when it is
// empty, with error untouched; callers tell the two cases apart by whether the error text is
// empty.
QString readText(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("cannot read %1").arg(path));
        return {};
    }
    return QString::fromUtf8(f.readAll());
}

// Walks a .tsv file: UTF-8, blank and '#' lines skipped, the first other
// line the header (handed to intestazione), then every row (handed to riga
// with its line number) after checking it has as many fields as the header.
bool PerRigaTsv(const QString& path, QString* error, const std::function<bool(const QStringList&, int)>& intestazione,
                const std::function<bool(const QStringList&, int)>& riga)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(error, QStringLiteral("cannot read %1").arg(path));
    QTextStream in(&f);
    // The encoding is fixed to UTF-8, so the result does not depend on the locale.
    in.setEncoding(QStringConverter::Utf8);
    QStringList header;
    // lineNo counts every physical line, skipped ones included, so each message names the file's
    // real line.
    for (int lineNo = 1; !in.atEnd(); ++lineNo) {
        const QString line = in.readLine();
        // Only a truly empty line is skipped; a line holding just spaces becomes a one-field row.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // split keeps empty fields, so "a\t\tb" gives three fields with an empty middle one, and a
        // trailing tab adds an empty last field.
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (header.isEmpty()) {
            header = fields;
            if (!intestazione(header, lineNo))
                return false;
            continue;
        }
        if (fields.size() != header.size())
            return fail(error, QStringLiteral("%1:%2: %3 fields, header has %4")
                                   .arg(path)
                                   .arg(lineNo)
                                   .arg(fields.size())
                                   .arg(header.size()));
        // Both callbacks set the error text themselves before returning false, so it is passed up
        // unchanged.
        if (!riga(fields, lineNo))
            return false;
    }
    // A file holding only blank and comment lines is an error, not an empty table.
    if (header.isEmpty())
        return fail(error, QStringLiteral("%1: no header line").arg(path));
    return true;
}

// Fills one table from its .tsv file.
bool loadTable(db::Connection& conn, const QString& table, const QString& tsvPath, QString* error)
{
    // Declared types decide how a field is stored.
    QHash<QString, QString> types;
    // Table names come from the schema, never from outside.
    auto info = conn.OpenRecordset(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table));
    for (; info.ok() && !info.Eof(); info.MoveNext())
        types.insert(info.Text(QStringLiteral("name")).toLower(), info.Text(QStringLiteral("type")).toUpper());

    QStringList header;
    QString insert;
    // The header is kept for the row callback, which looks up each field's type by its column
    // position.
    const auto intestazione = [&](const QStringList& fields, int) {
        header = fields;
        QStringList quoted, marks;
        for (const QString& h : header) {
            // Columns are matched without regard to case, but the header's own spelling goes into
            // the INSERT.
            if (!types.contains(h.toLower()))
                return fail(error, QStringLiteral("%1: column %2 is not in table %3").arg(tsvPath, h, table));
            // Quoting lets column names that hold spaces or reserved words appear in the
            // statement.
            quoted << QLatin1Char('"') + h + QLatin1Char('"');
            marks << QStringLiteral("?");
        }
        // One parameterised INSERT is built from the header and reused for every row of the file.
        insert = QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)")
                     .arg(table, quoted.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
        return true;
    };
    return PerRigaTsv(tsvPath, error, intestazione, [&](const QStringList& fields, int lineNo) {
        QVariantList values;
        for (int i = 0; i < fields.size(); ++i) {
            const QString& v = fields[i];
            // The types are compared as whole strings, so only a column declared exactly BLOB,
            // INTEGER or REAL is converted; any other declaration, such as INT or VARCHAR(20),
            // stores the field as text.
            const QString type = types.value(header[i].toLower());
            // The \N check comes before the type checks, so in any column the two characters \N
            // always mean Null and can never be stored as text.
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
                // toLongLong rejects an empty field and "1.5", so an empty INTEGER field fails;
                // Null has to be written as \N.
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
        return true;
    });
}

// A new encrypted database at outPath (an older file is replaced) with the
// tables of the schema of sourceFolder.
std::unique_ptr<db::Connection> createFromSchema(const QString& sourceFolder, const QString& schema,
                                                 const QString& outPath, const QString& key, QString* error)
{
    // Any earlier file at outPath is deleted, so the build always starts from an empty database;
    // the parent folder is created next if it is missing.
    QFile::remove(outPath);
    QDir().mkpath(QFileInfo(outPath).absolutePath());
    auto opened = db::Connection::open(outPath, false, key, true);
    if (!opened.connection) {
        fail(error, QStringLiteral("cannot create %1: %2").arg(outPath, opened.detail));
        return nullptr;
    }
    // The whole schema text goes to one Execute call.
    if (!opened.connection->Execute(schema)) {
        fail(error, QStringLiteral("%1/schema.sql: %2").arg(sourceFolder, opened.connection->lastError()));
        return nullptr;
    }
    // Ownership of the open connection passes to the caller.
    return std::move(opened.connection);
}

bool buildDatabase(const QString& sourceFolder, const QString& outPath, const QString& key, QString* error)
{
    QString why;
    const QString schema = readText(sourceFolder + QStringLiteral("/schema.sql"), &why);
    // An empty schema is an error whether the file was unreadable, in which case why holds the
    // reason, or merely empty.
    if (schema.isEmpty())
        return fail(error, why.isEmpty() ? QStringLiteral("empty schema in %1").arg(sourceFolder) : why);

    const auto opened = createFromSchema(sourceFolder, schema, outPath, key, error);
    if (!opened)
        return false;
    db::Connection& conn = *opened;

    // The table list comes from the database just created, so each table in the schema is looked
    // for as <name>.tsv; a table without a file stays empty.
    auto tables = conn.OpenRecordset(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"));
    QStringList names;
    for (; tables.ok() && !tables.Eof(); tables.MoveNext())
        names << tables.Text(0);

    // All tables load in one transaction, so the first failure rolls back every row and leaves
    // only the empty schema.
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
    // The decoded copy is made only after the commit, and only when the schema has a table named
    // exactly defn.
    if (names.contains(QStringLiteral("defn")) && !CreaCopiaDecodificata(conn, &why))
        return fail(error, QStringLiteral("decoded copy: %1").arg(why));
    conn.Close();
    return true;
}

bool copyPrivate(const QString& from, const QString& to, QString* error)
{
    // QFile::copy does not overwrite an existing file, so the target is removed first.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return fail(error, QStringLiteral("cannot copy %1 to %2").arg(from, to));
    // Leaves only owner read and write (0600) on the copy.
    if (::chmod(QFile::encodeName(to).constData(), S_IRUSR | S_IWUSR) != 0)
        return fail(error, QStringLiteral("cannot make %1 private").arg(to));
    return true;
}

// ---- ROM database ----

// IdProdotto of every demo row.
constexpr int kProdotto = 2;

// One assembled object: the whole ELF file as avr-as wrote it, and the part of it that goes into
// flash.
struct Oggetto {
    QByteArray bytes;
    qint64 size = 0; // bytes in flash
};

// Reads width bytes at offset at as a little-endian number; for example, the bytes 0x34 0x12 with
// width 2 give 0x1234. The caller keeps at + width within b.
quint32 le(const QByteArray& b, qsizetype at, int width)
{
    quint32 v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Bytes an AVR ELF object puts in flash: the sizes of its allocated
// sections that have contents, from the section headers (for the demo
// sources that is .text, and .vectors in the start-up module; .bss would
// take RAM, not flash). The same figure avr-size gives as "text".
std::optional<qint64> flashSize(const QByteArray& elf)
{
    constexpr quint32 kAlloc = 0x2, kNoBits = 8;
    // 52 bytes is the size of an ELF32 file header; the magic bytes select 32-bit little-endian
    // objects, and the machine field sits at offset 18.
    if (elf.size() < 52 ||
        !elf.startsWith("\x7f"
                        "ELF\x01\x01") ||
        le(elf, 18, 2) != 83 /* EM_AVR */)
        return std::nullopt;
    // These are the section header table's file offset, its entry size and its entry count, read
    // from the standard ELF32 header positions.
    const quint32 shoff = le(elf, 32, 4), shentsize = le(elf, 46, 2), shnum = le(elf, 48, 2);
    // 40 bytes is the size of an ELF32 section header. The sums are done in 64 bits so a huge
    // count cannot wrap, and the whole table has to fit after shoff; for example, 10 entries of 40
    // bytes need 400 bytes there.
    if (shentsize < 40 || shoff > quint64(elf.size()) || quint64(shnum) * shentsize > quint64(elf.size()) - shoff)
        return std::nullopt;
    qint64 total = 0;
    for (quint32 i = 0; i < shnum; ++i) {
        const qsizetype h = qsizetype(shoff + i * shentsize);
        // sh_type is at +4, sh_flags at +8 and sh_size at +20 within each entry; an object with no
        // matching sections gives 0.
        if ((le(elf, h + 8, 4) & kAlloc) && le(elf, h + 4, 4) != kNoBits)
            total += le(elf, h + 20, 4);
    }
    return total;
}

// Runs avr-as for the ATtiny2313 on source files, in a scratch folder.
class Assembler {
public:
    // Must succeed before file or text is called. The scratch folder is made when the Assembler is
    // constructed and removed when it is destroyed.
    bool ready(QString* error)
    {
        m_avrAs = QStandardPaths::findExecutable(QStringLiteral("avr-as"));
        if (m_avrAs.isEmpty())
            return fail(error, QStringLiteral("avr-as not found: the demo ROM database is assembled with the AVR "
                                              "binutils (Debian package binutils-avr)"));
        if (!m_dir.isValid())
            return fail(error, QStringLiteral("cannot create a scratch folder: %1").arg(m_dir.errorString()));
        return true;
    }

    bool file(const QString& source, Oggetto* out, QString* error)
    {
        // The object is named after the source's base name, so a later source with the same base
        // name reuses the path; the removal below keeps a stale object from being read as the new
        // one.
        const QString object = m_dir.filePath(QFileInfo(source).completeBaseName() + QStringLiteral(".o"));
        QFile::remove(object);
        QProcess as;
        as.start(m_avrAs, {QStringLiteral("-mmcu=attiny2313"), QStringLiteral("-o"), object, source});
        // avr-as is given no input on stdin.
        as.closeWriteChannel();
        // The wait has no time limit; a failed start or a crash is reported here, and an ordinary
        // non-zero exit is reported below with avr-as's stderr.
        if (!as.waitForFinished(-1) || as.exitStatus() != QProcess::NormalExit)
            return fail(error, QStringLiteral("cannot run %1: %2").arg(m_avrAs, as.errorString()));
        if (as.exitCode() != 0)
            return fail(error, QStringLiteral("avr-as cannot assemble %1:\n%2")
                                   .arg(source, QString::fromLocal8Bit(as.readAllStandardError()).trimmed()));
        QFile f(object);
        if (!f.open(QIODevice::ReadOnly))
            return fail(error, QStringLiteral("avr-as wrote no object for %1").arg(source));
        out->bytes = f.readAll();
        // The object has to be an AVR ELF file that flashSize accepts, or the step fails.
        const auto size = flashSize(out->bytes);
        if (!size)
            return fail(error, QStringLiteral("%1: avr-as wrote no AVR ELF object").arg(source));
        out->size = *size;
        return true;
    }

    // Generated source text, assembled as <name>.s.
    bool text(const QString& name, const QByteArray& source, Oggetto* out, QString* error)
    {
        // Writes the source to <name>.s in the scratch folder and assembles it to <name>.o there,
        // truncating any earlier file of that name.
        QFile f(m_dir.filePath(name + QStringLiteral(".s")));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(source) != source.size())
            return fail(error, QStringLiteral("cannot write %1").arg(f.fileName()));
        f.close();
        return file(f.fileName(), out, error);
    }

private:
    QString m_avrAs;
    QTemporaryDir m_dir;
};

// Rows of a .tsv file as column name -> field, after checking its header.
bool readTsv(const QString& path, const QStringList& columns, QList<QHash<QString, QString>>* rows, QString* error)
{
    // The header must match columns exactly, in the same order and the same letter case.
    const auto intestazione = [&](const QStringList& fields, int lineNo) {
        if (fields != columns)
            return fail(error, QStringLiteral("%1:%2: the header must be %3")
                                   .arg(path)
                                   .arg(lineNo)
                                   .arg(columns.join(QStringLiteral(", "))));
        return true;
    };
    return PerRigaTsv(path, error, intestazione, [&](const QStringList& fields, int lineNo) {
        QHash<QString, QString> row;
        // PerRigaTsv has already checked that the row has as many fields as the header, so every
        // index here is in range.
        for (int i = 0; i < columns.size(); ++i)
            row.insert(columns[i], fields[i]);
        // "#line" keeps the row's line number for later messages.
        row.insert(QStringLiteral("#line"), QString::number(lineNo));
        rows->append(row);
        return true;
    });
}

// Code and chip family names become labels and file names.
bool isName(const QString& s)
{
    // One ASCII letter followed by ASCII letters or digits: "TV1" passes, while "1TV" and "tv_1"
    // fail.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z][A-Za-z0-9]*$"));
    return name.match(s).hasMatch();
}

// Assembly source of one code object from its codici.tsv row: keys N, keys
// of the first chip family S, bytes a key K, device byte, N records.
bool codeSource(const QHash<QString, QString>& row, QByteArray* source, QString* why)
{
    const QString code = row.value(QStringLiteral("IdTelecomando"));
    bool ok = false;
    // Dispositivo is hexadecimal: "1F" gives 31, while "100" is rejected as more than one byte.
    const uint device = row.value(QStringLiteral("Dispositivo")).toUInt(&ok, 16);
    if (!ok || device > 0xFF)
        return fail(why, QStringLiteral("Dispositivo is not a byte in hex"));
    const QStringList groups = row.value(QStringLiteral("Tasti")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // An IdIntegrato1 other than "0" means a second chip family, and then exactly one "|" must
    // split the keys; the bar's position becomes the key count of the first family.
    const qsizetype bar = groups.indexOf(QStringLiteral("|"));
    QStringList keys = groups;
    if (bar >= 0)
        keys.removeAt(bar);
    const bool second = row.value(QStringLiteral("IdIntegrato1")) != QLatin1String("0");
    if (second != (bar >= 0) || groups.count(QStringLiteral("|")) > 1)
        return fail(why, QStringLiteral("a code with a second chip family separates its keys with one \"|\", "
                                        "any other has none"));
    // For example, "A1 B2 | C3" gives bar 2 and three keys. A bar at 0 means it came first, and a
    // bar equal to keys.size() means it came last after removal; both leave one family with no
    // keys.
    if (keys.isEmpty() || keys.size() > 255 || (bar >= 0 && (bar == 0 || bar == keys.size())))
        return fail(why, QStringLiteral("1-255 keys, and some for each chip family"));
    static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
    // The record width in hex digits is taken from the first key; the loop below holds every key,
    // the first included, to that width and to whole hex bytes.
    const qsizetype width = keys.first().size();
    if (width / 2 > 255)
        return fail(why, QStringLiteral("a key's record is longer than 255 bytes"));
    // The code name becomes a global label at the start of the object.
    QByteArray text = "; " + code.toLatin1() + ", generated from codici.tsv\n        .text\n        .global " +
                      code.toLatin1() + '\n' + code.toLatin1() + ":\n";
    // Four header bytes. For example, "A1B2 C3D4" with device "1F" gives ".byte 2, 2, 2, 0x1f".
    text += QStringLiteral("        .byte   %1, %2, %3, 0x%4       ; keys, of the first chip family, bytes a key, "
                           "device\n")
                .arg(keys.size())
                .arg(bar >= 0 ? bar : keys.size())
                .arg(width / 2)
                .arg(device, 2, 16, QLatin1Char('0'))
                .toLatin1();
    for (const QString& key : keys) {
        if (!hex.match(key).hasMatch() || key.size() != width)
            return fail(why, QStringLiteral("key \"%1\": every record is the same number of hex bytes").arg(key));
        QStringList bytes;
        // Each pair of hex digits becomes one .byte operand.
        for (qsizetype i = 0; i < key.size(); i += 2)
            bytes << QStringLiteral("0x") + key.mid(i, 2);
        text += "        .byte   " + bytes.join(QStringLiteral(", ")).toLatin1() + '\n';
    }
    // Every object even-sized, so the code after it starts at a word.
    if ((4 + keys.size() * width / 2) % 2)
        text += "        .byte   0\n";
    *source = text;
    return true;
}

// The bytes of a source file; empty, with error set, when it cannot be read
// or is empty.
QByteArray readBytes(const QString& path, QString* error)
{
    QFile f(path);
    // An empty file is treated like a missing one, so an empty result always means failure.
    const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    if (bytes.isEmpty())
        fail(error, QStringLiteral("cannot read %1, or it is empty").arg(path));
    return bytes;
}

// libarchive's write callback: client is the QByteArray given to archive_write_open2, and
// returning the full length reports that every byte was taken.
la_ssize_t appendToArray(struct archive*, void* client, const void* buffer, size_t length)
{
    static_cast<QByteArray*>(client)->append(static_cast<const char*>(buffer), qsizetype(length));
    return la_ssize_t(length);
}

// SHA-256 of what the station writes for the stored archive (the bytes and
// CR LF), lower-case hex.
bool toolchainDigest(const QByteArray& stored, QString* hex, QString* error)
{
    // sodium_init runs once per process, and its outcome is kept in the static.
    static const bool initialised = sodium_init() >= 0;
    if (!initialised)
        return fail(error, QStringLiteral("libsodium cannot start"));
    // The digest covers the archive followed by CR LF, not the stored bytes alone.
    const QByteArray written = stored + "\r\n";
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(written.constData()),
                       static_cast<unsigned long long>(written.size()));
    *hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
    return true;
}

bool insert(db::Connection& conn, const QString& sql, const QVariantList& values, QString* error)
{
    if (!conn.Execute(sql, values))
        return fail(error, conn.lastError());
    return true;
}

bool buildRom(const QString& sourceFolder, const QString& outPath, const QString& key, QByteArray* archive,
              QString* error)
{
    // Checking for avr-as comes first, so a missing assembler fails before any source is read.
    Assembler as;
    if (!as.ready(error))
        return false;

    QString why;
    const QString schema = readText(sourceFolder + QStringLiteral("/schema.sql"), &why);
    if (schema.isEmpty())
        return fail(error, why.isEmpty() ? QStringLiteral("empty schema in %1").arg(sourceFolder) : why);

    // Everything is assembled before the file is touched.
    Oggetto main, trasmissione, trasmissioneAsm;
    // The three sources are assembled in order, and the first failure stops the rest.
    if (!as.file(sourceFolder + QStringLiteral("/Main.s"), &main, error) ||
        !as.file(sourceFolder + QStringLiteral("/Trasmissione.s"), &trasmissione, error) ||
        !as.file(sourceFolder + QStringLiteral("/TrasmissioneAsm.s"), &trasmissioneAsm, error))
        return false;
    const QString templatePath = sourceFolder + QStringLiteral("/Puntatori.atm");
    QByteArray puntatori = readBytes(templatePath, error);
    if (puntatori.isEmpty())
        return false;
    // The station's text files have CR LF line ends.
    puntatori.replace("\r\n", "\n").replace("\n", "\r\n");

    struct Integrato {
        int id;
        QString name;
        Oggetto object;
    };
    QList<Integrato> integrati;
    QList<QHash<QString, QString>> rows;
    const QString integratiTsv = sourceFolder + QStringLiteral("/integrati.tsv");
    if (!readTsv(integratiTsv, {QStringLiteral("IdIntegrato"), QStringLiteral("Nome integrato")}, &rows, error))
        return false;
    QHash<int, QString> familyName;
    for (const auto& row : rows) {
        bool ok = false;
        const int id = row.value(QStringLiteral("IdIntegrato")).toInt(&ok);
        const QString name = row.value(QStringLiteral("Nome integrato"));
        // IdIntegrato must be a positive integer not used by an earlier row, and the name must
        // pass isName because it picks the source integrati/<name>.s.
        if (!ok || id <= 0 || !isName(name) || familyName.contains(id))
            return fail(error, QStringLiteral("%1:%2: a new positive IdIntegrato and a name of letters and digits")
                                   .arg(integratiTsv, row.value(QStringLiteral("#line"))));
        Integrato integrato{id, name, {}};
        if (!as.file(sourceFolder + QStringLiteral("/integrati/") + name + QStringLiteral(".s"), &integrato.object,
                     error))
            return false;
        familyName.insert(id, name);
        integrati << integrato;
    }

    struct Codice {
        QHash<QString, QString> row;
        Oggetto object;
    };
    QList<Codice> codici;
    rows.clear();
    const QString codiciTsv = sourceFolder + QStringLiteral("/codici.tsv");
    if (!readTsv(codiciTsv,
                 {QStringLiteral("IdTelecomando"), QStringLiteral("IdIntegrato"), QStringLiteral("IdIntegrato1"),
                  QStringLiteral("Portante"), QStringLiteral("Portante1"), QStringLiteral("Dispositivo"),
                  QStringLiteral("Tasti")},
                 &rows, error))
        return false;
    // Codes are compared upper-cased, so "TvA" after "TVA" is rejected as a duplicate.
    QSet<QString> seen;
    for (const auto& row : rows) {
        const QString where = codiciTsv + QLatin1Char(':') + row.value(QStringLiteral("#line"));
        const QString code = row.value(QStringLiteral("IdTelecomando"));
        if (!isName(code) || seen.contains(code.toUpper()))
            return fail(error, QStringLiteral("%1: \"%2\" is no new name of letters and digits").arg(where, code));
        seen.insert(code.toUpper());
        bool ok1 = false, ok2 = false, ok3 = false, ok4 = false;
        const int first = row.value(QStringLiteral("IdIntegrato")).toInt(&ok1);
        const int second = row.value(QStringLiteral("IdIntegrato1")).toInt(&ok2);
        // These two results are discarded; the calls only check that Portante is a number and
        // Portante1 an integer.
        row.value(QStringLiteral("Portante")).toDouble(&ok3);
        row.value(QStringLiteral("Portante1")).toInt(&ok4);
        if (!ok1 || !ok2 || !ok3 || !ok4)
            return fail(error,
                        QStringLiteral("%1: IdIntegrato, IdIntegrato1, Portante, Portante1 are numbers").arg(where));
        // The first family must exist. An IdIntegrato1 of 0 means no second family; any other
        // value must differ from the first and exist in integrati.tsv.
        if (!familyName.contains(first) || (second != 0 && (second == first || !familyName.contains(second))))
            return fail(error, QStringLiteral("%1: no such chip family in integrati.tsv").arg(where));
        Codice codice{row, {}};
        QByteArray source;
        if (!codeSource(row, &source, &why))
            return fail(error, QStringLiteral("%1: %2").arg(where, why));
        // Each code's generated source is assembled as <code>.s.
        if (!as.text(code, source, &codice.object, error))
            return false;
        codici << codice;
    }

    // The toolchain lies beside the ROM sources.
    if (!BuildToolchainArchive(QFileInfo(sourceFolder + QStringLiteral("/../toolchain")).absoluteFilePath(), archive,
                               error))
        return false;

    // Only now is any existing ROM database at outPath deleted and recreated.
    const auto opened = createFromSchema(sourceFolder, schema, outPath, key, error);
    if (!opened)
        return false;
    db::Connection& conn = *opened;
    if (!conn.Begin())
        return fail(error, conn.lastError());
    // Flash sizes are stored as doubles; each ok && stops further inserts after the first one that
    // fails.
    bool ok = insert(conn,
                     QStringLiteral("INSERT INTO Gestione (Main, Trasmissione, TrasmissioneAsm, Puntatori, "
                                    "DimensioneMain, DimensioneTrasmissione, DimensioneTrasmissioneAsm, IdProdotto) "
                                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                     {main.bytes, trasmissione.bytes, trasmissioneAsm.bytes, puntatori, double(main.size),
                      double(trasmissione.size), double(trasmissioneAsm.size), kProdotto},
                     error) &&
              insert(conn, QStringLiteral("INSERT INTO Compilatori (Assembler, IdProdotto) VALUES (?, ?)"),
                     {*archive, kProdotto}, error);
    for (const Integrato& i : integrati)
        ok = ok && insert(conn,
                          QStringLiteral("INSERT INTO Integrati (IdIntegrato, \"Nome integrato\", Dati, Dimensione, "
                                         "IdProdotto) VALUES (?, ?, ?, ?, ?)"),
                          {i.id, i.name, i.object.bytes, double(i.object.size), kProdotto}, error);
    for (const Codice& c : codici)
        ok =
            ok &&
            insert(conn,
                   QStringLiteral("INSERT INTO Telecomandi (IdTelecomando, IdIntegrato, IdIntegrato1, "
                                  "Portante, Portante1, Dati, Dimensione, IdProdotto) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                   {c.row.value(QStringLiteral("IdTelecomando")), c.row.value(QStringLiteral("IdIntegrato")).toInt(),
                    c.row.value(QStringLiteral("IdIntegrato1")).toInt(),
                    c.row.value(QStringLiteral("Portante")).toDouble(),
                    c.row.value(QStringLiteral("Portante1")).toInt(), c.object.bytes, double(c.object.size), kProdotto},
                   error);
    // Every row is rolled back together, and the message is prefixed with the output path.
    if (!ok) {
        conn.Rollback();
        return fail(error, QStringLiteral("%1: %2").arg(outPath, error ? *error : QString()));
    }
    if (!conn.Commit())
        return fail(error, conn.lastError());
    conn.Close();
    return true;
}

} // namespace

// Forwards to buildDatabase unchanged.
bool BuildCatalogue(const QString& sourceFolder, const QString& outPath, const QString& key, QString* error)
{
    return buildDatabase(sourceFolder, outPath, key, error);
}

// The archive is built and stored in the database, but this caller discards the bytes afterwards.
bool BuildRomDatabase(const QString& sourceFolder, const QString& outPath, const QString& key, QString* error)
{
    QByteArray archive;
    return buildRom(sourceFolder, outPath, key, &archive, error);
}

bool BuildToolchainArchive(const QString& toolchainFolder, QByteArray* zip, QString* error)
{
    Assembler as;
    Oggetto startup;
    // The start-up module is assembled first, with its own scratch folder.
    if (!as.ready(error) || !as.file(toolchainFolder + QStringLiteral("/cl0t-ec.s"), &startup, error))
        return false;
    struct Voce {
        const char* name;
        QByteArray bytes;
        int mode;
    };
    QList<Voce> entries;
    // The fixed order of this list is the order of the archive's entries; a missing or empty file
    // stops the build.
    for (const char* name : {"aavr.exe", "xlink.exe", "cfgtiny2313.xcl", "cfg0t.xcl"}) {
        const QByteArray bytes = readBytes(toolchainFolder + QLatin1Char('/') + QLatin1String(name), error);
        if (bytes.isEmpty())
            return false;
        // Entries ending in .exe get 0755, and the rest get 0644.
        entries.append({name, bytes, QByteArray(name).endsWith(".exe") ? 0755 : 0644});
    }
    entries.append({"cl0t-ec.r90", startup.bytes, 0644});

    // Same sources, same bytes: stored entries (no compressor version in
    // play), no time stamp (the DOS date of every entry is then 1980-01-01
    // in every time zone), owner 0, fixed order.
    zip->clear();
    const std::unique_ptr<struct archive, int (*)(struct archive*)> a(archive_write_new(), archive_write_free);
    auto failed = [&](const QString& what) {
        return fail(error, QStringLiteral("toolchain archive, %1: %2")
                               .arg(what, QString::fromLocal8Bit(archive_error_string(a.get()))));
    };
    // Entries are stored without compression, and a block size of 0 means no block padding, so the
    // callback receives exactly the ZIP bytes.
    if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
        archive_write_set_options(a.get(), "zip:compression=store") != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(a.get(), 0) != ARCHIVE_OK ||
        archive_write_open2(a.get(), zip, nullptr, appendToArray, nullptr, nullptr) != ARCHIVE_OK)
        return failed(QStringLiteral("set-up"));
    for (const Voce& v : entries) {
        // A fresh entry for each file is freed at the end of its iteration.
        const std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
        const QByteArray path = QByteArray("Compiler/") + v.name;
        archive_entry_set_pathname(e.get(), path.constData());
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_perm(e.get(), mode_t(v.mode));
        // The size is set before the header is written, because archive_write_data only takes
        // bytes the header has announced.
        archive_entry_set_size(e.get(), v.bytes.size());
        archive_entry_set_uid(e.get(), 0);
        archive_entry_set_gid(e.get(), 0);
        if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK ||
            archive_write_data(a.get(), v.bytes.constData(), size_t(v.bytes.size())) != la_ssize_t(v.bytes.size()))
            return failed(QString::fromLatin1(path));
    }
    // Closing writes the ZIP's central directory, so zip is complete only after this call
    // succeeds.
    if (archive_write_close(a.get()) != ARCHIVE_OK)
        return failed(QStringLiteral("closing"));
    return true;
}

bool LayOutStation(const QString& demoFolder, const QString& programFolder, QString* error)
{
    using namespace percorsi;
    const QString data = CartellaDati(programFolder);
    // Creates the data folder and its Temp, Roms and Compiler subfolders, failing on the first
    // folder that cannot be made.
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
    QByteArray archive;
    // buildRom is called directly rather than BuildRomDatabase, so the archive bytes stay
    // available for the digest.
    if (!buildRom(demoFolder + QStringLiteral("/rom"), FileRom(data), settings->romPassword, &archive, error))
        return false;
    // The station checks the toolchain it writes out against this digest.
    Settings trusted = *settings;
    if (!toolchainDigest(archive, &trusted.toolchainDigest, error) || !trusted.save(ini, error))
        return false;
    const QString agg = FileAggDat(programFolder);
    // The old file is removed first because QFile::copy does not overwrite.
    QFile::remove(agg);
    if (!QFile::copy(demoFolder + QLatin1Char('/') + kAggDat, agg))
        return fail(error, QStringLiteral("cannot copy %1/%2").arg(demoFolder, kAggDat));
    // Permissions are set to 0644, owner read and write with read for everyone else.
    QFile::setPermissions(agg, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return true;
}

} // namespace quarno::demo
