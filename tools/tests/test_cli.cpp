/*
 * Runs the quarno-cli executable named by QUARNO_CLI as a child process against demo stations and
 * checks its exit code, its standard output lines and its standard error. run starts the process
 * and collects the results, and cli fixes the program. openCatalogue opens a station's catalogue
 * in the test process, so a case can compute the expected lists or damage or extend the data
 * before running the command. CliTest gives each test a fresh station. Cases that change a
 * database or settings inside a loop build their own StazioneDemo per iteration.
 */
#include "builder/ImmagineS19.h"
#include "search/Catalogo.h"
#include "settings/Settings.h"
#include "shell/Database.h"
#include "support/ServerSmtp.h"
#include "support/StazioneDemo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>

using namespace quarno;

namespace {

// lines holds the non-empty lines of standard output, split on '\n', and err holds the whole of
// standard error with surrounding white space trimmed.
struct Esito {
    int code;
    QStringList lines;
    QString err;
};

// Runs program; prepare may redirect the process's output or move it first.
Esito run(const QString& program, const QStringList& args, const std::function<void(QProcess&)>& prepare = {})
{
    // prepare runs before start, so a working directory or an output redirection it sets applies
    // to the launched process. After 60 seconds the process is killed and the result is code -1
    // with err "timeout". When output is redirected to a file, lines is empty.
    QProcess p;
    if (prepare)
        prepare(p);
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        return {-1, {}, "timeout"};
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    return {p.exitCode(), out.split('\n', Qt::SkipEmptyParts), QString::fromUtf8(p.readAllStandardError()).trimmed()};
}

Esito cli(const QStringList& args, const std::function<void(QProcess&)>& prepare = {})
{
    return run(QStringLiteral(QUARNO_CLI), args, prepare);
}

// Opens Dati/catc.dat with the catalogue key from the station's own settings. Failures are
// recorded as non-fatal expectations and give nullptr, so the caller's ASSERT_TRUE stops the test.
std::unique_ptr<db::Connection> openCatalogue(const QString& programFolder)
{
    QString error;
    auto s = Settings::load(programFolder, &error);
    EXPECT_TRUE(s) << error.toStdString();
    if (!s)
        return nullptr;
    auto r = db::Connection::open(programFolder + "/Dati/catc.dat", false, s->catalogPassword);
    EXPECT_TRUE(r.connection) << r.detail.toStdString();
    return std::move(r.connection);
}

} // namespace

class CliTest : public ::testing::Test {
protected:
    // Builds "search --folder <station>" followed by the given options.
    QStringList search(const QStringList& more) const { return QStringList{"search", "--folder", dir->path()} + more; }
    // Read by most cases; a case that damages a station takes its own copy.
    std::unique_ptr<test::StazioneDemo> dir = std::make_unique<test::StazioneDemo>();
};

