// A demo station's firmware, built with its own toolchain, written into the
// simulated remote the way the programming button does it.
#include "builder/Compilazione.h"
#include "programmer/ProgrammaAvr.h"
#include "programmer/ProgrammatoreHid.h"
#include "search/Selezione.h"
#include "shell/Avvio.h"
#include "shell/Stazione.h"
#include "simulator/HidBackends.h"
#include "simulator/SimulatedHidProgrammer.h"
#include "support/FakeClock.h"
#include "support/FakeDialogs.h"
#include "support/StazioneDemo.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace quarno;

// Runs the whole path: the search database is opened, a selection is built and compiled to
// Dati/Roms/Default.a90, and the image is written through the backend the settings choose. Both
// the chip and the files the simulator saves must then match the image.
TEST(ProgrammaAvrDemo, TheBuiltImageEndsUpInTheSimulatedRemote)
{
    test::StazioneDemo stazione;
    test::FakeDialogs dialogs;
    test::FakeClock clock;
    Settings settings = stazione.settings();
    // With simulate set to "hid", hidBackendFor returns the simulated programmer, which the cast
    // below confirms so the chip can be inspected.
    settings.simulate = QStringLiteral("hid");
    Stazione st(stazione.path(), settings, dialogs, clock);
    ASSERT_TRUE(ApriDatabaseRicerca(st, st.dataFolder(), true));

    ModelSelection sel;
    sel.Svuota();
    // Only slot 0 is filled, holding code Q0091.
    sel.occupied[0] = ModelSelection::kOccupato;
    sel.code[0] = QStringLiteral("Q0091");
    QString messaggio;
    ASSERT_TRUE(CompilaTelecomando(st, sel, st.dataFolder(), messaggio)) << messaggio.toStdString();
    const QString image = stazione.file("Dati/Roms/Default.a90");
    const auto records = LeggiImmagine(image, &messaggio);
    // An image with no records would show nothing about the writing, so an empty one stops the
    // test here.
    ASSERT_TRUE(records && !records->empty()) << messaggio.toStdString();

    std::unique_ptr<HidBackend> backend = sim::hidBackendFor(st.settings, st.programFolder);
    auto* remote = dynamic_cast<sim::SimulatedHidProgrammer*>(backend.get());
    ASSERT_TRUE(remote);
    ProgrammatoreHid hid(*backend, HidReadTimeoutMs(st.settings));
    ASSERT_TRUE(hid.ProgrammatoreHidPresente());
    CanaleHid canale(hid);
    // The progress callback is left empty because this test checks only the outcome.
    ContestoAvr contesto{canale, st.clock, {}};
    ASSERT_EQ(ProgrammaAvr(image, contesto, &messaggio), kProgrammazioneRiuscita) << messaggio.toStdString();

    // Flash starts as 2048 bytes of 0xFF, and each S1 record is laid over it at its address; this
    // is the picture the chip should hold.
    QByteArray expected(2048, char(0xFF));
    for (const RecordS1& r : *records)
        expected.replace(r.indirizzo, r.dati.size(), r.dati);
    EXPECT_EQ(remote->chip().flash().toHex(), expected.toHex());
    EXPECT_EQ(remote->chip().fuseHigh(), 0xDD);
    EXPECT_EQ(remote->chip().fuseLow(), 0xED);
    EXPECT_EQ(remote->chip().lock(), 0xFC);
    // The fixed waits are three 15 ms reset pulses and six 5 ms pauses after the fuse and lock
    // exchanges, and each record adds 40 ms. Two records would give 45 + 30 + 80 = 155 ms.
    EXPECT_EQ(clock.waited(), 3 * 15 + 6 * 5 + 40 * qint64(records->size()));

    // What the user can look at afterwards reads back as the same flash.
    EXPECT_TRUE(remote->saveError().isEmpty()) << remote->saveError().toStdString();
    // The simulator saves flash as an image file, which LeggiImmagine reads like the built one,
    // and saves the fuses as a text file.
    const QString dump = stazione.file(sim::kSimulatedFlashFile);
    const auto saved = LeggiImmagine(dump, &messaggio);
    ASSERT_TRUE(saved) << messaggio.toStdString();
    QByteArray fromDump(2048, char(0xFF));
    for (const RecordS1& r : *saved)
        fromDump.replace(r.indirizzo, r.dati.size(), r.dati);
    EXPECT_EQ(fromDump.toHex(), expected.toHex());
    QFile fuses(stazione.file(sim::kSimulatedFusesFile));
    ASSERT_TRUE(fuses.open(QIODevice::ReadOnly));
    // FuseExtended reads FF because the programming writes only the high fuse, the low fuse and
    // the lock.
    EXPECT_EQ(fuses.readAll(), "FuseLow=ED\nFuseHigh=DD\nFuseExtended=FF\nLock=FC\n");
    PulisciCartelle(st.dataFolder());
}

// For each simulate value naming a board, the backend is still the simulated programmer rather
// than a real device, and it reports no programmer present.
TEST(HidBackends, ASimulatingStationNeverReachesRealDevices)
{
    Settings s;
    for (const char* simulate : {"board:100", "board:1"}) {
        s.simulate = simulate;
        auto backend = sim::hidBackendFor(s);
        ASSERT_TRUE(dynamic_cast<sim::SimulatedHidProgrammer*>(backend.get())) << simulate;
        EXPECT_FALSE(ProgrammatoreHid(*backend).ProgrammatoreHidPresente()) << simulate;
    }
}
