#pragma once

// A remote on a simulated USB board (product id 100): the board answers the
// AVR procedure's commands and byte blocks by driving the ATtiny2313 model.
// A command is 5 bytes, code and value most significant byte first; the
// instruction (code 30) or the record data (code 31) come as the next write.
// Answers are queued for the station's next read: one byte after an
// instruction with value 256 or 1, n bytes after a flash read.

#include "Attiny2313.h"
#include "settings/Settings.h"
#include "usbboard/SimulatedBoard.h"

#include <QStringList>
#include <memory>

namespace quarno::sim {

// Writes that reach the board are numbered from 1 in the order they arrive,
// commands and blocks alike; 0 or -1 is "never".
struct BoardFaults {
    int noReplyAt = 0;          // this write is carried out but never answered
    int enableAnsweredZero = 0; // the n-th Programming Enable is answered 0x00
    int flippedFlashByte = -1;  // byte address whose read-back has bit 0 flipped
    int fuseHighReadBack = -1;  // the value the fuse high byte reads back as
};

class TelecomandoScheda {
public:
    TelecomandoScheda(usb::SimulatedBoard& board, Attiny2313& chip) : m_board(board), m_chip(chip) {}

    BoardFaults faults;
    // The board is pulled out as write n + 1 starts; the write after n more
    // fails once (write numbers count only writes that reached the board).
    void unplugAfterWrites(int n) { m_board.unplugAfterWrites(n); }
    void failWriteAfter(int n) { m_board.failWriteAfter(n); }

    Attiny2313& chip() { return m_chip; }
    int writes() const { return m_writes; }
    // Writes the board could not make sense of; none in a sound conversation.
    const QStringList& protocolErrors() const { return m_errors; }

    // At every connection end the remote's flash and its fuse and lock bytes
    // are saved to these files; empty paths save nothing.
    void saveRemoteTo(const QString& flashPath, const QString& fusesPath);
    const QString& saveError() const { return m_saveError; }

    // Serves one write that reached the board.
    void serve(usb::SimulatedBoard& board, const QByteArray& bytes);

private:
    enum class Attesa { Comando, Istruzione, DatiPagina };
    void comando(quint8 code, quint32 value);
    void istruzione(const QByteArray& bytes);
    void datiPagina(const QByteArray& bytes);
    void leggiFlash(quint32 value);
    void rispondi(QByteArray bytes);

    usb::SimulatedBoard& m_board;
    Attiny2313& m_chip;
    Attesa m_attesa = Attesa::Comando;
    quint32 m_valore = 0;
    int m_writes = 0;
    int m_enables = 0;
    QStringList m_errors;
    QString m_flashPath;
    QString m_fusesPath;
    QString m_saveError;
};

// Makes the board answer for chip, which must outlive the board's use. The
// result, shared with the board's responder, gives the faults and the log.
std::shared_ptr<TelecomandoScheda> collegaTelecomando(usb::SimulatedBoard& board, Attiny2313& chip);

// The simulated board of a station's "board:ID" setting on a bus of its own,
// with a remote on it when ID is 100 (the one board the station programs).
// With a program folder, that remote is saved there at every connection end,
// in the same files as the HID programmer's.
struct SchedaSimulata {
    std::unique_ptr<usb::SimulatedBus> bus;
    usb::SimulatedBoard* board = nullptr;
    std::unique_ptr<Attiny2313> chip;
    std::shared_ptr<TelecomandoScheda> remote;
};
// Nothing for any setting other than "board:ID".
std::unique_ptr<SchedaSimulata> schedaSimulataFor(const Settings& settings, Clock& clock,
                                                  const QString& programFolder = {});

} // namespace quarno::sim
