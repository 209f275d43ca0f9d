/*
 * Checks ProgrammatoreHid's exchanges at the report level. A request is sent as 9-byte output
 * reports (a zero first byte, then 8 request bytes), and the reply is gathered from the data bytes
 * of 9-byte input reports. Failures give kTrasferimentoFallito or kProgrammatoreAssente.
 * ScriptedProgrammer is a HidBackend that records each output report and hands back queued input
 * reports whatever was asked, so the framing can be checked apart from the AVR requests. Further
 * tests cover finding only the programmer's vendor and product, the read timeout taken from the
 * settings, and HidapiBackend when no device exists.
 */
#include "programmer/HidapiBackend.h"
#include "programmer/ProgrammatoreHid.h"
#include "simulator/SimulatedHidProgrammer.h"

#include <gtest/gtest.h>

using namespace quarno;

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Copies a report's bytes out so that written reports can be compared with hex literals.
QByteArray report(const HidReport& r)
{
    return QByteArray(reinterpret_cast<const char*>(r.data()), int(r.size()));
}

// A programmer that records every output report and answers with the input
// reports queued for it, whatever was asked: for checking the framing alone.
class ScriptedProgrammer : public HidBackend {
public:
    std::vector<QByteArray> written;
    std::vector<QByteArray> toRead; // 9-byte input reports
    // Counts the input reports actually handed out.
    int reads = 0;
    // The default 0 never matches, since the count it is compared with is at least 1.
    int failWriteAt = 0; // 1-based report number
    // Devices currently open: each Device adds one when created and removes it when destroyed, so
    // 0 after an exchange means none was left open.
    int openNow = 0;

    std::vector<HidDeviceInfo> enumerate(quint16 v, quint16 p) override
    {
        // Only the programmer's own vendor and product yield a device.
        if (v == kHidVendorId && p == kHidProductId)
            return {{"scripted", v, p}};
        return {};
    }
    std::unique_ptr<HidDevice> open(const QString&, HidStatus* status) override
    {
        *status = HidStatus::Ok;
        // Opening succeeds whatever the path.
        return std::make_unique<Device>(*this);
    }

private:
    struct Device : HidDevice {
        ScriptedProgrammer& o;
        explicit Device(ScriptedProgrammer& owner) : o(owner) { ++o.openNow; }
        ~Device() override { --o.openNow; }
        bool writeReport(const HidReport& r) override
        {
            // A refused report is not recorded, so written holds only the reports that crossed.
            if (int(o.written.size()) + 1 == o.failWriteAt)
                return false;
            o.written.push_back(report(r));
            return true;
        }
        HidStatus readReport(HidReport& r, int) override
        {
            if (o.toRead.empty())
                return HidStatus::TimedOut;
            ++o.reads;
            std::copy(o.toRead.front().begin(), o.toRead.front().end(), r.begin());
            // Reports are handed out in the order they were queued.
            o.toRead.erase(o.toRead.begin());
            return HidStatus::Ok;
        }
        void cancel() override {}
    };
};

} // namespace

// Row after row: the request, the input reports the programmer has ready,
// then the output reports that must cross, the reply and the result.
TEST(ScambioHid, FramesRequestsAndRepliesInNineByteReports)
{
    struct Row {
        const char* what;
        QByteArray request;
        bool expectReply;
        int replyLen;
        std::vector<QByteArray> input;
        int failWriteAt;
        std::vector<QByteArray> output;
        QByteArray reply;
        int reads;
        int result;
    };
    // The 8 bytes after the zero report byte are reused between output reports. A short last chunk
    // overwrites only its own bytes, and the rest keep the previous report's, as in the 13-byte
    // row where 00 01 00 follow the last five bytes.
    const Row rows[] = {
        {"8 bytes, one report", hex("0800002100000001"), false, 0, {}, 0, {hex("000800002100000001")}, {}, 0, 0},
        {"9 bytes, two reports; the second repeats bytes 1-7",
         hex("090000190000000100"),
         false,
         0,
         {},
         0,
         {hex("000900001900000001"), hex("000000001900000001")},
         {},
         0,
         0},
        {"13 bytes: bytes 5-7 repeated after the last",
         hex("0D00001E00000100AC53000001"),
         true,
         1,
         {hex("0053FFFFFFFFFFFFFF")},
         0,
         {hex("000D00001E00000100"), hex("00AC53000001000100")},
         hex("53"),
         1,
         0},
        {"3-byte reply from one report",
         hex("0D00001E000000015808000001"),
         true,
         3,
         {hex("00DD112233445566AA")},
         0,
         {hex("000D00001E00000001"), hex("005808000001000001")},
         hex("DD1122"),
         1,
         0},
        {"16-byte reply from two reports",
         hex("090000202010000010"),
         true,
         16,
         {hex("990001020304050607"), hex("990809101112131415")},
         0,
         {hex("000900002020100000"), hex("001000002020100000")},
         hex("00010203040506070809101112131415"),
         2,
         0},
        {"no reply expected: nothing read, reply zeroed",
         hex("0D00001E00000000AC80000000"),
         false,
         3,
         {hex("0053000000000000FF")},
         0,
         {hex("000D00001E00000000"), hex("00AC80000000000000")},
         hex("000000"),
         0,
         0},
        {"no input report: a failure, reply zeroed",
         hex("0D00001E00000100AC53000001"),
         true,
         1,
         {},
         0,
         {hex("000D00001E00000100"), hex("00AC53000001000100")},
         hex("00"),
         0,
         kTrasferimentoFallito},
        {"second report not written: the rest not sent, nothing read",
         hex("0D00001E00000100AC53000001"),
         true,
         1,
         {hex("0053000000000000FF")},
         2,
         {hex("000D00001E00000100")},
         hex("00"),
         0,
         kTrasferimentoFallito},
    };
    for (const Row& row : rows) {
        ScriptedProgrammer device;
        // The first byte of each queued input report is skipped, and the reply takes the following
        // bytes up to its length; for example, DD 11 22 in the 3-byte row.
        device.toRead = row.input;
        device.failWriteAt = row.failWriteAt;
        ProgrammatoreHid hid(device);
        // Stale bytes of an earlier exchange must never survive.
        QByteArray reply(row.replyLen, char(0x53));
        // 0 means success. The reply is zeroed when none is expected or when the exchange fails.
        EXPECT_EQ(hid.ScambioHid(row.request, row.expectReply, reply), row.result) << row.what;
        EXPECT_EQ(device.written, row.output) << row.what;
        EXPECT_EQ(reply.toHex(), row.reply.toHex()) << row.what;
        EXPECT_EQ(device.reads, row.reads) << row.what;
        EXPECT_EQ(device.openNow, 0) << row.what;
    }
}

