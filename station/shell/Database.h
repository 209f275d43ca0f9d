#pragma once

// The station's database engine: SQLCipher files queried in the Jet dialect the
// station's statements are written in. Every value that comes from a user or
// from data is bound as a parameter; statement texts are the program's own.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;

namespace quarno::db {

// Why an open failed; the caller picks its own message from this.
enum class OpenError {
    None,
    Missing,  // no such file (or a folder)
    WrongKey, // the file is there but the key does not decrypt it
    Damaged,  // decrypts or is readable, yet is not a usable database
    Locked,   // busy beyond the busy time-out, or not readable by us
};

class Recordset;

// Column types for TableDef-style structure changes.
enum class ColumnType { Integer, LongInteger, Byte, Text, Double, Blob };

// One open database file. Not copyable; shared by the owner through pointers.
// Two Connections may be open on one file at the same time: each waits up to
// the busy time-out for the other's write lock instead of failing.
class Connection {
public:
    struct OpenResult {
        std::unique_ptr<Connection> connection; // null when error != None
        OpenError error = OpenError::None;
        QString detail; // engine text, for a support person; never holds the key
    };

    // Opens path (shared, never exclusive). key is the SQLCipher key; an empty
    // key opens a plain SQLite file. create: make the file when it is missing
    // (used by tools that write catalogues), otherwise a missing file is Missing.
    // A read-only open never creates. An empty file counts as Damaged unless
    // create is set, and so does a plain SQLite file opened with a key.
    static OpenResult open(const QString& path, bool readOnly, const QString& key, bool create = false);

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one SELECT with positional ? parameters; the row set stands on its
    // first row. A failing statement gives a row set whose ok() is false.
    Recordset OpenRecordset(const QString& sql, const QVariantList& params = {});

    // Runs statements that return no rows (DDL, INSERT, UPDATE, several
    // statements separated by ';' when params is empty). False with lastError().
    bool Execute(const QString& sql, const QVariantList& params = {});

    // Table structure: column names in order (empty when the table is missing),
    // index names, adding a column with a default, deleting an index.
    QStringList Columns(const QString& table);
    QStringList Indexes(const QString& table);
    bool AddColumn(const QString& table, const QString& column, ColumnType type, const QVariant& defaultValue);
    bool DeleteIndex(const QString& name);

    bool Begin();
    bool Commit();
    bool Rollback();

    // Releases the file; later calls fail with an error.
    void Close();
    bool isOpen() const { return m_db != nullptr; }
    bool isReadOnly() const { return m_readOnly; }
    QString path() const { return m_path; }
    QString lastError() const { return m_lastError; }

    sqlite3* handle() const { return m_db; }

private:
    Connection(sqlite3* db, const QString& path, bool readOnly);
    friend class Recordset;
    sqlite3* m_db = nullptr;
    QString m_path;
    bool m_readOnly = false;
    QString m_lastError;
    // Row sets hold a weak reference to this, so one that outlives its
    // connection fails cleanly instead of touching freed memory.
    std::shared_ptr<Connection*> m_self;
};

// The rows of one statement, read whole when it is opened, walked like a DAO
// row set. Fields are looked up by name without regard to case.
class Recordset {
public:
    Recordset() = default;

    // ok() tells whether the statement ran; error() also reports the last
    // refused Edit/SetField/Update, which leaves ok() alone.
    bool ok() const { return !m_failed; }
    QString error() const { return m_error; }

    int RecordCount() const { return static_cast<int>(m_rows.size()); }
    // True past the last row (and always on an empty row set).
    bool Eof() const { return m_pos < 0 || m_pos >= RecordCount(); }
    void MoveFirst() { m_pos = 0; }
    void MoveLast() { m_pos = m_rows.empty() ? 0 : RecordCount() - 1; }
    void MoveNext()
    {
        if (m_pos < RecordCount())
            ++m_pos;
    }

    int FieldCount() const { return static_cast<int>(m_names.size()); }
    QString FieldName(int i) const { return m_names.value(i); }
    int FieldIndex(const QString& name) const; // -1 when absent
    bool HasField(const QString& name) const { return FieldIndex(name) >= 0; }

    // The current row's value; a null QVariant for Null, an absent column or no
    // current row.
    QVariant Value(const QString& name) const;
    QVariant Value(int column) const;
    // The value as shown: Null as an empty text, numbers in decimal, BLOBs as
    // their bytes read as Latin-1.
    QString Text(const QString& name) const;
    QString Text(int column) const;

    // Editing the current row of a statement whose only source is one table
    // (a join, even of a table with itself, is not editable): Edit,
    // SetField..., Update. Row sets from a read-only connection are never
    // updatable.
    bool Updatable() const { return !m_table.isEmpty(); }
    bool Edit();
    bool SetField(const QString& name, const QVariant& value);
    bool Update();

    void Close();

private:
    friend class Connection;
    Connection* connection() const;
    std::weak_ptr<Connection*> m_conn;
    bool m_failed = false;
    QString m_error;
    QStringList m_names;
    std::vector<QVariantList> m_rows;
    // Per row, when Updatable; empty for a row without a record (outer join).
    std::vector<std::optional<qint64>> m_rowids;
    QString m_schema; // database the table lives in ("main")
    QString m_table;
    QStringList m_origins; // table column behind each field
    int m_pos = 0;
    bool m_editing = false;
    int m_editRow = -1;
    QVariantList m_pending;
    std::vector<bool> m_changed;
};

// Registers the Jet dialect on a connection: StrConv(x, 64), Jet LIKE, and a
// Unicode-aware NOCASE collation. Called by Connection::open.
void registerJetDialect(sqlite3* db);

// Exposed for tests and for code that matches outside SQL.
QString strConv64(const QByteArray& packedBytes);
bool jetLike(const QString& text, const QString& pattern);

} // namespace quarno::db
