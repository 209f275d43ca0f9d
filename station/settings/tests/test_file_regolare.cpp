/*
 * Tests that LeggiFileRegolare returns the content only of a regular file, or a link to one,
 * within the byte limit. Otherwise it must return nothing, with an error naming the path and the
 * reason. The tests also check that FileRegolareApribile tells openable regular files apart
 * whatever their size. FIFOs, folders, devices and unreadable files are covered, and the station
 * readers of agg.dat and quarno.ini must refuse a FIFO instead of blocking.
 */
#include "settings/FileRegolare.h"
#include "settings/Settings.h"
#include "settings/UpdateDescriptor.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace quarno;

namespace {

// A FIFO with no writer: a plain open for reading would block for ever.
QString makeFifo(const test::TempDir& dir, const QString& relative)
{
    const QString path = dir.file(relative);
    // mkfifo does not create parent folders, and callers pass nested paths such as
    // Dati/Temp/agg.dat.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
    return path;
}

QString makeLink(const test::TempDir& dir, const QString& relative, const char* target)
{
    const QString path = dir.file(relative);
    if (!QFile::link(QLatin1String(target), path))
        throw std::runtime_error("symlink failed");
    return path;
}

} // namespace

TEST(FileRegolare, ReadsOnlyRegularFilesUpToTheLimit)
{
    test::TempDir dir;
    struct Case {
        const char* name;
        QString path;
        std::optional<QByteArray> content; // nothing: refused
        bool apribile;                     // FileRegolareApribile, which has no size limit
        const char* why;                   // in the error besides the path
    } cases[] = {
        {"normal", dir.write("normal", "05/12/2026;1\n"), "05/12/2026;1\n", true, ""},
        {"empty", dir.write("empty", ""), QByteArray(), true, ""},
        {"exactly the limit", dir.write("limit", QByteArray(16, 'x')), QByteArray(16, 'x'), true, ""},
        {"symlink to a file", makeLink(dir, "tonormal", "normal"), "05/12/2026;1\n", true, ""},
        {"one byte too many", dir.write("large", QByteArray(17, 'x')), std::nullopt, true, "troppo grande"},
        {"missing", dir.file("missing"), std::nullopt, false, "non trovato"},
        {"FIFO", makeFifo(dir, "fifo"), std::nullopt, false, "FIFO"},
        {"folder", dir.path(), std::nullopt, false, "cartella"},
        {"device", makeLink(dir, "zero", "/dev/zero"), std::nullopt, false, "dispositivo"},
        {"null device", makeLink(dir, "null", "/dev/null"), std::nullopt, false, "dispositivo"},
    };
    for (const auto& c : cases) {
        QString error;
        // With a limit of 16, the 16-byte file is read whole and the 17-byte one is refused; an
        // empty file yields an empty array, not nothing.
        EXPECT_EQ(LeggiFileRegolare(c.path, 16, &error), c.content) << c.name;
        if (!c.content) {
            EXPECT_TRUE(error.contains(c.path)) << c.name << ": " << error.toStdString();
            EXPECT_TRUE(error.contains(QLatin1String(c.why))) << c.name << ": " << error.toStdString();
        }
        // Size plays no part here, so the oversized file still counts as openable, while the
        // missing, FIFO, folder and device paths do not.
        EXPECT_EQ(FileRegolareApribile(c.path), c.apribile) << c.name;
    }
}

TEST(FileRegolare, UnreadableFileIsToldNotEmpty)
{
    // Root ignores the mode bits, so chmod 0 would not make the file unreadable.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    test::TempDir dir;
    const QString path = dir.write("secret", "x");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    QString error;
    EXPECT_FALSE(LeggiFileRegolare(path, 16, &error));
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_FALSE(FileRegolareApribile(path));
}

TEST(FileRegolare, StationFilesInPlaceOfAFifoAreRefusedAtOnce)
{
    test::TempDir dir;
    QString error;
    // A blocking open would hang the test here, so returning at all is part of what is checked.
    EXPECT_FALSE(UpdateDescriptor::read(makeFifo(dir, "Dati/Temp/agg.dat"), &error));
    EXPECT_TRUE(error.contains("agg.dat")) << error.toStdString();

    makeFifo(dir, "quarno.ini");
    EXPECT_FALSE(Settings::load(dir.path(), &error));
    EXPECT_TRUE(error.contains("quarno.ini")) << error.toStdString();
    EXPECT_TRUE(error.contains("FIFO")) << error.toStdString();
}

TEST(FileRegolare, LongDescriptorIsAnErrorNotCut)
{
    test::TempDir dir;
    QByteArray content = "05/12/2026;1\n";
    // Pads the file to exactly kMaxBytes (4096) bytes; the padding comes after the first line, so
    // parse never sees it.
    content += QByteArray(UpdateDescriptor::kMaxBytes - content.size(), '#');
    QString error;
    EXPECT_TRUE(UpdateDescriptor::read(dir.write("agg.dat", content), &error)) << error.toStdString();
    // One byte more is refused as a whole, even though its first line is still valid.
    EXPECT_FALSE(UpdateDescriptor::read(dir.write("agg.dat", content + '#'), &error));
    EXPECT_TRUE(error.contains("troppo grande")) << error.toStdString();
}
