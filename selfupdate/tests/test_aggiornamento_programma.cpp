// The self-update procedure against a real FTP server on 127.0.0.1 serving
// what quarno-publish wrote, with stand-in station programs that record how
// they were started.
#include "search/Catalogo.h"
#include "selfupdate/AggiornamentoProgramma.h"
#include "selfupdate/Sostituzione.h"
#include "selfupdate/ui/Form1.h"
#include "settings/Percorsi.h"
#include "shell/Database.h"
#include "support/FakeClock.h"
#include "support/FakeDialogs.h"
#include "support/ServerFtp.h"
#include "support/ServerSmtp.h"
#include "support/StazioneDemo.h"
#include "support/TempDir.h"
#include "update/Firma.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>

using namespace quarno;

namespace {

// Credentials for the local FTP server and for the settings that point at it.
const QString kUtente = QStringLiteral("rivenditore");
const QString kPassword = QStringLiteral("s3gr3t0;x");

test::ServerFtp& Server()
{
    // Function-local static, so one server is created on first use and shared by every test. SetUp
    // checks ok() before each test.
    static test::ServerFtp server(kUtente, kPassword);
    return server;
}

using test::Leggi;

// Creates parent folders first and sets the permissions after writing. An ASSERT failure here ends
// only Scrivi, not the calling test.
void Scrivi(const QString& path, const QByteArray& bytes,
            QFile::Permissions perm = QFile::ReadOwner | QFile::WriteOwner)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    QFile::setPermissions(path, perm);
}

const QFile::Permissions kEseguibile = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// A stand-in station: appends its version and arguments to a record file.
QByteArray Stazione(const QString& versione, const QString& registro)
{
    // A shell script that appends "<versione> <arguments>". Started with --minimized it writes
    // "nuovo --minimized". Started without arguments, $* is empty, so the line is "nuovo " with a
    // trailing space.
    return QStringLiteral("#!/bin/sh\necho \"%1 $*\" >> '%2'\n").arg(versione, registro).toUtf8();
}

// Every file below folder except Dati/ with its content and mode: what a
// refused update must leave exactly as it was.
QMap<QString, QByteArray> Istantanea(const QString& folder)
{
    // Maps each relative path to its content, or "<dir>", followed by " mode " and the permissions
    // in hex. Hidden is listed, so leftover staging, backup or journal entries would also show up
    // as differences.
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(folder).relativeFilePath(path);
        if (rel == "Dati" || rel.startsWith("Dati/"))
            continue;
        const QFileInfo fi(path);
        files[rel] =
            (fi.isDir() ? QByteArray("<dir>") : Leggi(path)) + " mode " + QByteArray::number(int(fi.permissions()), 16);
    }
    return files;
}

// Returns the database's user_version, or -1 when it cannot be opened or gives no row. Pubblica
// sets 77, so 77 proves the published database is the one installed.
int Marcatore(const QString& file, const QString& chiave)
{
    auto r = db::Connection::open(file, true, chiave);
    if (!r.connection)
        return -1;
    auto rs = r.connection->OpenRecordset("PRAGMA user_version");
    return rs.ok() && !rs.Eof() ? rs.Value(0).toInt() : -1;
}

// codice is an EsitoSostra::Tipo cast to int, compared against T values.
struct Esito {
    int codice;
    QString errore;
};

class ViewRegistrata : public ftp::ProgressView {
public:
    // Keeps the second space-separated word of the message. The tests compare these words with the
    // remote paths fetched.
    void FloodDisplay(double, const QString& message) override { scaricati << message.section(' ', 1, 1); }
    void FloodUpdateTextPC(double, double&) override {}
    void FloodShowTransferResult(bool, const QString& file) override { righe << file; }
    void FloodShowConnectAction(const QString& message) override { righe << message; }
    void ProgressBarValue(double) override {}
    QStringList scaricati; // remote paths in the order fetched
    QStringList righe;
};

class SostraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Server().ok()) << Server().error().toStdString();
        registro = scratch.file("avvii.txt");
        chiave = scratch.file("chiavi/venditore.key");
        QDir().mkpath(scratch.file("chiavi"));
        QString errore;
        // A new key pair for each test. The private key file signs publications, and the public
        // key goes into the settings.
        ASSERT_TRUE(firma::GeneraChiavi(chiave, &pubblica, &errore)) << errore.toStdString();

        // The installed station: the demo's data with an old program.
        Scrivi(stazione.file("quarno"), Stazione("vecchio", registro), kEseguibile);
        // An old sostra and library as well as quarno, so the tests can see which files the swap
        // replaced.
        Scrivi(stazione.file("sostra"), "#!/bin/sh\n", kEseguibile);
        Scrivi(stazione.file("libtrevil6.so"), "old library");
        settings = stazione.settings();
        settings.updateServerHost = Server().host();
        settings.updateServerUser = kUtente;
        settings.updateServerPassword = kPassword;
        // The connection test uses the same server, so it succeeds unless a test changes this URL.
        settings.connectionTestUrl = QStringLiteral("ftp://%1/").arg(Server().host());
        settings.programPublicKey = pubblica;

        // The vendor's new program, with a settings file and data folder of
        // its own that must never reach a station.
        const QString nuovo = scratch.file("nuovo");
        Scrivi(nuovo + "/quarno", Stazione("nuovo", registro), kEseguibile);
        Scrivi(nuovo + "/sostra", "#!/bin/sh\n# new\n", kEseguibile);
        Scrivi(nuovo + "/libtrevil6.so", "new library");
        // A file the old program lacks, so the swap must record it as new and create the plugins
        // folder.
        Scrivi(nuovo + "/plugins/extra.txt", "a file the old program had not");
        // A settings file and Dati folder in the vendor's tree, which the station must never
        // receive; KindThree checks both are unchanged.
        Scrivi(nuovo + "/quarno.ini", "[Database]\nCatalogPassword=vendor\n");
        Scrivi(nuovo + "/Dati/catc.dat", "the vendor's own catalogue");
    }

    // Publishes kind with quarno-publish; the new catalogue and ROM database
    // carry a marker.
    void Pubblica(int kind)
    {
        // Each database is copied fresh: QFile::copy will not overwrite, so the old copy is
        // removed first, and the copy is made writable before setting the marker.
        for (const char* nome : {"catc.dat", "vortadb.mdb"}) {
            const QString copia = scratch.file(QStringLiteral("nuovi/%1").arg(nome));
            QDir().mkpath(QFileInfo(copia).path());
            QFile::remove(copia);
            ASSERT_TRUE(QFile::copy(stazione.file(QStringLiteral("Dati/%1").arg(nome)), copia));
            QFile::setPermissions(copia, QFile::ReadOwner | QFile::WriteOwner);
            auto r = db::Connection::open(
                copia, false, QString(nome) == "catc.dat" ? settings.catalogPassword : settings.romPassword);
            ASSERT_TRUE(r.connection);
            ASSERT_TRUE(r.connection->Execute("PRAGMA user_version = 77"));
        }
        const QString out = Server().root() + "/quarnoupd";
        // Clears an earlier publication so no file from another kind can be served.
        QDir(out).removeRecursively();
        QProcess p;
        p.start(QStringLiteral(QUARNO_PUBLISH),
                {"--catalogue", scratch.file("nuovi/catc.dat"), "--rom", scratch.file("nuovi/vortadb.mdb"),
                 "--settings", stazione.file("quarno.ini"), "--program", scratch.file("nuovo"), "--date", "20/12/2026",
                 "--kind", QString::number(kind), "--out", out, "--sign", chiave});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }

    // primaDiAvviare receives the kind and runs before the new station is started.
    Esito Esegui(std::function<void(int)> primaDiAvviare = {})
    {
        AggiornamentoProgramma a(stazione.path(), settings, view, orologio, std::move(primaDiAvviare));
        const EsitoSostra e = a.RunSelfUpdate();
        return {int(e.tipo), e.errore};
    }

    // The stand-in station's record, once it has written it.
    QByteArray Avvii()
    {
        // A record that never comes shows as "<missing>" in the comparison.
        (void)QTest::qWaitFor([&] { return QFile::exists(registro); }, 5000);
        // The station is started without waiting for it, so its record file appears later. The
        // wait's result is ignored on purpose.
        return Leggi(registro);
    }

    test::TempDir scratch;
    test::StazioneDemo stazione;
    // Every wait of the procedure under test goes through this clock, which is how the
    // running-station test measures its 30 s.
    test::FakeClock orologio;
    ViewRegistrata view;
    Settings settings;
    QString registro, chiave, pubblica;
};

