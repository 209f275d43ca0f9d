/*
 * Installs a downloaded catalogue or ROM database in three phases. CartellaStaging makes a private
 * folder under the Temp folder, and Prepara extracts one file there, opens it and checks it.
 * Sostituisci then swaps all prepared files in together, protected by hard-link backups and a
 * journal written atomically to Temp. Ripristina reads that journal after a crash and undoes a
 * half-finished swap, then clears stale backups, staging folders and journal temporaries. While
 * the journal exists the .bak files are the reference copies, and removing the journal is what
 * commits an install.
 */
#include "Installazione.h"

#include "FileAtomico.h"
#include "Rar.h"
#include "search/Catalogo.h"
#include "settings/Percorsi.h"
#include "shell/Avvio.h"
#include "shell/Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarno::installazione {

namespace {

const QString kJournal = QStringLiteral("installazione.journal");
// Ripristina finds leftover staging folders by this prefix.
const QString kPrefissoStaging = QStringLiteral("installazione-");
const QString kBak = QStringLiteral(".bak");
// Journal lines: the target's name in Dati, a TAB, and whether an old file
// was kept ("bak") or the target is new ("new").
const QString kConBak = QStringLiteral("bak");
const QString kNuovo = QStringLiteral("new");

bool Fallisci(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

QString Errno()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QByteArray Nativo(const QString& path)
{
    return QFile::encodeName(path);
}

QString Descrizione(Database which)
{
    return which == Database::Catalogo ? QStringLiteral("Il catalogo %1 scaricato").arg(NomeFile(which))
                                       : QStringLiteral("Il database delle ROM %1 scaricato").arg(NomeFile(which));
}

// PRAGMA quick_check's first answer line ("ok" when sound).
QString QuickCheck(db::Connection& db)
{
    sqlite3_stmt* st = nullptr;
    QString result;
    if (sqlite3_prepare_v2(db.handle(), "PRAGMA quick_check", -1, &st, nullptr) != SQLITE_OK) {
        result = QString::fromUtf8(sqlite3_errmsg(db.handle()));
    } else {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        else
            result = QString::fromUtf8(sqlite3_errmsg(db.handle()));
    }
    sqlite3_finalize(st);
    // The engine's report spans lines; the message is one sentence.
    return result.replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified().left(200);
}

// Checks the open file and, for the catalogue, carries the language and
// builds the decoded copy.
bool Controlla(Database which, db::Connection& db, std::optional<int> idip, QString* error)
{
    const QString what = Descrizione(which);
    const QString check = QuickCheck(db);
    // Any answer other than exactly ok, including an engine error message, is reported as damage
    // in the engine's own words.
    if (check != QLatin1String("ok"))
        return Fallisci(error, QStringLiteral("%1 è danneggiato (%2).").arg(what, check));
    // A table counts as missing when Columns returns no columns for it.
    for (const QString& table : TabelleRichieste(which))
        if (db.Columns(table).isEmpty())
            return Fallisci(error, QStringLiteral("%1 non contiene la tabella %2.").arg(what, table));
    if (which != Database::Catalogo)
        return true;
    QString why;
    if (idip) {
        // The station's language is written only when the new catalogue's Lingue has that IDL.
        // Otherwise the step is skipped without error.
        auto rs = db.OpenRecordset(QStringLiteral("select IDL from Lingue where IDL = ?"), {*idip});
        if (!rs.ok())
            return Fallisci(error, QStringLiteral("%1 non si legge (%2).").arg(what, rs.error()));
        if (!rs.Eof() && !ScriviLingua(db, *idip, &why))
            return Fallisci(error, QStringLiteral("%1 non accetta la lingua della stazione (%2).").arg(what, why));
    }
    // This runs on the staged file's connection, so a failure rejects the download before anything
    // in Dati changes.
    if (!CreaCopiaDecodificata(db, &why))
        return Fallisci(error, QStringLiteral("%1 non accetta la copia per la ricerca (%2).").arg(what, why));
    return true;
}

bool Sincronizza(const QString& path, QString* error)
{
    if (update::SincronizzaPercorso(path))
        return true;
    return Fallisci(error, QStringLiteral("%1 non si può scrivere su disco (%2).").arg(path, Errno()));
}

QString Journal(const QString& dataFolder)
{
    return percorsi::CartellaTemp(dataFolder) + QLatin1Char('/') + kJournal;
}

// Uses lstat, so a dangling symbolic link still counts as present and is never followed.
bool Esiste(const QString& path)
{
    struct stat st {};
    return ::lstat(Nativo(path).constData(), &st) == 0;
}

// A symbolic link named like a backup is not regular, so Ripristina never renames one over a
// target.
bool FileNormale(const QString& path)
{
    struct stat st {};
    return ::lstat(Nativo(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

QString NomeFile(Database which)
{
    return which == Database::Catalogo ? percorsi::kCatalogo : percorsi::kRom;
}

QStringList TabelleRichieste(Database which)
{
    if (which == Database::Catalogo)
        return {QStringLiteral("Lingue"), QStringLiteral("Traduzioni"), QStringLiteral("Impostazioni"),
                QStringLiteral("Tipo"),   QStringLiteral("Marca1"),     QStringLiteral("defn")};
    return {QStringLiteral("Telecomandi"), QStringLiteral("Integrati"), QStringLiteral("Gestione"),
            QStringLiteral("Compilatori")};
}

QString CartellaStaging(const QString& dataFolder, QString* error)
{
    const QString temp = percorsi::CartellaTemp(dataFolder);
    if (!QDir().mkpath(temp)) {
        Fallisci(error, QStringLiteral("La cartella %1 non si può creare.").arg(temp));
        return {};
    }
    // mkdtemp fills the six X in place and fails rather than reuse an existing name, so each
    // install gets a folder of its own.
    QByteArray name = Nativo(temp + QLatin1Char('/') + kPrefissoStaging) + "XXXXXX";
    if (!::mkdtemp(name.data())) {
        Fallisci(error, QStringLiteral("Una cartella in %1 non si può creare (%2).").arg(temp, Errno()));
        return {};
    }
    return QFile::decodeName(name);
}

std::optional<FilePronto> Prepara(Database which, const QByteArray& archive, const QString& archiveName,
                                  const QString& stagingFolder, const QString& dataFolder, const QString& key,
                                  std::optional<int> idip, QString* error)
{
    const QString name = NomeFile(which);
    const QString staged = stagingFolder + QLatin1Char('/') + name;
    if (!rar::EstraiVoce(archive, archiveName, name, staged, error))
        return std::nullopt;
    bool ok = false;
    {
        // The connection lives only in this block, so it is closed and destroyed before a rejected
        // staged file is removed.
        auto opened = db::Connection::open(staged, false, key);
        const QString what = Descrizione(which);
        switch (opened.error) {
        case db::OpenError::None:
            ok = Controlla(which, *opened.connection, idip, error);
            opened.connection->Close();
            break;
        case db::OpenError::WrongKey:
            Fallisci(error, QStringLiteral("%1 non si apre con la password delle impostazioni.").arg(what));
            break;
        case db::OpenError::Damaged:
            Fallisci(error, QStringLiteral("%1 è danneggiato (%2).").arg(what, opened.detail));
            break;
        case db::OpenError::Missing:
        case db::OpenError::Locked:
            Fallisci(error, QStringLiteral("%1 non si può aprire (%2).").arg(what, opened.detail));
            break;
        }
    }
    if (!ok) {
        // Only the rejected file is removed. The staging folder stays, and Ripristina clears
        // folders with this prefix later.
        QFile::remove(staged);
        return std::nullopt;
    }
    return FilePronto{which, staged, dataFolder + QLatin1Char('/') + name};
}

bool Sostituisci(const QList<FilePronto>& files, QString* error)
{
    if (files.isEmpty())
        return true;
    // All targets must share one folder, since a single fsync of that folder is what makes every
    // rename durable together.
    const QString data = QFileInfo(files.first().target).absolutePath();
    for (const FilePronto& f : files) {
        if (QFileInfo(f.target).absolutePath() != data)
            return Fallisci(error, QStringLiteral("I file da installare non sono tutti nella cartella %1.").arg(data));
        // A journal of the old file would be played back onto the new one.
        for (const char* suffix : {"-journal", "-wal"})
            if (QFileInfo(f.target + QLatin1String(suffix)).size() > 0)
                return Fallisci(
                    error,
                    QStringLiteral("Il file %1 è ancora in uso: chiudere il programma e riprovare.").arg(f.target));
        // Each staged file is flushed before it can become a target, so a crash never leaves a
        // renamed but empty file.
        if (!Sincronizza(f.staged, error))
            return false;
    }
    // The staging and Temp folders are created if needed and flushed, so the staged names and the
    // journal's folder survive a crash.
    for (const QString& folder : {QFileInfo(files.first().staged).absolutePath(), percorsi::CartellaTemp(data)})
        if (!QDir().mkpath(folder) || !Sincronizza(folder, error))
            return false;

    // Backups by hard link: the old file stays where it is until the rename.
    QStringList journal;
    QStringList backups;
    auto togliBackup = [&] {
        for (const QString& b : backups)
            ::unlink(Nativo(b).constData());
    };
    for (const FilePronto& f : files) {
        const QString bak = f.target + kBak;
        // An old .bak is unlinked first, because link fails when its name already exists.
        const QString name = QFileInfo(f.target).fileName();
        ::unlink(Nativo(bak).constData());
        struct stat st {};
        // With no target yet, the file is journalled as new, and undoing it means deleting it.
        if (::lstat(Nativo(f.target).constData(), &st) != 0) {
            journal << name + QLatin1Char('\t') + kNuovo;
            continue;
        }
        // The link shares the old file's data, so no copy is made and the backup survives when
        // rename drops the target's old name.
        if (::link(Nativo(f.target).constData(), Nativo(bak).constData()) != 0) {
            const QString why = Errno();
            togliBackup();
            return Fallisci(error,
                            QStringLiteral("La copia di sicurezza di %1 non si può fare (%2).").arg(f.target, why));
        }
        backups << bak;
        // The new file keeps the old one's permissions.
        ::chmod(Nativo(f.staged).constData(), st.st_mode & 0777);
        journal << name + QLatin1Char('\t') + kConBak;
    }
    QString why;
    // The links and the journal must both be on disk before the first rename. Without them, a
    // crash after a rename could not be undone.
    if (!Sincronizza(data, error) ||
        !update::ScriviFileAtomico(Journal(data), (journal.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(), 0600,
                                   &why)) {
        // why stays empty when the folder fsync failed, and then error already holds Sincronizza's
        // message.
        if (!why.isEmpty())
            Fallisci(error, QStringLiteral("Il registro dell'installazione non si può scrivere (%1).").arg(why));
        togliBackup();
        return false;
    }

    for (int i = 0; i < files.size(); ++i) {
        if (::rename(Nativo(files[i].staged).constData(), Nativo(files[i].target).constData()) == 0)
            continue;
        const QString cause = Errno();
        // Put back what was already swapped; should that fail too, the
        // journal stays for Ripristina at the next start.
        bool back = true;
        // Only the first i files were swapped. A backed-up one gets its .bak renamed back and a
        // new one is deleted; for example, a failure at i = 1 undoes files[0] alone.
        for (int j = 0; j < i; ++j) {
            const QString bak = files[j].target + kBak;
            if (backups.contains(bak))
                back = ::rename(Nativo(bak).constData(), Nativo(files[j].target).constData()) == 0 && back;
            else
                back = ::unlink(Nativo(files[j].target).constData()) == 0 && back;
        }
        update::SincronizzaPercorso(data);
        if (back) {
            ::unlink(Nativo(Journal(data)).constData());
            togliBackup();
        }
        return Fallisci(error, QStringLiteral("Il file %1 non si può sostituire (%2); i file precedenti sono rimasti.")
                                   .arg(files[i].target, cause));
    }
    // Removing the journal after this fsync commits the install. Backups are deleted only
    // afterwards, so a crash in between still finds them.
    if (!Sincronizza(data, error))
        return false; // the journal stays: Ripristina decides at the next start
    ::unlink(Nativo(Journal(data)).constData());
    update::SincronizzaPercorso(percorsi::CartellaTemp(data));
    togliBackup();
    update::SincronizzaPercorso(data);
    return true;
}

void Ripristina(const QString& dataFolder)
{
    const QString journal = Journal(dataFolder);
    QFile f(journal);
    if (f.open(QIODevice::ReadOnly)) {
        // Each line is a name, a TAB, then bak or new; empty lines are skipped.
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        f.close();
        bool ok = true;
        for (const QString& line : lines) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            const QString name = fields.value(0);
            // Only plain names of Dati: the journal never leads elsewhere.
            if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
                continue;
            const QString target = dataFolder + QLatin1Char('/') + name;
            const QString bak = target + kBak;
            // A backup is renamed back only while it is still a regular file; when it is gone, the
            // line counts as already undone.
            if (fields.value(1) == kConBak) {
                if (FileNormale(bak))
                    ok = ::rename(Nativo(bak).constData(), Nativo(target).constData()) == 0 && ok;
            } else if (fields.value(1) == kNuovo && Esiste(target)) {
                // A target journalled as new is deleted when present, so Dati goes back to having
                // no such file.
                ok = ::unlink(Nativo(target).constData()) == 0 && ok;
            }
        }
        update::SincronizzaPercorso(dataFolder);
        // The journal is kept when any undo failed, so the next start tries again.
        if (ok) {
            ::unlink(Nativo(journal).constData());
            update::SincronizzaPercorso(percorsi::CartellaTemp(dataFolder));
        }
    }
    // With no journal, a .bak beside an existing target is a leftover and is removed. A .bak whose
    // target is missing is left alone.
    if (!Esiste(journal)) {
        for (const Database which : {Database::Catalogo, Database::Rom}) {
            const QString target = dataFolder + QLatin1Char('/') + NomeFile(which);
            if (Esiste(target) && Esiste(target + kBak))
                ::unlink(Nativo(target + kBak).constData());
        }
    }
    QDir temp(percorsi::CartellaTemp(dataFolder));
    // Staging entries that are symbolic links are skipped, so removeRecursively never works
    // outside Temp.
    for (const QFileInfo& info :
         temp.entryInfoList({kPrefissoStaging + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        if (!info.isSymLink())
            QDir(info.absoluteFilePath()).removeRecursively();
    // These are temporaries of an interrupted journal write, named with FileTemporaneo's .part-
    // suffix.
    for (const QFileInfo& info : temp.entryInfoList({kJournal + QStringLiteral(".part-*")}, QDir::Files | QDir::Hidden))
        QFile::remove(info.absoluteFilePath());
}

} // namespace quarno::installazione

namespace quarno::installazione {

std::optional<int> LinguaInstallata(const QString& dataFolder, const QString& key)
{
    // When open yields no connection, the result is empty rather than an error.
    auto r = db::Connection::open(percorsi::FileCatalogo(dataFolder), true, key);
    if (!r.connection)
        return std::nullopt;
    return LeggiLingua(*r.connection);
}

} // namespace quarno::installazione
