#include "shell/Database.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <limits>
#include <sqlite3.h>
#include <utility>

namespace quarno::db {
namespace {

constexpr int kBusyTimeoutMs = 5000;
// SQLCipher 3 writes 1024-byte pages unless told otherwise; an encrypted file
// is always a whole number of them.
constexpr qint64 kCipherPageSize = 1024;
// Enough to keep a whole catalogue decrypted in memory between scans.
constexpr const char* kCachePragma = "PRAGMA cache_size = -262144";

QString engineText(sqlite3* db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

QString quoteIdentifier(const QString& name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString quoteLiteral(const QString& text)
{
    QString q = text;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// Finalises on every path out.
struct Statement {
    sqlite3_stmt* p = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(p); }
    void reset(sqlite3_stmt* s = nullptr)
    {
        sqlite3_finalize(p);
        p = s;
    }
};

// Skips white space, stray ';' and comments; true when nothing else is left.
bool onlyFillerFrom(const char* s, const char* end)
{
    while (s < end) {
        const char c = *s;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';') {
            ++s;
        } else if (c == '-' && s + 1 < end && s[1] == '-') {
            while (s < end && *s != '\n')
                ++s;
        } else if (c == '/' && s + 1 < end && s[1] == '*') {
            s += 2;
            while (s < end && !(*s == '*' && s + 1 < end && s[1] == '/'))
                ++s;
            s = s < end ? s + 2 : end;
        } else {
            return false;
        }
    }
    return true;
}

// Prepares exactly one statement; text after it is refused so a bound value
// can never ride along with a second statement.
bool prepareOne(sqlite3* db, const QString& sql, Statement& st, QString& error)
{
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = nullptr;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &s, &tail) != SQLITE_OK) {
        sqlite3_finalize(s);
        error = engineText(db);
        return false;
    }
    st.reset(s);
    if (!s) {
        error = QStringLiteral("the statement text is empty");
        return false;
    }
    if (tail && !onlyFillerFrom(tail, utf8.constData() + utf8.size())) {
        st.reset();
        error = QStringLiteral("only one statement may be run here");
        return false;
    }
    return true;
}

int bindValue(sqlite3_stmt* st, int i, const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return sqlite3_bind_null(st, i);
    switch (v.typeId()) {
    case QMetaType::Bool: return sqlite3_bind_int64(st, i, v.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: return sqlite3_bind_int64(st, i, v.toLongLong());
    case QMetaType::ULongLong: {
        const qulonglong u = v.toULongLong();
        if (u > qulonglong(std::numeric_limits<qint64>::max()))
            return sqlite3_bind_double(st, i, double(u));
        return sqlite3_bind_int64(st, i, qint64(u));
    }
    case QMetaType::Double:
    case QMetaType::Float: return sqlite3_bind_double(st, i, v.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        if (b.isEmpty()) // a null pointer would bind NULL, not an empty BLOB
            return sqlite3_bind_zeroblob(st, i, 0);
        return sqlite3_bind_blob64(st, i, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
    }
    default: {
        const QByteArray u = v.toString().toUtf8();
        return sqlite3_bind_text64(st, i, u.constData(), sqlite3_uint64(u.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    }
}

bool bindAll(sqlite3* db, sqlite3_stmt* st, const QVariantList& params, QString& error)
{
    const int expected = sqlite3_bind_parameter_count(st);
    if (expected != params.size()) {
        error =
            QStringLiteral("the statement takes %1 parameter(s) but %2 were given").arg(expected).arg(params.size());
        return false;
    }
    for (int i = 0; i < params.size(); ++i) {
        if (bindValue(st, i + 1, params.at(i)) != SQLITE_OK) {
            error = engineText(db);
            return false;
        }
    }
    return true;
}

QVariant columnValue(sqlite3_stmt* st, int c)
{
    switch (sqlite3_column_type(st, c)) {
    case SQLITE_INTEGER: return QVariant(qlonglong(sqlite3_column_int64(st, c)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(st, c));
    case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        return QVariant(QString::fromUtf8(p, sqlite3_column_bytes(st, c)));
    }
    case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st, c));
        const int n = sqlite3_column_bytes(st, c);
        return QVariant(n > 0 ? QByteArray(p, n) : QByteArray(""));
    }
    default: return QVariant();
    }
}

// Position just past a leading SELECT keyword when the statement may be
// editable: a plain SELECT, not DISTINCT, grouped or compound, whose rows
// each stand for one record. -1 otherwise. Literals, quoted names and
// comments are skipped so their contents do not count as keywords.
qsizetype editableSelectEnd(const QString& sql)
{
    qsizetype selectEnd = -1;
    const qsizetype n = sql.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = sql.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            const qsizetype e = sql.indexOf(close, i + 1);
            if (e < 0)
                return -1;
            i = e + 1;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            const qsizetype e = sql.indexOf(QLatin1Char('\n'), i);
            i = e < 0 ? n : e + 1;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
            const qsizetype e = sql.indexOf(QLatin1String("*/"), i + 2);
            i = e < 0 ? n : e + 2;
        } else if (c.isLetter() || c == QLatin1Char('_')) {
            qsizetype e = i;
            while (e < n &&
                   (sql.at(e).isLetterOrNumber() || sql.at(e) == QLatin1Char('_') || sql.at(e) == QLatin1Char('$')))
                ++e;
            const QString word = sql.mid(i, e - i).toUpper();
            if (selectEnd < 0) {
                if (word != QLatin1String("SELECT"))
                    return -1;
                selectEnd = e;
            } else if (word == QLatin1String("DISTINCT") || word == QLatin1String("GROUP") ||
                       word == QLatin1String("UNION") || word == QLatin1String("INTERSECT") ||
                       word == QLatin1String("EXCEPT")) {
                return -1;
            }
            i = e;
        } else if (selectEnd < 0 && !c.isSpace()) {
            return -1;
        } else {
            ++i;
        }
    }
    return selectEnd;
}

QString typeName(ColumnType type)
{
    switch (type) {
    case ColumnType::Integer:
    case ColumnType::LongInteger:
    case ColumnType::Byte: return QStringLiteral("INTEGER");
    case ColumnType::Text: return QStringLiteral("TEXT");
    case ColumnType::Double: return QStringLiteral("REAL");
    case ColumnType::Blob: return QStringLiteral("BLOB");
    }
    return QString();
}

// A DEFAULT clause value written as SQL; false for values SQL cannot spell.
bool defaultLiteral(const QVariant& v, QString& out)
{
    if (!v.isValid() || v.isNull()) {
        out = QStringLiteral("NULL");
        return true;
    }
    switch (v.typeId()) {
    case QMetaType::Bool: out = v.toBool() ? QStringLiteral("1") : QStringLiteral("0"); return true;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: out = QString::number(v.toLongLong()); return true;
    case QMetaType::ULongLong: out = QString::number(v.toULongLong()); return true;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return false;
        out = QString::number(d, 'g', 17);
        // Keep it a REAL even when whole.
        if (!out.contains(QLatin1Char('.')) && !out.contains(QLatin1Char('e')))
            out += QLatin1String(".0");
        return true;
    }
    case QMetaType::QByteArray:
        out = QStringLiteral("X'") + QString::fromLatin1(v.toByteArray().toHex()) + QLatin1Char('\'');
        return true;
    default: out = quoteLiteral(v.toString()); return true;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Connection

Connection::Connection(sqlite3* db, const QString& path, bool readOnly)
    : m_db(db), m_path(path), m_readOnly(readOnly), m_self(std::make_shared<Connection*>(this))
{
}

Connection::~Connection()
{
    Close();
}

Connection::OpenResult Connection::open(const QString& path, bool readOnly, const QString& key, bool create)
{
    OpenResult result;
    auto fail = [&](OpenError error, const QString& detail) {
        result.error = error;
        result.detail = detail;
        return std::move(result);
    };
    // A read-only open cannot make a file.
    create = create && !readOnly;

    if (path.isEmpty())
        return fail(OpenError::Missing, QStringLiteral("no file name given"));
    const QFileInfo info(path);
    const bool existed = info.exists();
    if (existed && info.isDir())
        return fail(OpenError::Missing, QStringLiteral("%1 is a folder").arg(path));
    if (!existed && !create)
        return fail(OpenError::Missing, QStringLiteral("%1 does not exist").arg(path));
    if (existed && !info.isFile())
        return fail(OpenError::Missing, QStringLiteral("%1 is not a regular file").arg(path));
    if (existed && !info.isReadable())
        return fail(OpenError::Locked, QStringLiteral("%1 cannot be read (permission denied)").arg(path));
    if (existed && !readOnly && !info.isWritable())
        return fail(OpenError::Locked, QStringLiteral("%1 cannot be written (permission denied)").arg(path));

    // An absolute name keeps ":memory:" and "file:" names from meaning anything special.
    const QString absolute = info.absoluteFilePath();
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | (create ? SQLITE_OPEN_CREATE : 0);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(absolute).constData(), &db, flags, nullptr);
    auto failClosing = [&](OpenError error, const QString& detail) {
        sqlite3_close_v2(db);
        return fail(error, detail);
    };
    if (rc != SQLITE_OK) {
        const QString detail = db ? engineText(db) : QString::fromUtf8(sqlite3_errstr(rc));
        switch (rc & 0xFF) {
        case SQLITE_CANTOPEN:
            return failClosing(QFileInfo::exists(absolute) ? OpenError::Locked : OpenError::Missing, detail);
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_AUTH: return failClosing(OpenError::Locked, detail);
        default: return failClosing(OpenError::Damaged, detail);
        }
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);

    if (!key.isEmpty()) {
        QByteArray k = key.toUtf8();
        rc = sqlite3_key(db, k.constData(), int(k.size()));
        k.fill('\0');
        if (rc != SQLITE_OK)
            return failClosing(OpenError::Damaged,
                               QStringLiteral("the key could not be applied: %1").arg(engineText(db)));
    }

    // Reading the schema is the first read of page 1: it proves the key.
    {
        sqlite3_stmt* st = nullptr;
        rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &st, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(st);
        sqlite3_finalize(st);
    }
    if (rc != SQLITE_ROW) {
        const QString detail = engineText(db);
        switch (rc & 0xFF) {
        case SQLITE_NOTADB: {
            // SQLCipher says NOTADB both for a wrong key and for bytes that were
            // never a database. Only the file's shape can tell them apart: a
            // plain SQLite header means the file is not encrypted at all, and a
            // real encrypted file is a whole number of pages. Anything else
            // (garbage, truncation) is Damaged. Garbage of exactly whole pages
            // cannot be told from a wrong key.
            QFile f(absolute);
            QByteArray head;
            if (f.open(QIODevice::ReadOnly))
                head = f.read(16);
            const qint64 size = QFileInfo(absolute).size();
            if (head == QByteArray("SQLite format 3\0", 16))
                return failClosing(OpenError::Damaged,
                                   QStringLiteral("not an encrypted database as expected: %1").arg(detail));
            if (size < kCipherPageSize || size % kCipherPageSize != 0)
                return failClosing(OpenError::Damaged,
                                   QStringLiteral("the file is not a whole number of pages: %1").arg(detail));
            return failClosing(OpenError::WrongKey, detail);
        }
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_READONLY: return failClosing(OpenError::Locked, detail);
        default: return failClosing(OpenError::Damaged, detail);
        }
    }

    // SQLite takes a zero-length file as a fresh database; for a file we were
    // asked to open rather than make, it is a truncated one. Only now, after
    // a read got past any lock: a tool making the file in place holds it
    // empty until it commits, and that is Locked.
    if (existed && !create && QFileInfo(absolute).size() == 0)
        return failClosing(OpenError::Damaged, QStringLiteral("%1 is empty").arg(path));

    // The first page decrypted; a size that is not whole pages still means
    // the tail was cut off.
    {
        qint64 pageSize = 0;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            pageSize = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        const qint64 size = QFileInfo(absolute).size();
        if (pageSize > 0 && size % pageSize != 0)
            return failClosing(OpenError::Damaged,
                               QStringLiteral("the file is not a whole number of pages (truncated)"));
    }

    sqlite3_exec(db, kCachePragma, nullptr, nullptr, nullptr);
    // A new file holds no page until the first write; give it its header now so
    // it opens as a database later even if nothing is written.
    if (!existed)
        sqlite3_exec(db, "PRAGMA user_version = 0", nullptr, nullptr, nullptr);
    registerJetDialect(db);

    result.connection.reset(new Connection(db, path, readOnly));
    return result;
}

void Connection::Close()
{
    m_self.reset();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

Recordset Connection::OpenRecordset(const QString& sql, const QVariantList& params)
{
    Recordset rs;
    m_lastError.clear();
    auto fail = [&](const QString& error) {
        rs.m_failed = true;
        rs.m_error = error;
        rs.m_names.clear();
        rs.m_rows.clear();
        rs.m_rowids.clear();
        rs.m_table.clear();
        m_lastError = error;
        return rs;
    };
    if (!m_db)
        return fail(QStringLiteral("the database is closed"));
    rs.m_conn = m_self;

    Statement st;
    QString error;
    if (!prepareOne(m_db, sql, st, error) || !bindAll(m_db, st.p, params, error))
        return fail(error);

    const int columns = sqlite3_column_count(st.p);
    int hidden = 0;

    // Rows of one table carry their rowid, hidden in front, so they can be
    // written back.
    const qsizetype selectEnd = m_readOnly ? -1 : editableSelectEnd(sql);
    if (selectEnd >= 0 && columns > 0) {
        const char* table = sqlite3_column_table_name(st.p, 0);
        const char* schema = sqlite3_column_database_name(st.p, 0);
        bool oneTable = table && schema;
        QStringList origins;
        for (int c = 0; oneTable && c < columns; ++c) {
            const char* t = sqlite3_column_table_name(st.p, c);
            const char* s = sqlite3_column_database_name(st.p, c);
            const char* o = sqlite3_column_origin_name(st.p, c);
            oneTable = t && s && o && qstrcmp(t, table) == 0 && qstrcmp(s, schema) == 0;
            if (oneTable)
                origins << QString::fromUtf8(o);
        }
        if (oneTable) {
            const QString tableName = QString::fromUtf8(table);
            const QString schemaName = QString::fromUtf8(schema); // dies with st
            // An unqualified rowid names the only source of the FROM clause;
            // "t".rowid would name the unaliased t even when the fields come
            // from another instance of it (a self-join, t joined to a
            // subquery of t) and edits would land on the wrong record.
            const QString withRowid = sql.left(selectEnd) + QLatin1String(" rowid,") + sql.mid(selectEnd);
            Statement st2;
            QString ignored;
            // If the rewritten text does not compile (several sources) the
            // row set is simply not updatable. A view or subquery source has
            // no rowid and its rows refuse Edit one by one.
            if (prepareOne(m_db, withRowid, st2, ignored) && sqlite3_column_count(st2.p) == columns + 1) {
                if (!bindAll(m_db, st2.p, params, error))
                    return fail(error);
                st.reset(st2.p);
                st2.p = nullptr;
                hidden = 1;
                rs.m_table = tableName;
                rs.m_schema = schemaName;
                rs.m_origins = origins;
            }
        }
    }

    for (int c = hidden; c < columns + hidden; ++c)
        rs.m_names << QString::fromUtf8(sqlite3_column_name(st.p, c));

    for (;;) {
        const int rc = sqlite3_step(st.p);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            return fail(engineText(m_db));
        QVariantList row;
        row.reserve(columns);
        for (int c = hidden; c < columns + hidden; ++c)
            row << columnValue(st.p, c);
        rs.m_rows.push_back(std::move(row));
        if (hidden) {
            if (sqlite3_column_type(st.p, 0) == SQLITE_INTEGER)
                rs.m_rowids.emplace_back(sqlite3_column_int64(st.p, 0));
            else
                rs.m_rowids.emplace_back(std::nullopt);
        }
    }
    rs.m_pos = 0;
    return rs;
}

bool Connection::Execute(const QString& sql, const QVariantList& params)
{
    m_lastError.clear();
    if (!m_db) {
        m_lastError = QStringLiteral("the database is closed");
        return false;
    }
    if (params.isEmpty()) {
        char* message = nullptr;
        const QByteArray utf8 = sql.toUtf8();
        if (sqlite3_exec(m_db, utf8.constData(), nullptr, nullptr, &message) != SQLITE_OK) {
            m_lastError = message ? QString::fromUtf8(message) : engineText(m_db);
            sqlite3_free(message);
            return false;
        }
        return true;
    }
    Statement st;
    if (!prepareOne(m_db, sql, st, m_lastError) || !bindAll(m_db, st.p, params, m_lastError))
        return false;
    int rc;
    while ((rc = sqlite3_step(st.p)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        m_lastError = engineText(m_db);
        return false;
    }
    return true;
}

QStringList Connection::Columns(const QString& table)
{
    QStringList names;
    Recordset rs = OpenRecordset(QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdentifier(table)));
    for (; !rs.Eof(); rs.MoveNext())
        names << rs.Text(QStringLiteral("name"));
    return names;
}

QStringList Connection::Indexes(const QString& table)
{
    QStringList names;
    Recordset rs = OpenRecordset(QStringLiteral("PRAGMA index_list(%1)").arg(quoteIdentifier(table)));
    for (; !rs.Eof(); rs.MoveNext())
        names << rs.Text(QStringLiteral("name"));
    return names;
}

bool Connection::AddColumn(const QString& table, const QString& column, ColumnType type, const QVariant& defaultValue)
{
    QString literal;
    if (!defaultLiteral(defaultValue, literal)) {
        m_lastError = QStringLiteral("the default value of %1 cannot be stored").arg(column);
        return false;
    }
    return Execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3 DEFAULT %4")
                       .arg(quoteIdentifier(table), quoteIdentifier(column), typeName(type), literal));
}

bool Connection::DeleteIndex(const QString& name)
{
    return Execute(QStringLiteral("DROP INDEX %1").arg(quoteIdentifier(name)));
}

bool Connection::Begin()
{
    // IMMEDIATE takes the write lock up front, waiting out the other
    // connection, instead of failing at once on the first write when two
    // readers both try to upgrade.
    return Execute(m_readOnly ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
}

bool Connection::Commit()
{
    return Execute(QStringLiteral("COMMIT"));
}

bool Connection::Rollback()
{
    return Execute(QStringLiteral("ROLLBACK"));
}

// ---------------------------------------------------------------------------
// Recordset

Connection* Recordset::connection() const
{
    const std::shared_ptr<Connection*> c = m_conn.lock();
    return c && (*c)->isOpen() ? *c : nullptr;
}

int Recordset::FieldIndex(const QString& name) const
{
    for (int i = 0; i < m_names.size(); ++i)
        if (m_names.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QVariant Recordset::Value(const QString& name) const
{
    return Value(FieldIndex(name));
}

QVariant Recordset::Value(int column) const
{
    if (Eof() || column < 0 || column >= FieldCount())
        return QVariant();
    return m_rows[size_t(m_pos)].value(column);
}

QString Recordset::Text(const QString& name) const
{
    return Text(FieldIndex(name));
}

QString Recordset::Text(int column) const
{
    const QVariant v = Value(column);
    if (!v.isValid() || v.isNull())
        return QString();
    switch (v.typeId()) {
    case QMetaType::LongLong: return QString::number(v.toLongLong());
    case QMetaType::Double: return QString::number(v.toDouble(), 'g', 15);
    case QMetaType::QByteArray: return QString::fromLatin1(v.toByteArray());
    default: return v.toString();
    }
}

bool Recordset::Edit()
{
    m_editing = false;
    Connection* c = connection();
    if (m_failed)
        m_error = QStringLiteral("the row set did not open: %1").arg(m_error);
    else if (!c)
        m_error = QStringLiteral("the database is closed");
    else if (c->isReadOnly())
        m_error = QStringLiteral("the database is open read-only");
    else if (!Updatable())
        m_error = QStringLiteral("these rows do not come from one table and cannot be edited");
    else if (Eof())
        m_error = QStringLiteral("there is no current row");
    else if (!m_rowids[size_t(m_pos)])
        m_error = QStringLiteral("the current row has no record behind it");
    else {
        m_editing = true;
        m_editRow = m_pos;
        m_pending = m_rows[size_t(m_pos)];
        m_changed.assign(size_t(FieldCount()), false);
        m_error.clear();
        return true;
    }
    return false;
}

bool Recordset::SetField(const QString& name, const QVariant& value)
{
    if (!m_editing) {
        m_error = QStringLiteral("SetField without Edit");
        return false;
    }
    const int i = FieldIndex(name);
    if (i < 0) {
        m_error = QStringLiteral("there is no field named %1").arg(name);
        return false;
    }
    m_pending[i] = value;
    m_changed[size_t(i)] = true;
    return true;
}

bool Recordset::Update()
{
    if (!m_editing) {
        m_error = QStringLiteral("Update without Edit");
        return false;
    }
    Connection* c = connection();
    if (!c) {
        m_error = QStringLiteral("the database is closed");
        return false;
    }
    const qint64 rowid = *m_rowids[size_t(m_editRow)];
    const QString target = quoteIdentifier(m_schema) + QLatin1Char('.') + quoteIdentifier(m_table);

    QStringList sets;
    QVariantList params;
    for (int i = 0; i < FieldCount(); ++i) {
        if (m_changed[size_t(i)]) {
            sets << quoteIdentifier(m_origins.at(i)) + QLatin1String("=?");
            params << m_pending.at(i);
        }
    }
    if (sets.isEmpty()) {
        m_editing = false;
        return true;
    }
    params << rowid;
    if (!c->Execute(QStringLiteral("UPDATE %1 SET %2 WHERE rowid=?").arg(target, sets.join(QLatin1Char(','))),
                    params)) {
        m_error = c->lastError();
        return false;
    }
    if (sqlite3_changes(c->handle()) == 0) {
        m_error = QStringLiteral("the record no longer exists");
        return false;
    }

    // Read the record back so the row shows what the column affinities made
    // of the new values.
    QStringList cols;
    for (const QString& o : std::as_const(m_origins))
        cols << quoteIdentifier(o);
    QVariantList& row = m_rows[size_t(m_editRow)];
    Statement st;
    QString error;
    const QString back = QStringLiteral("SELECT %1 FROM %2 WHERE rowid=?").arg(cols.join(QLatin1Char(',')), target);
    if (prepareOne(c->handle(), back, st, error) && bindAll(c->handle(), st.p, {rowid}, error) &&
        sqlite3_step(st.p) == SQLITE_ROW) {
        for (int i = 0; i < FieldCount(); ++i)
            row[i] = columnValue(st.p, i);
    } else {
        row = m_pending;
    }
    m_editing = false;
    m_error.clear();
    return true;
}

void Recordset::Close()
{
    *this = Recordset();
}

} // namespace quarno::db
