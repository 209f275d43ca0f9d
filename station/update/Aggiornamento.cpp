/*
 * Runs one catalogue update: connection test, a fresh download folder, the descriptor, the date
 * test, then by descriptor kind an install, a hand-over to the self-update program or a stop. The
 * shared steps return an Italian sentence on failure and nothing on success, and RunUpdate turns
 * the first failure straight into a Fallito result. Archives are prepared in a staging folder that
 * CartellaDiLavoro removes on any return. The databases close only after every archive has passed,
 * then Sostituisci swaps the files in and the downloaded agg.dat is moved into place last.
 */
#include "Aggiornamento.h"

#include "FileAtomico.h"
#include "Installazione.h"
#include "ftpclient/Update.h"
#include "settings/FileRegolare.h"
#include "settings/Percorsi.h"
#include "settings/UpdateDescriptor.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace quarno {

namespace {

const QString kScaricati = QStringLiteral("Scaricati");
const QString kCatalogoRar = QStringLiteral("catc.rar");
const QString kRomRar = QStringLiteral("vortadb.rar");

// A catalogue or ROM database archive is read whole into memory; far more
// than any real one.
constexpr qint64 kMaxArchivio = qint64(2) << 30;

// Builds a Fallito result; kind keeps its default of 0.
EsitoAggiornamento Fallito(const QString& errore)
{
    EsitoAggiornamento e;
    e.tipo = EsitoAggiornamento::Tipo::Fallito;
    e.errore = errore;
    return e;
}

} // namespace

QString CartellaScaricati(const QString& programFolder)
{
    return percorsi::CartellaTemp(percorsi::CartellaDati(programFolder)) + QLatin1Char('/') + kScaricati;
}

QString PercorsoSostra(const QString& programFolder)
{
    return programFolder + QStringLiteral("/sostra");
}

std::optional<QString> PreparaScaricati(const QString& programFolder)
{
    // Ripristina runs before the download folder is emptied, so an interrupted swap is settled
    // first.
    installazione::Ripristina(percorsi::CartellaDati(programFolder));
    // Only this run's downloads count: an older copy of a file that does not
    // arrive now must never be installed.
    const QString scaricati = CartellaScaricati(programFolder);
    // Removing a folder that is not there succeeds, and mkpath then creates it empty.
    QDir(scaricati).removeRecursively();
    if (!QDir().mkpath(scaricati))
        return QStringLiteral("Impossibile creare la cartella %1.").arg(scaricati);
    return std::nullopt;
}

std::optional<QString> Connetti(ftp::Update& update)
{
    update.FtpConnect();
    // The connected state, not a return value, decides success; lastError supplies the detail.
    if (!update.connected())
        return QStringLiteral("La connessione al server di aggiornamento non è riuscita: %1").arg(update.lastError());
    update.ChgDir();
    return std::nullopt;
}

std::optional<QString> Scarica(ftp::Update& update, const QString& nome)
{
    QString dettaglio;
    QString causa;
    switch (update.FetchToTemp(nome, &dettaglio)) {
    case ftp::Update::Fetch::Fetched: return std::nullopt;
    case ftp::Update::Fetch::NotFound:
        causa = QStringLiteral("il file non è presente sul server di aggiornamento");
        break;
    case ftp::Update::Fetch::NoConnection:
        causa = QStringLiteral("la connessione al server di aggiornamento non è riuscita (%1)").arg(dettaglio);
        break;
    case ftp::Update::Fetch::Failed:
        causa = QStringLiteral("il trasferimento non è stato completato (%1)").arg(dettaglio);
        break;
    }
    return QStringLiteral("Il file %1 non è stato scaricato: %2.").arg(nome, causa);
}

std::optional<QByteArray> LeggiArchivioScaricato(ftp::Update& update, const QString& nome, QString* errore)
{
    QString perche;
    // The archive is read whole, up to kMaxArchivio: 2 << 30 = 2147483648 bytes.
    auto dati = LeggiFileRegolare(update.localPath(nome), kMaxArchivio, &perche);
    if (!dati)
        *errore = QStringLiteral("L'archivio %1 scaricato non si legge: %2.").arg(nome, perche);
    return dati;
}

CartellaDiLavoro::~CartellaDiLavoro()
{
    // A default-constructed owner has an empty path and removes nothing.
    if (!percorso.isEmpty())
        QDir(percorso).removeRecursively();
}

std::optional<QString> ScaricaEPrepara(ftp::Update& update, installazione::Database quale, const QString& archivio,
                                       const QString& staging, const QString& dataFolder, const QString& chiave,
                                       std::optional<int> idip, QList<installazione::FilePronto>& pronti)
{
    if (auto errore = Connetti(update))
        return errore;
    if (auto errore = Scarica(update, archivio))
        return errore;
    QString perche;
    const auto dati = LeggiArchivioScaricato(update, archivio, &perche);
    if (!dati)
        return perche;
    auto pronto = installazione::Prepara(quale, *dati, archivio, staging, dataFolder, chiave, idip, &perche);
    if (!pronto)
        return perche;
    // Only a fully prepared file is appended; on any failure pronti is left as it was.
    pronti.append(*pronto);
    return std::nullopt;
}

