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

EsitoAggiornamento Fallito(const QString& errore)
{
    EsitoAggiornamento e;
    e.tipo = EsitoAggiornamento::Tipo::Fallito;
    e.errore = errore;
    return e;
}

// Why a file of the server is not here, as the end of a sentence.
QString Causa(ftp::Update::Fetch esito, const QString& dettaglio)
{
    switch (esito) {
    case ftp::Update::Fetch::NoConnection:
        return dettaglio.isEmpty()
                   ? QStringLiteral("la connessione al server di aggiornamento non è riuscita")
                   : QStringLiteral("la connessione al server di aggiornamento non è riuscita (%1)").arg(dettaglio);
    case ftp::Update::Fetch::NotFound: return QStringLiteral("il file non è presente sul server di aggiornamento");
    case ftp::Update::Fetch::Failed:
        return dettaglio.isEmpty() ? QStringLiteral("il trasferimento non è stato completato")
                                   : QStringLiteral("il trasferimento non è stato completato (%1)").arg(dettaglio);
    case ftp::Update::Fetch::Fetched: break;
    }
    return {};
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

Aggiornamento::Aggiornamento(QString programFolder, Settings settings, ftp::ProgressView& view,
                             std::function<void()> chiudiDatabase)
    : m_programFolder(std::move(programFolder)), m_settings(std::move(settings)), m_view(view),
      m_chiudiDatabase(std::move(chiudiDatabase))
{
}

EsitoAggiornamento Aggiornamento::RunUpdate(const QString& dataStazione, std::optional<int> lingua)
{
    using Tipo = EsitoAggiornamento::Tipo;
    if (!ftp::CheckInternet(m_settings.connectionTestUrl))
        return {Tipo::ConnessioneFallita, {}, 0, {}};

    const QString dati = percorsi::CartellaDati(m_programFolder);
    // What a crash left in the middle of an earlier install goes first.
    installazione::Ripristina(dati);

    // Only this run's downloads count: an older copy of a file that does not
    // arrive now must never be installed.
    const QString scaricati = CartellaScaricati(m_programFolder);
    QDir(scaricati).removeRecursively();
    if (!QDir().mkpath(scaricati))
        return Fallito(QStringLiteral("Impossibile creare la cartella %1.").arg(scaricati));

    ftp::Update update(m_settings, scaricati, m_view);
    // Fetches one file of the update folder; on failure *errore is the
    // sentence for the user.
    auto scarica = [&](const QString& nome, QString* errore) {
        QString dettaglio;
        const auto esito = update.FetchToTemp(nome, &dettaglio);
        if (esito == ftp::Update::Fetch::Fetched)
            return true;
        *errore = QStringLiteral("Il file %1 non è stato scaricato: %2.").arg(nome, Causa(esito, dettaglio));
        return false;
    };

    update.FtpConnect();
    if (!update.connected())
        return Fallito(
            QStringLiteral("La connessione al server di aggiornamento non è riuscita: %1").arg(update.lastError()));
    update.ChgDir();
    QString errore;
    if (!scarica(percorsi::kAggDat, &errore))
        return Fallito(errore);
    const QString aggScaricato = update.localPath(percorsi::kAggDat);
    QString perche;
    const auto descrittore = UpdateDescriptor::read(aggScaricato, &perche);
    if (!descrittore)
        return Fallito(QStringLiteral("Il descrittore agg.dat scaricato non è valido: %1.").arg(perche));

    EsitoAggiornamento esito;
    esito.kind = descrittore->kind;
    esito.data = descrittore->dateText;
    const QDate dataLocale = DataStazione(dataStazione);
    if (dataLocale.isValid() && dataLocale >= descrittore->date) {
        esito.tipo = Tipo::NessunAggiornamento;
        return esito;
    }

    switch (descrittore->kind) {
    case 1:
    case 2: break;
    case 3:
    case 4: {
        const QFileInfo sostra(PercorsoSostra(m_programFolder));
        if (!sostra.isFile() || !sostra.isExecutable())
            return Fallito(QStringLiteral("Il programma di aggiornamento %1 manca o non è eseguibile: "
                                          "l'aggiornamento del programma non può partire.")
                               .arg(sostra.filePath()));
        esito.tipo = Tipo::PassaggioSostra;
        return esito;
    }
    default: esito.tipo = Tipo::TipoSconosciuto; return esito;
    }

    // Each archive is fetched, unpacked and checked in a staging folder; the
    // installed files change only once every new file has passed.
    const QString staging = installazione::CartellaStaging(dati, &errore);
    if (staging.isEmpty())
        return Fallito(errore);
    struct Pulizia {
        QString cartella;
        ~Pulizia() { QDir(cartella).removeRecursively(); }
    } pulizia{staging};

    QList<installazione::FilePronto> pronti;
    auto prepara = [&](installazione::Database quale, const QString& archivio, const QString& chiave,
                       std::optional<int> idip) {
        update.FtpConnect();
        update.ChgDir();
        if (!scarica(archivio, &errore))
            return false;
        QString why;
        const auto dati_ = LeggiFileRegolare(update.localPath(archivio), kMaxArchivio, &why);
        if (!dati_) {
            errore = QStringLiteral("L'archivio %1 scaricato non si legge: %2.").arg(archivio, why);
            return false;
        }
        auto pronto = installazione::Prepara(quale, *dati_, archivio, staging, dati, chiave, idip, &errore);
        if (!pronto)
            return false;
        pronti.append(*pronto);
        return true;
    };
    if (!prepara(installazione::Database::Catalogo, kCatalogoRar, m_settings.catalogPassword, lingua))
        return Fallito(errore);
    if (descrittore->kind == 2 && !prepara(installazione::Database::Rom, kRomRar, m_settings.romPassword, {}))
        return Fallito(errore);

    if (m_chiudiDatabase)
        m_chiudiDatabase();
    if (!installazione::Sostituisci(pronti, &errore))
        return Fallito(errore);

    // The new catalogue is in: now the launcher may store the new date.
    const QString aggInstallato = percorsi::FileAggDat(m_programFolder);
    quarno::update::SincronizzaPercorso(aggScaricato);
    if (std::rename(QFile::encodeName(aggScaricato).constData(), QFile::encodeName(aggInstallato).constData()) != 0)
        return Fallito(QStringLiteral("Il catalogo è stato aggiornato, ma il descrittore %1 non è stato salvato: "
                                      "la data dell'ultimo aggiornamento resta quella precedente.")
                           .arg(aggInstallato));
    quarno::update::SincronizzaPercorso(percorsi::CartellaTemp(dati));
    QDir(scaricati).removeRecursively();
    esito.tipo = Tipo::Installato;
    return esito;
}

} // namespace quarno
