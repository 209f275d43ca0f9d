/*
 * Models the chip's serial programming state. A reset pulse while powered arms the interface,
 * Programming Enable then enters programming mode, and instruction decodes each 4-byte frame
 * against flash, page buffer, fuses and lock. Flash and page buffer start as 0xFF and return to
 * 0xFF on erase. A page write ANDs the buffer into flash, so it can only clear bits. leggiFlash
 * goes through instruction one byte at a time, so it obeys the same mode and lock rules as a
 * programmer.
 */
#include "Attiny2313.h"

namespace quarno::sim {

Attiny2313::Attiny2313() : m_flash(kFlashBytes, char(0xFF))
{
    // An erased buffer means a page written without loading leaves the flash unchanged.
    m_buffer.fill(0xFF);
}

void Attiny2313::setPowered(bool on)
{
    m_powered = on;
    if (!on) {
        // Power loss drops programming mode, any armed pulse and the loaded buffer; flash, fuses
        // and lock are kept.
        m_pulsed = m_programming = false;
        m_buffer.fill(0xFF);
    }
}

void Attiny2313::setReset(bool high)
{
    if (high) {
        m_programming = false;
        m_resetHigh = true;
    } else {
        // Only a falling edge after a high level seen with power on arms the interface; the flag
        // then stays set until Programming Enable consumes it.
        m_pulsed = m_pulsed || (m_resetHigh && m_powered);
        m_resetHigh = false;
    }
}

quint8 Attiny2313::readFlash(int word, bool high) const
{
    if (locked())
        return 0xFF;
    // The word address wraps at 10 bits (1024 words): word 0x405, high byte, gives index 5*2+1 =
    // 11.
    const int index = ((word & 0x3FF) * 2 + (high ? 1 : 0));
    return quint8(m_flash.at(index));
}

std::array<quint8, 4> Attiny2313::instruction(const std::array<quint8, 4>& in)
{
    // By default each output byte is the previous input byte, shifted out one place late.
    std::array<quint8, 4> out{0, in[0], in[1], in[2]};
    if (!m_powered || m_resetHigh)
        return {0, 0, 0, 0};
    if (!m_programming) {
        if (in[0] == 0xAC && in[1] == 0x53 && m_pulsed) {
            m_programming = true;
            m_pulsed = false;
            out[2] = 0x53;
            return out;
        }
        return {0, 0, 0, 0};
    }
    const int word = (in[1] << 8) | in[2];
    switch (in[0]) {
    case 0xAC:
        switch (in[1]) {
        case 0x53: out[2] = 0x53; break;
        case 0x80:
            m_flash.fill(char(0xFF));
            m_lock = 0xFF;
            break;
        case 0xA0: m_fuseLow = in[3]; break;
        case 0xA8: m_fuseHigh = in[3]; break;
        // Only bit 0 of the extended fuse can be written; the other bits always read 1.
        case 0xA4: m_fuseExtended = in[3] | 0xFE; break;
        // Lock bits are only ever programmed (cleared); erase clears them.
        case 0xE0: m_lock &= quint8(in[3] | 0xFC); break;
        }
        break;
    case 0x40:
    // The word offset is the low 4 bits of the third byte, and 0x48 selects the high byte: third
    // byte 0x13 gives offset 3, so index 6 or 7.
    case 0x48: m_buffer[(in[2] & (kPageWords - 1)) * 2 + (in[0] == 0x48 ? 1 : 0)] = in[3]; break;
    case 0x4C: {
        // Programming a flash cell can only clear bits.
        if (!locked()) {
            // The page start drops the offset bits: word 0x3F5 becomes 0x3F0, byte 0x7E0, and the
            // 32 bytes from there take the buffer.
            const int first = (word & 0x3FF & ~(kPageWords - 1)) * 2;
            for (int i = 0; i < kPageWords * 2; ++i)
                m_flash[first + i] = char(quint8(m_flash.at(first + i)) & m_buffer[i]);
        }
        // The buffer is emptied even when the lock refused the write.
        m_buffer.fill(0xFF);
        break;
    }
    case 0x20:
    case 0x28: out[3] = readFlash(word, in[0] == 0x28); break;
    case 0x50: out[3] = in[1] == 0x08 ? m_fuseExtended : m_fuseLow; break;
    case 0x58: out[3] = in[1] == 0x08 ? m_fuseHigh : m_lock; break;
    }
    return out;
}

QByteArray Attiny2313::leggiFlash(int word, int n, int flipped)
{
    QByteArray r;
    for (int k = 0; k < n; ++k) {
        const int w = word + k / 2;
        quint8 b = instruction({quint8(k % 2 ? 0x28 : 0x20), quint8(w >> 8), quint8(w & 0xFF), 0})[3];
        // flipped is a byte address, compared with word*2 + k.
        if (word * 2 + k == flipped)
            b ^= 0x01;
        r += char(b);
    }
    return r;
}

} // namespace quarno::sim
