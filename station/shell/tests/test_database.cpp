/*
 * Tests the db layer against real files in a temporary folder. It checks that Connection::open
 * sorts failures into Missing, WrongKey, Damaged and Locked without leaking the key or creating
 * files. It checks that Recordset reads rows, holds them after its connection closes and edits
 * only single-table rows by their hidden rowid. It also covers parameter binding, rejected
 * statements, column and index helpers, and the SQL functions replaced or added on each
 * connection: LIKE (checked against jetLike), StrConv with cp1252, and a Unicode NOCASE collation.
 * Most tests build their own small keyed file with DatabaseTest::makeDb.
 */
#include "shell/Cp1252.h"
#include "shell/Database.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <future>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <memory>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace quarno::db;
namespace cp1252 = quarno::cp1252;
using quarno::test::TempDir;

namespace {

// Holds a quote so a key that is pasted into SQL unescaped would break.
const QString kKey = QStringLiteral("Qu4rno'key\"");

// Turns an OpenError into a readable name for failure messages. "?" covers a value outside the
// listed cases.
const char* openErrorName(OpenError e)
{
    switch (e) {
    case OpenError::None: return "None";
    case OpenError::Missing: return "Missing";
    case OpenError::WrongKey: return "WrongKey";
    case OpenError::Damaged: return "Damaged";
    case OpenError::Locked: return "Locked";
    }
    return "?";
}

// Each test gets a new TempDir, so files never carry over from one test to the next.
class DatabaseTest : public ::testing::Test {
protected:
    TempDir dir;

    // Records a non-fatal failure with the error name and detail, but still returns the result,
    // which is null on failure. Callers that go on to use it must check it or ASSERT first.
    std::unique_ptr<Connection> openOk(const QString& path, bool readOnly = false, const QString& key = kKey,
                                       bool create = false)
    {
        auto r = Connection::open(path, readOnly, key, create);
        EXPECT_EQ(r.error, OpenError::None) << openErrorName(r.error) << ": " << r.detail.toStdString();
        return std::move(r.connection);
    }

    // An encrypted file with a small table t(id, name, qty, data).
    QString makeDb(const QString& name = QStringLiteral("t.db"), const QString& key = kKey)
    {
        // Creates the file with create = true and fills two tables. Row 2 has a NULL qty and data,
        // row 3 has a NULL price and data, and u's only row points at t's row 1; later tests rely
        // on exactly these ids and NULLs.
        const QString path = dir.file(name);
        auto c = openOk(path, false, key, true);
        EXPECT_TRUE(c && c->Execute(QStringLiteral(
                             "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL, data BLOB);"
                             "INSERT INTO t VALUES(1, 'one', 10, 2.5, x'41E8');"
                             "INSERT INTO t VALUES(2, 'two', NULL, 0.1, NULL);"
                             "INSERT INTO t VALUES(3, 'three', 30, NULL, NULL);"
                             "CREATE TABLE u(id INTEGER PRIMARY KEY, t_id INTEGER, note TEXT);"
                             "INSERT INTO u VALUES(1, 1, 'first');")))
            << (c ? c->lastError().toStdString() : "");
        return path;
    }

