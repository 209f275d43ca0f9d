/*
 * Tests the station's start-up helpers against a demo station in a temporary folder. The helpers
 * cover path checks, opening the databases with their user messages, reading the update date from
 * agg.dat, the settings rows and the language change. StationTest builds a new Stazione for each
 * test over StazioneDemo and FakeDialogs, so the tests can check exactly the texts a user would
 * see.
 */
#include "shell/Avvio.h"
#include "shell/Database.h"
#include "shell/Stazione.h"
#include "shell/Testi.h"
#include "support/FakeDialogs.h"
#include "support/StazioneDemo.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quarno;

TEST(FileTests, EsisteFileAndEsisteFileDb)
{
    test::TempDir dir;
    const QString file = dir.write("Dati/vortadb.mdb", "x");
    const QString folder = dir.file("Dati");
    const QString fifo = dir.file("Dati/catc.dat");
    // A FIFO at a real path checks that both file tests look at the file type without opening it.
    // Opening a FIFO that has no writer would block the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Each path is paired with what EsisteFile and EsisteFileDb must say. The table shows that
    // EsisteFileDb first removes blanks and one pair of quotes and drops one trailing separator,
    // while EsisteFile takes the path exactly as given.
    struct Case {
        QString path;
        bool esisteFile;
        bool esisteFileDb;
    } cases[] = {
        {file, true, true},
        {"\"" + file + "\"", false, true},       // quotes removed
        {"  \"" + file + "\"  ", false, true},   // blanks, then quotes
        {file + "/", false, true},               // trailing separator dropped once
        {file + "//", false, false},             // only once: a doubled one stays
        {folder + "//vortadb.mdb", true, false}, // doubled separator refused without opening
        {"\"" + file, false, false},             // one quote is not a pair
        {folder, false, false},                  // a folder is not a file
        {fifo, false, false},                    // nor a FIFO, and it must not block
        {dir.file("missing.mdb"), false, false},
        {"", false, false},
    };
    // The path is streamed with each expectation, so a failure names the case.
    for (const auto& c : cases) {
        EXPECT_EQ(EsisteFile(c.path), c.esisteFile) << c.path.toStdString();
        EXPECT_EQ(EsisteFileDb(c.path), c.esisteFileDb) << c.path.toStdString();
    }
    EXPECT_EQ(TogliVirgolette("  \"a b\"  "), "a b");
    EXPECT_EQ(TogliVirgolette("\"\""), "");
    // Only the outer pair of quotes is removed; the quote in the middle stays.
    EXPECT_EQ(TogliVirgolette("\"a\"b\""), "a\"b");
}

class StationTest : public ::testing::Test {
protected:
    // Runs after the members are built, so dir and dialogs already exist when Stazione gets them.
    void SetUp() override { st = std::make_unique<Stazione>(dir.path(), dir.settings(), dialogs); }

    // DATA as stored, read through a connection of its own.
    QString storedDate()
    {
        // Opens its own read-only connection, so the date comes from the file and not from
        // anything st holds in memory.
        auto r = db::Connection::open(dir.file("Dati/catc.dat"), true, st->settings.catalogPassword);
        // The two markers tell "file would not open" apart from "the row is missing" in a failed
        // comparison.
        return r.connection ? LeggiDataCatalogo(*r.connection).value_or("<no row>") : "<not open>";
    }

    // ASSERT inside a void helper only returns from the helper, so the calling test goes on after
    // a failed write.
    void setStoredDate(const QString& date)
    {
        auto r = db::Connection::open(dir.file("Dati/catc.dat"), false, st->settings.catalogPassword);
        ASSERT_TRUE(r.connection);
        ASSERT_TRUE(r.connection->Execute("UPDATE Impostazioni SET DATA = ? WHERE IDIMP = 2", {date}));
    }

    // The declaration order matters: st is destroyed first, before dialogs and dir, which it uses,
    // go away.
    test::StazioneDemo dir;
    test::FakeDialogs dialogs;
    std::unique_ptr<Stazione> st;
};