using T = EsitoSostra::Tipo;

// Every broken signature, key or archive must fail and leave the folder, the descriptor and the
// station record untouched. The final valid pair then succeeds, which shows the earlier failures
// came from the signature alone.
TEST_F(SostraTest, OnlyAValidSignatureReplacesTheProgram)
{
    Pubblica(3);
    const QString server = Server().root() + "/quarnoupd/";
    const QByteArray archivio = Leggi(server + "quarno.rar");
    const QByteArray firmaValida = Leggi(server + "quarno.rar.sig");
    QString altraPubblica, errore;
    ASSERT_TRUE(firma::GeneraChiavi(scratch.file("chiavi/altra.key"), &altraPubblica, &errore));
    QByteArray firmaAltroFile;
    ASSERT_TRUE(firma::Firma("another file", chiave, &firmaAltroFile, &errore));

    // Flips one bit of byte i in a copy; the original is left unchanged.
    auto unBit = [](QByteArray b, qsizetype i) {
        b[i] = char(b[i] ^ 0x04);
        return b;
    };
    const struct {
        const char* nome;
        QByteArray archivio, firma;
        QString chiave;
        // Only the missing-signature case sets this. Its firma is then never written.
        bool senzaFirma = false;
    } casi[] = {
        {"archive changed by one bit", unBit(archivio, archivio.size() / 2), firmaValida, pubblica},
        {"signature changed by one bit", archivio, unBit(firmaValida, 10), pubblica},
        {"truncated signature", archivio, firmaValida.left(63), pubblica},
        {"signature of another file", archivio, firmaAltroFile, pubblica},
        {"wrong key", archivio, firmaValida, altraPubblica},
        {"empty key", archivio, firmaValida, QString()},
        {"malformed key", archivio, firmaValida, pubblica.left(63) + "g"},
        {"missing signature", archivio, firmaValida, pubblica, true},
    };
    const auto prima = Istantanea(stazione.path());
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        Scrivi(server + "quarno.rar", c.archivio, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        // Removed first so a missing-signature case cannot find the previous case's file.
        QFile::remove(server + "quarno.rar.sig");
        if (!c.senzaFirma)
            Scrivi(server + "quarno.rar.sig", c.firma, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        settings.programPublicKey = c.chiave;
        const Esito e = Esegui();
        EXPECT_EQ(e.codice, int(T::Fallito));
        EXPECT_FALSE(e.errore.isEmpty());
        EXPECT_EQ(Istantanea(stazione.path()), prima) << "program or staging folder changed";
        EXPECT_FALSE(QFile::exists(registro)) << "a station was started";
        // The descriptor keeps its old content, so a refused update does not look applied.
        EXPECT_EQ(Leggi(percorsi::FileAggDat(stazione.path())), "05/12/2026;1\n");
    }

    SCOPED_TRACE("valid");
    Scrivi(server + "quarno.rar", archivio, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    Scrivi(server + "quarno.rar.sig", firmaValida, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    settings.programPublicKey = pubblica;
    const Esito e = Esegui();
    EXPECT_EQ(e.codice, int(T::Sostituito)) << e.errore.toStdString();
    EXPECT_EQ(Leggi(stazione.file("libtrevil6.so")), "new library");
}

TEST_F(SostraTest, KindThreeReplacesTheProgramOnlyAndRestartsItMinimised)
{
    Pubblica(3);
    const QByteArray ini = Leggi(stazione.file("quarno.ini"));
    const QByteArray catalogo = Leggi(stazione.file("Dati/catc.dat"));
    int messaggi = 0;
    // The hook runs once; for kind 3 it shows nothing.
    const Esito e = Esegui([&](int) { ++messaggi; });
    ASSERT_EQ(e.codice, int(T::Sostituito)) << e.errore.toStdString();
    EXPECT_EQ(Avvii(), "nuovo --minimized\n");
    EXPECT_EQ(Leggi(stazione.file("quarno")), Leggi(scratch.file("nuovo/quarno")));
    // The swap renames files, so the new quarno keeps its executable bit.
    EXPECT_TRUE(QFileInfo(stazione.file("quarno")).isExecutable());
    EXPECT_EQ(Leggi(stazione.file("sostra")), "#!/bin/sh\n# new\n");
    EXPECT_EQ(Leggi(stazione.file("plugins/extra.txt")), "a file the old program had not");
    // Settings and data are the station's own.
    EXPECT_EQ(Leggi(stazione.file("quarno.ini")), ini);
    EXPECT_EQ(Leggi(stazione.file("Dati/catc.dat")), catalogo);
    // The new descriptor is in place for the restarted station; nothing of
    // the swap is left behind.
    EXPECT_EQ(Leggi(percorsi::FileAggDat(stazione.path())), "20/12/2026;3\r\n");
    // Staging, backup and journal must all be gone once the swap is confirmed.
    for (const QString& resto : {sostituzione::kStaging, sostituzione::kBackup, sostituzione::kJournal})
        EXPECT_FALSE(QFile::exists(stazione.file(resto))) << resto.toStdString();
    EXPECT_EQ(view.scaricati,
              (QStringList{"/quarnoupd/agg.dat", "/quarnoupd/quarno.rar", "/quarnoupd/quarno.rar.sig"}));
    EXPECT_EQ(messaggi, 1); // the hook runs; the window shows nothing for kind 3
}

TEST_F(SostraTest, KindFourReplacesProgramThenCatalogueThenRomAndRestartsNormally)
{
    Pubblica(4);
    bool avviataPrimaDelMessaggio = true;
    // The hook checks that every file, including the marked catalogue, is in place before the
    // station starts, and that the station record does not exist yet.
    const Esito e = Esegui([&](int kind) {
        EXPECT_EQ(kind, 4);
        avviataPrimaDelMessaggio = QFile::exists(registro);
        // Every file is in place when the message shows.
        EXPECT_EQ(Marcatore(stazione.file("Dati/catc.dat"), settings.catalogPassword), 77);
        EXPECT_EQ(Leggi(stazione.file("libtrevil6.so")), "new library");
    });
    ASSERT_EQ(e.codice, int(T::Sostituito)) << e.errore.toStdString();
    EXPECT_FALSE(avviataPrimaDelMessaggio);
    // No --minimized for kind 4, so $* is empty and the line ends in a space.
    EXPECT_EQ(Avvii(), "nuovo \n");
    EXPECT_EQ(Marcatore(stazione.file("Dati/catc.dat"), settings.catalogPassword), 77);
    EXPECT_EQ(Marcatore(stazione.file("Dati/vortadb.mdb"), settings.romPassword), 77);
    auto r = db::Connection::open(stazione.file("Dati/catc.dat"), true, settings.catalogPassword);
    ASSERT_TRUE(r.connection);
    EXPECT_TRUE(CopiaDecodificataValida(*r.connection));
    EXPECT_EQ(Leggi(percorsi::FileAggDat(stazione.path())), "20/12/2026;4\r\n");
    EXPECT_EQ(view.scaricati, (QStringList{"/quarnoupd/agg.dat", "/quarnoupd/quarno.rar", "/quarnoupd/quarno.rar.sig",
                                           "/quarnoupd/catc.rar", "/quarnoupd/vortadb.rar"}));
}

TEST_F(SostraTest, OtherKindsFetchButUnpackNothing)
{
    // For kinds 1, 2 and 5 the three program files are still fetched, but nothing is unpacked or
    // started.
    for (int kind : {1, 2, 5}) {
        SCOPED_TRACE(kind);
        Pubblica(kind);
        view.scaricati.clear();
        const auto prima = Istantanea(stazione.path());
        const Esito e = Esegui();
        EXPECT_EQ(e.codice, int(T::NienteDaFare));
        EXPECT_EQ(view.scaricati,
                  (QStringList{"/quarnoupd/agg.dat", "/quarnoupd/quarno.rar", "/quarnoupd/quarno.rar.sig"}));
        EXPECT_EQ(Istantanea(stazione.path()), prima);
        EXPECT_FALSE(QFile::exists(registro));
    }
}

TEST_F(SostraTest, ARunningStationIsAwaitedThenNothingIsReplaced)
{
    Pubblica(3);
    // A station of this folder that does not end: a copy of sleep named quarno.
    QFile::remove(stazione.file("quarno"));
    // A copy of sleep inside the folder, so /proc/<pid>/exe resolves to this folder's quarno and
    // StazioneInEsecuzione sees it running.
    ASSERT_TRUE(QFile::copy("/bin/sleep", stazione.file("quarno")));
    // The snapshot is taken after the copy, so only changes made by the update would differ.
    const auto prima = Istantanea(stazione.path());
    QProcess stazioneAccesa;
    stazioneAccesa.start(stazione.file("quarno"), {"60"});
    ASSERT_TRUE(stazioneAccesa.waitForStarted());
    const qint64 inizio = orologio.msecs();
    const Esito e = Esegui();
    stazioneAccesa.kill();
    stazioneAccesa.waitForFinished();
    EXPECT_EQ(e.codice, int(T::Fallito));
    EXPECT_TRUE(e.errore.contains("ancora in esecuzione")) << e.errore.toStdString();
    // The wait gives up after AttendiFineStazione's default of 30000 ms, polled in 200 ms steps,
    // so the clock must sit between 30 and 35 s.
    EXPECT_GE(orologio.msecs() - inizio, 30000) << "gave up before about 30 s";
    EXPECT_LE(orologio.msecs() - inizio, 35000);
    EXPECT_EQ(Istantanea(stazione.path()), prima);
}

TEST_F(SostraTest, ANewProgramThatDoesNotStartBringsTheOldOneBack)
{
    // The new quarno fails at once; the old one is put back and started.
    Scrivi(scratch.file("nuovo/quarno"), "#!/bin/sh\nexit 3\n", kEseguibile);
    Pubblica(3);
    const Esito e = Esegui();
    EXPECT_EQ(e.codice, int(T::Fallito));
    EXPECT_EQ(Leggi(stazione.file("quarno")), Stazione("vecchio", registro));
    EXPECT_EQ(Leggi(stazione.file("libtrevil6.so")), "old library");
    // extra.txt was a new file with no backup, so undoing deletes it.
    EXPECT_FALSE(QFile::exists(stazione.file("plugins/extra.txt")));
    EXPECT_EQ(Leggi(percorsi::FileAggDat(stazione.path())), "05/12/2026;1\n");
    EXPECT_EQ(Avvii(), "vecchio --minimized\n");
}

TEST_F(SostraTest, AnInterruptedSwapIsUndoneByTheNextRun)
{
    // What a kill right after staging and the first rename leaves: a staging
    // folder, a journal and the old quarno moved aside.
    Pubblica(3);
    Scrivi(stazione.file(sostituzione::kStaging + "/quarno"), "half", kEseguibile);
    Scrivi(stazione.file(sostituzione::kBackup + "/quarno"), Stazione("vecchio", registro), kEseguibile);
    // An incomplete journal with no "done", so Ripristina takes the Annulla path. The backup copy
    // goes back to quarno and the staging folder is cleaned away.
    Scrivi(stazione.file(sostituzione::kJournal), "V quarno\n");
    QFile::remove(stazione.file("quarno"));
    sostituzione::Ripristina(stazione.path());
    EXPECT_EQ(Leggi(stazione.file("quarno")), Stazione("vecchio", registro));
    // The next run then replaces it whole.
    const Esito e = Esegui();
    ASSERT_EQ(e.codice, int(T::Sostituito)) << e.errore.toStdString();
    EXPECT_EQ(Avvii(), "nuovo --minimized\n");
}

} // namespace

// The self-update program's window.
namespace {

TEST_F(SostraTest, WindowRetriesAfterAFailedConnectionTestAndEndsAfterTheSwap)
{
    Pubblica(3);
    // The network is down at first: nothing listens where the test connects.
    const int porta = test::PortaLibera();
    settings.connectionTestUrl = QStringLiteral("ftp://127.0.0.1:%1/").arg(porta);
    test::FakeDialogs dialogs;
    Form1 form(stazione.path(), settings, dialogs, orologio);
    form.Carica();
    form.show();
    EXPECT_EQ(form.windowTitle(), "Aggiornamento Applicazione");
    EXPECT_EQ(form.lblRarProc->text(), "Updating.....");
    // The window's fixed texts and its single-shot 200 ms timer are checked as shown.
    EXPECT_EQ(form.Command1->text(), "Command1");
    EXPECT_TRUE(form.Timer1->isSingleShot());
    EXPECT_EQ(form.Timer1->interval(), 200);
    QSignalSpy chiuso(&form, &Form1::chiuso);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.shown().isEmpty(); }, 5000));
    EXPECT_EQ(dialogs.lastText(), "Connessione fallita!");
    EXPECT_EQ(dialogs.shown().last().icon, Dialogs::Icon::Information);
    EXPECT_TRUE(form.Command1->isVisible());
    EXPECT_FALSE(QFile::exists(registro));
    EXPECT_EQ(Leggi(stazione.file("libtrevil6.so")), "old library");

    // The network is back: the retry runs the whole procedure and the
    // window goes once the new station has started.
    QTcpServer rete;
    // A listener on the same port is enough for the connection test to pass on retry.
    ASSERT_TRUE(rete.listen(QHostAddress::LocalHost, quint16(porta)));
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    // Checked right after the click, so the retry runs the whole procedure before the click
    // returns.
    EXPECT_EQ(form.esito().tipo, T::Sostituito) << form.esito().errore.toStdString();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(chiuso.count(), 0) << "the end of the procedure is not the user's close";
    EXPECT_EQ(Avvii(), "nuovo --minimized\n");
}

TEST_F(SostraTest, ClosingTheWindowLeftOpenEndsTheProgram)
{
    // Kind 1 leaves nothing to do, so the window stays open and shows no dialog.
    Pubblica(1);
    test::FakeDialogs dialogs;
    Form1 form(stazione.path(), settings, dialogs, orologio);
    QSignalSpy chiuso(&form, &Form1::chiuso);
    form.Carica();
    form.show();
    // Waits until the timer has fired and the procedure is no longer in progress. The short qWait
    // then lets queued events run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Timer1->isActive() && !form.inCorso(); }, 5000));
    QTest::qWait(20);
    EXPECT_EQ(form.esito().tipo, T::NienteDaFare);
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_TRUE(form.isVisible());
    form.close();
    // Only the user's close emits chiuso, exactly once.
    EXPECT_EQ(chiuso.count(), 1);
}

} // namespace
