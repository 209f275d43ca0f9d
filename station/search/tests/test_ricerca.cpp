/*
 * Builds a small catalogue once per suite from tab-separated tables and runs the search against
 * it. The tests cover the ten cases, the prompts, the list columns, model texts full of wildcards,
 * the brand and type lists, and when the decoded copy is valid. Each table case runs in both
 * StrConv and decoded-copy modes, so the two ways of reading the packed columns must give the same
 * codes in the same order. Tests that write to defn work on their own copy of the built file.
 */
#include "demo/DemoStation.h"
#include "search/Catalogo.h"
#include "search/Ricerca.h"
#include "shell/Database.h"
#include "support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace quarno;

namespace {

// A small catalogue whose stored order is not the brand order.
const char* const kMarche = "IDSEC\tMarca1\tIDM\tIDASS\n"
                            "0\t TUTTE\t0\t0\n1\tSONY\t1\t1\n2\tD'ANDREA\t2\t2\n3\tACME\t3\t3\n";
// Type -1 must stay out of the type list. Type 12 is the combined entry that cases 7 to 9 turn
// into types 3 and 9.
const char* const kTipi = "IDT\tTipo\tordine\n"
                          "-1\tNASCOSTO\t0\n9\tDVD-R\t3\n0\t TUTTI\t0\n1\tTV\t1\n3\tDVD\t2\n12\tDVD + DVD-R\t4\n";
// Rows are stored in an order that is not brand order, so the sorted cases differ from the
// stored-order ones. Model matching uses Modello_SenzaSpazi: "R 2 9" is stored as R29 and so
// matches *29*. The \N IR code of the ACME DV 29 row must show as empty. The apostrophe and double
// quote in names exercise quoting.
const char* const kDefn = "IDM\tIDT\tMarca\tModello1\tModello_SenzaSpazi\tTipo\tCodice_IR\tMaster\n"
                          "1\t1\tSONY\tKV 29FX\tKV29FX\tTV\t0101\tQ1\n"
                          "3\t3\tACME\tDV 29\tDV29\tDVD\t\\N\tQ2\n"
                          "1\t3\tSONY\tDVP 290\tDVP290\tDVD\t0103\tQ3\n"
                          "2\t1\tD'ANDREA\tKV 10\tKV10\tTV\t0104\tQ4\n"
                          "1\t9\tSONY\tRDR 29\tRDR29\tDVD-R\t0105\tQ5\n"
                          "3\t9\tACME\tHX 29\"\tHX29\"\tDVD-R\t0106\tQ6\n"
                          "1\t1\tSONY\tKV 14\tKV14\tTV\t0107\tQ7\n"
                          "2\t9\tD'ANDREA\tR 2 9\tR29\tDVD-R\t0108\tQ8\n";

} // namespace

class RicercaTest : public ::testing::Test {
protected:
    // The schema comes from the demo folder and the three tables from the strings above.
    // BuildCatalogue then writes catc.dat with key "k", and every test reads that file.
    static void SetUpTestSuite()
    {
        dir = new test::TempDir;
        dir->write("src/Marca1.tsv", kMarche);
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(QUARNO_DEMO_DIR) + "/catalogue/schema.sql", dir->file("src/schema.sql")));
        dir->write("src/Tipo.tsv", kTipi);
        dir->write("src/defn.tsv", kDefn);
        QString error;
        ASSERT_TRUE(demo::BuildCatalogue(dir->file("src"), dir->file("catc.dat"), "k", &error)) << error.toStdString();
    }
    static void TearDownTestSuite() { delete dir; }

    void SetUp() override
    {
        // Each test opens its own connection to the suite's file, so no statement state carries
        // over between tests.
        auto r = db::Connection::open(dir->file("catc.dat"), true, "k");
        ASSERT_TRUE(r.connection) << r.detail.toStdString();
        conn = std::move(r.connection);
    }

    static test::TempDir* dir;
    std::unique_ptr<db::Connection> conn;
};