// The steps run in order on one file: open correctly, wrong key, overwrite with filler bytes, then
// remove. Each step checks the message shown.
TEST_F(StationTest, ApriDatabaseTellsMissingFromWrongKeyFromDamaged)
{
    EXPECT_TRUE(ApriDatabase(*st, st->dataFolder()));
    EXPECT_TRUE(dialogs.shown().isEmpty());
    ASSERT_TRUE(st->DbStazione);

    // Drops the open connection, so the next call really opens the file again with the new key.
    st->DbStazione.reset();
    st->settings.catalogPassword = "wrongwrongwrong";
    EXPECT_FALSE(ApriDatabase(*st, st->dataFolder()));
    EXPECT_EQ(dialogs.lastText(), "Password database errata.");
    EXPECT_FALSE(st->DbStazione);

    QFile f(dir.file("Dati/catc.dat"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // 3000 filler bytes make the file unreadable as a database. The message is the password text
    // followed by a "File danneggiato:" line.
    f.write(QByteArray(3000, '\x5a'));
    f.close();
    EXPECT_FALSE(ApriDatabase(*st, st->dataFolder()));
    EXPECT_TRUE(dialogs.lastText().startsWith("Password database errata.\r\nFile danneggiato: "))
        << dialogs.lastText().toStdString();

    // A missing file gives the path message, not the password one.
    QFile::remove(dir.file("Dati/catc.dat"));
    EXPECT_FALSE(ApriDatabase(*st, st->dataFolder()));
    EXPECT_EQ(dialogs.lastText(), "Percorso database errato.");
}

TEST_F(StationTest, ApriDatabaseRicercaMessages)
{
    // With true, the catalogue is opened read-only and the Rom database writable, as the next two
    // checks show.
    EXPECT_TRUE(ApriDatabaseRicerca(*st, st->dataFolder(), true));
    EXPECT_TRUE(st->DbCatalogo->isReadOnly());
    EXPECT_FALSE(st->DbRom->isReadOnly());
    EXPECT_TRUE(dialogs.shown().isEmpty());

    // A program folder at the root gives a doubled separator.
    EXPECT_FALSE(ApriDatabaseRicerca(*st, dir.path() + "//Dati", true));
    EXPECT_EQ(dialogs.lastText(), "Percorso database errato.");

    // Removing catc.dat gives the password message, while removing vortadb.mdb gives the path
    // message.
    QFile::remove(dir.file("Dati/catc.dat"));
    EXPECT_FALSE(ApriDatabaseRicerca(*st, st->dataFolder(), false));
    EXPECT_TRUE(dialogs.lastText().startsWith("Password database errata."));

    QFile::remove(dir.file("Dati/vortadb.mdb"));
    EXPECT_FALSE(ApriDatabaseRicerca(*st, st->dataFolder(), false));
    EXPECT_EQ(dialogs.lastText(), "Percorso database errato.");
}

// The stored date is rewritten whenever it differs, older dates included. The return value tells
// whether a rewrite happened.
TEST_F(StationTest, LeggiImpostazioniStoresAnyDifferentDate)
{
    struct Case {
        const char* name;
        const char* stored;
        QByteArray agg;
        const char* expected;
        bool rewritten;
    } cases[] = {
        {"equal", "05/12/2026", "05/12/2026;1\r\n", "05/12/2026", false},
        {"one day older", "05/12/2026", "04/12/2026;1\r\n", "04/12/2026", true},
        {"newer", "01/12/2026", "05/12/2026;2", "05/12/2026", true},
        {"stored text not a date", "ieri", "05/12/2026;1", "05/12/2026", true},
    };
    // The database is opened once; every case then sets its stored date again and writes a new
    // agg.dat.
    ASSERT_TRUE(ApriDatabase(*st, st->dataFolder()));
    for (const auto& c : cases) {
        setStoredDate(c.stored);
        dir.write("Dati/Temp/agg.dat", c.agg);
        // Clears the recorded dialogs, so each case checks only its own dialogs.
        dialogs.clear();
        EXPECT_EQ(LeggiImpostazioni(*st), c.rewritten) << c.name;
        EXPECT_EQ(storedDate(), c.expected) << c.name;
        EXPECT_TRUE(dialogs.shown().isEmpty()) << c.name;
    }
}

// Each bad descriptor must leave the stored date alone and show exactly one dialog naming agg.dat.
TEST_F(StationTest, LeggiImpostazioniBadDescriptorChangesNothingAndTells)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> agg; // nothing: no file
        bool fifo = false;             // a FIFO with no writer in its place
    } cases[] = {
        {"missing", std::nullopt},   {"FIFO", std::nullopt, true},       {"empty", QByteArray()},
        {"one field", "04/12/2026"}, {"not dd/mm/yyyy", "2026-12-04;1"},
    };
    ASSERT_TRUE(ApriDatabase(*st, st->dataFolder()));
    for (const auto& c : cases) {
        setStoredDate("05/12/2026");
        // Removes the file first, so a FIFO can be created at the path and no earlier case's file
        // is left behind.
        QFile::remove(dir.file("Dati/Temp/agg.dat"));
        if (c.agg)
            dir.write("Dati/Temp/agg.dat", *c.agg);
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("Dati/Temp/agg.dat")).constData(), 0600), 0);
        }
        dialogs.clear();
        EXPECT_FALSE(LeggiImpostazioni(*st)) << c.name;
        EXPECT_EQ(storedDate(), "05/12/2026") << c.name;
        ASSERT_EQ(dialogs.shown().size(), 1) << c.name;
        EXPECT_TRUE(dialogs.lastText().contains("agg.dat")) << dialogs.lastText().toStdString();
    }
}