TEST_F(CliTest, PrintsRowsInListColumnOrder)
{
    // The lower-case "sony" still gives "SONY" in the first column, so brand names match
    // regardless of case. Every row has seven tab-separated fields, and the seventh starts with
    // 'Q'.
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
    // Brand id 0 searches all brands. Every row must be of type DVD or DVD-R and carry "29" in its
    // model once spaces are removed. Stable-sorting the brand column case-insensitively must
    // change nothing, which proves the output is already in that order.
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

TEST_F(CliTest, ListsAreTheSearchWindowsLists)
{
    // The expected lists are computed in process from the same catalogue. The connection is then
    // closed before the child process opens the file.
    auto db = openCatalogue(dir->path());
    ASSERT_TRUE(db);
    const struct {
        const char* command;
        std::optional<QList<VoceLista>> list;
    } cases[] = {{"types", ListaTipi(*db)}, {"brands", ListaMarche(*db)}};
    db.reset();
    for (const auto& c : cases) {
        ASSERT_TRUE(c.list) << c.command;
        QStringList expected;
        for (const VoceLista& v : *c.list)
            expected << QString::number(v.id) + '\t' + v.testo;
        const Esito r = cli({c.command, "--folder", dir->path()});
        EXPECT_EQ(r.code, 0) << c.command << ": " << r.err.toStdString();
        EXPECT_EQ(r.lines, expected) << c.command;
        EXPECT_GT(expected.size(), 5) << c.command;
    }
    // A listed id is what --type takes.
    const Esito types = cli({"types", "--folder", dir->path()});
    ASSERT_GE(types.lines.size(), 2);
    // The first field of the second listed type, which must then be accepted by --type.
    const QString tv = types.lines[1].section('\t', 0, 0);
    EXPECT_EQ(cli(search({"--brand", "SONY", "--type", tv})).code, 0);
}

TEST_F(CliTest, FolderWithExtraSeparatorsIsTheSameFolder)
{
    const QFileInfo folder(dir->path());
    const QString parent = folder.absolutePath();
    const QString name = folder.fileName();
    // The reference rows come from the plain folder path, and every spelling below must give
    // exactly these rows.
    const QStringList expected = cli(search({"--brand", "SONY", "--type", "0"})).lines;
    ASSERT_FALSE(expected.isEmpty());
    struct Case {
        const char* name;
        QString folder;
        QString workingDirectory;
    } cases[] = {
        {"trailing separator", dir->path() + "/", {}},
        {"doubled separator", parent + "//" + name, {}},
        {"doubled trailing separator", dir->path() + "//", {}},
        {"dot segment", dir->path() + "/./", {}},
        {"relative", name, parent},
    };
    for (const auto& c : cases) {
        const QStringList args{"search", "--folder", c.folder, "--brand", "SONY", "--type", "0"};
        // Only the relative case changes the working directory, to the station's parent, so that
        // the bare folder name resolves there.
        const Esito r = cli(args, [&](QProcess& p) {
            if (!c.workingDirectory.isEmpty())
                p.setWorkingDirectory(c.workingDirectory);
        });
        EXPECT_EQ(r.code, 0) << c.name << ": " << r.err.toStdString();
        EXPECT_EQ(r.lines, expected) << c.name;
    }
}

TEST_F(CliTest, OutputThatCannotBeWrittenFails)
{
    const QStringList commands[] = {
        search({"--brand", "SONY", "--type", "0"}),
        {"types", "--folder", dir->path()},
        {"brands", "--folder", dir->path()},
    };
    for (const QStringList& args : commands) {
        // Writes to /dev/full fail for lack of space. The command must then exit 74 and name the
        // output in its message.
        const Esito full = cli(args, [](QProcess& p) { p.setStandardOutputFile("/dev/full"); });
        EXPECT_EQ(full.code, 74) << args[0].toStdString() << " > /dev/full: " << full.err.toStdString();
        EXPECT_TRUE(full.err.contains("output")) << full.err.toStdString();

        // The shell closes descriptor 1 and then execs the CLI, passed as $0, with the test's
        // arguments as $@. The CLI thus starts with no standard output at all.
        const Esito closed =
            run("sh", QStringList{"-c", "exec 1>&-; exec \"$0\" \"$@\"", QStringLiteral(QUARNO_CLI)} + args);
        EXPECT_EQ(closed.code, 74) << args[0].toStdString() << " with stdout closed: " << closed.err.toStdString();
        EXPECT_TRUE(closed.err.contains("output")) << closed.err.toStdString();
    }
}

TEST_F(CliTest, ExitCodesForNoRecordPromptsAndDatabases)
{
    const QString folder = dir->path();
    // A 255-character model is still searched and simply finds nothing, while 256 characters is a
    // usage error with code 64.
    const QString longest(255, 'Z'); // what the search window's text box holds
    struct Case {
        const char* name;
        QStringList args;
        int code;
        const char* err;
    } cases[] = {
        {"nothing found", search({"--brand-id", "0", "--type", "0", "--model", "ZZZZ9999"}), 1, "No Record"},
        {"longest model", search({"--brand-id", "0", "--type", "0", "--model", longest}), 1, "No Record"},
        {"no model, all brands", search({"--brand-id", "0", "--type", "1"}), 2, nullptr},
        {"unknown brand", search({"--brand", "NO SUCH BRAND", "--type", "1"}), 2, nullptr},
        {"no type", search({"--brand", "SONY"}), 2, nullptr},
        {"bad option", search({"--brand", "SONY", "--type", "x"}), 64, nullptr},
        {"model too long", search({"--brand-id", "0", "--type", "0", "--model", longest + 'Z'}), 64, nullptr},
        {"brand and brand id", search({"--brand", "SONY", "--brand-id", "0", "--type", "0"}), 64, nullptr},
        {"unknown command", {"models", "--folder", folder}, 64, nullptr},
        {"no command", {}, 64, nullptr},
        {"types without folder", {"types"}, 64, nullptr},
        {"search option on types", {"types", "--folder", folder, "--type", "1"}, 64, nullptr},
        {"search option on brands", {"brands", "--folder", folder, "--brand", "SONY"}, 64, nullptr},
    };
    // Exit 1 means nothing was found, with "No Record" on standard error. Exit 2 means an input is
    // missing or unknown and a prompt is shown. Exit 64 means the command line is wrong. In every
    // case standard output stays empty and standard error does not.
    for (const auto& c : cases) {
        const Esito r = cli(c.args);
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

TEST_F(CliTest, TabsLineBreaksAndBackslashesAreEscaped)
{
    // A private station, since rows are inserted into its catalogue.
    test::StazioneDemo station;
    {
        auto db = openCatalogue(station.path());
        ASSERT_TRUE(db);
        const QByteArray brand = "TAB\tLF\nCR\rBS\\END";
        // Packed columns hold Windows-1252 bytes; these are all ASCII.
        ASSERT_TRUE(db->Execute("INSERT INTO Marca1 (IDSEC, Marca1, IDM, IDASS) VALUES (777, ?, 777, 0)", {brand}))
            << db->lastError().toStdString();
        ASSERT_TRUE(db->Execute("INSERT INTO defn (IDM, IDT, Marca, Modello1, Modello_SenzaSpazi, Tipo, "
                                "Codice_IR, Codice_Universale, PROUNO, Master) "
                                "VALUES (777, 1, ?, ?, ?, 'TV', ?, 'U', 'N', 'Q')",
                                {brand, QByteArray("M\tOD\\1"), QByteArray("HOSTILE1"), "IR\r\n"}))
            << db->lastError().toStdString();
        // Without a fresh decoded copy the search would read defn through
        // StrConv instead; the copy is what a real catalogue carries.
        QString why;
        ASSERT_TRUE(CreaCopiaDecodificata(*db, &why)) << why.toStdString();
    }
    const Esito brands = cli({"brands", "--folder", station.path()});
    EXPECT_EQ(brands.code, 0) << brands.err.toStdString();
    // Tab, LF, CR and backslash are written as \t, \n, \r and \\. For example, brand "TAB<tab>LF"
    // prints as "TAB\tLF" with a literal backslash and 't'. So each output line stays one row and
    // tabs stay field separators.
    EXPECT_TRUE(brands.lines.contains("777\tTAB\\tLF\\nCR\\rBS\\\\END")) << brands.lines.join('|').toStdString();

    const Esito rows =
        cli({"search", "--folder", station.path(), "--brand-id", "0", "--type", "0", "--model", "HOSTILE1"});
    EXPECT_EQ(rows.code, 0) << rows.err.toStdString();
    // The seven fields are brand, Modello1, type, Codice_IR, Codice_Universale, PROUNO and Master.
    // The row is found through "HOSTILE1" in Modello_SenzaSpazi, although Modello1 holds a
    // different text.
    EXPECT_EQ(rows.lines, QStringList{"TAB\\tLF\\nCR\\rBS\\\\END\tM\\tOD\\\\1\tTV\tIR\\r\\n\tU\tN\tQ"});
}

TEST_F(CliTest, DamagedCatalogueIsAnErrorNamingTheFile)
{
    struct Case {
        const char* damage;
        const char* command;
        QStringList args; // after --folder
    } cases[] = {
        {"DROP TABLE Marca1", "search", {"--brand", "SONY", "--type", "0"}},
        {"DROP TABLE Marca1", "brands", {}},
        {"DROP TABLE Tipo", "search", {"--brand", "SONY", "--type", "0"}},
        {"DROP TABLE Tipo", "types", {}},
        {"DROP TABLE defn", "search", {"--brand-id", "0", "--type", "0", "--model", "29"}},
    };
    // Each case damages a fresh station by dropping a table the command reads. The command must
    // then exit 4 with no rows and name the catalogue file in its message.
    for (const auto& c : cases) {
        test::StazioneDemo station;
        {
            auto db = openCatalogue(station.path());
            ASSERT_TRUE(db);
            ASSERT_TRUE(db->Execute(c.damage)) << db->lastError().toStdString();
        }
        const Esito r = cli(QStringList{c.command, "--folder", station.path()} + c.args);
        const std::string name = std::string(c.damage) + ", " + c.command;
        EXPECT_EQ(r.code, 4) << name << ": " << r.err.toStdString();
        EXPECT_TRUE(r.lines.isEmpty()) << name;
        EXPECT_TRUE(r.err.contains(station.file("Dati/catc.dat"))) << name << ": " << r.err.toStdString();
    }
}

TEST(CliDatabase, UnopenableDatabasesExitThree)
{
    test::StazioneDemo dir;
    QString error;
    const QStringList commands[] = {
        {"search", "--folder", dir.path(), "--brand", "SONY", "--type", "0"},
        {"types", "--folder", dir.path()},
        {"brands", "--folder", dir.path()},
    };
    {
        auto s = Settings::load(dir.path(), &error);
        ASSERT_TRUE(s) << error.toStdString();
        // Only the ROM database key is wrong, yet types and brands fail too. So each of these
        // commands opens the ROM database as well as the catalogue.
        s->romPassword = "wrong";
        ASSERT_TRUE(s->save(dir.file("quarno.ini"), &error)) << error.toStdString();
    }
    for (const QStringList& args : commands) {
        const Esito r = cli(args);
        EXPECT_EQ(r.code, 3) << args[0].toStdString();
        EXPECT_EQ(r.err, "Password database errata.") << args[0].toStdString();
    }

    // With the ROM database gone, the same commands report a path error instead, still with exit
    // code 3.
    QFile::remove(dir.file("Dati/vortadb.mdb"));
    for (const QStringList& args : commands) {
        const Esito r = cli(args);
        EXPECT_EQ(r.code, 3) << args[0].toStdString();
        EXPECT_EQ(r.err, "Percorso database errato.") << args[0].toStdString();
    }
}

TEST_F(CliTest, BuildMakesTheImageOfTheSlotsOrSaysWhyNot)
{
    const QString roms = dir->file("Dati/Roms");
    const struct {
        const char* nome;
        QStringList slot;
        bool keep;
        int codice;
        QString err; // start of standard error
    } casi[] = {
        // Two chip families, one of them the second family of Q0091.
        {"three codes", {"Q0004", "Q0091", "Q0023"}, false, 0, ""},
        {"kept", {"Q0004", "", "Q0023"}, true, 0, ""},
        {"too big", {"Q0080", "Q0085", "Q0082"}, false, 1, "Troppi dati, impossibile programmare.\n"},
        {"unknown code", {"Q9999", "", "Q0004"}, false, 1, "Chiedere l'aggiornamento per i seguenti files:\nQ9999"},
        {"no slot", {}, false, 1, "Non esistono record per il telecomando selezionato."},
        {"four slots", {"Q0004", "Q0004", "Q0004", "Q0004"}, false, 64, "quarno-cli: a remote has 3 slots"},
    };
    // One shared station serves every case, in order. The "kept" case leaves Default.a90 in
    // Dati/Roms, and the cases after it, run without --keep, still expect that folder empty.
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        QStringList args{"build", "--folder", dir->path()};
        for (const QString& codice : c.slot)
            args << "--slot" << codice;
        if (c.keep)
            args << "--keep";
        const Esito r = cli(args);
        EXPECT_EQ(r.code, c.codice) << r.err.toStdString();
        if (c.err.isEmpty()) {
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        } else {
            EXPECT_TRUE(r.err.startsWith(c.err)) << r.err.toStdString();
        }
        if (c.codice == 0) {
            ASSERT_EQ(r.lines.size(), 1);
            // Captures the image path, the count of S1 records and the byte count. The byte count
            // must fall strictly between 200 and 2048.
            static const QRegularExpression riga("^(.*): ([0-9]+) S1 records, ([0-9]+) bytes$");
            const auto m = riga.match(r.lines[0]);
            ASSERT_TRUE(m.hasMatch()) << r.lines[0].toStdString();
            EXPECT_EQ(m.captured(1), roms + "/Default.a90");
            EXPECT_GT(m.captured(3).toInt(), 200);
            EXPECT_LT(m.captured(3).toInt(), 2048);
        }
        // Without --keep nothing of the build stays behind.
        const QStringList rimasti = QDir(roms).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(rimasti.contains("Default.a90"), c.keep) << rimasti.join(' ').toStdString();
        if (!c.keep) {
            EXPECT_TRUE(rimasti.isEmpty()) << rimasti.join(' ').toStdString();
            EXPECT_TRUE(QDir(dir->file("Dati/Compiler")).isEmpty());
        }
    }
}

TEST(CliContact, ExitCodesOfAMailedRequest)
{
    // A local SMTP server that accepts this account and password. Each case points a fresh
    // station's settings at it, and then counts the messages it received.
    test::ServerSmtp posta(QStringLiteral("negozio@example.test"), QStringLiteral("segreta"));
    ASSERT_TRUE(posta.ok()) << posta.error().toStdString();
    const struct {
        const char* nome;
        std::function<void(Settings&)> cambia;
        QStringList args; // after --folder
        int codice;
        QString err;
        int ricevuti;
    } casi[] = {
        {"sent", {}, {"--brand", "SONY", "--model", "KV 99", "--notes", "grazie"}, 0, "", 1},
        {"no brand", {}, {"--brand", "", "--model", "KV 99"}, 1, "Inserire la Marca!", 0},
        {"no model option", {}, {"--brand", "SONY"}, 64, "", 0},
        {"no account",
         [](Settings& s) { s.smtpUrl.clear(); },
         {"--brand", "A", "--model", "B"},
         2,
         "Nessun account mail presente!",
         0},
        {"login refused",
         [](Settings& s) { s.smtpPassword = "altra"; },
         {"--brand", "A", "--model", "B"},
         2,
         "Nessun account mail presente!",
         0},
        {"server gone",
         [](Settings& s) { s.smtpUrl = QStringLiteral("smtp://127.0.0.1:%1").arg(test::PortaLibera()); },
         {"--brand", "A", "--model", "B"},
         3,
         "",
         0},
    };
    // Exit 0 means the mail was sent, 1 means the brand was left empty, and 64 means the --model
    // option is missing. Both a missing account and a refused login give 2 with the same message.
    // A port from test::PortaLibera gives 3. The password must never show on standard error.
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        test::StazioneDemo stazione;
        Settings s = stazione.settings();
        s.smtpUrl = posta.url();
        s.smtpUser = QStringLiteral("negozio@example.test");
        s.smtpPassword = QStringLiteral("segreta");
        s.requestMailAddress = QStringLiteral("richieste@example.test");
        if (c.cambia)
            c.cambia(s);
        QString error;
        ASSERT_TRUE(s.save(stazione.file("quarno.ini"), &error)) << error.toStdString();
        // Empties the server's received messages, so the count checked below belongs to this case
        // alone.
        posta.svuota();
        const Esito r = cli(QStringList{"contact", "--folder", stazione.path()} + c.args);
        EXPECT_EQ(r.code, c.codice) << r.err.toStdString();
        if (!c.err.isEmpty()) {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_FALSE(r.err.contains("segreta"));
        EXPECT_EQ(posta.messaggi().size(), c.ricevuti);
    }
}

TEST_F(CliTest, ProgramWritesTheSimulatedRemote)
{
    const QString remoto = dir->file("remoto.s19");
    const struct {
        const char* nome;
        QStringList args; // after --folder
        int codice;
        QString uscita;
    } casi[] = {
        {"written",
         {"--slot", "Q0023", "--slot", "Q0091", "--simulate", "hid", "--save-remote", remoto},
         0,
         "12\tProgrammazione terminata con successo. (12)"},
        {"board 100",
         {"--slot", "Q0023", "--simulate", "board:100"},
         0,
         "12\tProgrammazione terminata con successo. (12)"},
        {"board 2",
         {"--slot", "Q0023", "--simulate", "board:2"},
         1,
         "3\tNon è stato creato il file di programmazione. (3)"},
        {"board 7", {"--slot", "Q0023", "--simulate", "board:7"}, 1, ""},
        {"unknown simulation", {"--slot", "Q0023", "--simulate", "usb"}, 64, ""},
        {"unknown code", {"--slot", "Q9999", "--simulate", "hid"}, 1, ""},
        {"no slot", {"--simulate", "hid"}, 1, ""},
        {"four slots", {"--slot", "A", "--slot", "B", "--slot", "C", "--slot", "D"}, 64, ""},
    };
    // Every case, failing or not, must leave Dati/Roms empty. A printed line is
    // "<code>\t<message>", for example "12\t...(12)" on success.
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        const Esito r = cli(QStringList{"program", "--folder", dir->path()} + c.args);
        EXPECT_EQ(r.code, c.codice) << r.err.toStdString();
        EXPECT_EQ(r.lines.join('\n'), c.uscita);
        EXPECT_TRUE(QDir(dir->file("Dati/Roms")).isEmpty());
    }
    // The saved remote holds what a build of the same slots makes.
    const Esito build = cli({"build", "--folder", dir->path(), "--slot", "Q0023", "--slot", "Q0091", "--keep"});
    ASSERT_EQ(build.code, 0) << build.err.toStdString();
    QString why;
    const auto immagine = LeggiImmagine(dir->file("Dati/Roms/Default.a90"), &why);
    const auto scritto = LeggiImmagine(remoto, &why);
    ASSERT_TRUE(immagine && scritto) << why.toStdString();
    // Both 2048-byte buffers start as 0xFF, and each S1 record is copied in at its address. The
    // comparison thus covers the whole address range, however the two files split it into records.
    QByteArray atteso(2048, char(0xFF)), letto(2048, char(0xFF));
    for (const RecordS1& r : *immagine)
        atteso.replace(r.indirizzo, r.dati.size(), r.dati);
    for (const RecordS1& r : *scritto)
        letto.replace(r.indirizzo, r.dati.size(), r.dati);
    EXPECT_EQ(letto, atteso);
    // The simulated remote is saved with a ".txt" file beside it, which must hold these fuse and
    // lock settings.
    QFile fuse(remoto + ".txt");
    ASSERT_TRUE(fuse.open(QIODevice::ReadOnly));
    const QByteArray testo = fuse.readAll();
    EXPECT_TRUE(testo.contains("FuseLow=ED") && testo.contains("FuseHigh=DD") && testo.contains("Lock=FC"))
        << testo.toStdString();
}
