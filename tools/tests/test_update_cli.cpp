// The vendor's publisher and the station's command line end to end: what
// quarno-publish writes, served by a real FTP server, installed by
// quarno-cli update.
#include "search/Catalogo.h"
#include "settings/Percorsi.h"
#include "settings/Settings.h"
#include "shell/Avvio.h"
#include "shell/Database.h"
#include "support/Processo.h"
#include "support/ServerFtp.h"
#include "support/StazioneDemo.h"
#include "support/TempDir.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace quarno;

namespace {

using Esito = test::EsitoProcesso;
using test::EseguiProgramma;

using test::Leggi;

TEST(PubblicaEAggiorna, PublishedFolderInstallsThroughQuarnoCli)
{
    // The password holds a semicolon, a double quote and an equals sign. It must survive being
    // saved in quarno.ini and sent to the FTP server, and the check after the first update makes
    // sure it never shows on stdout or stderr.
    const QString utente = QStringLiteral("rivenditore"), password = QStringLiteral("pw;\"x=1");
    test::ServerFtp server(utente, password);
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    test::StazioneDemo vendor, station;
    test::TempDir chiavi;

    // The vendor marks its catalogue and publishes it as kind 1.
    {
        // Setting user_version to 42 lets the check after the install tell the vendor's catalogue
        // from the one the station started with.
        auto r = db::Connection::open(vendor.file("Dati/catc.dat"), false, vendor.settings().catalogPassword);
        ASSERT_TRUE(r.connection);
        ASSERT_TRUE(r.connection->Execute("PRAGMA user_version = 42"));
    }
    // keygen writes the secret key that the publish step below signs with through --sign.
    ASSERT_EQ(EseguiProgramma(QUARNO_PUBLISH, {"keygen", "--secret-key", chiavi.file("v.key")}).code, 0);
    // The output goes under the server's root in quarnoupd, which is where the station later
    // downloads /quarnoupd/catc.rar from. The date and kind 1 given here are what the station's
    // update file must end up holding.
    const Esito pubblicato = EseguiProgramma(
        QUARNO_PUBLISH, {"--catalogue", vendor.file("Dati/catc.dat"), "--rom", vendor.file("Dati/vortadb.mdb"),
                         "--settings", vendor.file("quarno.ini"), "--program", vendor.path(), "--date", "24/12/2026",
                         "--kind", "1", "--out", server.root() + "/quarnoupd", "--sign", chiavi.file("v.key")});
    ASSERT_EQ(pubblicato.code, 0) << pubblicato.err.toStdString();

    // The station is pointed at the local server for both the update and the connection test, with
    // the same user and password the server was started with.
    Settings s = station.settings();
    s.updateServerHost = server.host();
    s.updateServerUser = utente;
    s.updateServerPassword = password;
    s.connectionTestUrl = QStringLiteral("ftp://%1/").arg(server.host());
    QString errore;
    ASSERT_TRUE(s.save(station.file("quarno.ini"), &errore)) << errore.toStdString();

    const Esito primo = EseguiProgramma(QUARNO_CLI, {"update", "--folder", station.path()});
    EXPECT_EQ(primo.code, 0) << primo.err.toStdString();
    EXPECT_TRUE(primo.out.contains("Downloading /quarnoupd/catc.rar to ")) << primo.out.toStdString();
    EXPECT_TRUE(primo.out.endsWith("Aggiornamento Completato - Updated\n")) << primo.out.toStdString();
    EXPECT_FALSE((primo.out + primo.err).contains(password));
    // The update file holds the published date and kind as "date;kind" with a CRLF ending, here
    // "24/12/2026;1".
    EXPECT_EQ(Leggi(percorsi::FileAggDat(station.path())), "24/12/2026;1\r\n");
    {
        // The catalogue is reopened with the station's own catalogue password, so the installed
        // copy must carry the vendor's marker (42) and the published date.
        auto r = db::Connection::open(station.file("Dati/catc.dat"), true, s.catalogPassword);
        ASSERT_TRUE(r.connection);
        auto rs = r.connection->OpenRecordset("PRAGMA user_version");
        EXPECT_EQ(rs.Value(0).toInt(), 42);
        EXPECT_TRUE(CopiaDecodificataValida(*r.connection));
        EXPECT_EQ(LeggiDataCatalogo(*r.connection), "24/12/2026");
    }

    // The same catalogue again: nothing to do, the new date is the station's.
    const Esito secondo = EseguiProgramma(QUARNO_CLI, {"update", "--folder", station.path()});
    // Exit code 1 stands for nothing to install; 0 is an install and 2 a failure.
    EXPECT_EQ(secondo.code, 1) << secondo.err.toStdString();
    EXPECT_TRUE(secondo.out.endsWith("Nessun aggiornamento presente\n"));

    // The self-update program has nothing to do with a kind 1.
    const Esito sostra = EseguiProgramma(QUARNO_CLI, {"selfupdate", "--folder", station.path()});
    EXPECT_EQ(sostra.code, 1) << sostra.err.toStdString();

    // A server that is not there: failed, one sentence on stderr.
    s.updateServerHost = QStringLiteral("127.0.0.1:1");
    // Port 1 on the loopback address has no server, so the download cannot connect.
    ASSERT_TRUE(s.save(station.file("quarno.ini"), &errore));
    const Esito fallito = EseguiProgramma(QUARNO_CLI, {"update", "--folder", station.path()});
    // A server that cannot be reached gives exit code 2, with the reason on stderr.
    EXPECT_EQ(fallito.code, 2);
    EXPECT_FALSE(fallito.err.isEmpty());
}

} // namespace
