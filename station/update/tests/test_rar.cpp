/*
 * Tests the RAR 4 writer and the two extractors against each other and against hostile archives.
 * ScriviRar4 builds archives in memory; EstraiTutto unpacks all entries into an empty staging
 * folder, with an optional filter of paths to skip, and EstraiVoce writes one top-level entry to a
 * chosen file. RarMalevolo snapshots the whole temporary tree with Elenco before and after each
 * extraction, so any write outside the staging folder or the named destination shows as a
 * difference.
 */
#include "support/TempDir.h"
#include "update/Rar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quarno;
using rar::Voce;

namespace {

QByteArray Archivio(const QList<Voce>& entries)
{
    QByteArray out;
    QString error;
    EXPECT_TRUE(rar::ScriviRar4(entries, &out, &error)) << error.toStdString();
    return out;
}

using test::Leggi;

// lstat reports a link's own mode rather than its target's; 0 means the path could not be read.
unsigned Modo(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// Every path below root with its size, to see that nothing else was touched.
QStringList Elenco(const QString& root)
{
    // Each line is a relative path and its size, with -1 for folders; linked folders are listed
    // but not entered, so a link cannot pull outside paths into the listing.
    QStringList out;
    QDir dir(root);
    for (const QFileInfo& i :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
        out << i.fileName() + QLatin1Char(':') + QString::number(i.isDir() ? -1 : i.size());
        if (i.isDir() && !i.isSymLink())
            for (const QString& s : Elenco(i.absoluteFilePath()))
                out << i.fileName() + QLatin1Char('/') + s;
    }
    return out;
}

} // namespace

TEST(Rar, RoundTripKeepsNamesDataModesAndFolders)
{
    test::TempDir tmp;
    // A 200000-byte pattern built from i * 7 + i / 251 gives varied content rather than one
    // repeated byte.
    QByteArray big(200000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 251);
    const QList<Voce> entries = {
        {QStringLiteral("bin"), {}, 0755, true, {}},
        {QStringLiteral("bin/quarno"),
         QByteArray("\x7F"
                    "ELF program"),
         0755,
         false,
         {}},
        {QStringLiteral("leggimi.txt"), QByteArray("testo\r\n"), 0644, false, {}},
        {QStringLiteral("vuoto"), {}, 0600, false, {}},
        {QStringLiteral("dati/grande.bin"), big, 0640, false, {}},
        {QStringLiteral("cartella/vuota"), {}, 0755, true, {}},
        {QString::fromUtf8("lingue/français.txt"), QByteArray("oui"), 0644, false, {}},
        {QStringLiteral("setuid"), QByteArray("x"), 04755, false, {}},
        {QStringLiteral("salta/questo"), QByteArray("no"), 0644, false, {}},
    };
    const QByteArray archive = Archivio(entries);
    // The archive must start with the seven-byte RAR 4 signature.
    ASSERT_TRUE(archive.startsWith(QByteArray("Rar!\x1A\x07\x00", 7)));

    const QString staging = tmp.file(QStringLiteral("staging"));
    ASSERT_TRUE(QDir().mkpath(staging));
    QString error;
    // The filter returns true for paths to skip, here everything under salta/.
    ASSERT_TRUE(rar::EstraiTutto(
        archive, QStringLiteral("quarno.rar"), staging,
        [](const QString& p) { return p.startsWith(QLatin1String("salta/")); }, &error))
        << error.toStdString();
    for (const Voce& v : entries) {
        const QString path = staging + QLatin1Char('/') + v.name;
        if (v.name.startsWith(QLatin1String("salta/"))) {
            EXPECT_FALSE(QFileInfo::exists(path));
        } else if (v.folder) {
            EXPECT_TRUE(QFileInfo(path).isDir()) << v.name.toStdString();
        } else {
            EXPECT_EQ(Leggi(path), v.data) << v.name.toStdString();
            EXPECT_TRUE(S_ISREG(Modo(path)));
            // Only the permission bits are expected to survive: setuid 04755 must land as 0755,
            // since v.mode & 0777 drops the high bits.
            EXPECT_EQ(Modo(path) & 07777, v.mode & 0777) << v.name.toStdString();
        }
    }

    const QString dest = tmp.file(QStringLiteral("grande.bin"));
    // The destination's name need not match the entry's; the empty entry vuoto must produce an
    // empty file.
    ASSERT_TRUE(rar::EstraiVoce(archive, QStringLiteral("a.rar"), QStringLiteral("vuoto"), dest, &error))
        << error.toStdString();
    EXPECT_EQ(QFileInfo(dest).size(), 0);
    // Only the top-level name counts.
    EXPECT_FALSE(rar::EstraiVoce(archive, QStringLiteral("a.rar"), QStringLiteral("grande.bin"), dest, &error));
    EXPECT_TRUE(error.contains(QLatin1String("a.rar"))) << error.toStdString();
}

// A staging folder that already holds a file is refused, and the refusal must come with a message.
TEST(Rar, StagingFolderMustBeEmpty)
{
    test::TempDir tmp;
    tmp.write(QStringLiteral("s/già"), "x");
    QString error;
    EXPECT_FALSE(rar::EstraiTutto(Archivio({{QStringLiteral("a"), "1", 0644, false, {}}}), QStringLiteral("a.rar"),
                                  tmp.file(QStringLiteral("s")), {}, &error));
    EXPECT_FALSE(error.isEmpty());
}

namespace {

struct Malevolo {
    const char* name;
    QList<Voce> entries;
    // voceOk and tuttoOk are the expected results of EstraiVoce and EstraiTutto on the same
    // archive.
    bool voceOk; // EstraiVoce of catc.dat
    bool tuttoOk;
    // A negative value leaves the archive as written.
    int flipAt = -1; // byte of the archive to flip, from the start
};

QByteArray Contenuto()
{
    return QByteArray("contenuto del catalogo");
}

// Lets gtest print a parameter as its case name instead of a byte dump.
void PrintTo(const Malevolo& m, std::ostream* os)
{
    *os << m.name;
}

class RarMalevolo : public ::testing::TestWithParam<Malevolo> {};

} // namespace

TEST_P(RarMalevolo, NothingLandsOutsideTheStagingFolder)
{
    const Malevolo& m = GetParam();
    test::TempDir tmp;
    QByteArray archive = Archivio(m.entries);
    if (m.flipAt >= 0)
        archive[m.flipAt] = char(archive[m.flipAt] ^ 0x10);
    // An old destination file that a failed EstraiVoce must leave unchanged.
    const QString dest = tmp.write(QStringLiteral("dati/catc.dat"), "vecchio");
    const QString staging = tmp.file(QStringLiteral("dati/staging"));
    ASSERT_TRUE(QDir().mkpath(staging));
    const QStringList before = Elenco(tmp.path());

    QString error;
    const bool voce = rar::EstraiVoce(archive, QStringLiteral("catc.rar"), QStringLiteral("catc.dat"), dest, &error);
    EXPECT_EQ(voce, m.voceOk) << error.toStdString();
    if (voce) {
        EXPECT_EQ(Leggi(dest), Contenuto());
    } else {
        EXPECT_TRUE(error.contains(QLatin1String("catc.rar"))) << error.toStdString();
        EXPECT_EQ(Leggi(dest), "vecchio");
    }
    // A successful extraction rewrote catc.dat, so its old content is written back before the tree
    // is compared.
    if (voce)
        tmp.write(QStringLiteral("dati/catc.dat"), "vecchio");
    EXPECT_EQ(Elenco(tmp.path()), before);

    error.clear();
    const bool tutto = rar::EstraiTutto(archive, QStringLiteral("catc.rar"), staging, {}, &error);
    EXPECT_EQ(tutto, m.tuttoOk) << error.toStdString();
    if (!tutto) {
        EXPECT_TRUE(error.contains(QLatin1String("catc.rar"))) << error.toStdString();
    }
    QStringList after = Elenco(tmp.path());
    // Whatever EstraiTutto put inside staging is allowed; anything changed elsewhere fails the
    // test.
    after.removeIf([](const QString& p) { return p.startsWith(QLatin1String("dati/staging/")); });
    EXPECT_EQ(after, before);
    // Nothing escaped by a link either.
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("x"))));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/abs-quarno-test")));
}

