/*
 * Tests Settings::load and Settings::save against the strict ini format. Values must come back
 * byte for byte, including those the QSettings reader would alter. A file readable by group or
 * others, and every malformed line, must be refused with a message that names the file and the
 * line or key but never a secret. Save must write a 0600 file, or leave the old one untouched when
 * it refuses. The last test covers UpdateDescriptor::parse.
 */
#include "settings/Settings.h"
#include "settings/UpdateDescriptor.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quarno;

namespace {

// The smallest file that loads: the tests show both database passwords are required, while every
// other key may be absent.
const QByteArray kIni = "[Database]\nCatalogPassword=abc123def456ghi\nRomPassword=abcde\n";

void chmodFile(const QString& path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Every value of a Settings, in a fixed order, to compare two of them whole.
QStringList allValues(const Settings& s)
{
    // requireTls is turned into text so that the bool is compared together with the strings in one
    // list.
    return {s.catalogPassword,
            s.romPassword,
            s.updateServerHost,
            s.updateServerUser,
            s.updateServerPassword,
            s.requireTls ? "true" : "false",
            s.connectionTestUrl,
            s.requestMailAddress,
            s.vendorContactLinesText,
            s.smtpUrl,
            s.smtpUser,
            s.smtpPassword,
            s.senderAddress,
            s.toolchainDigest,
            s.programPublicKey,
            s.simulate,
            s.hidReadTimeoutMs};
}

// Values the ini reader of QSettings changes or cuts: quotes, list commas,
// comment marks, backslashes, blanks at the ends.
const QString kHostile[] = {
    "de\"mo", "a,b",   "x;y",    "c:\\path\\",  "\"quoted\"",  "=eq=", " lead and trail ",
    "#hash",  ";semi", "[Mail]", "tab\tinside", "pässwörd€✓😀", "\\n",  "",
};

} // namespace

TEST(Settings, ReadsAPrivateFile)
{
    test::TempDir dir;
    // Mode 0600 is set explicitly because load refuses a file readable by group or others.
    chmodFile(dir.write("quarno.ini", kIni + "[Programmer]\nSimulate=hid\n"), 0600);
    QString error;
    auto s = Settings::load(dir.path(), &error);
    ASSERT_TRUE(s) << error.toStdString();
    EXPECT_EQ(s->catalogPassword, "abc123def456ghi");
    EXPECT_EQ(s->romPassword, "abcde");
    EXPECT_EQ(s->simulate, "hid");
}

TEST(Settings, HidReadTimeoutIsEmptyOrAPositiveWholeNumber)
{
    struct Case {
        const char* value;
        bool loads;
    } cases[] = {{"", true}, {"500", true}, {"0", false}, {"-5", false}, {"+5", false}, {"2 s", false}, {"x", false}};
    for (const Case& c : cases) {
        test::TempDir dir;
        // A fresh folder for each case, so one case's file cannot affect the next.
        chmodFile(dir.write("quarno.ini", kIni + "[Programmer]\nHidReadTimeoutMs=" + c.value + "\n"), 0600);
        QString error;
        auto s = Settings::load(dir.path(), &error);
        EXPECT_EQ(bool(s), c.loads) << c.value;
        if (s)
            EXPECT_EQ(s->hidReadTimeoutMs, c.value);
        else
            EXPECT_TRUE(error.contains("HidReadTimeoutMs")) << error.toStdString();
    }
}

TEST(Settings, RefusesSecretsOthersCanRead)
{
    test::TempDir dir;
    const QString path = dir.write("quarno.ini", kIni);
    // Each mode gives read access to group, others or both; the contents are valid, so the mode
    // alone causes the refusal.
    for (mode_t mode : {0644, 0640, 0604}) {
        chmodFile(path, mode);
        QString error;
        EXPECT_FALSE(Settings::load(dir.path(), &error)) << mode;
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        // The message must give the remedy, chmod 600, as well as the path.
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
        // An empty content means no file is written, so the error must name quarno.ini itself.
        if (!c.content.isEmpty())
            chmodFile(dir.write("quarno.ini", c.content), 0600);
        QString error;
        EXPECT_FALSE(Settings::load(dir.path(), &error)) << c.name;
        // A missing password must be named as Section/Key, spelled as in settings_key.
        EXPECT_TRUE(error.contains(QLatin1String(c.expected))) << c.name << ": " << error.toStdString();
    }
}

TEST(Settings, ReadsEveryValueExactlyAsWritten)
{
    // Each value in kHostile must survive unchanged, including the empty string, the two
    // characters backslash and n, and a four-byte UTF-8 emoji.
    for (const QString& v : kHostile) {
        test::TempDir dir;
        // The value goes in as UTF-8, the encoding load requires.
        const QByteArray value = v.toUtf8();
        // The hostile value sits before the keys a runaway quote would swallow.
        chmodFile(dir.write("quarno.ini", "[Database]\r\n"
                                          "CatalogPassword=abc123def456ghi\r\n"
                                          "RomPassword=abcde\r\n"
                                          "[Update]\n"
                                          "UpdateServerUser=" +
                                              value +
                                              "\n"
                                              "UpdateServerPassword=pw\n"
                                              "RequireTls=true\n"
                                              "[Contact]\n"
                                              "VendorContactLines=\"A\", \"B, 1\"\n"
                                              "[Mail]\n"
                                              "SmtpPassword=" +
                                              value +
                                              "\n"
                                              "SenderAddress=me@example.invalid\n"
                                              "[Trust]\n"
                                              "ToolchainDigest=ab12\n"
                                              "ProgramPublicKey=cd34"),
                  0600);
        QString error;
        auto s = Settings::load(dir.path(), &error);
        ASSERT_TRUE(s) << v.toStdString() << ": " << error.toStdString();
        // The whole struct is compared, so every key absent from the file must load as its
        // default. The file mixes CRLF and LF lines and ends without a line break.
        Settings expected;
        expected.catalogPassword = "abc123def456ghi";
        expected.romPassword = "abcde";
        expected.updateServerUser = v;
        expected.updateServerPassword = "pw";
        expected.requireTls = true;
        // Quotes and commas are kept as written; splitting the contact lines is left to the code
        // that uses them.
        expected.vendorContactLinesText = "\"A\", \"B, 1\"";
        expected.smtpPassword = v;
        expected.senderAddress = "me@example.invalid";
        expected.toolchainDigest = "ab12";
        expected.programPublicKey = "cd34";
        EXPECT_EQ(allValues(*s), allValues(expected)) << v.toStdString();
    }
}

TEST(Settings, AcceptsCommentsBlanksAndByteOrderMark)
{
    test::TempDir dir;
    // Starts with a UTF-8 byte order mark, then comments, a line of blanks and a tab, and a
    // section name and a key padded with blanks.
    chmodFile(dir.write("quarno.ini", "\xEF\xBB\xBF; comment\n"
                                      "  # indented comment\n"
                                      " \t \n"
                                      "  [ Database ]  \n"
                                      "  CatalogPassword = abc ; not a comment\n"
                                      "RomPassword=\xEF\xBB\xBF"
                                      "abcde\n"
                                      "[Update]\n"
                                      "RequireTls=\n"),
              0600);
    QString error;
    auto s = Settings::load(dir.path(), &error);
    ASSERT_TRUE(s) << error.toStdString();
    // Blanks around the key are dropped, but the value starts right after '=' and keeps its
    // leading blank and the ';' text, which is never a comment after a value.
    EXPECT_EQ(s->catalogPassword, " abc ; not a comment");
    EXPECT_EQ(s->romPassword, QString(QChar(0xFEFF)) + "abcde"); // only the file's first BOM is dropped
    EXPECT_FALSE(s->requireTls);
}

TEST(Settings, ReadsTheDemoFile)
{
    test::TempDir dir;
    // The demo file is copied and set to 0600, since load refuses any other read access.
    QFile::copy(QUARNO_DEMO_DIR "/quarno.ini", dir.file("quarno.ini"));
    chmodFile(dir.file("quarno.ini"), 0600);
    QString error;
    auto s = Settings::load(dir.path(), &error);
    ASSERT_TRUE(s) << error.toStdString();
    EXPECT_EQ(s->vendorContactLinesText, "\"Quarno demo srl\",\"Via Roma 1, 10100 Torino\",\"Lun-Ven 9:00-18:00\","
                                         "\"Tel. +39 011 000000 - Fax +39 011 000001\",\"www.example.invalid\"");
    EXPECT_EQ(s->connectionTestUrl, "http://127.0.0.1/");
    EXPECT_FALSE(s->requireTls);
    // The demo configures no toolchain digest, which loads as empty and so means not configured.
    EXPECT_TRUE(s->toolchainDigest.isEmpty());
}

TEST(Settings, RefusesWhatItCannotReadAndLoadsNothing)
{
    const QByteArray db = "[Database]\nCatalogPassword=abc123def456ghi\nRomPassword=abcde\n";
    struct Case {
        const char* name;
        QByteArray content;
        const char* expected; // in the message besides the file's path
    } cases[] = {
        {"no =", db + "[Update]\nUpdateServerHost\n", "riga 5"},
        {"key outside a section", "CatalogPassword=abc123def456ghi\n" + db, "riga 1"},
        {"unclosed [", db + "[Update\nUpdateServerHost=h\n", "riga 4"},
        {"text after ]", db + "[Update] x\n", "riga 4"},
        {"empty section name", db + "[]\n", "riga 4"},
        {"empty key", db + "[Update]\n=h\n", "riga 5"},
        {"repeated key", db + "[Database]\nCatalogPassword=other\n", "riga 5"},
        {"unknown key", db + "[Update]\nRequireTLS=true\n", "riga 5"},
        {"stray secret as a key", db + "[Mail]\nabc123def456ghi=x\n", "riga 5"},
        {"stray secret before any section", "abc123def456ghi=x\n" + db, "riga 1"},
        {"unknown section", db + "[Updates]\nRequireTls=true\n", "riga 5"},
        {"invalid UTF-8",
         db + "[Mail]\nSmtpPassword=abc\xff"
              "def\n",
         "riga 5"},
        {"UTF-8 cut at the line end", db + "[Mail]\nSmtpPassword=abc\xc3\n", "riga 5"},
        {"CR inside a line", db + "[Mail]\nSmtpPassword=abc\rdef\n", "riga 5"},
        {"RequireTls not true/false", db + "[Update]\nRequireTls=yes\n", "Update/RequireTls"},
        {"RequireTls upper case", db + "[Update]\nRequireTls=True\n", "Update/RequireTls"},
        {"RequireTls with a comment", db + "[Update]\nRequireTls=false ; off\n", "Update/RequireTls"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const QString path = dir.write("quarno.ini", c.content);
        chmodFile(path, 0600);
        QString error;
        EXPECT_FALSE(Settings::load(dir.path(), &error)) << c.name;
        EXPECT_TRUE(error.contains(path)) << c.name << ": " << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.expected))) << c.name << ": " << error.toStdString();
        // The message may echo neither the secret nor the value around a bad UTF-8 sequence
        // decoded with U+FFFD, whose UTF-8 bytes are EF BF BD.
        EXPECT_FALSE(error.contains("abc123def456ghi")) << c.name;
        EXPECT_FALSE(error.contains("abc\xef\xbf\xbd")) << c.name;
    }
}