test::TempDir* RicercaTest::dir = nullptr;

namespace {

// A negative id marks a list as not chosen. input(-1, ...) therefore yields the Label1/Form1
// prompt, and a type of -1 yields Type/Form.
InputRicerca input(qint64 marca, const char* testoMarca, qint64 tipo, const QString& modello)
{
    InputRicerca in;
    in.marcaScelta = marca >= 0;
    in.idMarca = marca;
    in.testoMarca = QString::fromUtf8(testoMarca);
    in.tipoScelto = tipo >= 0;
    in.idTipo = tipo;
    in.modello = modello;
    return in;
}

// Folds any outcome into one comparable string: the prompt key and namespace, No Record, an error
// text, or the rows' Quarno codes joined by blanks.
QString describe(const EsitoRicerca& e)
{
    switch (e.tipo) {
    case EsitoRicerca::Tipo::Richiesta: return e.chiave + "/" + e.spazioNomi;
    case EsitoRicerca::Tipo::NessunRecord: return kNoRecord;
    case EsitoRicerca::Tipo::Errore: return "error: " + e.errore;
    case EsitoRicerca::Tipo::Righe: break;
    }
    QStringList codes;
    for (const auto& r : e.righe)
        codes << r.quarno;
    return codes.join(' ');
}

} // namespace

// Traced example, case 9: model *29* with types 3 and 9, sorted by brand. This gives ACME's DV29
// and HX29" (Q2, Q6), then D'ANDREA's R29 (Q8), then SONY's DVP290 and RDR29 (Q3, Q5), each brand
// in stored order.
TEST_F(RicercaTest, TheTenCasesAndTheirPrompts)
{
    struct Case {
        const char* name;
        InputRicerca in;
        int caso;
        const char* expected; // Quarno codes in order, or a prompt key, or No Record
    } cases[] = {
        {"no brand chosen", input(-1, "", 1, "KV"), -1, "Label1/Form1"},
        {"no type chosen", input(1, "SONY", -1, "KV"), -1, "Type/Form"},
        {"0: neither brand nor model", input(0, " TUTTE", 1, ""), 0, "MsgBoxM/All"},
        {"1: brand, stored order", input(1, "SONY", 0, ""), 1, "Q1 Q3 Q5 Q7"},
        {"2: brand and type", input(1, "SONY", 1, ""), 2, "Q1 Q7"},
        {"3: brand and model", input(1, "SONY", 0, "KV"), 3, "Q1 Q7"},
        {"4: brand, model, type", input(1, "SONY", 3, "29"), 4, "Q3"},
        {"5: model, sorted by brand", input(0, " TUTTE", 0, "KV"), 5, "Q4 Q1 Q7"},
        {"6: model and type, sorted", input(0, " TUTTE", 9, "29"), 6, "Q6 Q8 Q5"},
        {"7: brand, types 3 and 9, stored order", input(1, "SONY", 12, ""), 7, "Q3 Q5"},
        {"8: brand, model, types 3 and 9", input(1, "SONY", 12, "29"), 8, "Q3 Q5"},
        {"9: model, types 3 and 9, sorted", input(0, " TUTTE", 12, "29"), 9, "Q2 Q6 Q8 Q3 Q5"},
        {"a blank does not match the space-free name", input(0, " TUTTE", 0, "KV 29"), 5, "No Record"},
        {"a blank-only model is a model", input(1, "SONY", 0, " "), 3, "No Record"},
        {"apostrophe in the brand", input(2, "D'ANDREA", 0, ""), 1, "Q4 Q8"},
        {"double quote in the model", input(0, " TUTTE", 0, "29\""), 5, "Q6"},
        {"brand text compared without case", input(1, "sony", 1, ""), 2, "Q1 Q7"},
        {"brand id and text must agree", input(1, "ACME", 0, ""), 1, "No Record"},
        {"typed # and ? act as wildcards", input(0, " TUTTE", 0, "KV#?"), 5, "Q4 Q1 Q7"},
        {"typed [!list] acts as a wildcard", input(0, " TUTTE", 0, "[!K]V"), 5, "Q2 Q3"},
        {"typed [list] acts as a wildcard", input(0, " TUTTE", 0, "R[0-9]"), 5, "Q8 Q5"},
        {"model text is not case sensitive", input(1, "SONY", 0, "kv1"), 3, "Q7"},
    };
    // Only the two explicit modes are run here. The default Automatico mode is exercised by the
    // other tests.
    for (const auto& c : cases) {
        for (ModoRicerca modo : {ModoRicerca::StrConv, ModoRicerca::Decodificato}) {
            const EsitoRicerca e = EseguiRicerca(*conn, c.in, modo);
            EXPECT_EQ(describe(e), QString::fromUtf8(c.expected))
                << c.name << (modo == ModoRicerca::StrConv ? " (StrConv)" : " (decoded copy)");
            // Prompt cases carry -1 because caso is filled only once both lists were chosen.
            if (c.caso >= 0) {
                EXPECT_EQ(e.caso, c.caso) << c.name;
            }
        }
    }
}

