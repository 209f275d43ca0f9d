/*
 * Checks ProgrammaAvr, which writes an S-record image file into an AVR through the HID programmer.
 * The tests cover the flash, fuses and lock it leaves, the exact sequence of requests, the page
 * addresses, the checking of every record before anything is sent, and the return code of each
 * failing step. The Avr fixture chains a simulated programmer, ProgrammatoreHid, CanaleHid and
 * ContestoAvr, with a fake clock that counts waits and a progress callback that keeps the last
 * value and maximum. Each test writes its image into a temporary folder, then inspects the
 * simulated chip and the recorded requests.
 */
#include "programmer/ProgrammaAvr.h"
#include "programmer/ProgrammatoreHid.h"
#include "simulator/SimulatedHidProgrammer.h"
#include "support/FakeClock.h"
#include "support/ImmagineDiProva.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace quarno;

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

using test::bytesFrom;
using test::kS0;
using test::kS9;
using test::s1;

// Reset pulse before each of the three enables, 5 ms after each fuse exchange.
constexpr int kFixedWaitMs = 3 * 15 + 6 * 5;
// Each record adds 40 ms of waiting, so five records add 200 ms to the fixed 75.
constexpr int kWaitPerRecordMs = 40;

struct Avr : ::testing::Test {
    test::TempDir dir;
    test::FakeClock clock;
    sim::SimulatedHidProgrammer bus;
    ProgrammatoreHid hid{bus};
    CanaleHid canale{hid};
    // Both stay at -1 until ProgrammaAvr reports progress.
    int valore = -1, massimo = -1;
    // The callback fails the test if progress ever passes its maximum.
    ContestoAvr contesto{canale, clock, [this](int v, int m) {
                             EXPECT_LE(v, m);
                             valore = v;
                             massimo = m;
                         }};
    QString motivo;

    // Writes the image under the name the station uses and programs it; the reason for any failure
    // lands in motivo.
    int programma(const QByteArray& image)
    {
        return ProgrammaAvr(dir.write("Dati/Roms/Default.a90", image), contesto, &motivo);
    }
};

} // namespace

TEST_F(Avr, WritesTheImageFusesAndLock)
{
    const QByteArray last = bytesFrom(0x90, 16);
    // Five records, framed by the S0 and S9 lines: one record is only 5 bytes long, and the last
    // ends at 0x07FF, the top of the 2048-byte flash.
    const QByteArray image = kS0 + s1(0x0000, bytesFrom(1, 16)) + s1(0x0010, bytesFrom(2, 16)) +
                             s1(0x0020, bytesFrom(3, 5)) + s1(0x0100, bytesFrom(4, 16)) + s1(0x07F0, last) + kS9;
    ASSERT_EQ(programma(image), kProgrammazioneRiuscita) << motivo.toStdString();
    QByteArray expected(2048, char(0xFF));
    expected.replace(0x0000, 16, bytesFrom(1, 16));
    expected.replace(0x0010, 16, bytesFrom(2, 16));
    expected.replace(0x0020, 5, bytesFrom(3, 5));
    expected.replace(0x0100, 16, bytesFrom(4, 16));
    expected.replace(0x07F0, 16, last);
    EXPECT_EQ(bus.chip().flash().toHex(), expected.toHex());
    EXPECT_EQ(bus.chip().fuseHigh(), 0xDD);
    EXPECT_EQ(bus.chip().fuseLow(), 0xED);
    EXPECT_EQ(bus.chip().lock(), 0xFC);
    // The expected wait is 75 ms fixed plus 5 × 40 = 275 ms.
    EXPECT_EQ(clock.waited(), kFixedWaitMs + 5 * kWaitPerRecordMs);
    // The maximum of 29 matches a file of seven lines (S0, five S1, S9), since the record-less
    // test expects 2 × 1 + 15 for its single line.
    EXPECT_EQ(massimo, 2 * 7 + 15);
    EXPECT_EQ(valore, massimo);
    // Every device opened during the exchanges has been closed again.
    EXPECT_EQ(bus.openNow(), 0);

    // The lock is lifted by the chip erase: the remote can be written again.
    EXPECT_EQ(programma(kS0 + s1(0x0040, bytesFrom(9, 16)) + kS9), kProgrammazioneRiuscita);
    EXPECT_EQ(bus.chip().flash().mid(0x40, 16), bytesFrom(9, 16));
    // Only the 16 new bytes differ from 0xFF, so nothing of the first image survived the second
    // programming.
    EXPECT_EQ(bus.chip().flash().count(char(0xFF)), 2048 - 16);
}

