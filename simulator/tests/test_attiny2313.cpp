/*
 * Tests the chip model through its instruction interface. The Chip fixture powers the chip, pulses
 * reset and enters programming mode. Its helpers load a word into the page buffer, write a page
 * and read one byte back. The tests cover when Programming Enable is accepted, that page writes
 * only clear bits, how lock and erase interact, and that saveRemote's S-record file reads back
 * through LeggiImmagine as the same flash.
 */
#include "builder/ImmagineS19.h"
#include "simulator/Attiny2313.h"
#include "simulator/RemoteDump.h"
#include "support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace quarno;
using quarno::sim::Attiny2313;

namespace {

using Bytes = std::array<quint8, 4>;

// Powered, pulsed and in programming mode.
struct Chip : ::testing::Test {
    Attiny2313 chip;
    void SetUp() override
    {
        chip.setPowered(true);
        chip.setReset(true);
        chip.setReset(false);
        ASSERT_EQ(chip.instruction({0xAC, 0x53, 0, 0})[2], 0x53);
    }
    void load(int word, quint8 low, quint8 high)
    {
        // The word goes into the buffer at offset word; the chip keeps only its low 4 bits.
        chip.instruction({0x40, 0, quint8(word), low});
        chip.instruction({0x48, 0, quint8(word), high});
    }
    void writePage(int word) { chip.instruction({0x4C, quint8(word >> 8), quint8(word & 0xFF), 0}); }
    quint8 read(int byteAddress)
    {
        const int w = byteAddress / 2;
        // A byte address splits into word and byte: 7 gives word 3 read with 0x28, the high byte.
        return chip.instruction({quint8(byteAddress % 2 ? 0x28 : 0x20), quint8(w >> 8), quint8(w), 0})[3];
    }
};

} // namespace

TEST(Attiny2313Enable, EchoesOnlyAfterAResetPulseWithPower)
{
    Attiny2313 chip;
    chip.setReset(true);
    chip.setReset(false);
    // The pulse came without power, so it did not arm the interface.
    EXPECT_NE(chip.instruction({0xAC, 0x53, 0, 0})[2], 0x53) << "no power";
    chip.setPowered(true);
    EXPECT_NE(chip.instruction({0xAC, 0x53, 0, 0})[2], 0x53) << "pulse was before power";
    // Chip erase outside programming mode must do nothing.
    chip.instruction({0xAC, 0x80, 0, 0});
    EXPECT_FALSE(chip.programming());
    chip.setReset(true);
    EXPECT_NE(chip.instruction({0xAC, 0x53, 0, 0})[2], 0x53) << "reset still high";
    chip.setReset(false);
    EXPECT_EQ(chip.instruction({0xAC, 0x53, 0, 0})[2], 0x53);
    EXPECT_TRUE(chip.programming());
    chip.setReset(true);
    EXPECT_FALSE(chip.programming()) << "raising reset leaves programming mode";
}

TEST_F(Chip, PageWriteOnlyClearsBitsAndEmptiesTheBuffer)
{
    load(3, 0x0F, 0xAA);
    writePage(0);
    // Buffer word 3 lands at bytes 6 and 7 of page 0.
    EXPECT_EQ(read(6), 0x0F);
    EXPECT_EQ(read(7), 0xAA);
    load(3, 0xF3, 0x55);
    writePage(0);
    // 0x0F AND 0xF3 = 0x03 and 0xAA AND 0x55 = 0x00: the second write could only clear bits.
    EXPECT_EQ(read(6), 0x03);
    EXPECT_EQ(read(7), 0x00);
    // The buffer went back to 0xFF: writing another page unloaded leaves it erased.
    writePage(16);
    for (int a = 32; a < 64; ++a)
        EXPECT_EQ(read(a), 0xFF) << a;
    // The page is chosen by the word address; the word offset bits are ignored.
    load(0, 0x11, 0x22);
    // Word 0x3F5 selects the page at word 0x3F0, byte 0x7E0, where buffer offset 0 lands.
    writePage(0x3F0 + 5);
    EXPECT_EQ(read(0x7E0), 0x11);
    EXPECT_EQ(read(0x7E1), 0x22);
}

TEST_F(Chip, EraseAndLock)
{
    load(0, 0x12, 0x34);
    writePage(0);
    chip.instruction({0xAC, 0xA8, 0, 0xDD});
    chip.instruction({0xAC, 0xA0, 0, 0xED});
    // Lock 0xFC programs lock bits 1 and 2, which locks the flash.
    chip.instruction({0xAC, 0xE0, 0, 0xFC});
    EXPECT_EQ(chip.instruction({0x58, 0x08, 0, 0})[3], 0xDD);
    EXPECT_EQ(chip.instruction({0x50, 0x00, 0, 0})[3], 0xED);
    EXPECT_EQ(chip.instruction({0x58, 0x00, 0, 0})[3], 0xFC);
    // Locked: read-back gives nothing and writes do not reach the flash.
    EXPECT_EQ(read(0), 0xFF);
    load(1, 0x00, 0x00);
    writePage(0);
    // Byte 2 is word 1's low byte; it stays erased because the lock refused the write.
    EXPECT_EQ(chip.flash().at(2), char(0xFF));
    // Lock bits are only ever cleared by a write.
    chip.instruction({0xAC, 0xE0, 0, 0xFF});
    EXPECT_EQ(chip.lock(), 0xFC);
    chip.instruction({0xAC, 0x80, 0, 0});
    EXPECT_EQ(chip.lock(), 0xFF);
    EXPECT_EQ(chip.flash(), QByteArray(2048, char(0xFF)));
    EXPECT_EQ(chip.fuseHigh(), 0xDD) << "erase leaves the fuses";
    EXPECT_EQ(chip.fuseLow(), 0xED);
}

TEST_F(Chip, SavedFlashReadsBackAsTheSameImage)
{
    load(0, 0xDE, 0xAD);
    writePage(0);
    load(8, 0x01, 0x02);
    writePage(0x3F8);
    chip.instruction({0xAC, 0xE0, 0, 0xFC});
    test::TempDir dir;
    QString error;
    ASSERT_TRUE(sim::saveRemote(chip, dir.file("flash.s19"), dir.file("fuses.txt"), &error)) << error.toStdString();
    const auto records = LeggiImmagine(dir.file("flash.s19"), &error);
    ASSERT_TRUE(records) << error.toStdString();
    // Only two slices are not erased: bytes 0 to 15, and buffer word 8 of the page at 0x3F0, which
    // lands at byte 0x7F0.
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0].indirizzo, 0);
    EXPECT_EQ((*records)[0].dati, chip.flash().mid(0, 16));
    EXPECT_EQ((*records)[1].indirizzo, 0x7F0);
    EXPECT_EQ((*records)[1].dati, chip.flash().mid(0x7F0, 16));
    QFile f(dir.file("fuses.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The fuses keep their power-on values 0x64, 0xDF and 0xFF; only the lock was written.
    EXPECT_EQ(f.readAll(), "FuseLow=64\nFuseHigh=DF\nFuseExtended=FF\nLock=FC\n");
}
