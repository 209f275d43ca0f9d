#pragma once

// Simulated boards of our vendor on a simulated bus, behind the same kit
// interface as the libusb backend: tests and demo stations plug and unplug
// them on demand, read back every byte that went over their pipes and make
// them fail. A read that finds no reply waits its time-out on the clock.

#include "UsbKit.h"
#include "shell/Clock.h"

#include <QByteArray>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quarno::usb {

class SimulatedKit;

class SimulatedBoard {
public:
    struct Transfer {
        std::uint8_t endpoint; // kPipeOut: bytes written; kPipeIn: bytes read
        QByteArray bytes;
        bool operator==(const Transfer&) const = default;
    };
    // Called with every write that went out; may queue replies.
    using Responder = std::function<void(SimulatedBoard&, const QByteArray&)>;

    quint16 productId() const { return m_productId; }
    bool plugged() const { return m_plugged; }

    const std::vector<Transfer>& transfers() const { return m_transfers; }
    // The bytes of every write, in order.
    QList<QByteArray> writes() const;
    void clearTransfers() { m_transfers.clear(); }

    // The next read returns these bytes (at most as many as it asks for).
    void queueReply(QByteArray bytes) { m_replies.push_back(std::move(bytes)); }
    void setResponder(Responder responder) { m_responder = std::move(responder); }

    // Faults.
    void failWrites(Status status = ErrorIo) { m_writeFault = status; }
    // Replies are dropped: every read waits its time-out and fails.
    void setSilent(bool silent) { m_silent = silent; }
    // Writes are not taken: each waits its time-out and fails.
    void setStalled(bool stalled) { m_stalled = stalled; }
    // Opening fails as for a user without the rights to the device.
    void denyAccess(bool deny = true) { m_denyAccess = deny; }
    // Opening succeeds but the interface cannot be selected.
    void failInterface(bool fail = true) { m_failInterface = fail; }
    // The board is pulled out when the next write after n more starts.
    void unplugAfterWrites(int n) { m_unplugAfter = n; }
    // Only the write after n more fails, with status; the ones after it go
    // out again.
    void failWriteAfter(int n, Status status = ErrorIo)
    {
        m_failAfter = n;
        m_failOnce = status;
    }

private:
    friend class SimulatedBus;
    friend class SimulatedKit;
    explicit SimulatedBoard(quint16 productId) : m_productId(productId) {}

    quint16 m_productId;
    bool m_plugged = true;
    const SimulatedKit* m_claimedBy = nullptr;
    std::vector<Transfer> m_transfers;
    std::deque<QByteArray> m_replies;
    Responder m_responder;
    Status m_writeFault = Ok;
    bool m_silent = false;
    bool m_stalled = false;
    bool m_denyAccess = false;
    bool m_failInterface = false;
    int m_unplugAfter = -1;
    int m_failAfter = -1;
    Status m_failOnce = ErrorIo;
};

class SimulatedBus {
public:
    explicit SimulatedBus(Clock& clock);
    // Kits still open afterwards see no board any more.
    ~SimulatedBus();
    SimulatedBus(const SimulatedBus&) = delete;
    SimulatedBus& operator=(const SimulatedBus&) = delete;

    // Plugs in a new board; every started kit is told. The board stays
    // owned by the bus, also after it is unplugged.
    SimulatedBoard& plug(quint16 productId);
    void unplug(SimulatedBoard& board);

    // Kits that fail to start, with status (Ok again to let them start).
    void failStart(Status status) { m_startFault = status; }

    std::unique_ptr<UsbKit> makeKit();
    KitFactory factory()
    {
        return [this] { return makeKit(); };
    }
    // Kits started and not stopped.
    int runningKits() const;

private:
    friend class SimulatedKit;
    Clock& m_clock;
    std::vector<std::unique_ptr<SimulatedBoard>> m_boards;
    std::vector<SimulatedKit*> m_kits;
    Status m_startFault = Ok;
};

// The product id of "board:ID", the station's setting that attaches a
// simulated board (ID decimal, 0 to 65535); nothing for any other text.
std::optional<quint16> simulatedBoardSetting(const QString& setting);

} // namespace quarno::usb
