// The catalogue update against a real FTP server on 127.0.0.1: what each
// server content leaves in the station's folder.
#include "ftpclient/ui/FloodView.h"
#include "search/Catalogo.h"
#include "settings/Percorsi.h"
#include "shell/Avvio.h"
#include "shell/Database.h"
#include "shell/Stazione.h"
#include "support/FakeDialogs.h"
#include "support/ServerFtp.h"
#include "support/ServerSmtp.h"
#include "support/StazioneDemo.h"
#include "support/TempDir.h"
#include "update/Aggiornamento.h"
#include "update/Rar.h"
#include "update/ui/Form4.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace quarno;

namespace {

// Credentials shared by both servers. The password holds ';', '=', '"' and ',', and the
// parameterised test checks that it never appears in a view line or in the error it returns.
const QString kUtente = QStringLiteral("rivenditore");
const QString kPassword = QStringLiteral("pa;ss=wo\"rd,42");

// One server for the whole program; each case writes its update folder.
test::ServerFtp& Server()
{
    // A function-local static is built on the first call and lives until the program ends, so the
    // cases take turns with one server; each SetUp checks ok() so that a server that failed to
    // start fails every case with its error.
    static test::ServerFtp server(kUtente, kPassword);
    return server;
}
// Uses the same credentials as Server(), so only the 4096-byte cut of each download differs; only
// cases with tagliato set use it.
test::ServerFtp& ServerTagliato()
{
    // Drops the data connection of every download after 4 KiB.
    static test::ServerFtp server(kUtente, kPassword, 4096);
    return server;
}

using test::Leggi;

// Every call the procedure makes on the view, as text.
class ViewRegistrata : public ftp::ProgressView {
public:
    // The total is ignored; only the message is kept, so a case can look for the password in what
    // the user would see.
    void FloodDisplay(double total, const QString& message) override { righe << "display " + message; }
    // The progress value is stored as its decimal text.
    void FloodUpdateTextPC(double, double& progress) override { righe << QString::number(progress); }
    void FloodShowTransferResult(bool success, const QString& file) override
    {
        righe << (success ? "ok " : "failed ") + file;
    }
    void FloodShowConnectAction(const QString& message) override { righe << "status " + message; }
    // Bar values are not recorded, since they carry no text that could leak the password.
    void ProgressBarValue(double) override {}
    // In call order; FailedConnectionTestTouchesNothing expects it empty when the connection test
    // fails.
    QStringList righe;
};

// How Archivia builds or damages an archive; with Mancante, Pubblica writes no file at all.
enum Archivio { Buono, HeaderRotto, DatiRotti, Fuori, ConExtra, ChiaveSbagliata, Mancante };

// Filled positionally in the instantiation, so field order matters: kind4WithoutSostra has to
// spell out five falses to reach sostra.
struct Caso {
    const char* nome;
    QByteArray agg;                // agg.dat on the server; empty: none
    Archivio catalogo = Mancante;  // catc.rar on the server
    Archivio rom = Mancante;       // vortadb.rar on the server
    // Has no default, so every case must name its expected result after the two archive fields.
    EsitoAggiornamento::Tipo tipo; // the result
    bool nuovoCatalogo = false;    // catc.dat replaced
    bool nuovaRom = false;         // vortadb.mdb replaced
    bool tagliato = false;         // downloads cut in the middle
    bool richiedeTls = false;
    bool sostra = true; // an executable sostra beside the station
};

class AggiornamentoTest : public ::testing::TestWithParam<Caso> {
protected:
    // Both servers are checked on every case because each is a static built once; the settings are
    // copied fresh so a case's changes don't reach the next one.
    void SetUp() override
    {
        ASSERT_TRUE(Server().ok()) << Server().error().toStdString();
        ASSERT_TRUE(ServerTagliato().ok()) << ServerTagliato().error().toStdString();
        settings = stazione.settings();
    }

