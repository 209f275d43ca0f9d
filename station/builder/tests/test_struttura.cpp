/*
 * Checks the upgrade of an older ROM database to the product columns and the second-chip-family
 * columns. Each test writes a schema into a keyed database file in a temporary folder and runs
 * AggiornaStrutturaProdotto and AggiornaStrutturaTelecomandi. It then compares contenuto snapshots
 * of the schema and every row. An upgrade adds the columns once, a current database and a failed
 * upgrade leave the file exactly as it was, and the window hook reports only failures.
 */
#include "builder/StrutturaRom.h"
#include "shell/Database.h"
#include "shell/Stazione.h"
#include "support/FakeDialogs.h"
#include "support/TempDir.h"

#include <QFile>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace quarno;
using quarno::test::FakeDialogs;
using quarno::test::TempDir;

namespace {

// Every connection in these tests opens with this key, so the file that crea creates can be
// reopened.
const QString kChiave = QStringLiteral("rom key");
// The four tables the upgrade touches, which contenuto lists row by row.
const char* const kTabelle[] = {"Compilatori", "Gestione", "Integrati", "Telecomandi"};

// A ROM database from before products and second chip families, with
// indexes on every table.
const char* const kVecchia =
    "CREATE TABLE Telecomandi(IdTelecomando TEXT COLLATE NOCASE, IdIntegrato INTEGER, Portante INTEGER, "
    "Dati BLOB, Dimensione INTEGER);"
    "CREATE INDEX tel_id ON Telecomandi(IdTelecomando);"
    "CREATE UNIQUE INDEX tel_u ON Telecomandi(IdTelecomando, IdIntegrato);"
    "CREATE TABLE Integrati(IdIntegrato INTEGER, \"Nome integrato\" TEXT, Dati BLOB, Dimensione INTEGER);"
    "CREATE INDEX int_nome ON Integrati(\"Nome integrato\");"
    "CREATE TABLE Gestione(Main BLOB, Trasmissione BLOB, TrasmissioneAsm BLOB, Puntatori BLOB, "
    "DimensioneMain INTEGER, DimensioneTrasmissione INTEGER, DimensioneTrasmissioneAsm INTEGER);"
    "CREATE INDEX ges_dim ON Gestione(DimensioneMain);"
    "CREATE TABLE Compilatori(Assembler BLOB);"
    "CREATE INDEX com_a ON Compilatori(Assembler);"
    "INSERT INTO Telecomandi VALUES('AB12', 1, 60, x'01', 10), ('CD34', 2, 38, x'02', 20), ('EF56', 1, 0, x'03', 30);"
    "INSERT INTO Integrati VALUES(1, 'CHIPA', x'0A', 5), (2, 'CHIPB', x'0B', 6);"
    "INSERT INTO Gestione VALUES(x'4D', x'54', x'41', x'50', 500, 300, 200);"
    "INSERT INTO Compilatori VALUES(x'504B');";

class StrutturaTest : public ::testing::Test {
protected:
    TempDir dir;
    // Each test gets a fresh file in its own temporary folder.
    const QString path = dir.file(QStringLiteral("vortadb.mdb"));

    std::unique_ptr<db::Connection> apri(bool readOnly = false)
    {
        auto r = db::Connection::open(path, readOnly, kChiave, !readOnly);
        EXPECT_TRUE(r.connection) << r.detail.toStdString();
        return std::move(r.connection);
    }

    void crea(const QString& sql)
    {
        auto c = apri();
        ASSERT_TRUE(c->Execute(sql)) << c->lastError().toStdString();
    }