TEST(ScambioHid, FindsOnlyTheProgrammerAndLeavesNothingOpen)
{
    sim::SimulatedHidProgrammer bus;
    // Devices of other vendors, or of the board's vendor with another product, must never be
    // opened, even while the programmer is unplugged.
    bus.addOtherDevice(0x046D, 0xC52B);
    bus.addOtherDevice(0x0C70, 0x0064); // the board's vendor, another product
    bus.setPlugged(false);
    ProgrammatoreHid hid(bus);
    QByteArray reply(1, '\0');
    EXPECT_FALSE(hid.ProgrammatoreHidPresente());
    EXPECT_EQ(hid.ScambioHid(hex("0800002100000001"), false, reply), kProgrammatoreAssente);
    // The status of the last attempt tells a missing device apart from a refused one.
    EXPECT_EQ(hid.ultimoStato(), HidStatus::NotFound);
    EXPECT_TRUE(bus.outputReports().empty());
    EXPECT_EQ(bus.otherDeviceOpens(), 0);

    bus.setPlugged(true);
    bus.setPermissionDenied(true);
    EXPECT_FALSE(hid.ProgrammatoreHidPresente());
    EXPECT_EQ(hid.ultimoStato(), HidStatus::PermissionDenied);
    // Refused permission also reaches the caller as an absent programmer.
    EXPECT_EQ(hid.ScambioHid(hex("0800002100000001"), false, reply), kProgrammatoreAssente);

    bus.setPermissionDenied(false);
    // 3600 presence checks, each opening and closing the programmer exactly once and sending
    // nothing.
    for (int i = 0; i < 3600; ++i)
        ASSERT_TRUE(hid.ProgrammatoreHidPresente());
    EXPECT_EQ(bus.openNow(), 0);
    EXPECT_EQ(bus.opens(), 3600);
    EXPECT_EQ(bus.otherDeviceOpens(), 0);
    EXPECT_TRUE(bus.outputReports().empty()) << "the presence test sends nothing";
}

TEST(ScambioHid, ReadTimeoutComesFromTheSettings)
{
    Settings s;
    // The timeout is 2000 ms when the setting is not given. The setting is a string, so "350"
    // gives 350.
    EXPECT_EQ(HidReadTimeoutMs(s), 2000);
    s.hidReadTimeoutMs = "350";
    EXPECT_EQ(HidReadTimeoutMs(s), 350);

    sim::SimulatedHidProgrammer bus;
    ProgrammatoreHid hid(bus, HidReadTimeoutMs(s));
    // The first request gets no reply, so the read ends with TimedOut.
    bus.faults.noReplyAt = 1;
    QByteArray reply(1, '\0');
    EXPECT_EQ(hid.ScambioHid(hex("0D00001E00000100AC53000001"), true, reply), kTrasferimentoFallito);
    EXPECT_EQ(hid.ultimoStato(), HidStatus::TimedOut);
    // The simulator saw 350 ms passed to its read.
    EXPECT_EQ(bus.lastReadTimeoutMs(), 350);
}

// Without a device, nothing is invented. (Never talks to a real programmer.)
TEST(HidapiBackend, FindsNothingThatIsNotThere)
{
    HidapiBackend a, b;
    // 0xFFFE is used as a vendor and product with nothing attached.
    EXPECT_TRUE(a.enumerate(0xFFFE, 0xFFFE).empty());
    HidStatus status = HidStatus::Ok;
    // Opening a path that does not exist returns no device and the status NotFound.
    EXPECT_EQ(b.open("/dev/hidraw-not-there", &status), nullptr);
    EXPECT_EQ(status, HidStatus::NotFound);
}
