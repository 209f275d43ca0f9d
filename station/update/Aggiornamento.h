#pragma once

// The catalogue update procedure RunUpdate, without its window: connection
// test, descriptor, date test, and by kind the download and safe install of
// the catalogue (1) or of the catalogue and ROM database (2), or the
// hand-over to the self-update program (3, 4). The update window and
// quarno-cli map its result to messages.
//
// Only files fetched in this run are used: they land in Dati/Temp/Scaricati,
// emptied at the start. Dati/Temp/agg.dat, from which the launcher takes the
// catalogue date, is replaced only after a successful install.

#include "Installazione.h"
#include "ftpclient/ProgressView.h"
#include "settings/Settings.h"

#include <QString>
#include <functional>
#include <optional>

namespace quarno {

struct EsitoAggiornamento {
    enum class Tipo {
        Installato,          // kind 1 or 2 installed
        NessunAggiornamento, // the server's catalogue is not newer
        ConnessioneFallita,  // the connection test failed
        Fallito,             // errore says what and why; nothing installed changed
        PassaggioSostra,     // kind 3 or 4: the self-update program must take over
        TipoSconosciuto,     // a kind outside 1 to 4
    };
    Tipo tipo = Tipo::Fallito;
    QString errore; // one Italian sentence, for Fallito
    int kind = 0;
};

// Folder of this run's downloads below the program folder.
QString CartellaScaricati(const QString& programFolder);
// The self-update program beside the station.
QString PercorsoSostra(const QString& programFolder);

namespace ftp {
class Update;
}

// Steps the station's update and the self-update program share. Each answers
// nothing on success, otherwise the sentence for the user.

// The start of a run: a data file swap that a crash cut short is finished or
// undone, and this run's download folder is emptied.
std::optional<QString> PreparaScaricati(const QString& programFolder);
// FtpConnect and ChgDir.
std::optional<QString> Connetti(ftp::Update& update);
// Fetches name from the update folder; the sentence names the file and why
// it did not arrive.
std::optional<QString> Scarica(ftp::Update& update, const QString& nome);
// The whole content of an archive fetched in this run; nothing with the
// sentence in errore when it cannot be read.
std::optional<QByteArray> LeggiArchivioScaricato(ftp::Update& update, const QString& nome, QString* errore);
// Connects anew, fetches archivio and prepares its database in staging.
std::optional<QString> ScaricaEPrepara(ftp::Update& update, installazione::Database quale, const QString& archivio,
                                       const QString& staging, const QString& dataFolder, const QString& chiave,
                                       std::optional<int> idip, QList<installazione::FilePronto>& pronti);

// A working folder removed with its owner, whatever way the procedure ends.
struct CartellaDiLavoro {
    QString percorso;
    CartellaDiLavoro() = default;
    explicit CartellaDiLavoro(QString p) : percorso(std::move(p)) {}
    CartellaDiLavoro(const CartellaDiLavoro&) = delete;
    CartellaDiLavoro& operator=(const CartellaDiLavoro&) = delete;
    ~CartellaDiLavoro();
};

class Aggiornamento {
public:
    // chiudiDatabase closes every connection to Dati/catc.dat and
    // Dati/vortadb.mdb; it is called just before the new files are swapped in.
    Aggiornamento(QString programFolder, Settings settings, ftp::ProgressView& view,
                  std::function<void()> chiudiDatabase);

    // dataStazione: the station's catalogue date (empty or not a date when the
    // catalogue could not be read: any descriptor then counts as newer, so an
    // update can repair a broken catalogue). lingua: the station's language,
    // carried into a new catalogue that has it.
    EsitoAggiornamento RunUpdate(const QString& dataStazione, std::optional<int> lingua);

private:
    QString m_programFolder;
    Settings m_settings;
    ftp::ProgressView& m_view;
    std::function<void()> m_chiudiDatabase;
};

} // namespace quarno
