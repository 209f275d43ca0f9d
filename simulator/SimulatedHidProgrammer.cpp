/*
 * Emulates the HID programmer on top of the chip model. open hands out SimDevice handles whose
 * report calls come back to write and read. write gathers the 8 payload bytes of each output
 * report into m_pending until the length in its first byte is reached. serve then decodes the
 * request and drives the chip, and reply splits each answer into 8-byte input reports that read
 * hands out in order. m_requests and m_answers gain one entry per request; the faults are keyed on
 * that count.
 */
#include "SimulatedHidProgrammer.h"

#include "RemoteDump.h"
#include "programmer/ProgrammatoreHid.h"

namespace quarno::sim {

namespace {
const QString kPath = QStringLiteral("sim:hid-programmer");
}

class SimDevice : public HidDevice {
public:
    // The count of open handles; a handle refers to its programmer and must not outlive it.
    explicit SimDevice(SimulatedHidProgrammer& owner) : m_owner(owner) { ++m_owner.m_openNow; }
    ~SimDevice() override { --m_owner.m_openNow; }
    bool writeReport(const HidReport& report) override { return m_owner.write(report); }
    HidStatus readReport(HidReport& report, int timeoutMs) override { return m_owner.read(report, timeoutMs); }
    void cancel() override {}

private:
    SimulatedHidProgrammer& m_owner;
};

SimulatedHidProgrammer::SimulatedHidProgrammer() = default;
SimulatedHidProgrammer::~SimulatedHidProgrammer() = default;

void SimulatedHidProgrammer::addOtherDevice(quint16 vendorId, quint16 productId)
{
    m_others.push_back({QStringLiteral("sim:other-%1").arg(m_others.size()), vendorId, productId});
}

void SimulatedHidProgrammer::saveRemoteTo(const QString& flashPath, const QString& fusesPath)
{
    m_flashPath = flashPath;
    m_fusesPath = fusesPath;
}

bool SimulatedHidProgrammer::connected() const
{
    // With unplugAfter n the programmer is present while fewer than n requests are logged; after
    // that, enumerate, open and write all find it gone.
    return m_plugged && (faults.unplugAfter < 0 || int(m_requests.size()) < faults.unplugAfter);
}

std::vector<HidDeviceInfo> SimulatedHidProgrammer::enumerate(quint16 vendorId, quint16 productId)
{
    std::vector<HidDeviceInfo> found;
    for (const HidDeviceInfo& d : m_others)
        if (d.vendorId == vendorId && d.productId == productId)
            found.push_back(d);
    if (connected() && vendorId == kHidVendorId && productId == kHidProductId)
        found.push_back({kPath, kHidVendorId, kHidProductId});
    return found;
}

std::unique_ptr<HidDevice> SimulatedHidProgrammer::open(const QString& path, HidStatus* status)
{
    // Other devices are always refused with Failed and counted, so any attempt to open one shows
    // up.
    for (const HidDeviceInfo& d : m_others) {
        if (d.path == path) {
            ++m_otherOpens;
            *status = HidStatus::Failed;
            return nullptr;
        }
    }
    if (path != kPath || !connected()) {
        *status = HidStatus::NotFound;
        return nullptr;
    }
    if (m_denied) {
        *status = HidStatus::PermissionDenied;
        return nullptr;
    }
    ++m_opens;
    // A new exchange: nothing half-received or unread carries over.
    m_pending.clear();
    m_replies.clear();
    *status = HidStatus::Ok;
    return std::make_unique<SimDevice>(*this);
}

bool SimulatedHidProgrammer::write(const HidReport& report)
{
    if (!connected())
        return false;
    // The fault hits only the first report of a request. The request is still logged, with an
    // empty request and answer, so the numbering goes on.
    if (m_pending.isEmpty() && int(m_requests.size()) + 1 == faults.failWriteAt) {
        m_requests.push_back(QByteArray()); // counted, never carried out
        m_answers.push_back(QByteArray());
        return false;
    }
    m_output.push_back(report);
    // Byte 0 of the report is skipped; bytes 1 to 8 are the payload.
    for (int i = 1; i < 9; ++i)
        m_pending += char(report[i]);
    // The first payload byte is the request's total length. A length of 12 takes two reports, and
    // left drops the extra bytes of the second. A length of 0 serves an empty request at once.
    const int length = quint8(m_pending.at(0));
    if (m_pending.size() >= length) {
        const QByteArray request = m_pending.left(length);
        m_pending.clear();
        serve(request);
    }
    return true;
}

HidStatus SimulatedHidProgrammer::read(HidReport& report, int timeoutMs)
{
    // The timeout is only recorded; read never waits and reports TimedOut at once when nothing is
    // queued.
    m_lastTimeout = timeoutMs;
    if (m_replies.empty())
        return HidStatus::TimedOut;
    report = m_replies.front();
    m_replies.erase(m_replies.begin());
    ++m_inputRead;
    return HidStatus::Ok;
}

void SimulatedHidProgrammer::reply(const QByteArray& bytes)
{
    // serve logs the request before replying, so the count here is the current request's number.
    if (int(m_requests.size()) == faults.noReplyAt)
        return;
    // The answer fills the slot serve reserved for the latest request.
    m_answers.back() = bytes;
    // A 10-byte answer gives two reports: the second carries 2 bytes and zeros.
    for (qsizetype offset = 0; offset < bytes.size(); offset += 8) {
        HidReport r{};
        for (qsizetype k = 0; k < 8 && offset + k < bytes.size(); ++k)
            r[1 + k] = quint8(bytes.at(offset + k));
        m_replies.push_back(r);
    }
}

void SimulatedHidProgrammer::serve(const QByteArray& request)
{
    m_requests.push_back(request);
    m_answers.push_back(QByteArray());
    // Requests shorter than 8 bytes are logged with an empty answer and not carried out.
    if (request.size() < 8)
        return;
    auto at = [&](int i) { return i < request.size() ? quint8(request.at(i)) : quint8(0); };
    const quint8 command = at(3);
    const std::array<quint8, 4> value{at(4), at(5), at(6), at(7)};
    // The request's last byte gives the length of the reply the station expects.
    const int replyLen = at(request.size() - 1);
    switch (command) {
    case 25:
        m_chip.setPowered(value[3] == 1);
        if (value[3] == 0 && !m_flashPath.isEmpty()) {
            m_saveError.clear();
            saveRemote(m_chip, m_flashPath, m_fusesPath, &m_saveError);
        }
        break;
    case 33: m_chip.setReset(value[3] == 1); break;
    case 30: {
        const std::array<quint8, 4> out = m_chip.instruction({at(8), at(9), at(10), at(11)});
        quint8 answer = 0;
        // The third value byte set to 1 means the enable echo and the fourth set to 1 a read-back;
        // any other value answers 0.
        if (value[2] == 1) { // Programming Enable: the echo
            answer = ++m_enables == faults.enableAnsweredZero ? 0 : out[2];
        } else if (value[3] == 1) { // a read-back: the last byte shifted out
            answer = out[3];
            if (at(8) == 0x58 && at(9) == 0x08 && faults.fuseHighReadBack >= 0)
                answer = quint8(faults.fuseHighReadBack);
        }
        // The reply is padded to replyLen with zeros, with the answer in its first byte; replyLen
        // 0 queues nothing and leaves the answer empty.
        if (replyLen > 0) {
            QByteArray r(replyLen, '\0');
            r[0] = char(answer);
            reply(r);
        }
        break;
    }
    case 31: { // 0x40, n, 0, word offset; the data follow from byte 8
        const int n = value[1];
        for (int k = 0; k < n; ++k)
            m_chip.instruction({quint8(k % 2 ? 0x48 : 0x40), 0, quint8(value[3] + k / 2), at(8 + k)});
        break;
    }
    case 32: { // 0x20, n, word high, word low
        const int n = value[1];
        // The word address is big-endian in the last two value bytes.
        const int word = value[2] << 8 | value[3];
        reply(m_chip.leggiFlash(word, n, faults.flippedFlashByte));
        break;
    }
    }
}

} // namespace quarno::sim