    // Returns the first column of the first row. When there is no row, or the statement fails, the
    // result is the invalid QVariant that Value gives past the end, and a failure has already been
    // recorded.
    static QVariant scalar(Connection& c, const QString& sql, const QVariantList& params = {})
    {
        Recordset rs = c.OpenRecordset(sql, params);
        EXPECT_TRUE(rs.ok()) << sql.toStdString() << ": " << rs.error().toStdString();
        return rs.Value(0);
    }
};

// ---------------------------------------------------------------------------
// Opening

TEST_F(DatabaseTest, OpenTellsWhyItFailed)
{
    // Builds one file of each kind first and then runs all the open cases against them in one
    // table.
    const QString good = makeDb();
    {
        // Enough rows for several pages, so a cut-off copy still has page 1.
        auto c = openOk(good);
        // 200 rows of 100 random bytes spread the data over many pages, so the file ends up larger
        // than 4096 bytes.
        ASSERT_TRUE(
            c->Execute(QStringLiteral("CREATE TABLE big(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                      "SELECT i+1 FROM n WHERE i<200) INSERT INTO big SELECT randomblob(100) FROM n")));
    }
    QByteArray bytes;
    {
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        bytes = f.readAll();
    }
    // The file must be a whole number of 1024-byte units and longer than 4096 bytes, so the
    // 3000-byte copy below keeps the start of the file but stops partway through.
    ASSERT_EQ(bytes.size() % 1024, 0);
    ASSERT_GT(bytes.size(), 4096);
    const QString truncated = dir.write(QStringLiteral("cut.db"), bytes.left(3000));
    const QString garbage = dir.write(QStringLiteral("garbage.db"), QByteArray(3000, '\x5A'));
    const QString tiny = dir.write(QStringLiteral("tiny.db"), "hello");
    const QString empty = dir.write(QStringLiteral("empty.db"), QByteArray());
    const QString plain = dir.file(QStringLiteral("plain.db"));
    {
        // An empty key creates an unkeyed file. It is then used for the "plain file" cases.
        auto c = openOk(plain, false, QString(), true);
        ASSERT_TRUE(c->Execute(QStringLiteral("CREATE TABLE p(x); INSERT INTO p VALUES(1)")));
    }
    QDir(dir.path()).mkdir(QStringLiteral("folder"));

    struct Case {
        const char* what;
        QString path;
        QString key;
        bool readOnly;
        bool create;
        OpenError expected;
    };
    // Shows that the key is checked only on a sound file. Garbage, empty and cut-off files are
    // Damaged whatever key is given, and a plain file opened with a key is Damaged too.
    const Case cases[] = {
        {"right key", good, kKey, false, false, OpenError::None},
        {"right key, read-only", good, kKey, true, false, OpenError::None},
        {"wrong key", good, QStringLiteral("nope"), false, false, OpenError::WrongKey},
        {"no key on an encrypted file", good, QString(), true, false, OpenError::WrongKey},
        {"missing file", dir.file(QStringLiteral("absent.db")), kKey, false, false, OpenError::Missing},
        {"missing file, read-only create", dir.file(QStringLiteral("absent2.db")), kKey, true, true,
         OpenError::Missing},
        {"missing folder on create", dir.file(QStringLiteral("no/such/x.db")), kKey, false, true, OpenError::Missing},
        {"a folder", dir.file(QStringLiteral("folder")), kKey, false, false, OpenError::Missing},
        {"empty path", QString(), kKey, false, true, OpenError::Missing},
        {"garbage", garbage, kKey, false, false, OpenError::Damaged},
        {"garbage, no key", tiny, QString(), false, false, OpenError::Damaged},
        {"empty file", empty, kKey, false, false, OpenError::Damaged},
        {"truncated, right key", truncated, kKey, true, false, OpenError::Damaged},
        {"truncated, wrong key", truncated, QStringLiteral("nope"), true, false, OpenError::Damaged},
        {"plain file with a key", plain, kKey, false, false, OpenError::Damaged},
        {"plain file without a key", plain, QString(), false, false, OpenError::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whether the path existed beforehand is noted so the test can prove that a failed or
        // read-only open never leaves a new file behind.
        const bool existed = QFileInfo::exists(c.path);
        auto r = Connection::open(c.path, c.readOnly, c.key, c.create);
        EXPECT_EQ(r.error, c.expected) << openErrorName(r.error) << ": " << r.detail.toStdString();
        EXPECT_EQ(r.connection != nullptr, c.expected == OpenError::None);
        // The detail text must never contain the key, even on WrongKey.
        EXPECT_FALSE(r.detail.contains(kKey));
        if (c.expected != OpenError::None) {
            EXPECT_FALSE(r.detail.isEmpty());
        }
        if (!existed) {
            EXPECT_FALSE(QFileInfo::exists(c.path)) << "made a file by accident";
        }
        // A successful open must honour the read-only flag it was given.
        if (r.connection) {
            EXPECT_EQ(r.connection->isReadOnly(), c.readOnly);
        }
    }
}

// A file created with no tables still reopens with its key, and another key gives WrongKey. So the
// key check works on a file with no tables.
TEST_F(DatabaseTest, CreatedFileReopensEvenWhenLeftEmpty)
{
    const QString path = dir.file(QStringLiteral("new.db"));
    ASSERT_TRUE(openOk(path, false, kKey, true));
    EXPECT_EQ(Connection::open(path, true, kKey).error, OpenError::None);
    EXPECT_EQ(Connection::open(path, true, QStringLiteral("other")).error, OpenError::WrongKey);
}

TEST_F(DatabaseTest, FileHeldByAnotherConnectionIsLocked)
{
    // Exclusive locking mode keeps the lock after the write until the holder
    // closes; root gets no way past a lock, unlike past file permissions.
    const QString path = makeDb();
    auto catalogue = openOk(path);
    // Keeps this connection's exclusive lock after the commit, until the connection is closed.
    ASSERT_TRUE(catalogue->Execute(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                                                  "INSERT INTO u(note) VALUES('held'); COMMIT")))
        << catalogue->lastError().toStdString();
    // A tool building a file in place holds it while it is still empty.
    const QString building = dir.write(QStringLiteral("building.db"), QByteArray());
    // Opens an empty file with create and holds an exclusive lock without writing anything. The
    // size check below confirms the file is still 0 bytes.
    auto builder = openOk(building, false, kKey, true);
    ASSERT_TRUE(builder->Execute(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE")))
        << builder->lastError().toStdString();
    ASSERT_EQ(QFileInfo(building).size(), 0);

    struct Case {
        const char* what;
        QString path;
        bool readOnly;
        QString key;
        OpenError unlocked; // once the holder lets go
    };
    const Case cases[] = {
        {"read-only", path, true, kKey, OpenError::None},
        {"read-write", path, false, kKey, OpenError::None},
        {"wrong key", path, true, QStringLiteral("nope"), OpenError::WrongKey},
        {"empty file being built", building, true, kKey, OpenError::Damaged},
    };
    // Each open waits out the busy time-out; all wait at once.
    std::vector<std::future<Connection::OpenResult>> opens;
    // The opens run in parallel, so the test waits about one busy time-out rather than four. Each
    // lambda refers to an element of cases, which lives until the end of the test, after every
    // get.
    for (const Case& k : cases)
        opens.push_back(std::async(std::launch::async, [&k] { return Connection::open(k.path, k.readOnly, k.key); }));
    for (size_t i = 0; i < opens.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const auto r = opens[i].get();
        // Every case is Locked while the file is held, even a wrong key or an empty file. The lock
        // is reported before the key or the contents can be checked.
        EXPECT_EQ(r.error, OpenError::Locked) << openErrorName(r.error) << ": " << r.detail.toStdString();
        EXPECT_FALSE(r.connection);
    }

    // Rolls back and closes both holders so their locks are released before the cases are retried.
    builder->Rollback();
    builder.reset();
    catalogue.reset();
    // With the file free again, each case must now give its own result: success, WrongKey or
    // Damaged.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const auto r = Connection::open(k.path, k.readOnly, k.key);
        EXPECT_EQ(r.error, k.unlocked) << openErrorName(r.error) << ": " << r.detail.toStdString();
    }
}

// A file whose permissions refuse reading must come out as Locked, not as WrongKey or Damaged.
TEST_F(DatabaseTest, UnreadableFileIsLocked)
{
    const QString path = makeDb();
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions()));
    // Root reads a file whatever its mode, so the open runs in a child that
    // first gives up the capabilities that let it (nothing to give up for
    // anyone else). The child's exit status is its verdict.
    enum Verdict { IsLocked, NotLocked, KeepsCapabilities, StillReadable };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
        // CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH are both in the first 32-bit word, so the
        // single index below clears both.
        const quint32 dac = CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH);
        if (syscall(SYS_capget, &header, caps) != 0)
            _exit(KeepsCapabilities);
        caps[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective &= ~dac;
        caps[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].permitted &= ~dac;
        if (syscall(SYS_capset, &header, caps) != 0)
            _exit(KeepsCapabilities);
        // If the file can still be read after the capabilities are dropped, the verdict would mean
        // nothing, so the child reports that case instead.
        if (access(QFile::encodeName(path).constData(), R_OK) == 0)
            _exit(StillReadable);
        // _exit ends the child without running exit handlers or test clean-up copied from the
        // parent.
        _exit(Connection::open(path, true, kKey).error == OpenError::Locked ? IsLocked : NotLocked);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Permissions are restored before any ASSERT below can end the test.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_TRUE(WIFEXITED(status));
    // A process that may not change its capabilities cannot run this test, so it is skipped rather
    // than failed.
    if (WEXITSTATUS(status) == KeepsCapabilities)
        GTEST_SKIP() << "this process may not give up its file capabilities";
    EXPECT_NE(WEXITSTATUS(status), StillReadable) << "the file stayed readable";
    EXPECT_EQ(WEXITSTATUS(status), IsLocked);
}

// Two connections to one file: each sees only what the other has committed.
TEST_F(DatabaseTest, TwoConnectionsWorkSideBySide)
{
    const QString path = makeDb();
    auto a = openOk(path);
    auto b = openOk(path);
    ASSERT_TRUE(a && b);

    ASSERT_TRUE(a->Begin()) << a->lastError().toStdString();
    ASSERT_TRUE(a->Execute(QStringLiteral("INSERT INTO t(name) VALUES(?)"), {QStringLiteral("from a")}));
    // b counts 3, not 4, because a's insert is not yet committed.
    EXPECT_EQ(scalar(*b, QStringLiteral("SELECT count(*) FROM t")).toLongLong(), 3) << "b saw uncommitted rows";
    ASSERT_TRUE(a->Commit()) << a->lastError().toStdString();

    EXPECT_EQ(scalar(*b, QStringLiteral("SELECT count(*) FROM t")).toLongLong(), 4);
    ASSERT_TRUE(b->Execute(QStringLiteral("INSERT INTO t(name) VALUES(?)"), {QStringLiteral("from b")}))
        << b->lastError().toStdString();
    // The pattern uses "*", not "%", because LIKE follows jetLike's wildcards here. It matches
    // both "from a" and "from b".
    EXPECT_EQ(scalar(*a, QStringLiteral("SELECT count(*) FROM t WHERE name LIKE 'from *'")).toLongLong(), 2);

    ASSERT_TRUE(b->Begin());
    ASSERT_TRUE(b->Execute(QStringLiteral("DELETE FROM t")));
    ASSERT_TRUE(b->Rollback());
    // b's delete was rolled back, so a sees all 5 rows: 3 from makeDb plus one insert from each
    // connection.
    EXPECT_EQ(scalar(*a, QStringLiteral("SELECT count(*) FROM t")).toLongLong(), 5);
}

// ---------------------------------------------------------------------------
// Row sets

TEST_F(DatabaseTest, RecordsetWalksRowsAndReadsFields)
{
    auto c = openOk(makeDb());
    // Selects through an alias and a parameter, so the row set must keep track of both column
    // names and values.
    Recordset rs = c->OpenRecordset(
        QStringLiteral("SELECT id, name AS Name, qty, price, data FROM t WHERE id >= ? ORDER BY id"), {qlonglong(1)});
    ASSERT_TRUE(rs.ok()) << rs.error().toStdString();
    // The row set is editable because it carries the hidden rowid, yet that rowid is neither
    // counted nor named as a field.
    ASSERT_TRUE(rs.Updatable());   // carries a hidden rowid...
    EXPECT_EQ(rs.FieldCount(), 5); // ...that is not a field
    EXPECT_EQ(rs.FieldName(0), QStringLiteral("id"));
    EXPECT_EQ(rs.FieldName(1), QStringLiteral("Name"));
    EXPECT_FALSE(rs.HasField(QStringLiteral("rowid")));
    // All three rows are counted up front, which lets MoveLast and MoveFirst move back and forth
    // freely.
    EXPECT_EQ(rs.RecordCount(), 3);

    // First row, every storage class.
    ASSERT_FALSE(rs.Eof());
    // Field names are matched without regard to case: "ID" finds id and "NAME" finds the alias
    // Name.
    EXPECT_EQ(rs.Value(QStringLiteral("ID")), QVariant(qlonglong(1)));
    EXPECT_EQ(rs.Value(QStringLiteral("name")).typeId(), QMetaType::QString);
    EXPECT_EQ(rs.Text(QStringLiteral("NAME")), QStringLiteral("one"));
    EXPECT_EQ(rs.Value(QStringLiteral("price")), QVariant(2.5));
    EXPECT_EQ(rs.Value(QStringLiteral("data")), QVariant(QByteArray("A\xE8")));
    // Text of a blob turns each byte into one character, so the two stored bytes give two
    // characters.
    EXPECT_EQ(rs.Text(QStringLiteral("data")), QStringLiteral("A\u00E8"));
    EXPECT_EQ(rs.Text(QStringLiteral("qty")), QStringLiteral("10"));
    EXPECT_FALSE(rs.Value(QStringLiteral("nosuch")).isValid());

    rs.MoveNext();
    // SQL NULL reads as an invalid QVariant, and Text turns it into an empty string.
    EXPECT_FALSE(rs.Value(QStringLiteral("qty")).isValid());
    EXPECT_EQ(rs.Text(QStringLiteral("qty")), QString());
    // A REAL reads back as its shortest text, "0.1".
    EXPECT_EQ(rs.Text(QStringLiteral("price")), QStringLiteral("0.1"));

    rs.MoveLast();
    EXPECT_EQ(rs.Text(0), QStringLiteral("3"));
    rs.MoveNext();
    EXPECT_TRUE(rs.Eof());
    // Past the last row, Value gives an invalid QVariant rather than failing.
    EXPECT_FALSE(rs.Value(0).isValid());
    rs.MoveFirst();
    EXPECT_EQ(rs.Text(0), QStringLiteral("1"));

    // With no matching rows, the row set is empty and at Eof, yet FieldCount still reports all
    // five columns.
    Recordset none = c->OpenRecordset(QStringLiteral("SELECT * FROM t WHERE id = ?"), {99});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.RecordCount(), 0);
    EXPECT_TRUE(none.Eof());
    EXPECT_EQ(none.FieldCount(), 5);
    none.MoveLast();
    EXPECT_TRUE(none.Eof());
}

// typeof(?1) shows how each QVariant was bound. A bool binds as an integer, an empty QByteArray
// stays a blob, and a null QString stays text rather than becoming NULL.
TEST_F(DatabaseTest, ParametersKeepTheirTypes)
{
    auto c = openOk(makeDb());
    struct Case {
        QVariant value;
        const char* type;
    };
    const Case cases[] = {
        {QVariant(), "null"},
        {QVariant(42), "integer"},
        {QVariant(qlonglong(1) << 40), "integer"},
        {QVariant(true), "integer"},
        {QVariant(1.5), "real"},
        {QVariant(QByteArray("\0x", 2)), "blob"},
        {QVariant(QByteArray()), "blob"},
        {QVariant(QString()), "text"},
        {QVariant(QStringLiteral("Città ;' --")), "text"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        Recordset rs = c->OpenRecordset(QStringLiteral("SELECT typeof(?1), ?1"), {k.value});
        ASSERT_TRUE(rs.ok()) << rs.error().toStdString();
        EXPECT_EQ(rs.Text(0), QString::fromLatin1(k.type));
        // Bool is skipped here because it reads back as 1, whose text differs from "true".
        if (k.value.isValid() && k.value.typeId() != QMetaType::Bool) {
            EXPECT_EQ(rs.Value(1).toString(), k.value.toString());
        }
    }
}

TEST_F(DatabaseTest, BadStatementsFailCleanly)
{
    auto c = openOk(makeDb());
    struct Case {
        const char* sql;
        QVariantList params;
    };
    // OpenRecordset refuses more than one statement, even a harmless second SELECT. It also
    // refuses a wrong number of parameters, an empty statement and one that is only a comment.
    const Case rowCases[] = {
        {"SELEC 1", {}},
        {"SELECT * FROM nosuch", {}},
        {"SELECT 1; SELECT 2", {}},
        {"SELECT 1; DROP TABLE t", {}},
        {"SELECT ?", {}},
        {"SELECT ?", {1, 2}},
        {"", {}},
        {"-- nothing", {}},
        {"SELECT abs(-9223372036854775807 - 1)", {}}, // fails while stepping
    };
    for (const Case& k : rowCases) {
        SCOPED_TRACE(k.sql);
        Recordset rs = c->OpenRecordset(QString::fromUtf8(k.sql), k.params);
        EXPECT_FALSE(rs.ok());
        EXPECT_FALSE(rs.error().isEmpty());
        EXPECT_EQ(rs.RecordCount(), 0);
        EXPECT_TRUE(rs.Eof());
        EXPECT_FALSE(rs.Edit());
    }
    // A single statement followed by only a comment is accepted.
    EXPECT_TRUE(c->OpenRecordset(QStringLiteral("SELECT 1; -- done\n")).ok());
    // Proves that the refused "SELECT 1; DROP TABLE t" never reached its second statement.
    EXPECT_TRUE(c->Columns(QStringLiteral("t")).contains(QStringLiteral("name"))) << "table t was dropped";

    // Execute with parameters refuses a second statement, while below a parameterless script of
    // two statements runs in full.
    EXPECT_FALSE(c->Execute(QStringLiteral("DELETE FROM t WHERE id=?; DROP TABLE t"), {1}));
    EXPECT_FALSE(c->lastError().isEmpty());
    EXPECT_FALSE(c->Execute(QStringLiteral("INSERT INTO nosuch VALUES(1)")));
    EXPECT_FALSE(c->lastError().isEmpty());
    EXPECT_TRUE(c->Execute(QStringLiteral("CREATE TABLE a(x); CREATE TABLE b(y);")));
    EXPECT_EQ(c->Columns(QStringLiteral("b")), QStringList{QStringLiteral("y")});
}

TEST_F(DatabaseTest, ClosedConnectionRefusesWork)
{
    auto c = openOk(makeDb());
    Recordset rs = c->OpenRecordset(QStringLiteral("SELECT name FROM t"));
    ASSERT_TRUE(rs.Updatable());
    // After Close, every call on the connection must fail rather than crash.
    c->Close();
    EXPECT_FALSE(c->isOpen());
    EXPECT_FALSE(c->OpenRecordset(QStringLiteral("SELECT 1")).ok());
    EXPECT_FALSE(c->Execute(QStringLiteral("SELECT 1")));
    EXPECT_FALSE(c->Begin());
    EXPECT_TRUE(c->Columns(QStringLiteral("t")).isEmpty());
    EXPECT_FALSE(rs.Edit());
    // The row set holds its rows itself, so destroying the connection leaves the rows that were
    // already read readable, while editing stays refused.
    c.reset(); // the row set outlives its connection
    EXPECT_FALSE(rs.Edit());
    EXPECT_EQ(rs.Text(0), QStringLiteral("one")); // rows already read stay readable
}

// ---------------------------------------------------------------------------
// Editing

TEST_F(DatabaseTest, EditWritesThroughAndPersists)
{
    // Edits through an alias and then reopens the file read-only, to prove the changes were
    // written to the file.
    const QString path = makeDb();
    {
        auto c = openOk(path);
        Recordset rs =
            c->OpenRecordset(QStringLiteral("SELECT name AS Label, qty, data FROM t WHERE id >= ? ORDER BY id"), {2});
        ASSERT_TRUE(rs.Updatable());
        ASSERT_TRUE(rs.Edit()) << rs.error().toStdString();
        // SetField finds the alias without regard to case and writes to the column behind it,
        // name.
        ASSERT_TRUE(rs.SetField(QStringLiteral("LABEL"), QStringLiteral("deux")));
        ASSERT_TRUE(rs.SetField(QStringLiteral("qty"), QStringLiteral("7"))); // INTEGER affinity makes it 7
        ASSERT_TRUE(rs.SetField(QStringLiteral("data"), QByteArray("\x80")));
        // Update writes the row and refreshes the row set's values, so qty now reads back as the
        // integer 7.
        ASSERT_TRUE(rs.Update()) << rs.error().toStdString();
        EXPECT_EQ(rs.Text(QStringLiteral("label")), QStringLiteral("deux"));
        EXPECT_EQ(rs.Value(QStringLiteral("qty")), QVariant(qlonglong(7)));

        rs.MoveNext();
        ASSERT_TRUE(rs.Edit());
        // An invalid QVariant writes NULL.
        ASSERT_TRUE(rs.SetField(QStringLiteral("qty"), QVariant()));
        ASSERT_TRUE(rs.Update());
        EXPECT_TRUE(rs.ok());
    }
    // A new read-only connection proves the edits were saved and that row 1 was not touched.
    auto c = openOk(path, true);
    Recordset rs = c->OpenRecordset(QStringLiteral("SELECT id, name, qty, data FROM t ORDER BY id"));
    ASSERT_EQ(rs.RecordCount(), 3);
    EXPECT_EQ(rs.Text(QStringLiteral("name")), QStringLiteral("one")); // untouched
    rs.MoveNext();
    EXPECT_EQ(rs.Text(QStringLiteral("name")), QStringLiteral("deux"));
    EXPECT_EQ(rs.Value(QStringLiteral("qty")), QVariant(qlonglong(7)));
    EXPECT_EQ(rs.Value(QStringLiteral("data")), QVariant(QByteArray("\x80")));
    rs.MoveNext();
    EXPECT_EQ(rs.Text(QStringLiteral("name")), QStringLiteral("three"));
    EXPECT_FALSE(rs.Value(QStringLiteral("qty")).isValid());
}

TEST_F(DatabaseTest, EditRefusedWhereRowsAreNotOneRecord)
{
    const QString path = makeDb();
    auto c = openOk(path);
    // A view has no rowid of its own, so its rows cannot be tied to one record.
    ASSERT_TRUE(c->Execute(QStringLiteral("CREATE VIEW tv AS SELECT id, name FROM t")));
    // Each statement runs, but none of its rows maps to exactly one record of one table. Edit must
    // refuse all of them.
    const char* refused[] = {
        "SELECT t.name, u.note FROM t JOIN u ON u.t_id = t.id",
        "SELECT DISTINCT name FROM t",
        "SELECT name FROM t GROUP BY name",
        "SELECT name FROM t UNION SELECT note FROM u",
        "SELECT name FROM t INTERSECT SELECT name FROM t",
        "SELECT name FROM t EXCEPT SELECT note FROM u",
        "SELECT count(*) FROM t",
        "SELECT name, qty + 1 FROM t",
        // Fields of one table reached through a join or a copy of it: the
        // rowid of "t" would be another instance's.
        "SELECT t2.name FROM t JOIN t AS t2 ON t2.id = t.id + 1",
        "SELECT s.name FROM t JOIN (SELECT id - 1 AS id, name FROM t) AS s ON s.id = t.id",
        "SELECT t.name FROM u JOIN t ON t.id = u.t_id",
        "SELECT name FROM (SELECT name FROM t ORDER BY id DESC)",
        "SELECT name FROM (SELECT name FROM t WHERE id > 1) AS t",
        "SELECT name FROM tv",
    };
    for (const char* sql : refused) {
        SCOPED_TRACE(sql);
        Recordset rs = c->OpenRecordset(QString::fromUtf8(sql));
        // The row set itself works; only Edit is refused, with an error set and ok() still true.
        ASSERT_TRUE(rs.ok()) << rs.error().toStdString();
        ASSERT_GT(rs.RecordCount(), 0);
        EXPECT_FALSE(rs.Edit());
        EXPECT_FALSE(rs.error().isEmpty());
        EXPECT_TRUE(rs.ok()); // a refused edit does not fail the row set
        EXPECT_FALSE(rs.SetField(QStringLiteral("name"), 1));
        EXPECT_FALSE(rs.Update());
    }

    Recordset rs = c->OpenRecordset(QStringLiteral("SELECT name FROM t"));
    ASSERT_TRUE(rs.Edit());
    EXPECT_FALSE(rs.SetField(QStringLiteral("nosuch"), 1));
    rs.MoveLast();
    rs.MoveNext();
    EXPECT_FALSE(rs.Edit()) << "edited past the last row";

    auto ro = openOk(path, true);
    Recordset readOnly = ro->OpenRecordset(QStringLiteral("SELECT name FROM t"));
    EXPECT_FALSE(readOnly.Edit());
    // On a read-only connection, Edit fails with an error that mentions read-only.
    EXPECT_TRUE(readOnly.error().contains(QStringLiteral("read-only")));
}

TEST_F(DatabaseTest, EditChangesTheRecordOfItsRowOnly)
{
    // Writes each row of t as "id|name|qty" so a whole table state can be compared at once.
    const auto snapshot = [](Connection& c) {
        QStringList rows;
        Recordset rs = c.OpenRecordset(QStringLiteral("SELECT id, name, qty FROM t ORDER BY id"));
        for (; !rs.Eof(); rs.MoveNext())
            rows << rs.Text(0) + QLatin1Char('|') + rs.Text(1) + QLatin1Char('|') + rs.Text(2);
        return rows;
    };
    struct Case {
        const char* sql;
        int row; // the row edited, counted from 0
        const char* field;
        int record; // id of the record that must change
        const char* column;
    };
    // Every case edits one row and names the record it must reach. For example, DESC order puts id
    // 2 at row 1, and x.id > 1 puts id 3 at row 1. The word GROUP inside a comment or a string
    // must not cause a refusal.
    const Case cases[] = {
        {"SELECT name FROM t WHERE id = 2", 0, "name", 2, "name"},
        {"SELECT qty, name FROM t ORDER BY id DESC", 1, "qty", 2, "qty"}, // rows not in rowid order
        {"SELECT x.name FROM t AS x WHERE x.id > 1", 1, "name", 3, "name"},
        {"SELECT name AS n FROM main.t WHERE id IN (SELECT t_id FROM u)", 0, "n", 1, "name"},
        {"SELECT [name] FROM t -- GROUP BY name\n WHERE id = 3", 0, "name", 3, "name"},
        {"select/*c*/name FROM t WHERE name <> 'GROUP' ORDER BY id DESC", 2, "name", 1, "name"},
    };
    const QString path = makeDb();
    auto c = openOk(path);
    // The second connection reads the file, not the row set, so the check sees what was really
    // written.
    auto other = openOk(path, true); // reads what was written, not what the row set holds
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        // A new value for each case: the third case writes 102, so an earlier edit can never match
        // by accident.
        const QString value = QString::number(100 + (&k - cases)); // new in every case
        QStringList expected = snapshot(*other);
        // ids 1 to 3 sit at positions 0 to 2 of the snapshot, so record k sits at index k - 1.
        QStringList fields = expected[k.record - 1].split(QLatin1Char('|'));
        // In "id|name|qty", the name is field 1 and the qty is field 2.
        fields[QString::fromUtf8(k.column) == QLatin1String("name") ? 1 : 2] = value;
        expected[k.record - 1] = fields.join(QLatin1Char('|'));

        Recordset rs = c->OpenRecordset(QString::fromUtf8(k.sql));
        ASSERT_TRUE(rs.ok()) << rs.error().toStdString();
        for (int i = 0; i < k.row; ++i)
            rs.MoveNext();
        ASSERT_TRUE(rs.Edit()) << rs.error().toStdString();
        // The integer is stored in the column given by the case. Text reads it back as the same
        // digits whether the column is name or qty.
        ASSERT_TRUE(rs.SetField(QString::fromUtf8(k.field), value.toInt()));
        ASSERT_TRUE(rs.Update()) << rs.error().toStdString();
        EXPECT_EQ(rs.Text(QString::fromUtf8(k.field)), value);
        // Exactly one field of one record may change; every other row must match the earlier
        // snapshot.
        EXPECT_EQ(snapshot(*other), expected);
    }
}

// ---------------------------------------------------------------------------
// Structure

TEST_F(DatabaseTest, AddColumnDefaultsShowInOldRows)
{
    auto c = openOk(makeDb());
    // The table name contains a quote and a space, so every statement AddColumn builds must quote
    // it correctly.
    const QString table = QStringLiteral("od\"d t");
    ASSERT_TRUE(
        c->Execute(QStringLiteral("CREATE TABLE \"od\"\"d t\"(id INTEGER); INSERT INTO \"od\"\"d t\" VALUES(1)")));
    struct Case {
        const char* column;
        ColumnType type;
        QVariant value;
        const char* storedAs;
    };
    const Case cases[] = {
        {"Flags", ColumnType::Integer, QVariant(-5), "integer"},
        {"Big", ColumnType::LongInteger, QVariant(qlonglong(1) << 40), "integer"},
        {"Small", ColumnType::Byte, QVariant(0), "integer"},
        {"Label", ColumnType::Text, QVariant(QStringLiteral("it's \"x\"")), "text"},
        {"Ratio", ColumnType::Double, QVariant(2.0), "real"},
        {"Raw", ColumnType::Blob, QVariant(QByteArray("\x01\xFF")), "blob"},
        {"Nothing", ColumnType::Text, QVariant(), "null"},
        {"we\"ird", ColumnType::Text, QVariant(QStringLiteral("w")), "text"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.column);
        const QString col = QString::fromUtf8(k.column);
        // The value becomes the column's default, so the row that existed before reads it back
        // with the stored type shown by typeof.
        ASSERT_TRUE(c->AddColumn(table, col, k.type, k.value)) << c->lastError().toStdString();
        Recordset rs =
            c->OpenRecordset(QStringLiteral("SELECT typeof(%1), %1 FROM \"od\"\"d t\"")
                                 .arg(QLatin1Char('"') + QString(col).replace(QLatin1Char('"'), QLatin1String("\"\"")) +
                                      QLatin1Char('"')));
        ASSERT_TRUE(rs.ok()) << rs.error().toStdString();
        EXPECT_EQ(rs.Text(0), QString::fromLatin1(k.storedAs));
        if (k.value.isValid()) {
            EXPECT_EQ(rs.Value(1).toString(), k.value.toString());
        }
    }
    // 1 original column plus 8 added ones gives 9. The oddly named column is added last.
    EXPECT_EQ(c->Columns(table).size(), 9);
    EXPECT_EQ(c->Columns(table).last(), QStringLiteral("we\"ird"));
    // An infinite default is refused.
    EXPECT_FALSE(c->AddColumn(table, QStringLiteral("Inf"), ColumnType::Double, qInf()));
    // Adding a column to a missing table fails, and Columns of that table is empty.
    EXPECT_FALSE(c->AddColumn(QStringLiteral("nosuch"), QStringLiteral("x"), ColumnType::Text, 1));
    EXPECT_TRUE(c->Columns(QStringLiteral("nosuch")).isEmpty());
}

TEST_F(DatabaseTest, IndexesListAndDelete)
{
    auto c = openOk(makeDb());
    ASSERT_TRUE(
        c->Execute(QStringLiteral("CREATE INDEX ix_name ON t(name); CREATE UNIQUE INDEX \"ix \"\"q\" ON t(qty)")));
    // The names are sorted because the order Indexes returns them in is not checked.
    QStringList names = c->Indexes(QStringLiteral("t"));
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("ix \"q"), QStringLiteral("ix_name")}));

    EXPECT_TRUE(c->DeleteIndex(QStringLiteral("ix \"q")));
    EXPECT_EQ(c->Indexes(QStringLiteral("t")), QStringList{QStringLiteral("ix_name")});
    // Deleting an index that no longer exists fails and sets lastError.
    EXPECT_FALSE(c->DeleteIndex(QStringLiteral("ix \"q")));
    EXPECT_FALSE(c->lastError().isEmpty());
}

