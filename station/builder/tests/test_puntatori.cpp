/*
 * Checks the expansion of the pointer-table template Roms/Puntatori.atm into Roms/Puntatori.asm.
 * LeggiMarcatore finds the @number@ markers in a line. GeneraPuntatori repeats the lines between
 * @0@ and @100@ once per chip family, code or slot, and replaces each marker with that item's
 * value from DatiCompilazione. The tests vary copies of the dati() set and check either the exact
 * output text or a refusal whose message names the template, with no output file left behind.
 */
#include "RomDiProva.h"
#include "builder/Compilazione.h"
#include "builder/Puntatori.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace quarno;
using quarno::test::Leggi;
using quarno::test::TempDir;

namespace {

// Two chip families, two codes in slots 0 and 2, slot 1 free, a second chip
// family in slot 2 only, and a carrier below 24.
DatiCompilazione dati()
{
    // icLast and codeLast are the last index used, not a count: both are 1 here, so a block over
    // families or over codes runs twice, and the third, empty code is never reached.
    DatiCompilazione d;
    d.ics = {{QStringLiteral("CHIPA"), 1}, {QStringLiteral("CHIPB"), 2}};
    d.icLast = 1;
    d.codes = {QStringLiteral("AB12"), QStringLiteral("CD34"), QString()};
    d.codeLast = 1;
    d.slotCode = {QStringLiteral("AB12"), QString(), QStringLiteral("CD34")};
    d.slotIc = {QStringLiteral("CHIPA"), QString(), QStringLiteral("CHIPB")};
    // The blank name in slot 1 comes out as 0, the same as the empty one in slot 0.
    d.slotIc1 = {QString(), QStringLiteral("  "), QStringLiteral("CHIPA")};
    // In the expected output a free slot's kPortanteAssente is written as 255, and a negative
    // carrier stays signed.
    d.carrier = {36, kPortanteAssente, -10};
    d.carrier1 = {0, 0, 16};
    return d;
}

TEST(LeggiMarcatore, FindsEachMarkerAndItsDigits)
{
    struct Case {
        const char* line;
        int from;
        int marker;
        int start; // checked only for a marker
        int end;
    };
    // Positions count from 1. In "ab@101@cd@7@" searched from 1, the digits start at 4 and the
    // closing @ is at 7; the next search, from 8, finds 7 with start 11 and end 12. Values must
    // fit a signed 16-bit number, so 32767 passes and 32768 is kMarcatoreNonValido. A non-digit or
    // blank between the @ signs is refused, and its span is still reported.
    const Case cases[] = {
        {"ab@101@cd@7@", 1, 101, 4, 7},
        {"ab@101@cd@7@", 8, 7, 11, 12},
        {"@0@", 1, 0, 2, 3},
        {"  DW  @105@", 0, 105, 8, 11}, // a start before the line reads from its first character
        {"no marker", 1, kFineMarcatori, 0, 0},
        {"open @12 only", 1, kFineMarcatori, 0, 0},
        {"empty @@ marker", 1, kFineMarcatori, 0, 0},
        {"past @1@", 8, kFineMarcatori, 0, 0},
        {"@x1@", 1, kMarcatoreNonValido, 2, 4},
        {"@ 1@", 1, kMarcatoreNonValido, 2, 4},
        {"@32767@", 1, 32767, 2, 7},
        {"@32768@", 1, kMarcatoreNonValido, 2, 7},
        {"@99999999999@", 1, kMarcatoreNonValido, 2, 13},
        {"@-3@", 1, -3, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        int start = c.from;
        int end = 0;
        EXPECT_EQ(LeggiMarcatore(QString::fromLatin1(c.line), start, end), c.marker);
        // start and end are left unchecked when no marker is found.
        if (c.marker != kFineMarcatori) {
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(end, c.end);
        }
    }
}

class PuntatoriTest : public ::testing::Test {
protected:
    TempDir dir;
    QString roms() const { return dir.path() + QStringLiteral("/Roms/"); }

    // Expands modello; the produced text, or the message prefixed by "!".
    QByteArray genera(const QByteArray& modello, const DatiCompilazione& d)
    {
        // The old output is removed first, so the check below really tells whether a failed run
        // wrote a file.
        QFile::remove(roms() + QStringLiteral("Puntatori.asm"));
        dir.write(QStringLiteral("Roms/Puntatori.atm"), modello);
        QString messaggio;
        if (!GeneraPuntatori(dir.path(), d, messaggio)) {
            EXPECT_FALSE(QFile::exists(roms() + QStringLiteral("Puntatori.asm"))) << "written despite the failure";
            return "!" + messaggio.toUtf8();
        }
        EXPECT_TRUE(messaggio.isEmpty());
        return Leggi(roms() + QStringLiteral("Puntatori.asm"));
    }
};

TEST_F(PuntatoriTest, TemplateCases)
{
    // Each copy breaks one rule: no families, a blank family name, no codes, four families for
    // three slots, or an icLast beyond the two families listed.
    DatiCompilazione senzaIntegrati = dati();
    senzaIntegrati.ics.clear();
    senzaIntegrati.icLast = 0;
    DatiCompilazione nomeVuoto = dati();
    nomeVuoto.ics[1].name = QStringLiteral("   ");
    DatiCompilazione senzaCodici = dati();
    senzaCodici.codes = {};
    senzaCodici.codeLast = 0;
    // icLast 3 makes a family block run four times, over indices 0 to 3, which is one more than
    // the three slots; the slot-index refusals below rely on this.
    DatiCompilazione quattroIntegrati = dati();
    quattroIntegrati.ics.push_back({QStringLiteral("CHIPC"), 3});
    quattroIntegrati.ics.push_back({QStringLiteral("CHIPD"), 4});
    quattroIntegrati.icLast = 3;
    DatiCompilazione incoerente = dati();
    incoerente.icLast = 5; // beyond the list it describes

    struct Case {
        const char* what;
        QByteArray modello;
        QByteArray expected; // "!" + a piece of the message for a refusal
        const DatiCompilazione* d = nullptr;
    };
    const DatiCompilazione base = dati();
    // Per the expected text, @101@ is a family name, @102@ a code and @103@ a carrier. @104@ and
    // @106@ are the slot's chip families, @105@ the slot's code and @107@ the second carrier. A
    // block repeats as often as the last list marker read in it asks, and it passes that count on
    // to a following block that reads none.
    const Case cases[] = {
        {"lines without markers, LF or CR LF, blank lines dropped", "; head\r\n\r\n   \r\n  NOP\n\t\n",
         "; head\r\n  NOP\r\n"},
        {"a block per chip family", "@0@\r\n  EXTERN  @101@\r\n@100@\r\n", "  EXTERN  CHIPA\r\n  EXTERN  CHIPB\r\n"},
        {"a block per code", "@0@\r\n  EXTERN  @102@\r\n@100@\r\n", "  EXTERN  AB12\r\n  EXTERN  CD34\r\n"},
        {"a block per slot with the free slot's empty forms",
         "@0@\r\nT: DW  @105@ ; code\r\nT: DW  @104@ ; chip\r\n  DW  @106@\r\n  DB  @103@\r\n@100@\r\n",
         "T: DW  AB12 ; code\r\nT: DW  CHIPA ; chip\r\n  DW  0\r\n  DB  36\r\n"
         "  DW  0 ; code\r\nT: DW  0 ; chip\r\n  DW  0\r\n  DB  255\r\n"
         "T: DW  CD34 ; code\r\nT: DW  CHIPB ; chip\r\n  DW  CHIPA\r\n  DB  -10\r\n"},
        {"two markers on one line", "@0@\r\n  DB  @103@, @107@ ; @104@\r\n@100@\r\n",
         "  DB  36, 0 ; CHIPA\r\n  DB  255, 0 ; 0\r\n  DB  -10, 16 ; CHIPB\r\n"},
        {"the last limit read decides", "@0@\r\n@103@ @101@\r\n@100@\r\n", "36 CHIPA\r\n255 CHIPB\r\n"},
        {"a block without a limit of its own keeps the one left by the block before",
         "@0@\r\n  EXTERN  @101@\r\n@100@\r\n@0@\r\n  DW  @105@\r\n@100@\r\n",
         "  EXTERN  CHIPA\r\n  EXTERN  CHIPB\r\n  DW  AB12\r\n  DW  0\r\n"},
        {"text around block markers goes with them; @@ ends the line's markers; a lone @ stays",
         "@0@ ; start\r\nX @101@ @@ @102@\r\n; end @100@\r\nmail @ host\r\n",
         "X CHIPA @@ @102@\r\nX CHIPB @@ @102@\r\nmail @ host\r\n"},
        {"not a number", "  DW  @1O1@\r\n", "!riga 1"},
        {"more than 16 bits", "; ok\r\n  DW  @65637@\r\n", "!riga 2"},
        {"just past 16 bits", "@32768@\r\n", "!16 bit"},
        {"outside the table, below", "@99@\r\n", "!@99@ sconosciuto"},
        {"outside the table, above", "@108@\r\n", "!@108@ sconosciuto"},
        {"negative", "@-1@\r\n", "!@-1@ sconosciuto"},
        {"chip family past the last", "@0@\r\n@101@\r\n@103@\r\n@100@\r\n", "!oltre l'ultima famiglia", &base},
        {"chip family past the list", "@0@\r\n@101@\r\n@100@\r\n", "!oltre l'ultima famiglia", &incoerente},
        {"no chip family at all", "@101@\r\n", "!senza alcuna famiglia", &senzaIntegrati},
        {"carrier past the last slot", "@0@\r\n@103@ @101@\r\n@100@\r\n", "!indice 3", &quattroIntegrati},
        {"code past the last slot", "@0@\r\n@101@\r\n@100@\r\n@102@\r\n", "!indice 4", &quattroIntegrati},
        {"slot past the last", "@0@\r\n@103@\r\n@100@\r\n@105@\r\n", "!indice 3"},
        {"blank chip family name", "@0@\r\n@101@\r\n@100@\r\n", "!non ha nome", &nomeVuoto},
        {"blank code", "@0@\r\n@102@\r\n@100@\r\n", "!nessun codice", &senzaCodici},
        {"end of a block never opened", "  NOP\r\n@100@\r\n", "!mai aperto"},
        {"more lines than a pointer table has", QByteArray("  NOP\r\n").repeated(5000), "!supera"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray got = genera(c.modello, c.d ? *c.d : base);
        // A refusal must return the message and must name the template file.
        if (c.expected.startsWith('!')) {
            ASSERT_TRUE(got.startsWith('!')) << got.constData();
            EXPECT_TRUE(got.contains(c.expected.mid(1))) << got.constData();
            EXPECT_TRUE(got.contains("Puntatori.atm")) << got.constData();
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST_F(PuntatoriTest, MissingTemplateFails)
{
    // The Roms folder exists but holds no template, so the failure comes from the missing file and
    // not from the folder.
    QDir().mkpath(roms());
    QString messaggio;
    EXPECT_FALSE(GeneraPuntatori(dir.path(), dati(), messaggio));
    EXPECT_TRUE(messaggio.contains(QStringLiteral("Puntatori.atm"))) << messaggio.toStdString();
}

} // namespace
