// The AVR procedure through the USB board control, on a simulated bus whose
// board of product id 100 drives the ATtiny2313 model.
#include "programmer/CanaleScheda.h"
#include "programmer/ProgrammaAvr.h"
#include "simulator/HidBackends.h"
#include "simulator/SimulatedBoardRemote.h"
#include "support/FakeClock.h"
#include "support/ImmagineDiProva.h"
#include "support/TempDir.h"
#include "usbboard/CtlUsb.h"
#include "usbboard/SimulatedBoard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace quarno;
using usb::SimulatedBoard;

namespace {

// Turns hex text into bytes; the expected transfers below are written this way.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

using test::bytesFrom;
using test::kS0;
using test::kS9;
using test::s1;
// Command 25 (kAttiva) followed by a four-byte value of 0: the write expected last whenever the
// board stays plugged.
const QByteArray kConnectionEnd = hex("1900000000");

// Reset pulse before each of the three enables, 5 ms after each fuse exchange.
constexpr int kFixedWaitMs = 3 * 15 + 6 * 5;
// Per-record wait that the totals asserted below expect from CanaleScheda.
constexpr int kWaitPerRecordMs = 30;

// A control holding a board of product id 100 with a remote on it.
struct Scheda : ::testing::Test {
    // processEvents lets the control take in the plugged board before its connection state is
    // checked.
    Scheda()
    {
        qint32 driver = 0;
        EXPECT_EQ(ctl.Initialize(driver), usb::Ok);
        QCoreApplication::processEvents();
        EXPECT_TRUE(ctl.StatoConnessione());
        EXPECT_EQ(CtlUsb::IdProdotto(), 100);
    }

    // Writes the image under the temporary folder and runs the whole procedure, with the reason
    // for a refused image landing in motivo.
    int programma(const QByteArray& image)
    {
        return ProgrammaAvr(dir.write("Dati/Roms/Default.a90", image), contesto, &motivo);
    }

    // Built in declaration order: the bus needs the clock, the remote the board and chip, the
    // control the bus, the channel the control, and the context the channel and clock.
    test::TempDir dir;
    test::FakeClock clock;
    usb::SimulatedBus bus{clock};
    SimulatedBoard& board = bus.plug(100);
    sim::Attiny2313 chip;
    std::shared_ptr<sim::TelecomandoScheda> remote = sim::collegaTelecomando(board, chip);
    CtlUsb ctl{bus.factory()};
    CanaleScheda canale{ctl};
    // No progress callback.
    ContestoAvr contesto{canale, clock, {}};
    QString motivo;
};

} // namespace

// Every transfer of a one-record image, in order: what the station writes
// and what it reads back. Word address 0x308: page 0x300, offset 8.
TEST_F(Scheda, ConversationOfOneRecord)
{
    const QByteArray data = bytesFrom(0x10, 16);
    struct Row {
        QByteArray write;
        QByteArray read;
    };
    // Reset levels as command 33 (0x21) with value 1 or 0; each command write is the command byte
    // and a four-byte big-endian value.
    const QByteArray high = hex("2100000001"), low = hex("2100000000");
    // Command 30 (0x1E) with value 256, 0 or 1, for enable, plain instruction and fuse read-back;
    // each is followed by a separate write of the four instruction bytes.
    const QByteArray enable = hex("1E00000100"), instruction = hex("1E00000000"), readBack = hex("1E00000001");
    // Each row is one write and, when read is not empty, the bytes read right after it.
    const Row rows[] = {
        {hex("1900000001"), {}},
        {high, {}},
        {low, {}},
        {enable, {}},
        {hex("AC530000"), hex("53")},
        {instruction, {}},
        {hex("AC800000"), {}},
        {high, {}},
        {low, {}},
        {enable, {}},
        {hex("AC530000"), hex("53")},
        {hex("1F40100008"), {}},
        {data, {}},
        {instruction, {}},
        {hex("4C030000"), {}},
        {high, {}},
        {low, {}},
        {enable, {}},
        {hex("AC530000"), hex("53")},
        {hex("2020100308"), data},
        {instruction, {}},
        {hex("ACA800DD"), {}},
        {instruction, {}},
        {hex("ACA000ED"), {}},
        {instruction, {}},
        {hex("ACE000FC"), {}},
        {readBack, {}},
        {hex("58080000"), hex("DD")},
        {readBack, {}},
        {hex("50000000"), hex("ED")},
        {readBack, {}},
        {hex("58000000"), hex("FC")},
        {kConnectionEnd, {}},
    };
    // Byte address 0x0610 is word 0x308: the page load 1F 40 10 00 08 carries count 16 and offset
    // 8, the page write 4C 03 00 00 takes WH 3 and WP 0, and the flash read 20 20 10 03 08 carries
    // count 16, WH 3 and WL 8.
    ASSERT_EQ(programma(kS0 + s1(0x0610, data) + kS9), kProgrammazioneRiuscita) << motivo.toStdString();
    std::vector<SimulatedBoard::Transfer> expected;
    // Writes are expected on the out pipe, reads only where a row has them, on the in pipe.
    for (const Row& r : rows) {
        expected.push_back({usb::kPipeOut, r.write});
        if (!r.read.isEmpty())
            expected.push_back({usb::kPipeIn, r.read});
    }
    const auto& actual = board.transfers();
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].endpoint, expected[i].endpoint) << "transfer " << i + 1;
        EXPECT_EQ(actual[i].bytes.toHex(' '), expected[i].bytes.toHex(' ')) << "transfer " << i + 1;
    }
    EXPECT_TRUE(remote->protocolErrors().isEmpty()) << remote->protocolErrors().join('\n').toStdString();
    EXPECT_EQ(chip.flash().mid(0x0610, 16), data);
    // One record: 75 + 30 = 105 ms.
    EXPECT_EQ(clock.waited(), kFixedWaitMs + kWaitPerRecordMs);
}