// ---------------------------------------------------------------------------
// Jet LIKE

struct LikeCase {
    // One LIKE case: a text, a pattern and whether they must match.
    QString text;
    QString pattern;
    bool matches;
};

// The cases pin down the wildcards. "*" matches any run, "?" one character, "#" one digit, and
// "[..]" a list with ranges, negated by a leading "!". The comparison ignores case, accented
// letters included, while "%" and "_" are ordinary characters.
std::vector<LikeCase> likeCases()
{
    const auto s = [](const char* u) { return QString::fromUtf8(u); };
    std::vector<LikeCase> cases = {
        {s("abc"), s("abc"), true},
        {s("ABC"), s("abc"), true},
        {s("è"), s("È"), true},
        {s("Città"), s("CITTÀ"), true},
        {s("abd"), s("abc"), false},
        {s("abc"), s("a*"), true},
        {s("abc"), s("*C"), true},
        {s(""), s("*"), true},
        {s(""), s("**"), true},
        {s(""), s(""), true},
        {s("a"), s(""), false},
        {s("abc"), s("a?c"), true},
        {s("aèc"), s("a?c"), true}, // one character, two bytes
        {s("ac"), s("a?c"), false},
        {s("a1c"), s("a#c"), true},
        {s("abc"), s("a#c"), false},
        {s("b"), s("[a-c]"), true},
        {s("B"), s("[a-c]"), true},
        {s("q"), s("[A-Z]"), true},
        {s("È"), s("[à-ý]"), true},
        {s("d"), s("[a-c]"), false},
        {s("d"), s("[!a-c]"), true},
        {s("B"), s("[!a-c]"), false},
        {s("x"), s("[xyz]"), true},
        {s("-"), s("[a-]"), true},
        {s("-"), s("[-a]"), true},
        {s("b"), s("[a-]"), false},
        {s("b"), s("[c-a]"), false},
        {s("*"), s("[*]"), true},
        {s("x"), s("[*]"), false},
        {s("?"), s("[?]"), true},
        {s("x"), s("[?]"), false},
        {s("#"), s("[#]"), true},
        {s("1"), s("[#]"), false},
        {s("!"), s("[!]"), true},
        {s("a[b"), s("a[b"), true},
        {s("a[bc"), s("a[b*"), true},
        {s("ab"), s("a[]b"), true},
        {s("a]"), s("a]"), true},
        {s("axb"), s("a%b"), false},
        {s("a%b"), s("a%b"), true},
        {s("axb"), s("a_b"), false},
        {s("aXbXc"), s("*x*x*"), true},
        {s("abcabd"), s("*abd"), true},
        {s("mississippi"), s("*sip*"), true},
        {s("mississippi"), s("*sip*x"), false},
        {s("SONY KV-32"), s("sony*##"), true},
        {s("Sony KV-3x"), s("sony*##"), false},
        // "*text*" is a substring search: the text at either end, all of it,
        // needles whose prefixes recur, either case, decoded texts.
        {s("kv29fx"), s("*KV2*"), true},
        {s("xxKV2"), s("*kv2*"), true},
        {s("kv2"), s("*KV2*"), true},
        {s("kv"), s("*KV2*"), false},
        {s("aaab"), s("*aab*"), true},
        {s("aaaa"), s("*aab*"), false},
        {s("abababc"), s("*ababc*"), true},
        {s("ababacababc"), s("*ababc*"), true},
        {s("ababab"), s("*ababc*"), false},
        {s("aabaabaaab"), s("*aabaaab*"), true},
        {s("aabaabaab"), s("*aabaaab*"), false},
        {s("xAaAaB"), s("*aAb*"), true},
        {s("èaaab"), s("*AAB*"), true},
        {s("èaaa"), s("*aab*"), false},
        {s("xÈÈè"), s("*èèè*"), true},
        {s("ÈèxÈ"), s("*èèè*"), false},
        {s("a[b"), s("*[b*"), true},
        // '[' closes at the next ']' however many '[' come between; one with
        // no ']' after it is itself, even after a list that did close.
        {s("a[b"), s("[a][b"), true},
        {s("ab"), s("[a][b]"), true},
        {s("x"), s("[[[x]"), true},
        {s("["), s("[[[x]"), true},
        {s("[[[x"), s("[[[x]"), false},
        {s("[x]"), s("[[]x]"), true},
        {s("[[["), s("[[["), true},
        {s("a]b[c"), s("a]b[c"), true},
        {s("c]"), s("[ab[c]]"), true},
    };
    // 10,000 characters of wildcards: hopeless for short texts, exact for a
    // long one; both must return at once.
    const QString longPattern = QStringLiteral("*?#[").repeated(2500);
    // "*?#[" needs at least three characters per group, since the "[" has no "]" and stands for
    // itself. A 3-character text cannot cover 2500 groups, so it never matches, and the check must
    // fail at once rather than backtrack.
    cases.push_back({s("a1["), longPattern, false});
    // "a1[" repeated 2500 times fits the pattern exactly: each "*" matches nothing, and each group
    // takes "a", "1" and "[".
    cases.push_back({QStringLiteral("a1[").repeated(2500), longPattern, true});
    // 2499 full groups followed by "a1" leave the last "[" with nothing to match, so there is no
    // match.
    cases.push_back({QStringLiteral("a1[").repeated(2499) + QStringLiteral("a1"), longPattern, false});
    return cases;
}

