/*
 * Tests the board control CtlUsb against a simulated bus whose waits advance a fake clock, so
 * time-outs cost no real time. Each fixture builds the clock, then the bus, then a control that
 * makes its kit sessions from the bus factory, and records every UsbConnesso value in eventi.
 * Plugging emits the attach notification, which stays queued until consegna() runs the event loop.
 * For that reason the helpers plug or unplug and then deliver, and the tests check the frames the
 * board received through writes() and transfers().
 */
#include "support/FakeClock.h"
#include "usbboard/CtlUsb.h"
#include "usbboard/SimulatedBoard.h"

#include <QCoreApplication>
#include <QThread>
#include <climits>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace quarno;
using usb::SimulatedBoard;
using usb::SimulatedBus;

namespace {

// Each value is cast to char, so only its low byte is kept; this is used to spell out the expected
// frames.
QByteArray comando(std::initializer_list<int> bytes)
{
    QByteArray out;
    for (int b : bytes)
        out.append(static_cast<char>(b));
    return out;
}

// The bytes follow i*7+3 wrapped to a byte, so a block taken from the wrong offset shows up in the
// comparison.
QByteArray sequenza(int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out.append(static_cast<char>(i * 7 + 3));
    return out;
}

// A control on a simulated bus; its events are recorded in order.
class CtlUsbTest : public ::testing::Test {
protected:
    CtlUsbTest()
    {
        QObject::connect(&ctl, &CtlUsb::UsbConnesso, [this](bool c) { eventi.push_back(c); });
    }

    // The events are cleared after Initialize, so each test sees only what follows.
    qint32 inizializza()
    {
        qint32 driver = 0;
        EXPECT_EQ(ctl.Initialize(driver), usb::Ok);
        EXPECT_GT(driver, 0);
        eventi.clear();
        return driver;
    }
    // Lets the queued notifications of the kit reach the control.
    static void consegna() { QCoreApplication::processEvents(); }
    SimulatedBoard& collega(quint16 productId)
    {
        SimulatedBoard& board = bus.plug(productId);
        consegna();
        return board;
    }
    void scollega(SimulatedBoard& board)
    {
        bus.unplug(board);
        consegna();
    }