TEST_F(Scheda, WritesTheImageFusesAndLock)
{
    const QByteArray last = bytesFrom(0x90, 16);
    // Records of 16 and of 5 bytes, the last ending exactly at the 2048-byte limit of the flash.
    const QByteArray image = kS0 + s1(0x0000, bytesFrom(1, 16)) + s1(0x0010, bytesFrom(2, 16)) +
                             s1(0x0020, bytesFrom(3, 5)) + s1(0x0100, bytesFrom(4, 16)) + s1(0x07F0, last) + kS9;
    remote->saveRemoteTo(dir.file("remote.s19"), dir.file("remote.txt"));
    ASSERT_EQ(programma(image), kProgrammazioneRiuscita) << motivo.toStdString();
    // Bytes that no record touches are expected at 0xFF after the erase.
    QByteArray expected(2048, char(0xFF));
    expected.replace(0x0000, 16, bytesFrom(1, 16));
    expected.replace(0x0010, 16, bytesFrom(2, 16));
    expected.replace(0x0020, 5, bytesFrom(3, 5));
    expected.replace(0x0100, 16, bytesFrom(4, 16));
    expected.replace(0x07F0, 16, last);
    EXPECT_EQ(chip.flash().toHex(), expected.toHex());
    EXPECT_EQ(chip.fuseHigh(), 0xDD);
    EXPECT_EQ(chip.fuseLow(), 0xED);
    EXPECT_EQ(chip.lock(), 0xFC);
    // Five records: 75 + 5 × 30 = 225 ms.
    EXPECT_EQ(clock.waited(), kFixedWaitMs + 5 * kWaitPerRecordMs);
    EXPECT_TRUE(remote->protocolErrors().isEmpty()) << remote->protocolErrors().join('\n').toStdString();

    // Saved at the connection end, as the HID programmer's remote is.
    EXPECT_TRUE(remote->saveError().isEmpty()) << remote->saveError().toStdString();
    QFile flash(dir.file("remote.s19")), fuses(dir.file("remote.txt"));
    ASSERT_TRUE(flash.open(QIODevice::ReadOnly));
    ASSERT_TRUE(fuses.open(QIODevice::ReadOnly));
    const QByteArray saved = flash.readAll();
    EXPECT_TRUE(saved.contains(s1(0x0100, bytesFrom(4, 16)))) << saved.toStdString();
    EXPECT_TRUE(saved.contains(s1(0x07F0, last))) << saved.toStdString();
    EXPECT_EQ(fuses.readAll(), "FuseLow=ED\nFuseHigh=DD\nFuseExtended=FF\nLock=FC\n");

    // The erase lifts the lock: the remote can be written again.
    EXPECT_EQ(programma(kS0 + s1(0x0040, bytesFrom(9, 16)) + kS9), kProgrammazioneRiuscita);
    EXPECT_EQ(chip.flash().mid(0x40, 16), bytesFrom(9, 16));
    // The test expects nothing of the first image to remain: only the new record's 16 bytes differ
    // from 0xFF.
    EXPECT_EQ(chip.flash().count(char(0xFF)), 2048 - 16);
}

