/*
 * Checks the hex-digit helpers and the S1-record reader that reads back the firmware build's
 * image. Each case writes a file into a temporary folder and reads it with LeggiImmagine. It then
 * compares the address and data of every S1 record in file order, or expects a refused read whose
 * message holds both a clue to the fault and the file's path.
 */
#include "RomDiProva.h"
#include "builder/ImmagineS19.h"

#include <gtest/gtest.h>

using namespace quarno;
using quarno::test::TempDir;

namespace {

TEST(CifreEsadecimali, UpperCaseDigitsOnly)
{
    // CifraEsa gives a digit's value as decimal text, or "-1" for anything else; only 0-9 and
    // upper-case A-F count, so 'a' and 'f' are refused just like 'G' or a blank.
    const std::pair<char, const char*> cifre[] = {{'0', "0"},  {'9', "9"},  {'A', "10"}, {'F', "15"},
                                                  {'a', "-1"}, {'f', "-1"}, {'G', "-1"}, {' ', "-1"}};
    for (const auto& [c, expected] : cifre)
        EXPECT_EQ(CifraEsa(QLatin1Char(c)), QLatin1String(expected)) << c;

    // EsaDecimale converts a whole upper-case number up to FFFF and gives the empty text
    // otherwise: "7FE" is 7*256 + 15*16 + 14 = 2046, "10000" is 65536 and too large, and a sign, a
    // lower-case digit or no digits at all fail.
    const std::pair<const char*, const char*> numeri[] = {{"0A", "10"},  {"7FE", "2046"}, {"FFFF", "65535"},
                                                          {"0", "0"},    {"0a", ""},      {"", ""},
                                                          {"10000", ""}, {"1G", ""},      {"-1", ""}};
    for (const auto& [text, expected] : numeri)
        EXPECT_EQ(EsaDecimale(QLatin1String(text)), QLatin1String(expected)) << text;
}

TEST(LeggiImmagine, ReadsS1RecordsAndNamesTheLineOfAFault)
{
    TempDir dir;
    struct Case {
        const char* what;
        QByteArray file;
        std::vector<std::pair<quint16, QByteArray>> records;
        const char* error = nullptr; // a piece of the message
    };
    const Case cases[] = {
        {"the linker's image",
         test::kImmagineFinta,
         {{0x0000, QByteArray::fromHex("101112131415161718191A1B1C1D1E1F")}}},
        {"LF lines, several records, other types skipped",
         "S00600004844521B\nS1060010C0FFEE3C\nS10407FE0AEC\nS5030002FA\nS9030000FC\n",
         {{0x0010, QByteArray::fromHex("C0FFEE")}, {0x07FE, QByteArray::fromHex("0A")}}},
        {"no data bytes", "S1030100FB\r\n", {{0x0100, QByteArray()}}},
        {"S0 and S9 only", "S00600004844521B\r\nS9030000FC\r\n", {}},
        {"empty file", "", {}},
        {"lower-case digits", "S00600004844521B\r\nS10407FE0aEC\r\n", {}, "riga 2"},
        {"lower-case checksum", "S1060010C0FFEE3c\r\n", {}, "riga 1"},
        {"not a digit", "S10407FE0GEC\r\n", {}, "\"G\""},
        {"blank inside", "S10407FE 0AEC\r\n", {}, "riga 1"},
        {"bad checksum", "S9030000FC\r\nS10407FE0AED\r\n", {}, "riga 2: somma di controllo"},
        {"short record", "S1020000FD\r\n", {}, "corto"},
        {"cut off", "S1\r\n", {}, "corto"},
        {"count larger than the line", "S1070010C0FFEE3C\r\n", {}, "numero di byte"},
        {"count smaller than the line", "S1050010C0FFEE3C\r\n", {}, "numero di byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.write(QStringLiteral("Default.a90"), c.file);
        QString errore;
        const auto records = LeggiImmagine(path, &errore);
        // A refusal must give no records at all, not even the ones read before the faulty line.
        if (c.error) {
            EXPECT_FALSE(records.has_value());
            EXPECT_TRUE(errore.contains(QLatin1String(c.error))) << errore.toStdString();
            EXPECT_TRUE(errore.contains(path)) << errore.toStdString();
            continue;
        }
        ASSERT_TRUE(records.has_value()) << errore.toStdString();
        ASSERT_EQ(records->size(), c.records.size());
        for (size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ((*records)[i].indirizzo, c.records[i].first);
            EXPECT_EQ((*records)[i].dati, c.records[i].second);
        }
    }

    QString errore;
    // A path that is a folder, or one that does not exist, fails too; only the message for the
    // missing file is checked.
    EXPECT_FALSE(LeggiImmagine(dir.path(), &errore).has_value()); // a folder
    EXPECT_FALSE(LeggiImmagine(dir.file(QStringLiteral("missing.a90")), &errore).has_value());
    EXPECT_FALSE(errore.isEmpty());
}

} // namespace