// Brand 3 with type 3 selects the single ACME DV 29 row. This checks that each field lands in its
// column and that a null IR code arrives as an empty string.
TEST_F(RicercaTest, RowsFillTheListColumns)
{
    const EsitoRicerca e = EseguiRicerca(*conn, input(3, "ACME", 3, ""));
    ASSERT_EQ(e.righe.size(), 1u);
    const RigaRisultato& r = e.righe[0];
    EXPECT_EQ(r.marca, "ACME");
    EXPECT_EQ(r.modello, "DV 29");
    EXPECT_EQ(r.tipo, "DVD");
    EXPECT_EQ(r.codiceIR, ""); // Null shown empty
    EXPECT_EQ(r.quarno, "Q2");
}

// Ten thousand letters, 9000 characters of repeated wildcards, and a lone "[" are tried in both
// modes. Only the absence of an Errore result is checked, not which rows come back.
TEST_F(RicercaTest, HostileModelTextsReturn)
{
    const QString longText(10000, QLatin1Char('K'));
    const QString wild = QString("*?#[!]").repeated(1500);
    for (const QString& model : {longText, wild, QString("[")}) {
        for (ModoRicerca modo : {ModoRicerca::StrConv, ModoRicerca::Decodificato}) {
            const EsitoRicerca e = EseguiRicerca(*conn, input(0, " TUTTE", 0, model), modo);
            EXPECT_NE(e.tipo, EsitoRicerca::Tipo::Errore) << e.errore.toStdString();
        }
    }
}

// Types come back without id -1, ordered by the ordine column: TV 1, DVD 2, DVD-R 3, DVD + DVD-R
// 4. Brands come back in name order after the all-brands entry, and SONY keeps its id 1 at index
// 3.
TEST_F(RicercaTest, ListsHideNegativeTypesAndSortBrands)
{
    auto tipi = ListaTipi(*conn);
    ASSERT_TRUE(tipi);
    QStringList names;
    for (const auto& v : *tipi)
        names << v.testo;
    EXPECT_EQ(names, QStringList({" TUTTI", "TV", "DVD", "DVD-R", "DVD + DVD-R"}));

    auto marche = ListaMarche(*conn);
    ASSERT_TRUE(marche);
    names.clear();
    for (const auto& v : *marche)
        names << v.testo;
    EXPECT_EQ(names, QStringList({" TUTTE", "ACME", "D'ANDREA", "SONY"}));
    EXPECT_EQ(marche->at(3).id, 1);
}

// A connection to a new file with none of the catalogue tables makes both list queries and the
// validity check give nothing.
TEST_F(RicercaTest, FailingListQueriesGiveNothing)
{
    test::TempDir empty;
    auto r = db::Connection::open(empty.file("x.dat"), false, "k", true);
    ASSERT_TRUE(r.connection);
    EXPECT_FALSE(ListaTipi(*r.connection));
    EXPECT_FALSE(ListaMarche(*r.connection));
    EXPECT_FALSE(CopiaDecodificataValida(*r.connection));
    // A statement error reaches the caller as an error, not as No Record.
    EXPECT_EQ(EseguiRicerca(*r.connection, input(1, "SONY", 0, "")).tipo, EsitoRicerca::Tipo::Errore);
}

