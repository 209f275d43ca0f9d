/*
 * Table-driven tests of the slot rules and the auto-complete. Each CambiaSlot case gives the slots
 * before, the slot clicked and vorta, then the slots and shown list expected after. Other tests
 * cover Svuota, LiberaSlot with PrimoSlotOccupato, and which key codes the auto-complete takes.
 * The brand list mixes case, a leading blank and a non-ASCII entry, so first-match and case rules
 * can be traced.
 */
#include "search/Selezione.h"

#include <gtest/gtest.h>

using namespace quarno;

namespace {

// A short name for kOccupato (-1) to keep the tables narrow.
constexpr qint16 kSi = ModelSelection::kOccupato;

struct CasoSlot {
    const char* nome;
    ModelSelection prima;
    int slot;
    QString vorta;
    ModelSelection dopo;
    QStringList mostra;
};

// Aggregate-initialises the two arrays, whose size 3 matches kSlot.
ModelSelection Sel(std::array<qint16, 3> occ, std::array<QString, 3> code)
{
    return ModelSelection{occ, code};
}

class CambiaSlotTest : public ::testing::TestWithParam<CasoSlot> {};

// Both whole arrays are compared, so a change to any slot other than the one clicked fails the
// case.
TEST_P(CambiaSlotTest, SlotShowsAndHoldsWhatTheDoubleClickLeaves)
{
    const CasoSlot& c = GetParam();
    ModelSelection sel = c.prima;
    EXPECT_EQ(CambiaSlot(sel, c.slot, c.vorta), c.mostra);
    EXPECT_EQ(sel.occupied, c.dopo.occupied);
    EXPECT_EQ(sel.code, c.dopo.code);
}

// OccupiedSlotEmpties also clears the code, while LiberaSlot further down keeps it. Slots 3 and -1
// fall outside 0..2 and must change nothing.
INSTANTIATE_TEST_SUITE_P(
    Tabella, CambiaSlotTest,
    ::testing::Values(
        // The list shows vorta unchanged; the code is trimmed of blanks.
        CasoSlot{"FreeSlotTakesTrimmedCode",
                 Sel({0, 0, 0}, {}),
                 0,
                 "  Q0045 ",
                 Sel({kSi, 0, 0}, {"Q0045", "", ""}),
                 {"  Q0045 "}},
        CasoSlot{"OtherSlotsUntouched",
                 Sel({kSi, 0, 0}, {"Q1", "old", ""}),
                 2,
                 "Q0097",
                 Sel({kSi, 0, kSi}, {"Q1", "old", "Q0097"}),
                 {"Q0097"}},
        // A freed slot keeps its old code until it is filled again.
        CasoSlot{"FreedSlotRefills", Sel({0, 0, 0}, {"Q1", "", ""}), 0, "Q2", Sel({kSi, 0, 0}, {"Q2", "", ""}), {"Q2"}},
        CasoSlot{"EmptyVortaLeavesSlotFree", Sel({0, 0, 0}, {}), 1, "", Sel({0, 0, 0}, {}), {}},
        CasoSlot{"BlankVortaLeavesSlotFree", Sel({0, 0, 0}, {}), 1, "   ", Sel({0, 0, 0}, {}), {}},
        // An occupied slot is emptied, never refilled by the same click.
        CasoSlot{"OccupiedSlotEmpties", Sel({0, kSi, 0}, {"", "Q7", ""}), 1, "Q8", Sel({0, 0, 0}, {"", "", ""}), {}},
        CasoSlot{"SlotOutOfRangeChangesNothing",
                 Sel({kSi, 0, 0}, {"Q1", "", ""}),
                 3,
                 "Q9",
                 Sel({kSi, 0, 0}, {"Q1", "", ""}),
                 {}},
        CasoSlot{"NegativeSlotChangesNothing", Sel({0, 0, 0}, {}), -1, "Q9", Sel({0, 0, 0}, {}), {}}),
    [](const auto& info) { return std::string(info.param.nome); });

// Svuota must free every slot and clear every code, not only the occupied ones.
TEST(ModelSelectionTest, SvuotaFreesAllSlotsAndCodes)
{
    ModelSelection sel = Sel({kSi, 0, kSi}, {"A", "B", "C"});
    sel.Svuota();
    EXPECT_EQ(sel.occupied, (std::array<qint16, 3>{0, 0, 0}));
    EXPECT_EQ(sel.code, (std::array<QString, 3>{}));
}

// Freeing slot 1 keeps its code "B" and moves the first occupied slot to 2. Slot 7 is out of range
// and ignored, so after slot 2 is freed nothing is occupied.
TEST(ModelSelectionTest, LiberaSlotKeepsCodeAndFirstOccupiedFollows)
{
    ModelSelection sel = Sel({0, kSi, kSi}, {"", "B", "C"});
    EXPECT_EQ(PrimoSlotOccupato(sel), 1);
    LiberaSlot(sel, 1);
    EXPECT_EQ(sel.code[1], "B");
    EXPECT_EQ(PrimoSlotOccupato(sel), 2);
    LiberaSlot(sel, 2);
    LiberaSlot(sel, 7); // ignored
    EXPECT_EQ(PrimoSlotOccupato(sel), -1);
}

// Entry order decides the first match. "SABA" precedes "SAMSUNG", so 'S' from empty gives index 1.
// "SONY" precedes "sony ericsson", so "SONY" plus a blank is needed to reach index 4. The leading
// blank of index 0 means a 'T' skips to "TÉLÉAVIA" at index 5.
const QStringList kMarche = {" TUTTE LE MARCHE", "SABA", "SAMSUNG", "SONY", "sony ericsson", "TÉLÉAVIA"};

struct CasoTasto {
    const char* nome;
    QString testo;
    int inizio;
    int lunghezza;
    int tasto;
    std::optional<Completamento> atteso;
};

class AutoCompletaTest : public ::testing::TestWithParam<CasoTasto> {};

// Presence and absence must agree before the index and length are compared.
TEST_P(AutoCompletaTest, FindsFirstEntryFromTheTop)
{
    const CasoTasto& c = GetParam();
    const auto esito = AutoCompleta(kMarche, c.testo, c.inizio, c.lunghezza, c.tasto);
    ASSERT_EQ(esito.has_value(), c.atteso.has_value());
    if (esito) {
        EXPECT_EQ(esito->indice, c.atteso->indice);
        EXPECT_EQ(esito->lunghezza, c.atteso->lunghezza);
    }
}

// Traced cases: "SA" selected from 9 clamps to 2, and "SAM" gives SAMSUNG with length 3. "SA" from
// -4 with a selection clamps to 0, so the prefix is empty and 's' gives SABA with length 1. "SONY"
// with "NY" selected plus 'X' gives "SOX", which matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Tabella, AutoCompletaTest,
    ::testing::Values(CasoTasto{"FirstLetterFromEmpty", "", 0, 0, 'S', Completamento{1, 1}},
                      // "SABA" with "ABA" selected: the prefix is the part before the selection.
                      CasoTasto{"SecondLetterReplacesCompletedPart", "SABA", 1, 3, 'O', Completamento{3, 2}},
                      CasoTasto{"CaseIgnoredFirstMatchWins", "so", 2, 0, 'n', Completamento{3, 3}},
                      CasoTasto{"LongerPrefixReachesLaterEntry", "SONY", 4, 0, ' ', Completamento{4, 5}},
                      CasoTasto{"BlankLeadsToAllBrands", "", 0, 0, ' ', Completamento{0, 1}},
                      // Without a selection the whole text is the prefix, wherever the caret is.
                      CasoTasto{"NoSelectionUsesWholeText", "SABA", 1, 0, 'O', std::nullopt},
                      CasoTasto{"NoEntryContinues", "SONY", 2, 2, 'X', std::nullopt},
                      CasoTasto{"SelectionAtStartReplacesAll", "SONY", 0, 4, 'T', Completamento{5, 1}},
                      CasoTasto{"SelectionBeyondTextClamped", "SA", 9, 3, 'M', Completamento{2, 3}},
                      CasoTasto{"NegativeSelectionStartClamped", "SA", -4, 2, 's', Completamento{1, 1}},
                      CasoTasto{"BackspaceLeftToControl", "SONY", 2, 2, 8, std::nullopt},
                      CasoTasto{"EnterLeftToControl", "", 0, 0, 13, std::nullopt},
                      CasoTasto{"DeleteLeftToControl", "SONY", 2, 2, 127, std::nullopt},
                      CasoTasto{"NonAsciiLeftToControl", "T", 1, 0, 0xC9, std::nullopt}),
    [](const auto& info) { return std::string(info.param.nome); });

// 32 (blank) and 126 ('~') are the ends of the accepted range. 127, 128 and 0xE9 are refused, just
// as control codes below 32 are.
TEST(AutoCompletaTest, OnlyPrintableAsciiIsTaken)
{
    struct {
        int tasto;
        bool preso;
    } const casi[] = {{0, false},  {8, false},  {27, false},  {31, false},  {32, true},
                      {'a', true}, {'~', true}, {127, false}, {128, false}, {0xE9, false}};
    for (const auto& c : casi)
        EXPECT_EQ(TastoCompletabile(c.tasto), c.preso) << c.tasto;
}

} // namespace
