/*
 * Tests the numbered message texts and the database captions. CaricaMessaggio takes a numbered
 * text and applies placeholder and value pairs in list order. TestoRisorsa reports whether an id
 * exists and CaricaTesto returns its text; the language copies of a message sit at offsets of
 * 1000. The DidascaliaTest fixture builds a Traduzioni table in a fresh database. Didascalia is
 * then checked against rows keyed by language, Command and FormName, and against the built-in
 * Italian captions used when no row matches or the query fails.
 */
#include "shell/Database.h"
#include "shell/Testi.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace quarno;

// Pairs apply in list order, each on the result of the previous one. A value that itself holds the
// placeholder, such as "<|1>", is not replaced again. A later pair does see text an earlier pair
// inserted: |1 becomes |2, then |2 becomes "-".
TEST(CaricaMessaggio, ReplacesPairsInOrderWithoutSearchingInsertedText)
{
    struct Case {
        const char* name;
        int id;
        QStringList pairs;
        QString expected;
    } cases[] = {
        {"line break",
         124,
         {"|1", kACapo},
         "Troppi dati, impossibile programmare.\r\nEliminare un modello e riprogrammare."},
        {"433 on two lines",
         433,
         {"|1", kACapo},
         "La directory del programma non deve contenere spazi.\r\nInstallare il programma in modo corretto."},
        {"value holding its own placeholder",
         124,
         {"|1", "<|1>"},
         "Troppi dati, impossibile programmare.<|1>Eliminare un modello e riprogrammare."},
        {"placeholder absent", 125, {"|1", "x"}, "Password database errata."},
        {"later pair sees earlier result",
         124,
         {"|1", "|2", "|2", "-"},
         "Troppi dati, impossibile programmare.-Eliminare un modello e riprogrammare."},
        {"query text with quoted value",
         116,
         {"|1", "\"Q0001\"", "|2", "2"},
         "SELECT Dati, Dimensione FROM Telecomandi WHERE IdTelecomando = \"Q0001\" AND IdProdotto = 2;"},
        {"odd element count ignores the last", 125, {"|1"}, "Password database errata."},
    };
    // Ids 124 and 433 each hold a single |1 where the line break goes.
    for (const auto& c : cases)
        EXPECT_EQ(CaricaMessaggio(c.id, c.pairs), c.expected) << c.name;

    // The build's report: text 422, then codes each on a line of its own.
    const QString report = CaricaMessaggio(422) + kACapo + "Q0001" + kACapo + "Q0002" + kACapo;
    // With SkipEmptyParts, the trailing kACapo adds no element, so the report splits into the text
    // and the two codes: three parts.
    EXPECT_EQ(report.split(kACapo, Qt::SkipEmptyParts).size(), 3);
}

// Ids below 1000 form the Italian block; adding 1000, 2000, 3000 or 4000 gives the same message in
// another language block, for example 125 and 1125.
TEST(TestoRisorsa, LanguageBlocksAndMissingIds)
{
    struct Case {
        int id;
        const char* text;
    } cases[] = {
        {125, "Password database errata."},
        {1125, "Password database incorrect."},
        {2125, "Santo y sena data base equivocado"},
        {3125, "Mot de passe database erroné"},
        {4125, "Senha incorreta de dados."},
        {2421, "Programación finalizada con éxito."},
        {3421, "Programmation réussie"},
        {4421, "Programação foi concluída com êxito."},
        {410, "    Data ultimo aggiornamento  "},
        {1423, "Structure for"},
    };
    // fromUtf8 is needed because several expected texts carry accented letters.
    for (const auto& c : cases)
        EXPECT_EQ(CaricaTesto(c.id), QString::fromUtf8(c.text)) << c.id;
    // Every message has a text in each of the five blocks.
    for (int id : {123, 124, 125, 150, 180, 405, 406, 407, 410, 417, 418, 419, 420, 421, 422, 423, 425, 426, 427, 433})
        for (int block = 0; block <= 4000; block += 1000)
            EXPECT_TRUE(TestoRisorsa(block + id)) << block + id;
    // Query texts exist once, without a block.
    EXPECT_TRUE(TestoRisorsa(115));
    // Query ids such as 115 have no language copies, so 1115 does not exist.
    EXPECT_FALSE(TestoRisorsa(1115));
    // A missing id names itself instead of showing nothing.
    EXPECT_FALSE(TestoRisorsa(999));
    // For a missing id the returned message still contains the id number.
    EXPECT_TRUE(CaricaMessaggio(999, {"|1", "x"}).contains("999"));
}