// The whole conversation of one 16-byte record, request after request.
TEST_F(Avr, ConversationOfOneRecord)
{
    const QByteArray data = bytesFrom(0x10, 16);
    struct Row {
        QByteArray request;
        QByteArray reply;
    };
    // Repeated requests are built once: enable must be answered with the single byte 0x53, and
    // high and low are the two halves of the reset pulse.
    const QByteArray enable = hex("0D00001E00000100AC53000001");
    const QByteArray high = hex("0800002100000001"), low = hex("0800002100000000");
    const Row rows[] = {
        {hex("090000190000000100"), {}},
        {high, {}},
        {low, {}},
        {enable, hex("53")},
        {hex("0D00001E00000000AC80000000"), {}},
        {high, {}},
        {low, {}},
        {enable, hex("53")},
        {hex("1900001F40100000") + data + hex("00"), {}},
        {hex("0D00001E000000004C00000000"), {}},
        {high, {}},
        {low, {}},
        {enable, hex("53")},
        {hex("090000202010000010"), data},
        {hex("0D00001E00000000ACA800DD00"), {}},
        {hex("0D00001E00000000ACA000ED00"), {}},
        {hex("0D00001E00000000ACE000FC00"), {}},
        {hex("0D00001E000000015808000001"), hex("DD")},
        {hex("0D00001E000000015000000001"), hex("ED")},
        {hex("0D00001E000000015800000001"), hex("FC")},
        {hex("090000190000000000"), {}},
    };
    // One 16-byte record at address 0, between S0 and S9.
    ASSERT_EQ(programma(kS0 + s1(0, data) + kS9), kProgrammazioneRiuscita);
    ASSERT_EQ(bus.requests().size(), std::size(rows));
    int reports = 0, inputReports = 0;
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(bus.requests()[i].toHex(' '), rows[i].request.toHex(' ')) << "request " << i + 1;
        EXPECT_EQ(bus.answers()[i].toHex(' '), rows[i].reply.toHex(' ')) << "request " << i + 1;
        // A request crosses in one output report per 8 bytes, rounded up: 9 bytes take 2 reports,
        // 13 bytes take 2, and the 25-byte page load takes 4. Replies are counted the same way in
        // input reports.
        reports += int(rows[i].request.size() + 7) / 8;
        inputReports += int(rows[i].reply.size() + 7) / 8;
    }
    // 25 bytes are 8 header bytes, the 16 data bytes and one trailing 00.
    EXPECT_EQ(bus.requests()[8].size(), 25) << "a 16-byte record's page load";
    EXPECT_EQ(int(bus.outputReports().size()), reports);
    EXPECT_EQ(bus.inputReportsRead(), inputReports) << "a reply is read only where one is expected";
    // 21 exchanges give 21 opens, so no handle is kept between requests.
    EXPECT_EQ(bus.opens(), int(std::size(rows))) << "opened afresh for every exchange";
    // The expected wait is 75 + 40 = 115 ms.
    EXPECT_EQ(clock.waited(), kFixedWaitMs + kWaitPerRecordMs);
}

