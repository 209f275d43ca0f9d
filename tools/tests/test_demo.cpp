/*
 * Lays out the demo station into a temporary folder and checks it the way the program opens it.
 * The settings file must be unreadable to group and others, the update marker and the data folders
 * must exist, and both databases must open with the passwords from the settings while the
 * catalogue refuses a wrong one. It then looks up every caption key in languages 1 to 5, compares
 * language 1 with DidascaliaItaliana and pins a few rows to their literal text. Finally it
 * confirms that Marca is stored as a blob read through StrConv and that some Codice_IR values are
 * NULL.
 */
#include "demo/DemoStation.h"
#include "search/Catalogo.h"
#include "settings/Settings.h"
#include "shell/Database.h"
#include "shell/Testi.h"
#include "support/TempDir.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace quarno;

TEST(DemoStation, LaysOutAnOpenableStationWithEveryCaption)
{
    test::TempDir dir;
    QString error;
    // Every later check reads from this folder, so a failed layout stops the test here with the
    // layout's error text.
    ASSERT_TRUE(demo::LayOutStation(QUARNO_DEMO_DIR, dir.path(), &error)) << error.toStdString();
    // Only the group and other read bits are masked, so 0600 or 0700 pass while 0640 or 0644 fail;
    // the owner bits are not checked.
    EXPECT_EQ(QFileInfo(dir.file("quarno.ini")).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_TRUE(QFileInfo(dir.file("Dati/Temp/agg.dat")).isFile());
    for (const char* sub : {"Dati/Roms", "Dati/Compiler"})
        EXPECT_TRUE(QFileInfo(dir.file(sub)).isDir()) << sub;
    auto settings = Settings::load(dir.path(), &error);
    ASSERT_TRUE(settings) << error.toStdString();

    auto cat = db::Connection::open(dir.file("Dati/catc.dat"), true, settings->catalogPassword);
    ASSERT_TRUE(cat.connection) << cat.detail.toStdString();
    // A wrong key must be reported as WrongKey in particular, not as any failed open.
    EXPECT_EQ(db::Connection::open(dir.file("Dati/catc.dat"), true, "wrong").error, db::OpenError::WrongKey);
    EXPECT_TRUE(db::Connection::open(dir.file("Dati/vortadb.mdb"), true, settings->romPassword).connection);
    db::Connection& db = *cat.connection;
    EXPECT_TRUE(CopiaDecodificataValida(db));

    // Every caption key in all five languages.
    const struct {
        const char* ns;
        QStringList keys;
    } keys[] = {
        {"Form3", {"Command5", "Command1", "Command3", "Label2", "Label1", "MsgBox"}},
        {"Form2", {"MsgBoxAgg", "ContactMM", "Back"}},
        {"Form1",
         {"Label1", "Label2", "Label8", "Label9", "Label10", "Label12", "Label15", "Label3", "Label4", "Label6",
          "Label7", "Ricerca", "Programma"}},
        {"Form12",
         {"Label1", "Label2", "Label8", "Label9", "Label10", "Label12", "Label15", "Label3", "Label4", "Label6",
          "Label7", "Ricerca", "Programma"}},
        {"Form", {"Type"}},
        {"All", {"MsgBoxM"}},
        {"", {"Send", "ContactF", "Close"}},
    };
    // Each key of the seven namespaces is looked up in languages 1 to 5. ASSERT stops at the first
    // missing row because the next line dereferences the result.
    for (int lingua = 1; lingua <= 5; ++lingua)
        for (const auto& k : keys)
            for (const QString& key : k.keys) {
                const auto frase = CercaDidascalia(db, lingua, key, QLatin1String(k.ns));
                ASSERT_TRUE(frase) << lingua << " " << k.ns << "/" << key.toStdString();
                EXPECT_FALSE(frase->trimmed().isEmpty()) << lingua << " " << k.ns << "/" << key.toStdString();
                // The windows' built-in captions are the Italian rows.
                if (lingua == 1) {
                    EXPECT_EQ(*frase, DidascaliaItaliana(key, QLatin1String(k.ns))) << k.ns << "/" << key.toStdString();
                }
            }
    // A few rows by their literal text, so a shifted language id shows.
    const struct {
        int lingua;
        const char* ns;
        const char* key;
        const char* frase;
    } letterali[] = {
        {1, "Form3", "Command5", "Telecomando 1 dispositivo"},
        {2, "Form3", "Command5", "1-device remote control"},
        {2, "Form2", "Back", "Back"},
        {3, "Form1", "Ricerca", "Buscar"},
        {4, "All", "MsgBoxM", "Sélectionnez une marque ou saisissez un modèle"},
        {5, "", "Close", "Fechar"},
    };
    // The lookup result is compared as it is, so a missing row fails here without being
    // dereferenced.
    for (const auto& l : letterali)
        EXPECT_EQ(CercaDidascalia(db, l.lingua, l.key, QLatin1String(l.ns)), QString::fromUtf8(l.frase))
            << l.lingua << " " << l.key;

    // Packed columns are stored as bytes and read through StrConv.
    auto rs = db.OpenRecordset("SELECT typeof(Marca) AS t, StrConv(Marca, 64) AS m FROM defn "
                               "WHERE StrConv(Marca, 64) = 'D''ANDREA'");
    // The doubled quote escapes the apostrophe in D'ANDREA. The WHERE matches on the StrConv text,
    // while typeof reports how the column is stored.
    ASSERT_TRUE(rs.ok()) << rs.error().toStdString();
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(rs.Text("t"), "blob");
    auto null = db.OpenRecordset("SELECT count(*) FROM defn WHERE Codice_IR IS NULL");
    // At least one defn row must have a NULL Codice_IR, so the demo catalogue exercises that case.
    EXPECT_GT(null.Value(0).toInt(), 0);
}