// Any write to defn must make CopiaDecodificataValida false, and Automatico must then read defn as
// it is now. CreaCopiaDecodificata must then restore validity and the same result in Decodificato
// mode.
TEST_F(RicercaTest, DecodedCopyIsUsedOnlyWhileItMatches)
{
    EXPECT_TRUE(CopiaDecodificataValida(*conn));
    // Q9 is a SONY TV row, so a brand-and-type search lists it after Q1 and Q7. Its text columns
    // are cast to BLOB like the ones the statements read.
    const char* const nuovo = "INSERT INTO defn (IDM, IDT, Marca, Modello1, Modello_SenzaSpazi, Master) "
                              "VALUES (1, 1, CAST('SONY' AS BLOB), CAST('KV 99' AS BLOB), CAST('KV99' AS BLOB), 'Q9');";
    const QString ultima = "DELETE FROM defn WHERE rowid = (SELECT max(rowid) FROM defn);";
    // Each write leaves the copy out of step with defn; the search must then
    // see defn as it is now.
    const struct {
        const char* name;
        QString sql;
        InputRicerca in;
        const char* expected;
    } cases[] = {
        {"a model text changed",
         "UPDATE defn SET Modello1 = CAST('KV 77' AS BLOB), "
         "Modello_SenzaSpazi = CAST('KV77' AS BLOB) WHERE Master = 'Q7'",
         input(1, "SONY", 0, "KV7"), "Q7"},
        {"the last row deleted and another inserted (same count, same last rowid)", ultima + nuovo,
         input(1, "SONY", 0, "KV99"), "Q9"},
        {"a row inserted", nuovo, input(1, "SONY", 1, ""), "Q1 Q7 Q9"},
        {"a row deleted", "DELETE FROM defn WHERE Master = 'Q7'", input(1, "SONY", 1, ""), "Q1"},
        {"a brand moved to another row", "UPDATE defn SET IDM = 3, Marca = CAST('ACME' AS BLOB) WHERE Master = 'Q1'",
         input(3, "ACME", 1, ""), "Q1"},
        {"a copy without its triggers, then a write",
         "DROP TRIGGER defn_testo_scade_update; UPDATE defn SET Modello_SenzaSpazi = CAST('ZZ1' AS BLOB) "
         "WHERE Master = 'Q4'",
         input(0, " TUTTE", 0, "ZZ"), "Q4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case copies the built file into its own folder, so the suite's catalogue stays as
        // built for later cases.
        test::TempDir copy;
        ASSERT_TRUE(QFile::copy(dir->file("catc.dat"), copy.file("catc.dat")));
        auto r = db::Connection::open(copy.file("catc.dat"), false, "k");
        ASSERT_TRUE(r.connection) << r.detail.toStdString();
        db::Connection& db = *r.connection;
        // Checked before the write, so the false result after it can only come from that write.
        ASSERT_TRUE(CopiaDecodificataValida(db));
        ASSERT_TRUE(db.Execute(c.sql)) << db.lastError().toStdString();
        EXPECT_FALSE(CopiaDecodificataValida(db));
        EXPECT_EQ(describe(EseguiRicerca(db, c.in)), QString::fromUtf8(c.expected));

        QString error;
        // Rebuilding on the changed defn must make the copy match again and give the same codes
        // through the decoded path.
        ASSERT_TRUE(CreaCopiaDecodificata(db, &error)) << error.toStdString();
        EXPECT_TRUE(CopiaDecodificataValida(db));
        EXPECT_EQ(describe(EseguiRicerca(db, c.in, ModoRicerca::Decodificato)), QString::fromUtf8(c.expected));
    }
}