TEST(Settings, SaveCreatesAPrivateFileThatLoadsBackExactly)
{
    for (const QString& v : kHostile) {
        test::TempDir dir;
        Settings s;
        // A different value in every key, so a shifted or swallowed key shows.
        QString Settings::*texts[] = {
            &Settings::catalogPassword,
            &Settings::romPassword,
            &Settings::updateServerHost,
            &Settings::updateServerUser,
            &Settings::updateServerPassword,
            &Settings::connectionTestUrl,
            &Settings::requestMailAddress,
            &Settings::vendorContactLinesText,
            &Settings::smtpUrl,
            &Settings::smtpUser,
            &Settings::smtpPassword,
            &Settings::senderAddress,
            &Settings::toolchainDigest,
            &Settings::programPublicKey,
            &Settings::simulate,
        };
        // Numbering from 1 gives each key its own value, such as v + "1" for catalogPassword; with
        // v empty the values are just "1" to "15". hidReadTimeoutMs stays empty, since load
        // accepts only a positive number there.
        int n = 0;
        for (auto member : texts)
            s.*member = v + QString::number(++n);
        s.requireTls = true;
        QString error;
        ASSERT_TRUE(s.save(dir.file("quarno.ini"), &error)) << error.toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir.file("quarno.ini")).constData(), &st), 0);
        // Only the permission bits are compared, and they must be exactly 0600.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        auto back = Settings::load(dir.path(), &error);
        ASSERT_TRUE(back) << v.toStdString() << ": " << error.toStdString();
        EXPECT_EQ(allValues(*back), allValues(s)) << v.toStdString();
    }
}