TEST_F(Avr, PageAddressesOfConsecutiveRecords)
{
    // Three back-to-back 16-byte records, with no S0 or S9 line.
    ASSERT_EQ(programma(s1(0x0000, bytesFrom(1, 16)) + s1(0x0010, bytesFrom(2, 16)) + s1(0x0020, bytesFrom(3, 16))),
              kProgrammazioneRiuscita);
    std::vector<QByteArray> loads, writes;
    for (const QByteArray& r : bus.requests()) {
        // Page loads carry 0x1F in byte 3, and page writes are 13-byte requests with 0x4C in byte
        // 8.
        if (r.at(3) == 0x1F)
            loads.push_back(r);
        if (r.size() == 13 && quint8(r.at(8)) == 0x4C)
            writes.push_back(r);
    }
    ASSERT_EQ(loads.size(), 3u);
    ASSERT_EQ(writes.size(), 3u);
    // Byte addresses 0x00, 0x10 and 0x20 become word addresses 0, 8 and 0x10. The first two
    // records fall in the page starting at word 0, at word offsets 0 and 8, and the third starts
    // the page at word 0x10. Each record still gets its own page write.
    const int offsets[] = {0, 8, 0};
    const char* pages[] = {"0000", "0000", "0010"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(loads[i].at(0), 0x19);
        EXPECT_EQ(loads[i].at(7), offsets[i]) << i;
        EXPECT_EQ(writes[i].mid(9, 2).toHex(), pages[i]) << i;
    }
}

TEST_F(Avr, AnImageWithoutRecordsStillWritesTheFuses)
{
    // The image is just the S9 line.
    EXPECT_EQ(programma(kS9), kProgrammazioneRiuscita);
    for (const QByteArray& r : bus.requests())
        EXPECT_TRUE(r.at(3) != 0x1F && r.at(3) != 0x20) << r.toHex().toStdString();
    EXPECT_EQ(bus.chip().fuseHigh(), 0xDD);
    EXPECT_EQ(bus.chip().lock(), 0xFC);
    EXPECT_EQ(clock.waited(), kFixedWaitMs);
    // The maximum is 17 = 2 × 1 + 15 for the one-line file.
    EXPECT_EQ(massimo, 2 * 1 + 15);
}

TEST_F(Avr, AMissingImageSendsNothing)
{
    // Called without a reason pointer, which ProgrammaAvr accepts. A missing file returns before
    // the programmer is opened or any wait starts.
    EXPECT_EQ(ProgrammaAvr(dir.file("Dati/Roms/Default.a90"), contesto), kImmagineMancante);
    EXPECT_EQ(bus.opens(), 0);
    EXPECT_EQ(clock.waited(), 0);
}

// Every record is checked before the first request: a record the requests
// cannot carry stops with 8 and the remote is left as it was.
TEST_F(Avr, RecordsThatCannotBeWrittenStopBeforeAnythingIsSent)
{
    const QByteArray good = s1(0x0000, bytesFrom(1, 16));
    QByteArray shortLine = s1(0x0010, bytesFrom(1, 4));
    // shortLine drops two characters near the end, so the line holds fewer digits than its count
    // says. longLine adds two, and wrongSum changes one digit near the end so the checksum no
    // longer agrees.
    shortLine.remove(shortLine.size() - 3, 2);
    QByteArray longLine = s1(0x0010, bytesFrom(1, 4));
    longLine.insert(longLine.size() - 1, "00");
    QByteArray wrongSum = s1(0x0010, bytesFrom(1, 4));
    wrongSum[wrongSum.size() - 2] = wrongSum.at(wrongSum.size() - 2) == '0' ? '1' : '0';
    const struct {
        const char* what;
        QByteArray line;
    } cases[] = {
        {"17 data bytes", s1(0x0010, bytesFrom(1, 17))},
        {"no data bytes", s1(0x0010, {})},
        {"address not a multiple of 16", s1(0x0008, bytesFrom(1, 4))},
        {"past the flash", s1(0x0800, bytesFrom(1, 1))},
        {"lower-case digits", s1(0x0010, bytesFrom(0xAB, 4)).toLower().replace("s1", "S1")},
        {"shorter than its count", shortLine},
        {"longer than its count", longLine},
        {"wrong checksum", wrongSum},
    };
    for (const auto& c : cases) {
        // A fresh simulator is used per case, so opens() counts that case alone.
        sim::SimulatedHidProgrammer untouched;
        ProgrammatoreHid h(untouched);
        CanaleHid ch(h);
        ContestoAvr ctx{ch, clock, {}};
        QString why;
        // Each bad line follows a good record, so a check made only while sending would already
        // have written that record.
        const QString path = dir.write("Default.a90", kS0 + good + c.line + kS9);
        EXPECT_EQ(ProgrammaAvr(path, ctx, &why), kScritturaFallita) << c.what;
        EXPECT_FALSE(why.isEmpty()) << c.what;
        // Zero opens means the programmer was never contacted.
        EXPECT_EQ(untouched.opens(), 0) << c.what;
    }
    // The shared clock never moved over all eight cases.
    EXPECT_EQ(clock.waited(), 0);
    // The last byte of flash is still in reach.
    EXPECT_EQ(programma(s1(0x07F0, bytesFrom(1, 16))), kProgrammazioneRiuscita) << motivo.toStdString();
}