namespace {

// The legitimate catalogue entry that most cases add alongside a hostile one.
const Voce kCatc{QStringLiteral("catc.dat"), Contenuto(), 0644, false, {}};

// Defaults to one byte of data and mode 0644; the mode may carry file type bits, as 0120777 for a
// link or 020644 for a character device.
Voce V(const char* name, const QByteArray& data = "x", quint32 mode = 0644)
{
    return {QString::fromUtf8(name), data, mode, false, {}};
}

} // namespace

// Path tricks beside kCatc still let EstraiVoce pick catc.dat but must make EstraiTutto fail. A
// link or device named catc.dat fails both, an unrelated extra entry is harmless, a duplicate name
// fails only EstraiTutto, flipAt 7 + 13 + 30 flips byte 50, and an empty archive with flipAt 0
// corrupts its first byte.
INSTANTIATE_TEST_SUITE_P(
    Tabella, RarMalevolo,
    ::testing::Values(Malevolo{"parent", {kCatc, V("../x")}, true, false},
                      Malevolo{"deep_parent", {kCatc, V("a/../../x")}, true, false},
                      Malevolo{"absolute", {kCatc, V("/abs-quarno-test")}, true, false},
                      Malevolo{"empty_segment", {kCatc, V("a//x")}, true, false},
                      Malevolo{"dot_segment", {kCatc, V("./x")}, true, false},
                      Malevolo{"backslash", {kCatc, V("..\\x")}, true, false},
                      Malevolo{"symlink_named_like_the_file", {V("catc.dat", "/etc/passwd", 0120777)}, false, false},
                      Malevolo{"device_named_like_the_file", {V("catc.dat", "", 020644)}, false, false},
                      Malevolo{"symlink_then_write_through_it", {V("d", "..", 0120777), V("d/x")}, false, false},
                      Malevolo{"extra_entry_ignored", {V("altro.txt"), kCatc}, true, true},
                      Malevolo{"missing", {V("altro.txt")}, false, true},
                      Malevolo{"only_below_the_top", {V("sub/catc.dat", Contenuto())}, false, true},
                      Malevolo{"duplicate_name", {kCatc, kCatc}, true, false},
                      Malevolo{"flipped_header_bit", {kCatc}, false, false, 7 + 13 + 30},
                      Malevolo{"not_an_archive", {}, false, false, 0}),
    [](const ::testing::TestParamInfo<Malevolo>& i) { return std::string(i.param.name); });