TEST_F(DatabaseTest, JetLikeMatchesInCodeAndInSql)
{
    auto c = openOk(makeDb());
    ASSERT_TRUE(c->Execute(QStringLiteral("CREATE TABLE pairs(text TEXT, pattern TEXT, matches INTEGER)")));
    const std::vector<LikeCase> cases = likeCases();
    for (const LikeCase& k : cases) {
        SCOPED_TRACE((k.text.left(20) + QStringLiteral(" LIKE ") + k.pattern.left(20)).toStdString());
        EXPECT_EQ(jetLike(k.text, k.pattern), k.matches);
        // SQL LIKE must give the same 0 or 1 as jetLike for every case.
        EXPECT_EQ(scalar(*c, QStringLiteral("SELECT ? LIKE ?"), {k.text, k.pattern}), QVariant(qlonglong(k.matches)));
        // The pairs are stored so LIKE can also be checked with a different pattern on every row.
        ASSERT_TRUE(c->Execute(QStringLiteral("INSERT INTO pairs VALUES(?, ?, ?)"), {k.text, k.pattern, k.matches}));
    }
    // A pattern that changes row by row must not reuse the last one compiled.
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT count(*) FROM pairs WHERE (text LIKE pattern) <> matches")),
              QVariant(qlonglong(0)));
    // The NOT LIKE count must equal the number of cases expected not to match.
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT count(*) FROM pairs WHERE text NOT LIKE pattern")).toLongLong(),
              qlonglong(std::count_if(cases.begin(), cases.end(), [](const LikeCase& k) { return !k.matches; })));

    // One pattern over a whole scan, as a search runs it: the compiled pattern
    // (and its shortcut for "*ascii text*") must agree with a row-by-row match.
    QStringList patterns;
    for (const LikeCase& k : cases)
        patterns << k.pattern;
    // Extra "*ascii text*" patterns exercise the substring shortcut, along with one pattern
    // holding a non-ASCII letter.
    patterns << QStringLiteral("*kv*") << QStringLiteral("*È*") << QStringLiteral("*K1*") << QStringLiteral("*e*");
    for (const QString& pattern : patterns) {
        // The expected count is jetLike applied to every stored text with one pattern.
        const auto expected =
            std::count_if(cases.begin(), cases.end(), [&](const LikeCase& k) { return jetLike(k.text, pattern); });
        EXPECT_EQ(scalar(*c, QStringLiteral("SELECT count(*) FROM pairs WHERE text LIKE ?"), {pattern}).toLongLong(),
                  qlonglong(expected))
            << pattern.left(30).toStdString();
    }

    // NULL on either side of LIKE gives NULL.
    EXPECT_FALSE(scalar(*c, QStringLiteral("SELECT NULL LIKE 'a'")).isValid());
    EXPECT_FALSE(scalar(*c, QStringLiteral("SELECT 'a' LIKE ?"), {QVariant()}).isValid());
    // A number is matched as its text, "12", so "1#" matches it.
    EXPECT_EQ(scalar(*c, QStringLiteral("SELECT 12 LIKE '1#'")), QVariant(qlonglong(1)));

    // ESCAPE is refused with an error rather than ignored.
    Recordset escape = c->OpenRecordset(QStringLiteral("SELECT 'a' LIKE 'a' ESCAPE '!'"));
    EXPECT_FALSE(escape.ok());
    EXPECT_TRUE(escape.error().contains(QStringLiteral("ESCAPE is not supported")));
}

