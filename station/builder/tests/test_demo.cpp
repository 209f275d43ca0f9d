// The firmware build on the demo station, with the demo toolchain the ROM
// database carries: real AVR objects, a real assembler and linker run.
#include "builder/Compilazione.h"
#include "builder/ImmagineS19.h"
#include "search/Selezione.h"
#include "shell/Avvio.h"
#include "shell/Stazione.h"
#include "support/FakeDialogs.h"
#include "support/StazioneDemo.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace quarno;

namespace {

qint64 dimensione(db::Connection& db, const QString& sql, const QVariantList& params = {})
{
    auto rs = db.OpenRecordset(sql, params);
    EXPECT_TRUE(rs.ok() && !rs.Eof()) << sql.toStdString() << rs.error().toStdString();
    return rs.Value(0).toLongLong();
}

} // namespace

TEST(CompilazioneDemo, ThreeCodesTwoChipFamiliesMakeARealImage)
{
    test::StazioneDemo stazione;
    test::FakeDialogs dialogs;
    Stazione st(stazione.path(), stazione.settings(), dialogs);
    ASSERT_TRUE(ApriDatabaseRicerca(st, st.dataFolder(), true));

    // Q0091 sends with NEC1 and RC5; Q0001 with NEC1, Q0023 with RC5.
    const QStringList codici{"Q0001", "Q0091", "Q0023"};
    ModelSelection sel;
    sel.Svuota();
    for (std::size_t i = 0; i < 3; ++i) {
        sel.occupied[i] = ModelSelection::kOccupato;
        sel.code[i] = codici[int(i)];
    }
    QString messaggio;
    ASSERT_TRUE(CompilaTelecomando(st, sel, st.dataFolder(), messaggio)) << messaggio.toStdString();
    EXPECT_TRUE(dialogs.shown().isEmpty());

    const auto record = LeggiImmagine(stazione.file("Dati/Roms/Default.a90"), &messaggio);
    ASSERT_TRUE(record) << messaggio.toStdString();
    ASSERT_FALSE(record->empty());
    qint64 totale = 0;
    for (const RecordS1& r : *record) {
        EXPECT_LE(r.dati.size(), 16);
        EXPECT_EQ(r.indirizzo % 16, 0) << r.indirizzo;
        EXPECT_LE(r.indirizzo + r.dati.size(), 0x800) << r.indirizzo;
        totale += r.dati.size();
    }

    // Every object is in: the two chip families, the three codes, the fixed
    // objects, the pointer table and the start-up module.
    auto& rom = *st.DbRom;
    qint64 oggetti = dimensione(rom, "SELECT sum(Dimensione) FROM Integrati WHERE IdIntegrato IN (1, 2)") +
                     dimensione(rom, "SELECT DimensioneMain + DimensioneTrasmissione + DimensioneTrasmissioneAsm "
                                     "FROM Gestione WHERE IdProdotto = 2");
    for (const QString& c : codici)
        oggetti += dimensione(rom, "SELECT Dimensione FROM Telecomandi WHERE IdTelecomando = ?", {c});
    // Five words per slot and the two lists, each ended by a 0 word.
    const qint64 puntatori = 3 * 5 * 2 + (2 + 1) * 2 + (3 + 1) * 2;
    EXPECT_GT(totale, oggetti + puntatori);
    EXPECT_LE(totale, oggetti + puntatori + 64);

    // The pointer table lists exactly this build.
    QFile sorgente(stazione.file("Dati/Roms/Puntatori.asm"));
    ASSERT_TRUE(sorgente.open(QIODevice::ReadOnly));
    const QString testo = QString::fromLatin1(sorgente.readAll());
    for (const char* riga : {"  DW  14\r\n", "  DW  12\r\n", "  DW  NEC1\r\n", "  DW  RC5\r\n", "  DW  Q0001\r\n",
                             "  DW  Q0091\r\n", "  DW  Q0023\r\n"})
        EXPECT_TRUE(testo.contains(QLatin1String(riga))) << riga << testo.toStdString();
    EXPECT_FALSE(testo.contains('@'));

    PulisciCartelle(st.dataFolder());
    EXPECT_FALSE(QFile::exists(stazione.file("Dati/Roms/Default.a90")));
}