// Requests of a one-record image are numbered: 1 connection start, 2-3
// reset pulse, 4 enable, 5 erase, 6-8 pulse and enable, 9 page load, 10 page
// write, 11-13 pulse and enable, 14 flash read, 15-17 fuse writes, 18-20
// read-backs, 21 connection end.
TEST_F(Avr, EachFailingStepGivesItsCode)
{
    // The faults count requests as numbered above. The expected codes run from 4 (no programmer,
    // or connection start not written) to 11 (fuses and lock), one per stage.
    const struct {
        const char* what;
        sim::HidFaults faults;
        int code;
    } cases[] = {
        {"no programmer", {.unplugAfter = 0}, 4},
        {"connection start not written", {.failWriteAt = 1}, 4},
        {"unplugged before the reset pulse", {.unplugAfter = 1}, 5},
        {"first enable answered 0x00", {.enableAnsweredZero = 1}, 5},
        {"first enable unanswered", {.noReplyAt = 4}, 5},
        {"erase not written", {.failWriteAt = 5}, 6},
        {"unplugged before the erase", {.unplugAfter = 4}, 6},
        {"second enable answered 0x00", {.enableAnsweredZero = 2}, 7},
        {"page load not written", {.failWriteAt = 9}, 8},
        {"page write not written", {.failWriteAt = 10}, 8},
        {"third enable answered 0x00", {.enableAnsweredZero = 3}, 9},
        {"a flipped flash byte", {.flippedFlashByte = 5}, 10},
        {"flash read unanswered", {.noReplyAt = 14}, 10},
        {"fuse high reads back 0xDF", {.fuseHighReadBack = 0xDF}, 11},
        {"fuse low write not written", {.failWriteAt = 16}, 11},
        {"lock read-back unanswered", {.noReplyAt = 20}, 11},
    };
    for (const auto& c : cases) {
        sim::SimulatedHidProgrammer faulty;
        // A fresh simulator per case, with only this case's faults set.
        faulty.faults = c.faults;
        ProgrammatoreHid h(faulty);
        CanaleHid ch(h);
        ContestoAvr ctx{ch, clock, {}};
        const QString path = dir.write("Default.a90", s1(0, bytesFrom(1, 16)) + kS9);
        EXPECT_EQ(ProgrammaAvr(path, ctx), c.code) << c.what;
        // Even a failing run leaves no device open.
        EXPECT_EQ(faulty.openNow(), 0) << c.what;
        // Only when unplugAfter is negative, that is, for the cases that never unplug, the
        // connection end must still be the last request after the failure.
        if (c.faults.unplugAfter < 0) {
            EXPECT_EQ(faulty.requests().back().toHex(), "090000190000000000") << c.what << ": connection end";
        }
    }
}
