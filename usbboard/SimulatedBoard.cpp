/*
 * Simulates the USB driver kit: a bus owns boards for as long as it lives and keeps a raw pointer
 * to every live kit, adding it when the kit is made and removing it when the kit is destroyed.
 * When a board is plugged or unplugged, the bus calls every registered kit; each started kit then
 * hands out a fresh handle and emits attached(), or drops its handle and emits detached(). Each
 * kit maps its own handles to boards and marks which are open, while the board's m_claimedBy
 * records which kit holds it, so a second kit gets ErrorBusy. Writes and reads are recorded on the
 * board, run through its fault settings in a fixed order, and wait their time-outs on the bus
 * clock.
 */
#include "SimulatedBoard.h"

#include <algorithm>
#include <map>

namespace quarno::usb {

class SimulatedKit : public UsbKit {
public:
    // Registering here is what lets plug() and unplug() reach this kit even before it is started.
    explicit SimulatedKit(SimulatedBus& bus) : m_bus(&bus) { bus.m_kits.push_back(this); }
    ~SimulatedKit() override
    {
        // stop() frees any board this kit claimed so other kits can open it; m_bus is null once
        // the bus has been destroyed, and then there is no list to leave.
        stop();
        if (m_bus)
            std::erase(m_bus->m_kits, this);
    }

    Status start() override
    {
        if (!m_bus)
            return ErrorNoDevice;
        // Checked before m_running is set, so a kit that fails to start stays out of runningKits()
        // and announces nothing.
        if (m_bus->m_startFault != Ok)
            return m_bus->m_startFault;
        m_running = true;
        // Boards already present are announced now. m_next is never reset, so starting again after
        // a stop hands out new handles rather than reusing old ones.
        for (const auto& board : m_bus->m_boards)
            if (board->m_plugged)
                announce(*board);
        return Ok;
    }

    void stop() override
    {
        for (auto& [device, entry] : m_devices)
            release(entry);
        m_devices.clear();
        m_running = false;
    }

    // Checks run in this order: missing or unplugged, then denied, then already claimed, then bad
    // interface. A board that is both denied and claimed reports ErrorAccess. A board already
    // claimed by this same kit also reports ErrorBusy.
    Status open(int device, int interface, int alternate) override
    {
        Entry* e = find(device);
        if (!e || !e->board->m_plugged)
            return ErrorNoDevice;
        if (e->board->m_denyAccess)
            return ErrorAccess;
        if (e->board->m_claimedBy)
            return ErrorBusy;
        if (interface != kInterface || alternate != kAlternate || e->board->m_failInterface)
            return ErrorIo;
        e->board->m_claimedBy = this;
        e->open = true;
        return Ok;
    }

    void close(int device) override
    {
        if (Entry* e = find(device))
            release(*e);
    }

    // Faults are applied in this order: unplug countdown, one-off failure, standing fault, stall.
    // A write rejected by any of them is not recorded in m_transfers.
    Status bulkWrite(int device, std::uint8_t endpoint, std::span<const std::uint8_t> data, std::uint32_t* transferred,
                     int timeoutMs) override
    {
        *transferred = 0;
        SimulatedBoard* board = openBoard(device);
        if (!board)
            return ErrorNoDevice;
        if (endpoint != kPipeOut)
            return ErrorInvalid;
        // With unplugAfterWrites(3), three writes count down to 0 and the fourth unplugs the
        // board. It unplugs through the bus so every kit, including this one, emits detached().
        if (board->m_unplugAfter == 0) {
            m_bus->unplug(*board);
            return ErrorNoDevice;
        }
        if (board->m_unplugAfter > 0)
            --board->m_unplugAfter;
        // With failWriteAfter(1), the first write brings the count to 0 and goes out. The second
        // returns m_failOnce and sets the count to -1, so every later write goes out again.
        if (board->m_failAfter == 0) {
            board->m_failAfter = -1;
            return board->m_failOnce;
        }
        if (board->m_failAfter > 0)
            --board->m_failAfter;
        if (board->m_writeFault != Ok)
            return board->m_writeFault;
        if (board->m_stalled) {
            m_bus->m_clock.wait(timeoutMs);
            return ErrorTimeout;
        }
        const QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
        // The write is recorded before the responder runs, so a responder that reads transfers()
        // already sees it.
        board->m_transfers.push_back({endpoint, bytes});
        *transferred = static_cast<std::uint32_t>(data.size());
        if (board->m_responder)
            board->m_responder(*board, bytes);
        // A silent board throws away the responder's replies along with any queued earlier.
        if (board->m_silent)
            board->m_replies.clear();
        return Ok;
    }

