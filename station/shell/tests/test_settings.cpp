/*
 * Tests loading and saving the station settings file and parsing the first line of the update
 * descriptor. Each Settings test writes a quarno.ini into a fresh temporary folder, sets its
 * permission bits and calls Settings::load on that folder. It then checks either the parsed fields
 * or that the error text names what is wrong. The save test writes through Settings::save, checks
 * the mode and reads the file back with load. The descriptor test feeds byte strings straight to
 * UpdateDescriptor::parse.
 */
#include "shell/Settings.h"
#include "shell/UpdateDescriptor.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quarno;

namespace {

// Smallest valid content, holding both required Database keys; tests append further sections to
// it.
const QByteArray kIni = "[Database]\nCatalogPassword=abc123def456ghi\nRomPassword=abcde\n";

// ASSERT_EQ in a void helper returns only from the helper, so a failed chmod marks the test failed
// while the caller goes on.
void chmodFile(const QString& path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

} // namespace

TEST(Settings, ReadsAPrivateFile)
{
    test::TempDir dir;
    // Mode 0600 is set before load, because the next test shows that a file readable by group or
    // others is refused.
    chmodFile(dir.write("quarno.ini", kIni + "[Programmer]\nSimulate=hid\n"), 0600);
    QString error;
    auto s = Settings::load(dir.path(), &error);
    ASSERT_TRUE(s) << error.toStdString();
    EXPECT_EQ(s->catalogPassword, "abc123def456ghi");
    EXPECT_EQ(s->romPassword, "abcde");
    EXPECT_EQ(s->simulate, "hid");
}

TEST(Settings, RefusesSecretsOthersCanRead)
{
    test::TempDir dir;
    const QString path = dir.write("quarno.ini", kIni);
    // 0644 lets group and others read, 0640 only the group and 0604 only others; each of the three
    // must be refused on its own.
    for (mode_t mode : {0644, 0640, 0604}) {
        chmodFile(path, mode);
        QString error;
        EXPECT_FALSE(Settings::load(dir.path(), &error)) << mode;
        // The error carries the full path and the chmod 600 hint, so the user can repair the file
        // without guessing.
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_TRUE(error.contains("chmod 600")) << error.toStdString();
        // The message names the file, never the secret.
        EXPECT_FALSE(error.contains("abc123def456ghi"));
    }
}

TEST(Settings, ToldWhatIsMissing)
{
    struct Case {
        const char* name;
        QByteArray content; // empty: no file at all
        const char* expected;
    } cases[] = {
        {"no file", {}, "quarno.ini"},
        {"no catalogue password", "[Database]\nRomPassword=abcde\n", "Database/CatalogPassword"},
        {"no ROM password", "[Database]\nCatalogPassword=abc123def456ghi\n", "Database/RomPassword"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        // The no-file case writes nothing, so load must report the missing quarno.ini itself
        // rather than a missing key.
        if (!c.content.isEmpty())
            chmodFile(dir.write("quarno.ini", c.content), 0600);
        QString error;
        EXPECT_FALSE(Settings::load(dir.path(), &error)) << c.name;
        // A missing key is named as section/key, for example Database/RomPassword.
        EXPECT_TRUE(error.contains(QLatin1String(c.expected))) << c.name << ": " << error.toStdString();
    }
}

TEST(Settings, SaveCreatesAPrivateFileThatLoadsBack)
{
    test::TempDir dir;
    Settings s;
    s.catalogPassword = "q7k2m9x4p1z8r3t";
    s.romPassword = "rmdbx";
    s.updateServerPassword = "secret";
    s.vendorContactLines = {"Line one", "Line two"};
    QString error;
    // save takes the full file path, while load takes the folder that holds quarno.ini.
    ASSERT_TRUE(s.save(dir.file("quarno.ini"), &error)) << error.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.file("quarno.ini")).constData(), &st), 0);
    // Only the permission bits are compared; the file-type bits are masked off with 0777.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto back = Settings::load(dir.path(), &error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ(back->updateServerPassword, "secret");
    // The list must come back equal, in the same order, after a save and a load.
    EXPECT_EQ(back->vendorContactLines, s.vendorContactLines);
}

// Only the first line counts: a trailing CRLF, extra fields or later lines after a valid date;kind
// are accepted, while a leading blank line fails.
TEST(UpdateDescriptor, ParsesOnlyAWellFormedFirstLine)
{
    struct Case {
        QByteArray content;
        bool ok;
        const char* date;
        int kind;
    } cases[] = {
        {"05/12/2026;1\r\n", true, "05/12/2026", 1},
        {"05/12/2026;3;extra\nsecond;line", true, "05/12/2026", 3},
        {"29/02/2024;2", true, "29/02/2024", 2},
        {"", false, "", 0},
        {"\r\n05/12/2026;1", false, "", 0},
        {"05/12/2026", false, "", 0},     // one field
        {"2026-12-05;1", false, "", 0},   // not dd/mm/yyyy
        {"12/31/2026;1", false, "", 0},   // month 31
        {"29/02/2026;1", false, "", 0},   // no such day
        {"5/12/2026;1", false, "", 0},    // two digits each
        {"05/12/2026;uno", false, "", 0}, // kind not a number
    };
    // 29/02 passes in 2024 and fails in 2026, so the date is checked against the calendar and not
    // only against digit ranges.
    for (const auto& c : cases) {
        QString error;
        auto d = UpdateDescriptor::parse(c.content, &error);
        EXPECT_EQ(bool(d), c.ok) << c.content.toStdString();
        if (d) {
            EXPECT_EQ(d->dateText, QLatin1String(c.date));
            EXPECT_EQ(d->kind, c.kind);
        } else {
            // A failed parse must always explain itself with a non-empty error.
            EXPECT_FALSE(error.isEmpty());
        }
    }
}