TEST(Settings, SaveRefusesALineBreakAndKeepsTheOldFile)
{
    // Each value holds an LF, a CR or both, which the format cannot hold; "\n" alone shows a value
    // with nothing else in it is still checked.
    for (const QString& v : {QString("a\nb"), QString("a\rb"), QString("ab\r\n"), QString("\n")}) {
        test::TempDir dir;
        const QString path = dir.write("quarno.ini", kIni);
        Settings s;
        s.catalogPassword = "q7k2m9x4p1z8r3t";
        s.romPassword = "rmdbx";
        s.smtpPassword = v;
        QString error;
        EXPECT_FALSE(s.save(path, &error));
        EXPECT_TRUE(error.contains("Mail/SmtpPassword")) << error.toStdString();
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The refusal must leave the earlier file exactly as it was, byte for byte.
        EXPECT_EQ(f.readAll(), kIni);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"quarno.ini"}); // no temporary left
    }
}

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
    // Only the first line counts. Extra fields and later lines are ignored, and a leading CRLF
    // leaves the first line empty. The date must be a real day with a two-digit day and month, and
    // kind must be an integer.
    for (const auto& c : cases) {
        QString error;
        auto d = UpdateDescriptor::parse(c.content, &error);
        EXPECT_EQ(bool(d), c.ok) << c.content.toStdString();
        if (d) {
            EXPECT_EQ(d->dateText, QLatin1String(c.date));
            EXPECT_EQ(d->kind, c.kind);
        } else {
            // Every refusal must come with an explanation.
            EXPECT_FALSE(error.isEmpty());
        }
    }
}