    // Schema and every row, to tell whether anything changed.
    static QStringList contenuto(db::Connection& c)
    {
        QStringList out;
        // sqlite_master holds the creation text of each table and index, so a dropped index or an
        // added column changes the snapshot.
        for (auto rs = c.OpenRecordset(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name"));
             !rs.Eof(); rs.MoveNext())
            out << rs.Text(0) + QLatin1Char(' ') + rs.Text(1) + QLatin1Char(' ') + rs.Text(2);
        for (const char* t : kTabelle) {
            // SELECT * carries every column by name, so a new column shows up as a change whatever
            // its value.
            for (auto rs = c.OpenRecordset(QStringLiteral("SELECT * FROM %1").arg(QLatin1String(t))); !rs.Eof();
                 rs.MoveNext()) {
                QStringList row{QLatin1String(t)};
                for (int i = 0; i < rs.FieldCount(); ++i)
                    row << rs.FieldName(i) + QLatin1Char('=') + rs.Text(i);
                out << row.join(QLatin1Char(' '));
            }
        }
        return out;
    }

    static qint64 conta(db::Connection& c, const QString& sql)
    {
        auto rs = c.OpenRecordset(sql);
        // A failed query fails the test but still returns, so the caller's own comparison runs as
        // well.
        EXPECT_TRUE(rs.ok()) << sql.toStdString() << ": " << rs.error().toStdString();
        return rs.Value(0).toLongLong();
    }
};

TEST_F(StrutturaTest, AnOlderDatabaseGetsTheColumnsOnce)
{
    // After the product upgrade, each table has IdProdotto set to 1 on every old row and no index
    // left. Telecomandi then gains IdIntegrato1 and Portante1, set to 0 on its three rows.
    crea(QLatin1String(kVecchia));
    auto c = apri();
    QString errore;
    ASSERT_TRUE(AggiornaStrutturaProdotto(*c, &errore)) << errore.toStdString();
    for (const char* t : kTabelle) {
        SCOPED_TRACE(t);
        const QString table = QLatin1String(t);
        EXPECT_TRUE(c->Columns(table).contains(QStringLiteral("IdProdotto")));
        EXPECT_EQ(c->Indexes(table), QStringList());
        EXPECT_EQ(conta(*c, QStringLiteral("SELECT count(*) FROM %1 WHERE IdProdotto IS NOT 1").arg(table)), 0);
        EXPECT_GT(conta(*c, QStringLiteral("SELECT count(*) FROM %1").arg(table)), 0);
    }
    ASSERT_TRUE(AggiornaStrutturaTelecomandi(*c, &errore)) << errore.toStdString();
    EXPECT_EQ(conta(*c, QStringLiteral("SELECT count(*) FROM Telecomandi WHERE IdIntegrato1 = 0 AND Portante1 = 0")),
              3);
    // Rows added later by an older tool get the defaults.
    ASSERT_TRUE(c->Execute(QStringLiteral("INSERT INTO Telecomandi(IdTelecomando) VALUES('GH78')")));
    // A row inserted with only its code must read IdProdotto 1, IdIntegrato1 0 and Portante1 0,
    // which gives 1*100 + 0*10 + 0 = 100. 'gh78' finds 'GH78' through the column's NOCASE
    // collation.
    EXPECT_EQ(conta(*c, QStringLiteral("SELECT IdProdotto * 100 + IdIntegrato1 * 10 + Portante1 FROM Telecomandi "
                                       "WHERE IdTelecomando = 'gh78'")),
              100);

    // Running both upgrades again must change nothing: no duplicate column and no value reset.
    const QStringList dopo = contenuto(*c);
    EXPECT_TRUE(AggiornaStrutturaProdotto(*c, &errore)) << errore.toStdString();
    EXPECT_TRUE(AggiornaStrutturaTelecomandi(*c, &errore)) << errore.toStdString();
    EXPECT_EQ(contenuto(*c), dopo);
}

TEST_F(StrutturaTest, ACurrentDatabaseIsLeftAlone)
{
    // Every column already exists, including indexes and IdProdotto values of 2, so both calls
    // must succeed and keep the schema, the rows and these indexes.
    crea(QStringLiteral(
        "CREATE TABLE Telecomandi(IdTelecomando TEXT COLLATE NOCASE, IdIntegrato INTEGER, IdIntegrato1 INTEGER, "
        "Portante INTEGER, Portante1 INTEGER, Dati BLOB, Dimensione INTEGER, IdProdotto INTEGER);"
        "CREATE INDEX tel_id ON Telecomandi(IdTelecomando);"
        "CREATE TABLE Integrati(IdIntegrato INTEGER, \"Nome integrato\" TEXT, Dati BLOB, Dimensione INTEGER, "
        "IdProdotto INTEGER);"
        "CREATE INDEX int_id ON Integrati(IdIntegrato);"
        "CREATE TABLE Gestione(Main BLOB, IdProdotto INTEGER);"
        "CREATE TABLE Compilatori(Assembler BLOB, IdProdotto INTEGER);"
        "INSERT INTO Telecomandi VALUES('AB12', 1, 7, 60, 40, x'01', 10, 2);"
        "INSERT INTO Integrati VALUES(1, 'CHIPA', x'0A', 5, 2);"
        "INSERT INTO Compilatori VALUES(x'504B', 2);"));
    auto c = apri();
    const QStringList prima = contenuto(*c);
    QString errore;
    EXPECT_TRUE(AggiornaStrutturaProdotto(*c, &errore)) << errore.toStdString();
    EXPECT_TRUE(AggiornaStrutturaTelecomandi(*c, &errore)) << errore.toStdString();
    EXPECT_EQ(contenuto(*c), prima);
}

TEST_F(StrutturaTest, AFailureUndoesEverything)
{
    struct Case {
        const char* what;
        QString sql;
        std::function<bool(db::Connection&, QString*)> check;
        bool readOnly = false;
    };
    const QString vecchia = QLatin1String(kVecchia);
    // Each case must fail, give a message that names the file, and leave the file as it was before
    // the call.
    const Case cases[] = {
        {"read-only database", vecchia, AggiornaStrutturaProdotto, true},
        {"read-only database, second chip family", vecchia, AggiornaStrutturaTelecomandi, true},
        // Three tables are changed before the fourth fails.
        {"no Telecomandi table", vecchia + QStringLiteral("DROP TABLE Telecomandi;"), AggiornaStrutturaProdotto},
        {"no Compilatori table", vecchia + QStringLiteral("DROP TABLE Compilatori;"), AggiornaStrutturaProdotto},
        // The check is exact; the engine then refuses a second column of that name.
        {"IdProdotto spelled otherwise",
         vecchia + QStringLiteral("ALTER TABLE Compilatori ADD COLUMN idprodotto INTEGER;"), AggiornaStrutturaProdotto},
        {"Portante1 without IdIntegrato1",
         vecchia + QStringLiteral("ALTER TABLE Telecomandi ADD COLUMN Portante1 INTEGER;"),
         AggiornaStrutturaTelecomandi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new file, since crea only adds to whatever is already there.
        QFile::remove(path);
        crea(c.sql);
        QStringList prima;
        {
            auto rw = apri();
            prima = contenuto(*rw);
        }
        {
            auto conn = apri(c.readOnly);
            QString errore;
            // In the first two cases the upgrade gets a read-only connection, so the first write
            // it attempts fails.
            EXPECT_FALSE(c.check(*conn, &errore));
            EXPECT_TRUE(errore.contains(path)) << errore.toStdString();
            // The connection stays usable: no transaction is left open.
            EXPECT_TRUE(conn->Begin()) << conn->lastError().toStdString();
            conn->Rollback();
        }
        // A new writable connection reads the file itself, not the state held by the failed
        // connection.
        auto rw = apri();
        EXPECT_EQ(contenuto(*rw), prima);
    }
}

TEST_F(StrutturaTest, TheWindowHookTellsTheUserOnlyAboutAFailure)
{
    crea(QLatin1String(kVecchia));
    FakeDialogs dialogs;
    Stazione st(dir.path(), Settings{}, dialogs);

    // With no ROM database open, the check reports a problem.
    EXPECT_TRUE(ControllaStrutturaRom(st).has_value()); // no database open
    // A read-only connection makes the upgrade fail, so the hook shows one message that names the
    // file.
    st.DbRom = apri(true);
    VerificaStrutturaRom(st);
    ASSERT_EQ(dialogs.texts().size(), 1);
    EXPECT_TRUE(dialogs.lastText().contains(path)) << dialogs.lastText().toStdString();

    dialogs.clear();
    // On a writable connection the upgrade succeeds with no message, and the columns are present
    // afterwards.
    st.DbRom = apri();
    VerificaStrutturaRom(st);
    EXPECT_TRUE(dialogs.texts().isEmpty());
    EXPECT_TRUE(st.DbRom->Columns(QStringLiteral("Telecomandi")).contains(QStringLiteral("IdIntegrato1")));
    EXPECT_TRUE(st.DbRom->Columns(QStringLiteral("Telecomandi")).contains(QStringLiteral("IdProdotto")));
}

} // namespace