// With the settings table emptied, each helper fails and reports the missing row's condition
// instead of reading nothing.
TEST_F(StationTest, MissingSettingsRowIsToldNotCrashed)
{
    ASSERT_TRUE(ApriDatabase(*st, st->dataFolder()));
    ASSERT_TRUE(st->DbStazione->Execute("DELETE FROM Impostazioni"));
    EXPECT_FALSE(LeggiImpostazioni(*st));
    EXPECT_TRUE(dialogs.lastText().contains("IDIMP = 2"));
    EXPECT_FALSE(LeggiLingua(*st->DbStazione));
    QString why;
    EXPECT_FALSE(ScriviLingua(*st->DbStazione, 2, &why));
    EXPECT_TRUE(why.contains("IDIMP = 1"));
}

// Points QSettings at a temporary home for this test, so the language key is never written to the
// real user settings.
TEST_F(StationTest, CambiaLinguaAsksInTheNewLanguage)
{
    test::TempDir home;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    ASSERT_TRUE(ApriDatabase(*st, st->dataFolder()));
    const QString englishQuestion = Didascalia(*st->DbStazione, 2, "MsgBox", "Form3");
    // Guards the comparison below: the question must be a caption, not the bare key.
    ASSERT_NE(englishQuestion, "MsgBox");

    // Answering No leaves both stores alone: the language stays 1 and no settings key is written.
    dialogs.answerNext(Dialogs::Answer::No);
    EXPECT_FALSE(CambiaLingua(*st, 2));
    EXPECT_EQ(dialogs.lastText(), englishQuestion);
    EXPECT_EQ(dialogs.shown().last().buttons, Dialogs::Buttons::YesNo);
    EXPECT_EQ(LeggiLingua(*st->DbStazione), 1);
    EXPECT_FALSE(QSettings("Quarno", "Quarno").contains("Language/Key"));

    // Answering Yes writes the new language both to the database row and to the settings key.
    dialogs.answerNext(Dialogs::Answer::Yes);
    EXPECT_TRUE(CambiaLingua(*st, 2));
    EXPECT_EQ(LeggiLingua(*st->DbStazione), 2);
    EXPECT_EQ(QSettings("Quarno", "Quarno").value("Language/Key").toString(), "2");
}

// EXPECT_NONFATAL_FAILURE, from gtest-spi, catches a failure raised inside the statement and
// checks its text, so the expected failure does not fail this test.
TEST_F(StationTest, UnexpectedQuestionFailsTheTest)
{
    ASSERT_TRUE(ApriDatabase(*st, st->dataFolder()));
    // Nobody queued an answer: the fake fails the test and answers No.
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(CambiaLingua(*st, 2)), "unexpected question");
    // The refused question must leave the stored language unchanged.
    EXPECT_EQ(LeggiLingua(*st->DbStazione), 1);
    // An answer queued for a question that never comes fails as well.
    EXPECT_NONFATAL_FAILURE(
        {
            test::FakeDialogs altri;
            altri.answerNext(Dialogs::Answer::Yes);
        },
        "never asked for");
}
