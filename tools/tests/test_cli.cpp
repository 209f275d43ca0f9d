#include "demo/DemoStation.h"
#include "shell/Settings.h"
#include "support/TempDir.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace quarno;

namespace {

struct Esito {
    int code;
    QStringList lines;
    QString err;
};

Esito cli(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(QUARNO_CLI), args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        return {-1, {}, "timeout"};
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    return {p.exitCode(), out.split('\n', Qt::SkipEmptyParts), QString::fromUtf8(p.readAllStandardError()).trimmed()};
}

} // namespace

class CliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new test::TempDir;
        QString error;
        ASSERT_TRUE(demo::LayOutStation(QUARNO_DEMO_DIR, dir->path(), &error)) << error.toStdString();
    }
    static void TearDownTestSuite() { delete dir; }
    QStringList search(const QStringList& more) const { return QStringList{"search", "--folder", dir->path()} + more; }
    static test::TempDir* dir;
};

test::TempDir* CliTest::dir = nullptr;

TEST_F(CliTest, PrintsRowsInListColumnOrder)
{
    const Esito r = cli(search({"--brand", "sony", "--type", "0"}));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    ASSERT_FALSE(r.lines.isEmpty());
    for (const QString& line : r.lines) {
        const QStringList f = line.split('\t');
        ASSERT_EQ(f.size(), 7) << line.toStdString();
        EXPECT_EQ(f[0], "SONY");
        EXPECT_TRUE(f[6].startsWith('Q')) << line.toStdString();
    }
}

TEST_F(CliTest, AllBrandsTypeTwelveIsSortedByBrand)
{
    const Esito r = cli(search({"--brand-id", "0", "--type", "12", "--model", "29"}));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QStringList brands;
    for (const QString& line : r.lines) {
        const QStringList f = line.split('\t');
        brands << f[0];
        EXPECT_TRUE(f[2] == "DVD" || f[2] == "DVD-R") << line.toStdString();
        EXPECT_TRUE(QString(f[1]).remove(' ').contains("29")) << line.toStdString();
    }
    QStringList sorted = brands;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(brands, sorted);
}

TEST_F(CliTest, ExitCodesForNoRecordPromptsAndDatabases)
{
    struct Case {
        const char* name;
        QStringList args;
        int code;
        const char* err;
    } cases[] = {
        {"nothing found", {"--brand-id", "0", "--type", "0", "--model", "ZZZZ9999"}, 1, "No Record"},
        {"no model, all brands", {"--brand-id", "0", "--type", "1"}, 2, nullptr},
        {"unknown brand", {"--brand", "NO SUCH BRAND", "--type", "1"}, 2, nullptr},
        {"no type", {"--brand", "SONY"}, 2, nullptr},
        {"bad option", {"--brand", "SONY", "--type", "x"}, 64, nullptr},
    };
    for (const auto& c : cases) {
        const Esito r = cli(search(c.args));
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err.toStdString();
        EXPECT_TRUE(r.lines.isEmpty()) << c.name;
        EXPECT_FALSE(r.err.isEmpty()) << c.name;
        if (c.err) {
            EXPECT_EQ(r.err, c.err) << c.name;
        }
    }
    // Prompts are the translated texts, not keys.
    EXPECT_NE(cli(search({"--brand", "SONY"})).err, "Type");
}

TEST(CliDatabase, UnopenableDatabasesExitThree)
{
    test::TempDir dir;
    QString error;
    ASSERT_TRUE(demo::LayOutStation(QUARNO_DEMO_DIR, dir.path(), &error)) << error.toStdString();
    const QStringList args{"search", "--folder", dir.path(), "--brand", "SONY", "--type", "0"};
    {
        auto s = Settings::load(dir.path(), &error);
        ASSERT_TRUE(s) << error.toStdString();
        s->romPassword = "wrong";
        ASSERT_TRUE(s->save(dir.file("quarno.ini"), &error)) << error.toStdString();
    }
    Esito r = cli(args);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "Password database errata.");

    QFile::remove(dir.file("Dati/vortadb.mdb"));
    r = cli(args);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "Percorso database errato.");
}