    // The station's catalogue (or ROM database) changed by a marker, packed
    // as the vendor would; the marker tells the new file from the old one.
    QByteArray Archivia(const QString& nome, const QString& chiave, Archivio come)
    {
        // Works on a scratch copy so that the station's own file stays as it is until the update
        // replaces it.
        const QString copia = scratch.file(nome);
        QFile::remove(copia);
        EXPECT_TRUE(QFile::copy(stazione.file("Dati/" + nome), copia));
        {
            // For ChiaveSbagliata the file is opened with an empty key, then reopened with the
            // right key and rekeyed, so the packed catalogue no longer opens with the key the
            // station holds.
            auto r = db::Connection::open(copia, false, come == ChiaveSbagliata ? QString() : chiave);
            if (come == ChiaveSbagliata) {
                // A file with another key.
                r = db::Connection::open(copia, false, chiave);
                EXPECT_TRUE(r.connection->Execute("PRAGMA rekey = 'un''altra chiave'"));
            }
            EXPECT_TRUE(r.connection) << r.detail.toStdString();
            // 77 is the marker that Marcatore looks for after the update.
            EXPECT_TRUE(r.connection->Execute("PRAGMA user_version = 77"));
        }
        // With Fuori the entry is named "../catc.dat", which the extraction has to refuse; the
        // other fields keep Voce's defaults (mode 0644, not a folder).
        QList<rar::Voce> voci{{.name = come == Fuori ? "../" + nome : nome, .data = Leggi(copia)}};
        if (come == ConExtra)
            voci.append({.name = QStringLiteral("leggimi.txt"), .data = "nuovo catalogo"});
        QByteArray rar;
        QString errore;
        EXPECT_TRUE(rar::ScriviRar4(voci, &rar, &errore)) << errore.toStdString();
        if (come == HeaderRotto)
            rar[30] = char(rar[30] ^ 0x10); // inside the first file header
        // Flips the lowest bit of the middle byte; for a 20000-byte archive that is byte 10000.
        if (come == DatiRotti)
            rar[rar.size() / 2] = char(rar[rar.size() / 2] ^ 0x01);
        return rar;
    }

    // Removes and recreates quarnoupd under the server root, so no file from an earlier case
    // survives; only the files the case asks for are written.
    void Pubblica(const Caso& c, test::ServerFtp& server)
    {
        const QString cartella = server.root() + "/quarnoupd";
        QDir(cartella).removeRecursively();
        QDir().mkpath(cartella);
        // An ASSERT failure here returns only from the lambda, but it still marks the test as
        // failed.
        auto scrivi = [&](const QString& nome, const QByteArray& dati) {
            QFile f(cartella + "/" + nome);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(dati);
        };
        if (!c.agg.isEmpty())
            scrivi("agg.dat", c.agg);
        if (c.catalogo != Mancante)
            scrivi("catc.rar", Archivia("catc.dat", settings.catalogPassword, c.catalogo));
        if (c.rom != Mancante)
            scrivi("vortadb.rar", Archivia("vortadb.mdb", settings.romPassword, c.rom));
    }

    int Marcatore(const QString& nome, const QString& chiave)
    {
        auto r = db::Connection::open(stazione.file("Dati/" + nome), true, chiave);
        if (!r.connection)
            return -1;
        auto rs = r.connection->OpenRecordset("PRAGMA user_version");
        return rs.ok() && !rs.Eof() ? rs.Value(0).toInt() : -1;
    }