class DidascaliaTest : public ::testing::Test {
protected:
    // SetUp asserts both the open and the schema, so a broken fixture stops the test before any
    // lookup runs.
    void SetUp() override
    {
        auto r = db::Connection::open(dir.file("t.dat"), false, "k", true);
        ASSERT_TRUE(r.connection) << r.detail.toStdString();
        conn = std::move(r.connection);
        // The row with a NULL FormName is the one that the Send lookup with an empty namespace is
        // expected to find.
        ASSERT_TRUE(conn->Execute("CREATE TABLE Traduzioni (Lingua INTEGER, Command TEXT, FormName TEXT, Frase TEXT);"
                                  "INSERT INTO Traduzioni VALUES (1, 'Label1', 'Form1', 'Selezionare la marca');"
                                  "INSERT INTO Traduzioni VALUES (2, 'Label1', 'Form1', 'Select the brand');"
                                  "INSERT INTO Traduzioni VALUES (2, 'Label1', 'Form12', 'Brand (3)');"
                                  "INSERT INTO Traduzioni VALUES (2, 'Send', NULL, 'Send');"));
    }
    // dir is declared before conn, so conn is destroyed first and the database closes before the
    // temporary folder is removed.
    test::TempDir dir;
    std::unique_ptr<db::Connection> conn;
};

TEST_F(DidascaliaTest, LooksUpByLanguageKeyAndNamespace)
{
    EXPECT_EQ(Didascalia(*conn, 1, "Label1", "Form1"), "Selezionare la marca");
    EXPECT_EQ(Didascalia(*conn, 2, "Label1", "Form1"), "Select the brand");
    // Form12 is matched as a separate namespace and not as a prefix of Form1.
    EXPECT_EQ(Didascalia(*conn, 2, "Label1", "Form12"), "Brand (3)");
    EXPECT_EQ(Didascalia(*conn, 2, "Send", {}), "Send");
}

TEST_F(DidascaliaTest, MissingRowShowsTheItalianCaptionNeverTheKey)
{
    // Language 3 has no rows at all, so every lookup below takes the built-in fallback.
    EXPECT_FALSE(CercaDidascalia(*conn, 3, "Label1", "Form1"));
    const struct {
        const char* command;
        const char* formName;
        const char* atteso;
    } casi[] = {
        {"Label1", "Form1", "Selezionare la marca"},
        {"MsgBoxM", "All", "Selezionare una marca o digitare un modello"},
        {"Type", "Form", "Selezionare il tipo di dispositivo"},
        {"Command5", "Form3", "Telecomando 1 dispositivo"},
        {"Close", "", "Chiudi"},
        // Values are bound, so a quote in a key is just a key that is not there.
        {"Label1' OR '1'='1", "Form1", ""},
    };
    // A key with no row and no built-in caption yields an empty string, never the key itself.
    for (const auto& c : casi)
        EXPECT_EQ(Didascalia(*conn, 3, c.command, c.formName), QString::fromUtf8(c.atteso)) << c.command;
    // A statement that fails (no such table) falls back the same way.
    ASSERT_TRUE(conn->Execute("DROP TABLE Traduzioni"));
    // After the drop the query itself fails, and the built-in Italian caption still comes back.
    EXPECT_EQ(Didascalia(*conn, 1, "Back", "Form2"), "Indietro");
}