Aggiornamento::Aggiornamento(QString programFolder, Settings settings, ftp::ProgressView& view,
                             std::function<void()> chiudiDatabase)
    : m_programFolder(std::move(programFolder)), m_settings(std::move(settings)), m_view(view),
      m_chiudiDatabase(std::move(chiudiDatabase))
{
}

EsitoAggiornamento Aggiornamento::RunUpdate(const QString& dataStazione, std::optional<int> lingua)
{
    using Tipo = EsitoAggiornamento::Tipo;
    // The connection test comes before anything on disk is touched.
    if (!ftp::CheckInternet(m_settings.connectionTestUrl))
        return {Tipo::ConnessioneFallita, {}, 0};

    const QString dati = percorsi::CartellaDati(m_programFolder);
    if (auto errore = PreparaScaricati(m_programFolder))
        return Fallito(*errore);
    const QString scaricati = CartellaScaricati(m_programFolder);
    ftp::Update update(m_settings, scaricati, m_view);
    if (auto errore = Connetti(update))
        return Fallito(*errore);
    if (auto errore = Scarica(update, percorsi::kAggDat))
        return Fallito(*errore);
    const QString aggScaricato = update.localPath(percorsi::kAggDat);
    QString perche;
    const auto descrittore = UpdateDescriptor::read(aggScaricato, &perche);
    if (!descrittore)
        return Fallito(QStringLiteral("Il descrittore agg.dat scaricato non è valido: %1.").arg(perche));

    EsitoAggiornamento esito;
    esito.kind = descrittore->kind;
    const QDate dataLocale = DataStazione(dataStazione);
    // An invalid local date never stops the update. Example: with a station date of 05/12/2026, a
    // descriptor dated 05/12/2026 gives NessunAggiornamento, while 06/12/2026 goes on.
    if (dataLocale.isValid() && dataLocale >= descrittore->date) {
        esito.tipo = Tipo::NessunAggiornamento;
        return esito;
    }

    // Kinds 3 and 4 return before any archive is fetched; only kinds 1 and 2 reach the install
    // below.
    switch (descrittore->kind) {
    case 1:
    case 2: break;
    case 3:
    case 4: {
        const QFileInfo sostra(PercorsoSostra(m_programFolder));
        // sostra is checked here so that a missing or non-executable program is reported as
        // Fallito instead of a hand-over that cannot start.
        if (!sostra.isFile() || !sostra.isExecutable())
            return Fallito(QStringLiteral("Il programma di aggiornamento %1 manca o non è eseguibile: "
                                          "l'aggiornamento del programma non può partire.")
                               .arg(sostra.filePath()));
        esito.tipo = Tipo::PassaggioSostra;
        return esito;
    }
    // An unknown kind changes nothing; esito still carries the kind for the message.
    default: esito.tipo = Tipo::TipoSconosciuto; return esito;
    }

    // Each archive is fetched, unpacked and checked in a staging folder; the
    // installed files change only once every new file has passed.
    const QString staging = installazione::CartellaStaging(dati, &perche);
    if (staging.isEmpty())
        return Fallito(perche);
    // Created only once staging is known to be non-empty, so every return below removes the
    // staging folder.
    const CartellaDiLavoro pulizia(staging);

    QList<installazione::FilePronto> pronti;
    // The catalogue gets the catalogue key and the station language; the ROM database below gets
    // its own key and no language.
    if (auto e = ScaricaEPrepara(update, installazione::Database::Catalogo, kCatalogoRar, staging, dati,
                                 m_settings.catalogPassword, lingua, pronti))
        return Fallito(*e);
    // Kind 2 adds the ROM database; kind 1 installs the catalogue alone.
    if (descrittore->kind == 2)
        if (auto e = ScaricaEPrepara(update, installazione::Database::Rom, kRomRar, staging, dati,
                                     m_settings.romPassword, {}, pronti))
            return Fallito(*e);

    // Connections close only after every archive is prepared, so a failed download or check leaves
    // the station's databases open and unchanged.
    if (m_chiudiDatabase)
        m_chiudiDatabase();
    // A failed swap returns before agg.dat moves, so the stored catalogue date stays the old one.
    if (!installazione::Sostituisci(pronti, &perche))
        return Fallito(perche);

    // The new catalogue is in: now the launcher may store the new date.
    const QString aggInstallato = percorsi::FileAggDat(m_programFolder);
    quarno::update::SincronizzaPercorso(aggScaricato);
    // The downloaded copy lies in Temp/Scaricati, below the same Temp folder as the installed
    // agg.dat. On POSIX, std::rename replaces an existing target in one step.
    if (std::rename(QFile::encodeName(aggScaricato).constData(), QFile::encodeName(aggInstallato).constData()) != 0)
        return Fallito(QStringLiteral("Il catalogo è stato aggiornato, ma il descrittore %1 non è stato salvato: "
                                      "la data dell'ultimo aggiornamento resta quella precedente.")
                           .arg(aggInstallato));
    quarno::update::SincronizzaPercorso(percorsi::CartellaTemp(dati));
    // With agg.dat moved out, the rest of this run's downloads are removed.
    QDir(scaricati).removeRecursively();
    esito.tipo = Tipo::Installato;
    return esito;
}

} // namespace quarno
