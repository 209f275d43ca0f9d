/*
 * Runs the self-update from start to finish. After the connection test and
 * sostituzione::Ripristina, it downloads the descriptor, the program archive and its signature,
 * and reads the kind from the descriptor. For kinds 3 and 4 it verifies the signature and unpacks
 * the archive into a staging folder; kind 4 also prepares the catalogue and ROM database. Only
 * then does it swap the program, replace the data and move the descriptor in, undoing the swap
 * with sostituzione::Annulla on a later failure. If the new station fails to start, the old
 * program is put back and started instead.
 */
#include "AggiornamentoProgramma.h"

#include "Sostituzione.h"
#include "ftpclient/Update.h"
#include "settings/FileRegolare.h"
#include "settings/Percorsi.h"
#include "settings/UpdateDescriptor.h"
#include "update/Aggiornamento.h"
#include "update/FileAtomico.h"
#include "update/Firma.h"
#include "update/Installazione.h"
#include "update/Rar.h"

#include <QDir>
#include <QFile>
#include <cstdio>
#include <optional>
#include <tuple>

namespace quarno {

namespace {

// The archive's name both on the server and in the download folder; the signature's name is this
// plus firma::kEstensione.
const QString kProgramma = QStringLiteral("quarno.rar");
// The size limit, in bytes, passed to LeggiFileRegolare when the signature is read.
constexpr qint64 kMaxFirma = 4096;

// kind stays 0 for failures that happen before the descriptor has been read.
EsitoSostra Fallito(const QString& errore, int kind = 0)
{
    return {EsitoSostra::Tipo::Fallito, errore, kind};
}

// Calls the C library directly, unlike QFile::rename, which does not overwrite an existing file;
// returns true only when rename returns 0.
bool Rinomina(const QString& da, const QString& a)
{
    return std::rename(QFile::encodeName(da).constData(), QFile::encodeName(a).constData()) == 0;
}

} // namespace

QString NomeFirma()
{
    return kProgramma + firma::kEstensione;
}

// view and clock are held by reference, so they must outlive this object.
AggiornamentoProgramma::AggiornamentoProgramma(QString programFolder, Settings settings, ftp::ProgressView& view,
                                               Clock& clock, std::function<void(int)> primaDiAvviare)
    : m_programFolder(std::move(programFolder)), m_settings(std::move(settings)), m_view(view), m_clock(clock),
      m_primaDiAvviare(std::move(primaDiAvviare))
{
}

EsitoSostra AggiornamentoProgramma::RunSelfUpdate()
{
    using Tipo = EsitoSostra::Tipo;
    // Fails before any file is touched, with ConnessioneFallita, an empty error and kind 0.
    if (!ftp::CheckInternet(m_settings.connectionTestUrl))
        return {Tipo::ConnessioneFallita, {}, 0};

    const QString dati = percorsi::CartellaDati(m_programFolder);
    sostituzione::Ripristina(m_programFolder);
    if (auto errore = PreparaScaricati(m_programFolder))
        return Fallito(*errore);
    const QString scaricati = CartellaScaricati(m_programFolder);
    ftp::Update update(m_settings, scaricati, m_view);
    if (auto errore = Connetti(update))
        return Fallito(*errore);
    // All three whatever the kind; the descriptor then says which must be here.
    const auto erroreAgg = Scarica(update, percorsi::kAggDat);
    const auto erroreProgramma = Scarica(update, kProgramma);
    const auto erroreFirma = Scarica(update, NomeFirma());
    // Only a missing descriptor ends the run here; errors for the program and the signature wait
    // until the kind shows they are needed, so kind 1 or 2 gives NienteDaFare even without
    // quarno.rar.
    if (erroreAgg)
        return Fallito(*erroreAgg);
    QString perche;
    const auto descrittore = UpdateDescriptor::read(update.localPath(percorsi::kAggDat), &perche);
    if (!descrittore)
        return Fallito(QStringLiteral("Il descrittore agg.dat scaricato non è valido: %1.").arg(perche));
    const int kind = descrittore->kind;
    if (kind != 3 && kind != 4)
        return {Tipo::NienteDaFare, {}, kind};
    if (erroreProgramma)
        return Fallito(*erroreProgramma, kind);
    if (erroreFirma)
        return Fallito(*erroreFirma, kind);

    // Exactly the bytes that were verified are unpacked.
    const auto archivio = LeggiArchivioScaricato(update, kProgramma, &perche);
    if (!archivio)
        return Fallito(perche, kind);
    // The signature is read with the kMaxFirma bound and checked against the archive bytes already
    // in memory.
    const auto firmaArchivio = LeggiFileRegolare(update.localPath(NomeFirma()), kMaxFirma, &perche);
    if (!firmaArchivio)
        return Fallito(QStringLiteral("La firma %1 scaricata non si legge: %2.").arg(NomeFirma(), perche), kind);
    if (!firma::Verifica(*archivio, *firmaArchivio, m_settings.programPublicKey, &perche))
        return Fallito(QStringLiteral("L'archivio %1 è stato rifiutato perché la sua firma non è valida (%2): "
                                      "il programma non è stato cambiato.")
                           .arg(kProgramma, perche),
                       kind);

    // A station still running would keep its old program in use.
    if (!sostituzione::AttendiFineStazione(m_programFolder, m_clock, attesaStazioneMs))
        return Fallito(QStringLiteral("La stazione Quarno è ancora in esecuzione: chiuderla e riprovare. "
                                      "Il programma non è stato cambiato."),
                       kind);

    // Whatever the swap leaves of the staging folders goes at the end.
    const CartellaDiLavoro stagingProgramma(m_programFolder + QLatin1Char('/') + sostituzione::kStaging);
    // Clears what an earlier run left in the staging folder before recreating it.
    QDir(stagingProgramma.percorso).removeRecursively();
    if (!QDir().mkpath(stagingProgramma.percorso))
        return Fallito(QStringLiteral("Impossibile creare la cartella %1.").arg(stagingProgramma.percorso), kind);
    if (!rar::EstraiTutto(*archivio, kProgramma, stagingProgramma.percorso, &sostituzione::Escluso, &perche))
        return Fallito(perche, kind);

    // Kind 4: the catalogue and ROM database are fetched and checked before
    // anything is replaced.
    QList<installazione::FilePronto> pronti;
    CartellaDiLavoro stagingDati;
    if (kind == 4) {
        stagingDati.percorso = installazione::CartellaStaging(dati, &perche);
        if (stagingDati.percorso.isEmpty())
            return Fallito(perche, kind);
        // The language the station had stays with the new catalogue.
        const auto lingua = installazione::LinguaInstallata(dati, m_settings.catalogPassword);
        // Two passes: the catalogue with catalogPassword and the installed language, then the ROM
        // database with romPassword and no language. Each pass appends its prepared files to
        // pronti, and the first error ends the run.
        for (const auto& [quale, archivio, chiave, idip] :
             {std::tuple{installazione::Database::Catalogo, QStringLiteral("catc.rar"), m_settings.catalogPassword,
                         lingua},
              std::tuple{installazione::Database::Rom, QStringLiteral("vortadb.rar"), m_settings.romPassword,
                         std::optional<int>()}}) {
            if (auto errore =
                    ScaricaEPrepara(update, quale, archivio, stagingDati.percorso, dati, chiave, idip, pronti))
                return Fallito(*errore, kind);
        }
    }

    if (!sostituzione::Scambia(m_programFolder, &perche))
        return Fallito(perche, kind);
    // If the data replacement fails, the program swap is undone; the undo's own error is dropped,
    // so the reported reason stays the replacement's.
    if (!pronti.isEmpty() && !installazione::Sostituisci(pronti, &perche)) {
        QString annullo;
        sostituzione::Annulla(m_programFolder, &annullo);
        return Fallito(perche, kind);
    }
    // The restarted station takes the new catalogue date from here; the old
    // descriptor is kept until the station has started.
    const QString agg = percorsi::FileAggDat(m_programFolder);
    const QString aggVecchio = agg + QStringLiteral(".old");
    const bool cEraAgg = QFile::exists(agg);
    QFile::remove(aggVecchio);
    // The downloaded descriptor is synced before the rename. The old descriptor becomes ".old"
    // first, so if either rename fails it can be renamed back and the program swap undone.
    quarno::update::SincronizzaPercorso(update.localPath(percorsi::kAggDat));
    if ((cEraAgg && !Rinomina(agg, aggVecchio)) || !Rinomina(update.localPath(percorsi::kAggDat), agg)) {
        if (cEraAgg)
            Rinomina(aggVecchio, agg);
        sostituzione::Annulla(m_programFolder, &perche);
        return Fallito(
            QStringLiteral("Il descrittore %1 non si può salvare: il programma non è stato cambiato.").arg(agg), kind);
    }

    if (m_primaDiAvviare)
        m_primaDiAvviare(kind);
    // Order of recovery: the program swap is undone, the new descriptor is removed, the old one is
    // renamed back, and the old station is started; that second start's error is dropped, and the
    // message carries the first.
    if (!sostituzione::AvviaStazione(m_programFolder, kind == 3, m_clock, &perche)) {
        // The new program does not start: the old one comes back and starts.
        QString annullo;
        sostituzione::Annulla(m_programFolder, &annullo);
        QFile::remove(agg);
        if (cEraAgg)
            Rinomina(aggVecchio, agg);
        QString secondo;
        sostituzione::AvviaStazione(m_programFolder, kind == 3, m_clock, &secondo);
        return Fallito(
            QStringLiteral("Il nuovo programma non si avvia (%1): è stato rimesso quello precedente.").arg(perche),
            kind);
    }
    // Only after a successful start are the swap confirmed, the ".old" descriptor removed and the
    // download folder deleted.
    sostituzione::Conferma(m_programFolder);
    QFile::remove(aggVecchio);
    QDir(scaricati).removeRecursively();
    return {Tipo::Sostituito, {}, kind};
}

} // namespace quarno
