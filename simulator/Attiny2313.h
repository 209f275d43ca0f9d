#pragma once

// The ATtiny2313's serial programming interface as a programmer sees it:
// 4-byte instructions in, the bytes shifted out back. 1024 words of flash in
// 16-word pages written through a page buffer; fuse and lock bytes.

#include <QByteArray>
#include <array>

namespace quarno::sim {

class Attiny2313 {
public:
    static constexpr int kFlashBytes = 2048;
    static constexpr int kPageWords = 16;

    Attiny2313();

    // Supply of the remote, switched by the programmer's connection.
    void setPowered(bool on);
    // The reset line. A pulse (high, then low) readies the interface for a
    // Programming Enable; raising it leaves programming mode.
    void setReset(bool high);
    // One instruction; returns the four bytes shifted out. Programming Enable
    // echoes 0x53 in the third byte once synchronised; a read answers in the
    // fourth. Without programming mode nothing is executed.
    std::array<quint8, 4> instruction(const std::array<quint8, 4>& in);
    // n bytes of flash from word address word, read as a programmer does:
    // one Read Program Memory instruction a byte. The byte at byte address
    // flipped (when not -1) comes back with bit 0 flipped.
    QByteArray leggiFlash(int word, int n, int flipped = -1);

    bool programming() const { return m_programming; }
    const QByteArray& flash() const { return m_flash; }
    quint8 fuseLow() const { return m_fuseLow; }
    quint8 fuseHigh() const { return m_fuseHigh; }
    quint8 fuseExtended() const { return m_fuseExtended; }
    quint8 lock() const { return m_lock; }
    // Lock bits 1 and 2 both programmed: flash reads and writes are refused.
    bool locked() const { return (m_lock & 0x03) != 0x03; }

private:
    quint8 readFlash(int word, bool high) const;

    QByteArray m_flash;
    std::array<quint8, kPageWords * 2> m_buffer;
    quint8 m_fuseLow = 0x64;
    quint8 m_fuseHigh = 0xDF;
    quint8 m_fuseExtended = 0xFF;
    quint8 m_lock = 0xFF;
    bool m_powered = false;
    bool m_resetHigh = false;
    bool m_pulsed = false;
    bool m_programming = false;
};

} // namespace quarno::sim
