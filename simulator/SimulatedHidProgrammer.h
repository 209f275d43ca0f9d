#pragma once

// A HID programmer (0x0C70/0x00C9) with a remote attached, behind the same
// interface as real devices. It answers the AVR procedure's requests by
// driving the ATtiny2313 model, keeps a log of what crossed the wire and can
// be told to misbehave.

#include "Attiny2313.h"
#include "programmer/HidBackend.h"

#include <QByteArray>
#include <vector>

namespace quarno::sim {

// Requests are numbered from 1 in the order they arrive; 0 or -1 is "never".
struct HidFaults {
    int unplugAfter = -1;       // requests served before the programmer vanishes
    int failWriteAt = 0;        // the first report of this request cannot be written
    int noReplyAt = 0;          // this request is carried out but never answered
    int enableAnsweredZero = 0; // the n-th Programming Enable is answered 0x00
    int flippedFlashByte = -1;  // byte address whose read-back has bit 0 flipped
    int fuseHighReadBack = -1;  // the value the fuse high byte reads back as
};

class SimulatedHidProgrammer : public HidBackend {
public:
    SimulatedHidProgrammer();
    ~SimulatedHidProgrammer() override;

    std::vector<HidDeviceInfo> enumerate(quint16 vendorId, quint16 productId) override;
    std::unique_ptr<HidDevice> open(const QString& path, HidStatus* status) override;

    Attiny2313& chip() { return m_chip; }
    HidFaults faults;
    void setPlugged(bool plugged) { m_plugged = plugged; }
    // The device node is there but may not be opened by this user.
    void setPermissionDenied(bool denied) { m_denied = denied; }
    // Another HID device on the bus, which must never be opened.
    void addOtherDevice(quint16 vendorId, quint16 productId);
    int otherDeviceOpens() const { return m_otherOpens; }

    const std::vector<HidReport>& outputReports() const { return m_output; }
    const std::vector<QByteArray>& requests() const { return m_requests; }
    // The reply bytes given to each request, empty when none.
    const std::vector<QByteArray>& answers() const { return m_answers; }
    int inputReportsRead() const { return m_inputRead; }
    int opens() const { return m_opens; }
    int openNow() const { return m_openNow; }
    int lastReadTimeoutMs() const { return m_lastTimeout; }

    // At every connection end the remote's flash (S-records) and its fuse
    // and lock bytes are saved to these files, so a user can see what was
    // written; empty paths save nothing. A failed save is kept in saveError.
    void saveRemoteTo(const QString& flashPath, const QString& fusesPath);
    const QString& saveError() const { return m_saveError; }

private:
    friend class SimDevice;
    bool connected() const;
    bool write(const HidReport& report);
    HidStatus read(HidReport& report, int timeoutMs);
    void serve(const QByteArray& request);
    void reply(const QByteArray& bytes);

    Attiny2313 m_chip;
    bool m_plugged = true;
    bool m_denied = false;
    std::vector<HidDeviceInfo> m_others;
    int m_otherOpens = 0;
    QByteArray m_pending;
    std::vector<HidReport> m_replies;
    std::vector<HidReport> m_output;
    std::vector<QByteArray> m_requests;
    std::vector<QByteArray> m_answers;
    int m_enables = 0;
    int m_inputRead = 0;
    int m_opens = 0;
    int m_openNow = 0;
    int m_lastTimeout = -1;
    QString m_flashPath;
    QString m_fusesPath;
    QString m_saveError;
};

} // namespace quarno::sim