    Status bulkRead(int device, std::uint8_t endpoint, std::span<std::uint8_t> data, std::uint32_t* transferred,
                    int timeoutMs) override
    {
        *transferred = 0;
        SimulatedBoard* board = openBoard(device);
        if (!board)
            return ErrorNoDevice;
        if (endpoint != kPipeIn)
            return ErrorInvalid;
        if (board->m_silent || board->m_replies.empty()) {
            m_bus->m_clock.wait(timeoutMs);
            return ErrorTimeout;
        }
        const QByteArray reply = board->m_replies.front();
        board->m_replies.pop_front();
        // A reply longer than the buffer is cut: an 8-byte reply read into 5 bytes gives 5, and
        // the other 3 are lost because the whole reply was popped.
        const auto n = std::min(data.size(), static_cast<std::size_t>(reply.size()));
        std::copy_n(reinterpret_cast<const std::uint8_t*>(reply.constData()), n, data.begin());
        board->m_transfers.push_back({endpoint, reply.left(static_cast<qsizetype>(n))});
        *transferred = static_cast<std::uint32_t>(n);
        return Ok;
    }

    // Called by the bus destructor; clearing m_bus makes start() report ErrorNoDevice and keeps
    // the kit destructor away from the destroyed bus.
    void busGone()
    {
        stop();
        m_bus = nullptr;
    }

    void announce(SimulatedBoard& board)
    {
        if (!m_running)
            return;
        // Handles start at 1 and only grow, so every handle is positive.
        const int device = m_next++;
        m_devices[device] = Entry{&board, false};
        emit attached(device, board.m_productId);
    }

    void unplugged(SimulatedBoard& board)
    {
        for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
            if (it->second.board == &board) {
                release(it->second);
                const int gone = it->first;
                // The entry is erased before detached() is emitted, so a handler that uses the
                // handle already finds it unknown.
                m_devices.erase(it);
                emit detached(gone);
                return;
            }
        }
    }

    bool running() const { return m_running; }

private:
    struct Entry {
        SimulatedBoard* board = nullptr;
        bool open = false;
    };

    Entry* find(int device)
    {
        const auto it = m_devices.find(device);
        return it == m_devices.end() ? nullptr : &it->second;
    }

    // A handle counts only if this kit opened it and the board is still plugged; anything else
    // gives ErrorNoDevice.
    SimulatedBoard* openBoard(int device)
    {
        Entry* e = find(device);
        return e && e->open && e->board->m_plugged ? e->board : nullptr;
    }

    void release(Entry& e)
    {
        // The claim is cleared only when this kit holds it, so closing a handle never frees a
        // board that another kit opened.
        if (e.open && e.board->m_claimedBy == this)
            e.board->m_claimedBy = nullptr;
        e.open = false;
    }

    // Null once the bus is gone.
    SimulatedBus* m_bus;
    bool m_running = false;
    std::map<int, Entry> m_devices;
    int m_next = 1;
};

QList<QByteArray> SimulatedBoard::writes() const
{
    QList<QByteArray> out;
    for (const auto& t : m_transfers)
        if (t.endpoint == kPipeOut)
            out.append(t.bytes);
    return out;
}

SimulatedBus::SimulatedBus(Clock& clock) : m_clock(clock) {}

SimulatedBus::~SimulatedBus()
{
    for (SimulatedKit* kit : m_kits)
        kit->busGone();
}

// Built with new because the board constructor is private to its friends. The returned reference
// stays valid because the vector holds pointers to the boards.
SimulatedBoard& SimulatedBus::plug(quint16 productId)
{
    m_boards.push_back(std::unique_ptr<SimulatedBoard>(new SimulatedBoard(productId)));
    SimulatedBoard& board = *m_boards.back();
    // A copy: a kit's notification may lead to another kit being made.
    const auto kits = m_kits;
    for (SimulatedKit* kit : kits)
        kit->announce(board);
    return board;
}

void SimulatedBus::unplug(SimulatedBoard& board)
{
    // Unplugging twice does nothing the second time, so no kit gets a second detached().
    if (!board.m_plugged)
        return;
    board.m_plugged = false;
    board.m_claimedBy = nullptr;
    const auto kits = m_kits;
    for (SimulatedKit* kit : kits)
        kit->unplugged(board);
}

std::unique_ptr<UsbKit> SimulatedBus::makeKit()
{
    return std::make_unique<SimulatedKit>(*this);
}

std::optional<quint16> simulatedBoardSetting(const QString& setting)
{
    // The prefix is case-sensitive: "Board:1" gives nothing.
    static const QString prefisso = QStringLiteral("board:");
    if (!setting.startsWith(prefisso))
        return std::nullopt;
    const QStringView cifre = QStringView(setting).mid(prefisso.size());
    // Only 1 to 5 ASCII digits are accepted, which keeps toInt within range and rejects signs,
    // spaces and hex. "board:007" gives 7 and "board:999999" fails on length.
    if (cifre.isEmpty() || cifre.size() > 5 ||
        !std::all_of(cifre.begin(), cifre.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const int id = cifre.toInt();
    // Five digits can still go past 16 bits: "board:65536" is refused here.
    if (id > 0xFFFF)
        return std::nullopt;
    return static_cast<quint16>(id);
}

int SimulatedBus::runningKits() const
{
    return static_cast<int>(std::count_if(m_kits.begin(), m_kits.end(), [](auto* k) { return k->running(); }));
}

} // namespace quarno::usb