TEST_F(Scheda, AnImageWithoutRecordsStillWritesTheFuses)
{
    // An image of one S9 line has no records.
    EXPECT_EQ(programma(kS9), kProgrammazioneRiuscita);
    for (const QByteArray& w : board.writes())
        EXPECT_TRUE(w.size() != 5 || (w.at(0) != 0x1F && w.at(0) != 0x20)) << w.toHex().toStdString();
    EXPECT_EQ(chip.lock(), 0xFC);
    // No record waits, only the fixed 75 ms.
    EXPECT_EQ(clock.waited(), kFixedWaitMs);
}

TEST_F(Scheda, AnUnansweredReadWaitsItsTimeOut)
{
    remote->faults.noReplyAt = 5; // the first Programming Enable
    EXPECT_EQ(programma(s1(0, bytesFrom(1, 16))), kAbilitazione1Fallita);
    // One 15 ms reset pulse, then the read waits out CanaleScheda::kTimeOut on the fake clock.
    EXPECT_EQ(clock.waited(), 15 + CanaleScheda::kTimeOut);
    // The connection end still goes out after the failure.
    EXPECT_EQ(board.writes().last(), kConnectionEnd);
}

// A record that does not fit the block the board takes is never sent.
TEST_F(Scheda, RecordsOutsideOnePageAreRefusedBeforeSending)
{
    // An address not a multiple of 16, 17 bytes, no bytes, and a start past the flash.
    const RecordS1 cases[] = {
        {0x0008, bytesFrom(1, 4)},
        {0x0010, bytesFrom(1, 17)},
        {0x0010, {}},
        {0x0800, bytesFrom(1, 1)},
    };
    for (const RecordS1& r : cases) {
        // The channel refuses these itself, without ContaRighe in between.
        EXPECT_NE(canale.scriviRecord(r, clock), 0) << r.indirizzo << " " << r.dati.size();
    }
    EXPECT_TRUE(board.writes().isEmpty());
    // Nothing sent means no wait either.
    EXPECT_EQ(clock.waited(), 0);
}