TEST_F(DatabaseTest, JetLikeScansManyRowsWithOneLongPattern)
{
    auto c = openOk(makeDb());
    // The same long pattern as in likeCases is run against a million rows. It must be compiled
    // once and fail quickly on every short row.
    const QString longPattern = QStringLiteral("*?#[").repeated(2500);
    const char* scan = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 1000000) "
                       "SELECT count(*) FROM n WHERE ('x' || i) LIKE ?";
    EXPECT_EQ(scalar(*c, QString::fromUtf8(scan), {longPattern}), QVariant(qlonglong(0)));
    // "X*#00" matches texts that end in a digit followed by "00", ignoring the case of x. These
    // are 100, 200, …, 1000000: 10000 rows.
    EXPECT_EQ(scalar(*c, QString::fromUtf8(scan), {QStringLiteral("X*#00")}), QVariant(qlonglong(10000)));
}

// ---------------------------------------------------------------------------
// StrConv

TEST_F(DatabaseTest, StrConvUnpacksSingleByteText)
{
    auto c = openOk(makeDb());
    // Builds a text from UTF-16 units, each holding two bytes, low byte first. For example, 0x4F53
    // unpacks to "S" then "O".
    const auto packed = [](std::initializer_list<char16_t> units) {
        QString s;
        for (char16_t u : units)
            s += QChar(u);
        return s;
    };
    struct Case {
        const char* what;
        QVariant value;
        QVariant expected;
    };
    // The odd-length case shows that a zero high byte in the last unit is dropped, so 0x0043 gives
    // only "C".
    const Case cases[] = {
        {"blob", QByteArray("SONY"), QStringLiteral("SONY")},
        {"blob, Windows-1252 high half", QByteArray("\x80\xE8\x8A\x9F\x81\x9D\xFF"),
         QString::fromUtf8("€èŠŸ\u0081\u009Dÿ")},
        {"blob, empty", QByteArray(), QString()},
        {"packed text", packed({0x4F53, 0x594E}), QStringLiteral("SONY")},
        {"packed text, odd length", packed({0x4241, 0x0043}), QStringLiteral("ABC")},
        {"packed text, high bytes", packed({0xE880}), QString::fromUtf8("€è")},
        {"null", QVariant(), QVariant()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The function name is written in lower case here and as StrConv below; the call has to
        // work either way.
        const QVariant v = scalar(*c, QStringLiteral("SELECT strconv(?, 64)"), {k.value});
        EXPECT_EQ(v.isValid(), k.expected.isValid());
        EXPECT_EQ(v.toString(), k.expected.toString());
        // strConv64 takes bytes only, so it is checked directly on the blob cases alone.
        if (k.value.typeId() == QMetaType::QByteArray) {
            EXPECT_EQ(strConv64(k.value.toByteArray()), k.expected.toString());
        }
    }
    // The whole Windows-1252 page, byte for byte.
    QByteArray all(256, '\0');
    // All 256 byte values are checked in one string, by comparing the SQL result with strConv64.
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    const QString viaSql = scalar(*c, QStringLiteral("SELECT StrConv(?, 64)"), {all}).toString();
    EXPECT_EQ(viaSql, strConv64(all));
    EXPECT_EQ(viaSql.size(), 256);
    // Spot checks: 0x80, 0x8A and 0x9F map to characters outside Latin-1, while an unassigned byte
    // such as 0x8F maps to the same code point.
    EXPECT_EQ(viaSql.at(0x80), QChar(0x20AC));
    EXPECT_EQ(viaSql.at(0x8A), QChar(0x0160));
    EXPECT_EQ(viaSql.at(0x9F), QChar(0x0178));
    EXPECT_EQ(viaSql.at(0x8F), QChar(0x008F));
    EXPECT_EQ(viaSql.at(0xA0), QChar(0x00A0));

    // Only the conversion 64 is accepted; any other value, NULL or text, fails the statement.
    for (const char* bad :
         {"SELECT StrConv('x', 1)", "SELECT StrConv('x', NULL)", "SELECT StrConv('x', 'sixty-four')"}) {
        SCOPED_TRACE(bad);
        Recordset rs = c->OpenRecordset(QString::fromUtf8(bad));
        EXPECT_FALSE(rs.ok());
        EXPECT_TRUE(rs.error().contains(QStringLiteral("StrConv: unsupported conversion")));
    }
}

TEST_F(DatabaseTest, Cp1252EncodesWhatItDecodes)
{
    for (int b = 0; b < 256; ++b) {
        unsigned char back = 0;
        // Every byte decodes to a character that encodes back to the same byte, including
        // unassigned bytes such as 0x81.
        ASSERT_TRUE(cp1252::encode(cp1252::decode(static_cast<unsigned char>(b)), &back)) << b;
        EXPECT_EQ(back, b);
    }
    struct Case {
        char16_t c;
        bool encodable;
        unsigned char byte;
    };
    // U+0080 and U+009F cannot be encoded, because bytes 0x80 and 0x9F decode to other characters.
    // Characters beyond the page, U+FFFD and a lone surrogate are refused too.
    const Case cases[] = {
        {u'\u20AC', true, 0x80}, {u'\u2122', true, 0x99},      {u'\u0178', true, 0x9F}, {u'\u0081', true, 0x81},
        {u'\u00FF', true, 0xFF}, {u'\u0080', false, 0},        {u'\u009F', false, 0},   {u'\u0100', false, 0},
        {u'\uFFFD', false, 0},   {char16_t(0xD800), false, 0},
    };
    for (const Case& k : cases) {
        unsigned char b = 0;
        EXPECT_EQ(cp1252::encode(k.c, &b), k.encodable) << int(k.c);
        if (k.encodable) {
            EXPECT_EQ(b, k.byte) << int(k.c);
        }
    }
}

// ---------------------------------------------------------------------------
// NOCASE

TEST_F(DatabaseTest, NocaseComparesAllOfUnicode)
{
    auto c = openOk(makeDb());
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Case is folded across all of Unicode, Greek included, but an accented letter never equals
    // the plain one.
    const Case cases[] = {
        {"abc", "ABC", true}, {"è", "È", true},       {"Città", "CITTÀ", true}, {"ΣΟΦΙΑ", "σοφια", true},
        {"è", "e", false},    {"abc", "abcd", false}, {"", "", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.a);
        EXPECT_EQ(
            scalar(*c, QStringLiteral("SELECT ? = ? COLLATE NOCASE"), {QString::fromUtf8(k.a), QString::fromUtf8(k.b)}),
            QVariant(qlonglong(k.equal)));
    }

    // An index declared with NOCASE, so the count at the end can be answered through it.
    ASSERT_TRUE(c->Execute(QStringLiteral("CREATE TABLE w(name TEXT); CREATE INDEX w_name ON w(name COLLATE NOCASE)")));
    for (const char* n : {"b", "È", "a", "é", "E", "Z", "à", "B"})
        ASSERT_TRUE(c->Execute(QStringLiteral("INSERT INTO w VALUES(?)"), {QString::fromUtf8(n)}));
    // NOCASE order with binary order as a tie-break gives "B" before "b". Accented letters sort
    // after "Z", so the order follows folded code points rather than the alphabet.
    Recordset rs = c->OpenRecordset(QStringLiteral("SELECT name FROM w ORDER BY name COLLATE NOCASE, name"));
    QStringList order;
    for (; !rs.Eof(); rs.MoveNext())
        order << rs.Text(0);
    // Expected order: case pairs sit together, and à, È, é come after Z.
    EXPECT_EQ(order.join(QLatin1Char(' ')), QString::fromUtf8("a B b E Z à È é"));
    // Answered through the NOCASE index.
    EXPECT_EQ(
        scalar(*c, QStringLiteral("SELECT count(*) FROM w WHERE name = ? COLLATE NOCASE"), {QString::fromUtf8("è")}),
        QVariant(qlonglong(1)));
}

} // namespace