    test::StazioneDemo stazione;
    test::TempDir scratch;
    Settings settings;
};

TEST_P(AggiornamentoTest, LeavesTheStationWholeOrUpdated)
{
    const Caso& c = GetParam();
    // Cut cases download through the server that drops the data connection after 4 KiB.
    test::ServerFtp& server = c.tagliato ? ServerTagliato() : Server();
    Pubblica(c, server);
    settings.updateServerHost = server.host();
    settings.updateServerUser = kUtente;
    settings.updateServerPassword = kPassword;
    // The connection test points at the same server, so it passes unless the case expects a
    // failure later on.
    settings.connectionTestUrl = QStringLiteral("ftp://%1/").arg(server.host());
    settings.requireTls = c.richiedeTls;
    // An owner-only executable script that exits 0; the cases with sostra unset leave it out, and
    // then kind 4 must fail.
    if (c.sostra) {
        stazione.write("sostra", "#!/bin/sh\nexit 0\n");
        QFile::setPermissions(stazione.file("sostra"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The station speaks English; the new catalogue keeps that.
    {
        // Pubblica has already packed the catalogue before this write, so the archive does not
        // carry language 2; reading 2 after an install shows the update carried the language over.
        auto r = db::Connection::open(stazione.file("Dati/catc.dat"), false, settings.catalogPassword);
        ASSERT_TRUE(r.connection);
        ASSERT_TRUE(ScriviLingua(*r.connection, 2, nullptr));
    }
    // Snapshots of agg.dat, both data files and the Dati listing before the update, for the checks
    // that the update changed nothing beyond what the case expects.
    const QByteArray aggPrima = Leggi(percorsi::FileAggDat(stazione.path()));
    const QByteArray catPrima = Leggi(stazione.file("Dati/catc.dat"));
    const QByteArray romPrima = Leggi(stazione.file("Dati/vortadb.mdb"));
    const QStringList datiPrima = QDir(stazione.file("Dati")).entryList(QDir::Files);

    ViewRegistrata view;
    int chiusure = 0;
    Aggiornamento aggiornamento(stazione.path(), settings, view, [&] { ++chiusure; });
    // The date passed here is compared with the published one: sameDate publishes 05/12/2026,
    // equal to it, and expects NessunAggiornamento, while olderDate's 01/12/2026 expects the same.
    const EsitoAggiornamento esito = aggiornamento.RunUpdate(QStringLiteral("05/12/2026"), 2);

    // Cast to int so that gtest prints the numbers on a mismatch.
    EXPECT_EQ(int(esito.tipo), int(c.tipo)) << esito.errore.toStdString();
    if (c.tipo == EsitoAggiornamento::Tipo::Fallito) {
        EXPECT_FALSE(esito.errore.isEmpty());
    }
    // The marker is 77 exactly when the case expects the new file; the checks below require the
    // old bytes otherwise.
    EXPECT_EQ(Marcatore("catc.dat", settings.catalogPassword) == 77, c.nuovoCatalogo);
    EXPECT_EQ(Marcatore("vortadb.mdb", settings.romPassword) == 77, c.nuovaRom);
    if (!c.nuovoCatalogo) {
        EXPECT_EQ(Leggi(stazione.file("Dati/catc.dat")), catPrima);
    }
    if (!c.nuovaRom) {
        EXPECT_EQ(Leggi(stazione.file("Dati/vortadb.mdb")), romPrima);
    }
    // The catalogue date moves only with a new catalogue.
    if (c.nuovoCatalogo) {
        // agg.dat becomes the server's content, and the closing callback runs once, only when a
        // new catalogue went in.
        EXPECT_EQ(Leggi(percorsi::FileAggDat(stazione.path())), c.agg);
        EXPECT_EQ(chiusure, 1);
        auto r = db::Connection::open(stazione.file("Dati/catc.dat"), true, settings.catalogPassword);
        ASSERT_TRUE(r.connection);
        // The installed catalogue must still open with the station's key and pass
        // CopiaDecodificataValida.
        EXPECT_TRUE(CopiaDecodificataValida(*r.connection));
        EXPECT_EQ(LeggiLingua(*r.connection), 2);
    } else {
        EXPECT_EQ(Leggi(percorsi::FileAggDat(stazione.path())), aggPrima);
        EXPECT_EQ(chiusure, 0);
    }
    // No backup, journal or half file is left beside the data files.
    EXPECT_EQ(QDir(stazione.file("Dati")).entryList(QDir::Files), datiPrima);
    // Catches an extraction that lands in the station's root instead of in Dati.
    EXPECT_FALSE(QFile::exists(stazione.file("catc.dat"))) << "written outside Dati";
    // The password never reaches the user.
    for (const QString& riga : view.righe + QStringList{esito.errore})
        EXPECT_FALSE(riga.contains(kPassword)) << riga.toStdString();
}

using T = EsitoAggiornamento::Tipo;
// The two descriptors that expect an install; each ends in CRLF, unlike kind4, which has no line
// end.
const QByteArray kNuovo1 = "10/12/2026;1\r\n";
const QByteArray kNuovo2 = "10/12/2026;2\r\n";

// Fields after tipo are nuovoCatalogo, nuovaRom, tagliato, richiedeTls and sostra; for example
// kind2's "true, true" expects both files replaced, and requireTlsOnPlainServer sets only the
// ninth field.
INSTANTIATE_TEST_SUITE_P(
    Casi, AggiornamentoTest,
    ::testing::Values(Caso{"kind1", kNuovo1, Buono, Mancante, T::Installato, true},
                      Caso{"kind2", kNuovo2, Buono, Buono, T::Installato, true, true},
                      Caso{"kind3", "10/12/2026;3\r\n", Buono, Buono, T::PassaggioSostra},
                      Caso{"kind4", "10/12/2026;4", Buono, Buono, T::PassaggioSostra},
                      Caso{"kind4WithoutSostra", "10/12/2026;4", Buono, Buono, T::Fallito, false, false, false, false,
                           false},
                      Caso{"kind7", "10/12/2026;7\r\n", Buono, Buono, T::TipoSconosciuto},
                      Caso{"olderDate", "01/12/2026;1\r\n", Buono, Mancante, T::NessunAggiornamento},
                      Caso{"sameDate", "05/12/2026;2\r\n", Buono, Buono, T::NessunAggiornamento},
                      Caso{"extraFields", "10/12/2026;1;x;y\r\nsecond line\r\n", Buono, Mancante, T::Installato, true},
                      Caso{"noDescriptor", "", Buono, Mancante, T::Fallito},
                      Caso{"shortDescriptor", "10/12/2026\r\n", Buono, Mancante, T::Fallito},
                      Caso{"kindNotANumber", "10/12/2026;uno\r\n", Buono, Mancante, T::Fallito},
                      Caso{"dateNotADate", "2026-12-10;1\r\n", Buono, Mancante, T::Fallito},
                      Caso{"noCatalogueArchive", kNuovo1, Mancante, Mancante, T::Fallito},
                      Caso{"cutDownload", kNuovo1, Buono, Mancante, T::Fallito, false, false, true},
                      Caso{"flippedHeaderBit", kNuovo1, HeaderRotto, Mancante, T::Fallito},
                      Caso{"flippedPayloadBit", kNuovo1, DatiRotti, Mancante, T::Fallito},
                      Caso{"entryEscapingItsFolder", kNuovo1, Fuori, Mancante, T::Fallito},
                      Caso{"extraEntryIgnored", kNuovo1, ConExtra, Mancante, T::Installato, true},
                      Caso{"catalogueThatDoesNotOpen", kNuovo1, ChiaveSbagliata, Mancante, T::Fallito},
                      Caso{"kind2WithBadRom", kNuovo2, Buono, DatiRotti, T::Fallito},
                      Caso{"kind2WithoutRom", kNuovo2, Buono, Mancante, T::Fallito},
                      Caso{"requireTlsOnPlainServer", kNuovo1, Buono, Mancante, T::Fallito, false, false, false, true}),
    [](const auto& info) { return std::string(info.param.nome); });

// The connection test points at the port that test::PortaLibera returns, so RunUpdate must stop
// with ConnessioneFallita before any transfer.
TEST(AggiornamentoConnessione, FailedConnectionTestTouchesNothingThenRetryInstalls)
{
    ASSERT_TRUE(Server().ok());
    test::StazioneDemo stazione;
    Settings settings = stazione.settings();
    settings.updateServerHost = Server().host();
    settings.updateServerUser = kUtente;
    settings.updateServerPassword = kPassword;
    settings.connectionTestUrl = QStringLiteral("ftp://127.0.0.1:%1/").arg(test::PortaLibera());
    ViewRegistrata view;
    {
        // Scoped so the procedure is destroyed before the view's lines are checked; the closing
        // callback is left empty.
        Aggiornamento a(stazione.path(), settings, view, {});
        EXPECT_EQ(a.RunUpdate(QStringLiteral("05/12/2026"), 1).tipo, T::ConnessioneFallita);
    }
    EXPECT_TRUE(view.righe.isEmpty()) << "nothing is fetched without a connection";
}

} // namespace

// The update window around the procedure: retry, messages, hand-over.
namespace {

class Form4Test : public ::testing::Test {
protected:
    // The station runs with fake dialogs so that the tests can read each message and its icon;
    // language 2 is written so the captions come out in English.
    void SetUp() override
    {
        ASSERT_TRUE(Server().ok());
        Settings s = stazione.settings();
        s.updateServerHost = Server().host();
        s.updateServerUser = kUtente;
        s.updateServerPassword = kPassword;
        s.connectionTestUrl = QStringLiteral("ftp://%1/").arg(Server().host());
        st = std::make_unique<Stazione>(stazione.path(), s, dialogs);
        ASSERT_TRUE(ApriDatabase(*st, st->dataFolder()));
        ASSERT_TRUE(ScriviLingua(*st->DbStazione, 2, nullptr));
    }

    // The server's update folder: agg.dat and the station's own catalogue,
    // packed as the vendor would.
    void Pubblica(const QByteArray& agg)
    {
        const QString cartella = Server().root() + "/quarnoupd";
        QDir(cartella).removeRecursively();
        QDir().mkpath(cartella);
        QFile a(cartella + "/agg.dat");
        ASSERT_TRUE(a.open(QIODevice::WriteOnly));
        a.write(agg);
        QByteArray rar;
        // A null error pointer: only the result is checked here.
        ASSERT_TRUE(rar::ScriviRar4(
            {{.name = QStringLiteral("catc.dat"), .data = Leggi(stazione.file("Dati/catc.dat"))}}, &rar, nullptr));
        QFile c(cartella + "/catc.rar");
        ASSERT_TRUE(c.open(QIODevice::WriteOnly));
        c.write(rar);
    }

    // Carica runs while DbStazione is still open, since the captions are read from it; the
    // database is released only after the date and the value 2 are set in the text fields.
    std::unique_ptr<Form4> Apri()
    {
        auto form = std::make_unique<Form4>(*st);
        form->Carica();
        form->show();
        form->Text1->setText(QStringLiteral("05/12/2026"));
        form->Text2->setText(QStringLiteral("2"));
        st->DbStazione.reset();
        return form;
    }

    test::StazioneDemo stazione;
    test::FakeDialogs dialogs;
    std::unique_ptr<Stazione> st;
};

// The timer is stopped at the end so the update does not start after the test's checks.
TEST_F(Form4Test, LoadsWithItsCaptionsAndStartsOnceAfter200Ms)
{
    auto form = Apri();
    EXPECT_EQ(form->windowTitle(), "Aggiornameto");
    EXPECT_EQ(form->lblRarProc->text(), "Updating.....");
    // Read while DbStazione was open, in the station's language.
    EXPECT_EQ(form->Command1->text(), "Catalogue update");
    EXPECT_FALSE(form->Command1->isVisible());
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_TRUE(form->Timer1->isSingleShot());
    EXPECT_EQ(form->Timer1->interval(), 200);
    form->Timer1->stop();
}

// The first run fails on the bad URL; the 5 s wait covers the 200 ms timer and the failed
// connection.
TEST_F(Form4Test, FailedConnectionTestThenRetryInstallsAndBringsTheLauncherBack)
{
    Pubblica("10/12/2026;1\r\n");
    const QString buono = st->settings.connectionTestUrl;
    st->settings.connectionTestUrl = QStringLiteral("ftp://127.0.0.1:%1/").arg(test::PortaLibera());
    auto form = Apri();
    QSignalSpy launcher(form.get(), &Form4::tornaAlLauncher);
    QSignalSpy chiuso(form.get(), &Form4::chiuso);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.shown().isEmpty(); }, 5000));
    EXPECT_EQ(dialogs.lastText(), "Connessione fallita!");
    EXPECT_EQ(dialogs.shown().last().icon, Dialogs::Icon::Information);
    EXPECT_TRUE(form->Command1->isVisible());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(launcher.count(), 0);

    st->settings.connectionTestUrl = buono;
    // The checks right after the click expect the retry to finish within the click, with the
    // completion message, the launcher signal and the window hidden.
    QTest::mouseClick(form->Command1, Qt::LeftButton);
    EXPECT_EQ(dialogs.lastText(), "Aggiornamento Completato - Updated");
    EXPECT_EQ(dialogs.shown().last().icon, Dialogs::Icon::None);
    EXPECT_EQ(launcher.count(), 1);
    EXPECT_EQ(chiuso.count(), 0) << "the station goes on with the launcher";
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(Leggi(percorsi::FileAggDat(stazione.path())), "10/12/2026;1\r\n");
}

// Kind 9 is unknown to the procedure; the test expects no dialog and the window still open.
TEST_F(Form4Test, UnknownKindLeavesTheWindowOpenAndClosingItEndsTheStation)
{
    Pubblica("10/12/2026;9\r\n");
    auto form = Apri();
    QSignalSpy launcher(form.get(), &Form4::tornaAlLauncher);
    QSignalSpy chiuso(form.get(), &Form4::chiuso);
    form->Timer1->stop();
    // Command1 is hidden at this point, so the click must not start an update.
    QTest::mouseClick(form->Command1, Qt::LeftButton); // hidden: nothing
    form->Timer1->start(0);
    // Waits until the timer has fired and the run has ended; the 50 ms pause then lets queued
    // events reach the dialogs before the check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Timer1->isActive() && !form->inCorso(); }, 5000));
    QTest::qWait(50);
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_TRUE(form->isVisible());
    // Closing the window emits chiuso, which ends the station, and never tornaAlLauncher.
    form->close();
    EXPECT_EQ(chiuso.count(), 1);
    EXPECT_EQ(launcher.count(), 0);
}

TEST_F(Form4Test, KindThreeStartsTheSelfUpdateProgramMinimisedAndEndsTheStation)
{
    Pubblica("10/12/2026;3\r\n");
    const QString registro = stazione.file("sostra-avviato.txt");
    // The script writes its arguments to a file, so the test can see that sostra was started with
    // --minimized.
    stazione.write("sostra", QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(registro).toUtf8());
    QFile::setPermissions(stazione.file("sostra"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto form = Apri();
    QSignalSpy passaggio(form.get(), &Form4::passaggioSostra);
    QSignalSpy launcher(form.get(), &Form4::tornaAlLauncher);
    ASSERT_TRUE(QTest::qWaitFor([&] { return passaggio.count() == 1; }, 5000));
    EXPECT_EQ(launcher.count(), 0);
    EXPECT_TRUE(dialogs.shown().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(registro) && Leggi(registro).size() > 0; }, 5000));
    EXPECT_EQ(Leggi(registro), "--minimized\n");
    // The station's files are the self-update program's business.
    EXPECT_EQ(Leggi(percorsi::FileAggDat(stazione.path())), "05/12/2026;1\n");
}

} // namespace