// Writes reaching the board of a one-record image are numbered: 1
// connection start, 2-3 reset pulse, 4-5 enable, 6-7 erase, 8-11 pulse and
// enable, 12-13 page load, 14-15 page write, 16-19 pulse and enable, 20
// flash read, 21-26 fuse writes, 27-32 read-backs, 33 connection end.
TEST_F(Scheda, EachFailingStepGivesItsCode)
{
    // unplugAfter and failAfter at -1 leave that fault off; otherwise they count board writes as
    // numbered above.
    struct Case {
        const char* what;
        sim::BoardFaults faults;
        int unplugAfter;
        int failAfter;
        int code;
    };
    const Case cases[] = {
        {"unplugged before the connection start", {}, 0, -1, 4},
        {"connection start not written", {}, -1, 0, 4},
        {"unplugged before the reset pulse", {}, 1, -1, 5},
        {"reset pulse not written", {}, -1, 2, 5},
        {"first enable answered 0x00", {.enableAnsweredZero = 1}, -1, -1, 5},
        {"first enable unanswered", {.noReplyAt = 5}, -1, -1, 5},
        {"first enable's instruction not written", {}, -1, 4, 5},
        {"erase command not written", {}, -1, 5, 6},
        {"erase instruction not written", {}, -1, 6, 6},
        {"unplugged before the erase", {}, 5, -1, 6},
        {"second enable answered 0x00", {.enableAnsweredZero = 2}, -1, -1, 7},
        {"page load command not written", {}, -1, 11, 8},
        {"page data not written", {}, -1, 12, 8},
        {"unplugged during the page data", {}, 12, -1, 8},
        {"page write instruction not written", {}, -1, 14, 8},
        {"third enable answered 0x00", {.enableAnsweredZero = 3}, -1, -1, 9},
        {"flash read command not written", {}, -1, 19, 10},
        {"flash read unanswered", {.noReplyAt = 20}, -1, -1, 10},
        {"a flipped flash byte", {.flippedFlashByte = 5}, -1, -1, 10},
        {"unplugged before the flash read", {}, 19, -1, 10},
        {"fuse low instruction not written", {}, -1, 23, 11},
        {"fuse high reads back 0xDF", {.fuseHighReadBack = 0xDF}, -1, -1, 11},
        {"lock read-back unanswered", {.noReplyAt = 32}, -1, -1, 11},
    };
    for (const Case& c : cases) {
        // A fresh board, chip and remote per case, so one case's faults and state do not reach the
        // next.
        SimulatedBoard& faulty = bus.plug(100);
        sim::Attiny2313 faultyChip;
        auto faultyRemote = sim::collegaTelecomando(faulty, faultyChip);
        faultyRemote->faults = c.faults;
        CtlUsb faultyCtl{bus.factory()};
        qint32 driver = 0;
        ASSERT_EQ(faultyCtl.Initialize(driver), usb::Ok) << c.what;
        QCoreApplication::processEvents();
        // Boards are taken in the order they were plugged: the fixture's is held elsewhere.
        ASSERT_EQ(faultyCtl.StatoConnessione(), true) << c.what;
        if (c.unplugAfter >= 0)
            faultyRemote->unplugAfterWrites(c.unplugAfter);
        if (c.failAfter >= 0)
            faultyRemote->failWriteAfter(c.failAfter);
        CanaleScheda ch(faultyCtl);
        ContestoAvr ctx{ch, clock, {}};
        // One 16-byte record at address 0 and no S0 line.
        const QString path = dir.write("Default.a90", s1(0, bytesFrom(1, 16)) + kS9);
        EXPECT_EQ(ProgrammaAvr(path, ctx), c.code) << c.what;
        // A block that did not go out leaves the board waiting for it, until
        // the connection end brings it back in step.
        for (const QString& e : faultyRemote->protocolErrors())
            EXPECT_TRUE(c.failAfter >= 0 && e.endsWith(QLatin1String("taken as a command")))
                << c.what << ": " << e.toStdString();
        // Still plugged: the connection end must be the last write and the chip must be out of
        // programming. Unplugged: exactly unplugAfter writes reached the board.
        if (c.unplugAfter < 0) {
            ASSERT_FALSE(faulty.writes().isEmpty()) << c.what;
            EXPECT_EQ(faulty.writes().last().toHex(), kConnectionEnd.toHex()) << c.what << ": connection end";
            EXPECT_FALSE(faultyChip.programming()) << c.what;
        } else {
            EXPECT_FALSE(faulty.plugged()) << c.what;
            EXPECT_EQ(faulty.writes().size(), c.unplugAfter) << c.what;
        }
        // Unplugged so the next case's control does not find this board.
        bus.unplug(faulty);
        QCoreApplication::processEvents();
    }
}

// What a station set to simulate a board gets: a remote only on board 100,
// saved in its program folder.
TEST(SchedaSimulata, FromTheSettings)
{
    test::TempDir dir;
    test::FakeClock clock;
    Settings settings;
    const struct {
        const char* simulate;
        bool board;
        bool remote;
    } cases[] = {
        {"", false, false},
        {"hid", false, false},
        {"board:1", true, false},
        {"board:100", true, true},
    };
    for (const auto& c : cases) {
        // Only a "board:" setting gives a board, and only product id 100 gets a remote and chip.
        settings.simulate = QLatin1String(c.simulate);
        const auto s = sim::schedaSimulataFor(settings, clock, dir.path());
        ASSERT_EQ(s != nullptr, c.board) << c.simulate;
        if (!s)
            continue;
        EXPECT_EQ(s->remote != nullptr, c.remote) << c.simulate;
        EXPECT_EQ(s->chip != nullptr, c.remote) << c.simulate;
    }

    // The full procedure through the board the settings simulate; its remote saves flash and fuses
    // into the given folder.
    settings.simulate = QStringLiteral("board:100");
    const auto s = sim::schedaSimulataFor(settings, clock, dir.path());
    CtlUsb ctl{s->bus->factory()};
    qint32 driver = 0;
    ASSERT_EQ(ctl.Initialize(driver), usb::Ok);
    QCoreApplication::processEvents();
    CanaleScheda canale(ctl);
    ContestoAvr contesto{canale, clock, {}};
    ASSERT_EQ(ProgrammaAvr(dir.write("Default.a90", s1(0x0020, bytesFrom(5, 16)) + kS9), contesto),
              kProgrammazioneRiuscita);
    QFile saved(QDir(dir.path()).filePath(QLatin1String(sim::kSimulatedFlashFile)));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains(s1(0x0020, bytesFrom(5, 16))));
    EXPECT_TRUE(QFile::exists(QDir(dir.path()).filePath(QLatin1String(sim::kSimulatedFusesFile))));
}