    // Declaration order matters: the bus needs the clock and the control needs the bus factory.
    // They are destroyed in reverse, so the control goes before the bus.
    test::FakeClock clock;
    SimulatedBus bus{clock};
    CtlUsb ctl{bus.factory()};
    std::vector<bool> eventi;
};

TEST_F(CtlUsbTest, CommandsGoOutAsCodeAndBigEndianValue)
{
    struct Caso {
        qint32 codice;
        double valore;
        QByteArray attesi;
    };
    // Example: 256 is 0x00000100, giving 1E 00 00 01 00. 0x40*2^24 + 0x10*2^16 + 8 gives 40 10 00
    // 08.
    const Caso casi[] = {
        {30, 256, comando({0x1E, 0, 0, 1, 0})},
        {30, 0, comando({0x1E, 0, 0, 0, 0})},
        {31, 0x40 * 16777216.0 + 16 * 65536.0 + 8, comando({0x1F, 0x40, 0x10, 0x00, 0x08})},
        {13, 0, comando({0x0D, 0, 0, 0, 0})},
        {25, 4294967295.0, comando({0x19, 0xFF, 0xFF, 0xFF, 0xFF})},
        // Out of range: modulo 2^32, as the value's low 32 bits.
        {25, 4294967296.0 + 5, comando({0x19, 0, 0, 0, 5})},
        {25, -1, comando({0x19, 0xFF, 0xFF, 0xFF, 0xFF})},
        // A fraction is rounded once, so the carry reaches the upper bytes.
        {25, 255.6, comando({0x19, 0, 0, 1, 0})},
        // The code is taken as a byte.
        {0x11E, 1, comando({0x1E, 0, 0, 0, 1})},
    };
    inizializza();
    SimulatedBoard& board = collega(100);
    for (const Caso& c : casi) {
        // Clearing between cases leaves exactly one write to inspect.
        board.clearTransfers();
        qint32 risultato = -1;
        ctl.ComandoMicro(risultato, c.codice, c.valore);
        EXPECT_EQ(risultato, usb::Ok);
        ASSERT_EQ(board.transfers().size(), 1u) << c.codice << " " << c.valore;
        EXPECT_EQ(board.transfers()[0].endpoint, usb::kPipeOut);
        EXPECT_EQ(board.transfers()[0].bytes.toHex(' '), c.attesi.toHex(' ')) << c.codice << " " << c.valore;
    }
}

TEST_F(CtlUsbTest, CmScriviUsbAnnouncesAndSendsBlocksOfAHundred)
{
    constexpr int cmStartRam = 40, cmScriviRam = 41, startRam = 0x60;
    struct Caso {
        int lunghezza;
        std::vector<int> blocchi;
    };
    // A length of 0 expects only the start command and no block at all.
    const Caso casi[] = {{250, {100, 100, 50}}, {200, {100, 100}}, {100, {100}}, {1, {1}}, {0, {}}};
    inizializza();
    SimulatedBoard& board = collega(100);
    for (const Caso& c : casi) {
        board.clearTransfers();
        const QByteArray dati = sequenza(c.lunghezza);
        // Expected frames: the start command carrying the address, then for each block an
        // announcement with its length followed by the block's data.
        QList<QByteArray> attesi{comando({cmStartRam, 0, 0, 0, startRam})};
        int inizio = 0;
        for (int b : c.blocchi) {
            attesi << comando({cmScriviRam, 0, 0, 0, b}) << dati.mid(inizio, b);
            inizio += b;
        }
        // Preset to a wrong value, so a stale count would show even for 0 bytes.
        quint32 trasferiti = 12345;
        EXPECT_EQ(ctl.CmScriviUsb(ctl.GetHandle(), usb::bytes(dati), trasferiti, cmStartRam, startRam, cmScriviRam),
                  usb::Ok);
        EXPECT_EQ(trasferiti, static_cast<quint32>(c.lunghezza));
        EXPECT_EQ(board.writes(), attesi) << c.lunghezza << " bytes";
    }
}

TEST_F(CtlUsbTest, CmScriviUsbStopsAtTheFirstFailureCountingWhatWentOut)
{
    inizializza();
    SimulatedBoard& board = collega(100);
    // Start command, first announcement and first block go out; the board is
    // pulled out as the second announcement starts.
    board.unplugAfterWrites(3);
    quint32 trasferiti = 0;
    EXPECT_EQ(ctl.CmScriviUsb(ctl.GetHandle(), usb::bytes(sequenza(250)), trasferiti, 40, 0, 41), usb::ErrorNoDevice);
    // Only data bytes are counted: the first 100-byte block went out, while the three commands add
    // nothing.
    EXPECT_EQ(trasferiti, 100u);
    EXPECT_EQ(board.writes().size(), 3);

    // The first board was unplugged, so the control takes this new one; its standing fault makes
    // the first write, the start command, fail.
    SimulatedBoard& altra = collega(100);
    altra.failWrites(usb::ErrorIo);
    EXPECT_EQ(ctl.CmScriviUsb(ctl.GetHandle(), usb::bytes(sequenza(10)), trasferiti, 40, 0, 41), usb::ErrorIo);
    EXPECT_EQ(trasferiti, 0u);
    EXPECT_TRUE(altra.writes().isEmpty());
}

TEST_F(CtlUsbTest, AWriteFailingOnceLetsTheNextOnesOut)
{
    inizializza();
    SimulatedBoard& board = collega(100);
    // Write 1 (value 0) goes out, write 2 (value 1) fails and is not recorded, and writes 3 and 4
    // go out. That is why the recorded values are 0, 2 and 3.
    board.failWriteAfter(1, usb::ErrorIo);
    const qint32 attesi[] = {usb::Ok, usb::ErrorIo, usb::Ok, usb::Ok};
    for (std::size_t i = 0; i < std::size(attesi); ++i) {
        qint32 risultato = -1;
        ctl.ComandoMicro(risultato, 30, static_cast<double>(i));
        EXPECT_EQ(risultato, attesi[i]) << "write " << i + 1;
    }
    EXPECT_EQ(board.writes(),
              QList<QByteArray>({comando({30, 0, 0, 0, 0}), comando({30, 0, 0, 0, 2}), comando({30, 0, 0, 0, 3})}));
}

TEST_F(CtlUsbTest, CmLeggiUsbAnnouncesTheLengthAndReadsOnce)
{
    inizializza();
    SimulatedBoard& board = collega(100);
    board.queueReply(sequenza(8));
    QByteArray letti(8, '\0');
    quint32 trasferiti = 0;
    // Expects the start command with address 0x1234, then command 42 announcing 8 bytes, then a
    // single read.
    EXPECT_EQ(ctl.CmLeggiUsb(ctl.GetHandle(), usb::bytes(letti), trasferiti, 40, 0x1234, 42), usb::Ok);
    EXPECT_EQ(trasferiti, 8u);
    const std::vector<SimulatedBoard::Transfer> attesi{
        {usb::kPipeOut, comando({40, 0, 0, 0x12, 0x34})},
        {usb::kPipeOut, comando({42, 0, 0, 0, 8})},
        {usb::kPipeIn, sequenza(8)},
    };
    EXPECT_EQ(board.transfers(), attesi);
    EXPECT_EQ(letti, sequenza(8));
}

TEST_F(CtlUsbTest, TransfersTimeOutOnTheClock)
{
    inizializza();
    SimulatedBoard& board = collega(100);
    std::array<std::uint8_t, 5> stato{};
    quint32 trasferiti = 99;

    // No reply: the read fails after exactly its time-out.
    EXPECT_EQ(ctl.LeggiUSB(ctl.GetHandle(), stato, trasferiti, 2000), usb::ErrorTimeout);
    // The fake clock moves only by the simulator's waits, so it reads exactly the sum of the
    // time-outs spent.
    EXPECT_EQ(clock.msecs(), 2000);
    EXPECT_EQ(trasferiti, 0u);

    // CmLeggiUsb reads with the command time-out.
    EXPECT_EQ(ctl.CmLeggiUsb(ctl.GetHandle(), stato, trasferiti, 40, 0, 42), usb::ErrorTimeout);
    EXPECT_EQ(clock.msecs(), 2000 + 5000);

    // A board that takes no data: a command fails after 5000 ms.
    board.setStalled(true);
    qint32 risultato = usb::Ok;
    ctl.ComandoMicro(risultato, 13, 0);
    EXPECT_EQ(risultato, usb::ErrorTimeout);
    EXPECT_EQ(clock.msecs(), 2000 + 5000 + 5000);

    // A time-out of 0 would mean "for ever" to the kit: refused at once.
    board.setStalled(false);
    EXPECT_EQ(ctl.LeggiUSB(ctl.GetHandle(), stato, trasferiti, 0), usb::ErrorInvalid);
    EXPECT_EQ(ctl.ScriviUSB(ctl.GetHandle(), stato, trasferiti, -5), usb::ErrorInvalid);
    EXPECT_EQ(clock.msecs(), 2000 + 5000 + 5000);
    // Only CmLeggiUsb's two commands went out.
    EXPECT_EQ(board.writes().size(), 2);
}

TEST_F(CtlUsbTest, TheBoardOfEachProductIdIsTakenAndReported)
{
    inizializza();
    // Includes the edges 0 and 0xFFFF. Each plug and unplug pair should add one true and one
    // false.
    for (quint16 id : {0, 1, 2, 100, 7, 0xFFFF}) {
        SimulatedBoard& board = collega(id);
        EXPECT_TRUE(ctl.StatoConnessione()) << id;
        EXPECT_GT(ctl.GetHandle(), 0);
        // IdProdotto is static, so it tells the id of the board last offered rather than a
        // per-control value.
        EXPECT_EQ(CtlUsb::IdProdotto(), id);
        scollega(board);
    }
    EXPECT_EQ(eventi,
              std::vector<bool>({true, false, true, false, true, false, true, false, true, false, true, false}));
}

TEST_F(CtlUsbTest, ASecondBoardChangesNothingWhileOneIsHeld)
{
    inizializza();
    SimulatedBoard& prima = collega(100);
    const qint32 handle = ctl.GetHandle();
    // The second board is plugged while the first is held; the control should neither take it nor
    // emit an event.
    SimulatedBoard& seconda = collega(1);
    EXPECT_TRUE(ctl.StatoConnessione());
    EXPECT_EQ(ctl.GetHandle(), handle);
    EXPECT_EQ(CtlUsb::IdProdotto(), 100);
    // Unplugging the refused one leaves the first held.
    scollega(seconda);
    EXPECT_TRUE(ctl.StatoConnessione());
    EXPECT_EQ(ctl.GetHandle(), handle);
    EXPECT_EQ(eventi, std::vector<bool>{true});

    qint32 risultato = -1;
    ctl.ComandoMicro(risultato, 13, 0);
    EXPECT_EQ(risultato, usb::Ok);
    EXPECT_EQ(prima.writes().size(), 1);
    EXPECT_TRUE(seconda.writes().isEmpty());
}

TEST_F(CtlUsbTest, UnpluggingTheBoardReportsItAndKeepsTheProductId)
{
    inizializza();
    SimulatedBoard& board = collega(100);
    const qint32 handle = ctl.GetHandle();
    scollega(board);
    EXPECT_EQ(eventi, std::vector<bool>({true, false}));
    EXPECT_FALSE(ctl.StatoConnessione());
    EXPECT_EQ(ctl.GetHandle(), 0);
    EXPECT_EQ(CtlUsb::IdProdotto(), 100);

    qint32 risultato = usb::Ok;
    ctl.ComandoMicro(risultato, 13, 0);
    EXPECT_NE(risultato, usb::Ok);
    quint32 trasferiti = 0;
    std::array<std::uint8_t, 5> stato{};
    // The old handle stays unknown after the unplug.
    EXPECT_EQ(ctl.LeggiUSB(handle, stato, trasferiti, 5), usb::ErrorNoDevice);

    // Plugged in again, it is taken again under a new handle.
    SimulatedBoard& dinuovo = collega(2);
    EXPECT_TRUE(ctl.StatoConnessione());
    EXPECT_GT(ctl.GetHandle(), 0);
    EXPECT_NE(ctl.GetHandle(), handle);
    EXPECT_EQ(CtlUsb::IdProdotto(), 2);
    ctl.ComandoMicro(risultato, 13, 0);
    EXPECT_EQ(risultato, usb::Ok);
    EXPECT_EQ(dinuovo.writes().size(), 1);
}

TEST_F(CtlUsbTest, ABoardThatCannotBeOpenedIsNotTakenAndSaysWhy)
{
    struct Caso {
        const char* nome;
        std::function<void(SimulatedBoard&)> guasto;
        qint32 stato;
    };
    const Caso casi[] = {
        {"no rights", [](SimulatedBoard& b) { b.denyAccess(); }, usb::ErrorAccess},
        {"interface", [](SimulatedBoard& b) { b.failInterface(); }, usb::ErrorIo},
    };
    inizializza();
    for (const Caso& c : casi) {
        eventi.clear();
        // The board is plugged without delivering yet, so the fault is in place before the control
        // sees the attach and tries to open it.
        SimulatedBoard& board = bus.plug(42);
        c.guasto(board);
        consegna();
        EXPECT_EQ(ctl.RisultatoInterfaccia(), c.stato) << c.nome;
        EXPECT_FALSE(ctl.StatoConnessione()) << c.nome;
        EXPECT_EQ(ctl.GetHandle(), 0) << c.nome;
        // A failed open is reported as a single disconnected event.
        EXPECT_EQ(eventi, std::vector<bool>{false}) << c.nome;
        // Offered all the same.
        EXPECT_EQ(CtlUsb::IdProdotto(), 42);
        scollega(board);
    }
    // A board that works afterwards is taken.
    collega(100);
    EXPECT_EQ(ctl.RisultatoInterfaccia(), usb::Ok);
    EXPECT_TRUE(ctl.StatoConnessione());
}

TEST_F(CtlUsbTest, TerminaClosesOnlyAKnownDriverHandle)
{
    const qint32 driver = inizializza();
    SimulatedBoard& board = collega(100);
    // Zero, negative, minimum and unknown handles must all leave the session running.
    for (qint32 h : {0, -1, INT_MIN, driver + 50}) {
        ctl.Termina(h);
        EXPECT_EQ(ctl.GetDriver(), driver) << h;
        EXPECT_TRUE(ctl.StatoConnessione()) << h;
    }
    EXPECT_EQ(eventi, std::vector<bool>{true});

    ctl.Termina(driver);
    EXPECT_EQ(ctl.GetDriver(), 0);
    EXPECT_EQ(ctl.GetHandle(), 0);
    EXPECT_FALSE(ctl.StatoConnessione());
    EXPECT_EQ(eventi, std::vector<bool>({true, false}));
    // No running kits means Termina stopped the session.
    EXPECT_EQ(bus.runningKits(), 0);
    qint32 risultato = usb::Ok;
    ctl.ComandoMicro(risultato, 13, 0);
    EXPECT_NE(risultato, usb::Ok);
    EXPECT_TRUE(board.writes().isEmpty());
    // A second Termina of the same handle is harmless.
    ctl.Termina(driver);

    // The board is still plugged in: a new session takes it again.
    inizializza();
    // The new session's start announces the board that is still plugged; delivery lets the control
    // take it.
    consegna();
    EXPECT_TRUE(ctl.StatoConnessione());
}

TEST_F(CtlUsbTest, NotificationsOfAClosedSessionAreDropped)
{
    const qint32 driver = inizializza();
    // Termina comes between the emit and the delivery, so the attach arrives for a session that is
    // already closed.
    bus.plug(100); // queued, not yet delivered
    ctl.Termina(driver);
    consegna();
    EXPECT_FALSE(ctl.StatoConnessione());
    EXPECT_EQ(ctl.GetHandle(), 0);
}

TEST_F(CtlUsbTest, InitializeReportsAKitThatDoesNotStart)
{
    bus.failStart(usb::ErrorOther);
    qint32 driver = 77;
    EXPECT_EQ(ctl.Initialize(driver), usb::ErrorOther);
    EXPECT_EQ(driver, 0);
    EXPECT_EQ(ctl.GetDriver(), 0);

    // The window tries again at its next activation.
    bus.failStart(usb::Ok);
    const qint32 h = inizializza();
    EXPECT_EQ(ctl.GetDriver(), h);
    // Asked again, it hands back the same session.
    qint32 ancora = 0;
    // A second Initialize must not start another kit: still one running.
    EXPECT_EQ(ctl.Initialize(ancora), usb::Ok);
    EXPECT_EQ(ancora, h);
    EXPECT_EQ(bus.runningKits(), 1);
}

TEST_F(CtlUsbTest, ControlsShareTheProductIdButNotTheBoard)
{
    bus.plug(100); // present before either control starts
    CtlUsb altro(bus.factory());
    // Both sessions announce the board at start. The control that has its notification delivered
    // first opens it, and the other finds it claimed.
    const qint32 mio = inizializza();
    consegna();
    qint32 suo = 0;
    ASSERT_EQ(altro.Initialize(suo), usb::Ok);
    EXPECT_NE(suo, mio);
    consegna();
    EXPECT_TRUE(ctl.StatoConnessione());
    // Claimed by the first control already.
    EXPECT_FALSE(altro.StatoConnessione());
    EXPECT_EQ(altro.RisultatoInterfaccia(), usb::ErrorBusy);

    // Only the second control is free, so it takes the new board.
    collega(2);
    EXPECT_EQ(CtlUsb::IdProdotto(), 2);
    EXPECT_TRUE(altro.StatoConnessione());
    EXPECT_GT(ctl.GetHandle(), 0);

    // A driver handle names its session, whichever control is asked.
    ctl.Termina(suo);
    EXPECT_EQ(altro.GetDriver(), 0);
    EXPECT_FALSE(altro.StatoConnessione());
    EXPECT_EQ(ctl.GetDriver(), mio);
    EXPECT_TRUE(ctl.StatoConnessione());
}

TEST_F(CtlUsbTest, NotificationsFromAnotherThreadAreHandledOnTheControlsThread)
{
    inizializza();
    QThread* filo = nullptr;
    QObject::connect(&ctl, &CtlUsb::UsbConnesso, [&](bool) { filo = QThread::currentThread(); });
    // As the libusb kit does from its event thread.
    std::thread([this] { bus.plug(100); }).join();
    EXPECT_FALSE(ctl.StatoConnessione());
    consegna();
    EXPECT_TRUE(ctl.StatoConnessione());
    EXPECT_EQ(filo, ctl.thread());
}

} // namespace

namespace {

TEST(SimulatedBoardSetting, TakesBoardAndADecimalProductId)
{
    // Only "board:" followed by 1 to 5 decimal digits up to 65535 is accepted; leading zeros are
    // allowed.
    const std::pair<QString, std::optional<quint16>> casi[] = {
        {"board:100", 100}, {"board:0", 0},   {"board:65535", 65535}, {"board:007", 7},     {"board:65536", {}},
        {"board:", {}},     {"board:1x", {}}, {"board:-1", {}},       {"board: 1", {}},     {"Board:1", {}},
        {"hid", {}},        {"", {}},         {"board:0x64", {}},     {"board:999999", {}},
    };
    for (const auto& [testo, atteso] : casi)
        EXPECT_EQ(usb::simulatedBoardSetting(testo), atteso) << testo.toStdString();
}

} // namespace
