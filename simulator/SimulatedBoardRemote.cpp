/*
 * Turns writes to a simulated USB board into operations on the ATtiny2313 model. serve tracks what
 * the next write should be: a 5-byte command, the 4-byte instruction after kIstruzione, or the n
 * data bytes after kCaricaPagina. comando decodes commands, istruzione and datiPagina drive the
 * chip, and rispondi queues answers on the board unless a fault holds them back. m_writes numbers
 * the writes; faults and error messages refer to that number. schedaSimulataFor builds the bus and
 * board, plus chip and remote for ID 100.
 */
#include "SimulatedBoardRemote.h"

#include "HidBackends.h"
#include "RemoteDump.h"
#include "programmer/ProgrammaAvr.h"

#include <QDir>

namespace quarno::sim {

namespace {

using namespace comando;

quint8 byteDi(quint32 value, int shift)
{
    return quint8((value >> shift) & 0xFF);
}

} // namespace

void TelecomandoScheda::saveRemoteTo(const QString& flashPath, const QString& fusesPath)
{
    m_flashPath = flashPath;
    m_fusesPath = fusesPath;
}

void TelecomandoScheda::serve(usb::SimulatedBoard& board, const QByteArray& bytes)
{
    // Writes for any other board are ignored and not counted.
    if (&board != &m_board)
        return;
    ++m_writes;
    // The expectation is reset before dispatch, so after a block the board waits for a command
    // again unless comando sets a new expectation.
    const Attesa attesa = m_attesa;
    m_attesa = Attesa::Comando;
    // A block the station could not send leaves the board waiting for it; a
    // write of another length is taken as the next command, so the board
    // gets back in step (and still sees the connection end).
    const qsizetype attesi = attesa == Attesa::Istruzione   ? 4
                             : attesa == Attesa::DatiPagina ? qsizetype(byteDi(m_valore, 16))
                                                            : 5;
    if (attesa != Attesa::Comando && bytes.size() != attesi) {
        m_errors << QStringLiteral("write %1: %2 bytes where a block of %3 was due, taken as a command")
                        .arg(m_writes)
                        .arg(bytes.size())
                        .arg(attesi);
        // The count is undone so the recursive call counts this write once. m_attesa is already
        // Comando, so the recursion ends in the command branch.
        --m_writes;
        serve(board, bytes);
        return;
    }
    switch (attesa) {
    case Attesa::Comando:
        if (bytes.size() != 5) {
            m_errors << QStringLiteral("write %1: %2 bytes where a command was due").arg(m_writes).arg(bytes.size());
            return;
        }
        // The value is big-endian: bytes 00 00 01 00 after the code give 256.
        comando(quint8(bytes.at(0)), quint32(quint8(bytes.at(1))) << 24 | quint32(quint8(bytes.at(2))) << 16 |
                                         quint32(quint8(bytes.at(3))) << 8 | quint32(quint8(bytes.at(4))));
        return;
    case Attesa::Istruzione: istruzione(bytes); return;
    case Attesa::DatiPagina: datiPagina(bytes); return;
    }
}

void TelecomandoScheda::comando(quint8 code, quint32 value)
{
    m_valore = value;
    switch (code) {
    case kAttiva:
        m_chip.setPowered(value == 1);
        // Turning power off saves the remote. m_saveError is cleared first, so it holds only the
        // last save's failure.
        if (value == 0 && !m_flashPath.isEmpty()) {
            m_saveError.clear();
            saveRemote(m_chip, m_flashPath, m_fusesPath, &m_saveError);
        }
        return;
    case kReset: m_chip.setReset(value == 1); return;
    case kIstruzione: m_attesa = Attesa::Istruzione; return;
    case kCaricaPagina: m_attesa = Attesa::DatiPagina; return;
    case kLeggiFlash: leggiFlash(value); return;
    default: m_errors << QStringLiteral("write %1: unknown command %2").arg(m_writes).arg(code);
    }
}

void TelecomandoScheda::istruzione(const QByteArray& bytes)
{
    const std::array<quint8, 4> in{quint8(bytes.at(0)), quint8(bytes.at(1)), quint8(bytes.at(2)), quint8(bytes.at(3))};
    const std::array<quint8, 4> out = m_chip.instruction(in);
    // m_valore still holds the kIstruzione command's value, which decides what is answered; any
    // other value answers nothing.
    if (m_valore == kValoreAbilita) {
        // The echo of Programming Enable.
        rispondi(QByteArray(1, char(++m_enables == faults.enableAnsweredZero ? 0 : out[2])));
    } else if (m_valore == kValoreRilettura) {
        // A read-back: the last byte shifted out.
        quint8 answer = out[3];
        // The override applies only to the fuse high read (0x58 0x08); other read-backs are
        // untouched.
        if (in[0] == 0x58 && in[1] == 0x08 && faults.fuseHighReadBack >= 0)
            answer = quint8(faults.fuseHighReadBack);
        rispondi(QByteArray(1, char(answer)));
    }
}

// Value: 0x40, n, 0, word offset within the page; the block holds the n bytes.
void TelecomandoScheda::datiPagina(const QByteArray& bytes)
{
    const int n = byteDi(m_valore, 16);
    if (byteDi(m_valore, 24) != 0x40) {
        m_errors
            << QStringLiteral("write %1: page load of value %2").arg(m_writes).arg(m_valore, 8, 16, QLatin1Char('0'));
        return;
    }
    const int offset = byteDi(m_valore, 0);
    for (int k = 0; k < n; ++k)
        m_chip.instruction({quint8(k % 2 ? 0x48 : 0x40), 0, quint8(offset + k / 2), quint8(bytes.at(k))});
}

// Value: 0x20, n, word address high and low.
void TelecomandoScheda::leggiFlash(quint32 value)
{
    if (byteDi(value, 24) != 0x20) {
        m_errors
            << QStringLiteral("write %1: flash read of value %2").arg(m_writes).arg(value, 8, 16, QLatin1Char('0'));
        return;
    }
    const int n = byteDi(value, 16);
    // The word address is the value's low 16 bits.
    const int word = int(value & 0xFFFF);
    rispondi(m_chip.leggiFlash(word, n, faults.flippedFlashByte));
}

void TelecomandoScheda::rispondi(QByteArray bytes)
{
    // noReplyAt is compared with the number of the write being served; that write is still carried
    // out.
    if (m_writes != faults.noReplyAt)
        m_board.queueReply(std::move(bytes));
}

std::shared_ptr<TelecomandoScheda> collegaTelecomando(usb::SimulatedBoard& board, Attiny2313& chip)
{
    auto remote = std::make_shared<TelecomandoScheda>(board, chip);
    // The responder holds a copy of the shared pointer, so the remote lives as long as the board
    // keeps its responder.
    board.setResponder([remote](usb::SimulatedBoard& b, const QByteArray& bytes) { remote->serve(b, bytes); });
    return remote;
}

std::unique_ptr<SchedaSimulata> schedaSimulataFor(const Settings& settings, Clock& clock, const QString& programFolder)
{
    // Settings that are not "board:ID" give no id, and so no simulated board.
    const std::optional<quint16> id = usb::simulatedBoardSetting(settings.simulate);
    if (!id)
        return nullptr;
    auto s = std::make_unique<SchedaSimulata>();
    s->bus = std::make_unique<usb::SimulatedBus>(clock);
    // The board pointer refers into the bus, which the same SchedaSimulata owns.
    s->board = &s->bus->plug(*id);
    // Only ID 100 gets a chip and a remote; any other ID is a bare board.
    if (*id == 100) {
        s->chip = std::make_unique<Attiny2313>();
        s->remote = collegaTelecomando(*s->board, *s->chip);
        if (!programFolder.isEmpty())
            s->remote->saveRemoteTo(QDir(programFolder).filePath(QLatin1String(kSimulatedFlashFile)),
                                    QDir(programFolder).filePath(QLatin1String(kSimulatedFusesFile)));
    }
    return s;
}

} // namespace quarno::sim
