/*
 * Replaces the program files in a way that survives a crash at any point. Scambia lists and checks
 * the staged tree, writes a journal naming every file and new folder it will touch, moves each old
 * file into the backup folder and renames each staged file into its place, then appends "done".
 * Conferma removes the journal first and only then the backup and staging folders. Annulla reads
 * the journal and reverses it, and Ripristina picks one of the two at startup depending on whether
 * "done" was reached. All state is on disk under the program folder, and every rename is followed
 * by an fsync of the folders it changed.
 */
#include "Sostituzione.h"

#include "SostituzioneInterna.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QtDebug>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarno::sostituzione {

namespace {

// Journal lines: "V <path>" an old file existed and goes to the backup,
// "N <path>" a brand-new file, "D <folder>" a folder the swap creates; the
// last line "done" says every new file is in place.
constexpr char kVecchio = 'V';
constexpr char kNuovo = 'N';
constexpr char kCartella = 'D';
const QByteArray kFatto = QByteArrayLiteral("done");

QByteArray Locale(const QString& path)
{
    // Paths go through QFile::encodeName so the POSIX calls get the local 8-bit file-name encoding
    // that Qt uses.
    return QFile::encodeName(path);
}

QString Errno(int numero)
{
    return QString::fromLocal8Bit(std::strerror(numero));
}

// Always returns false, so a caller can write `return Imposta(...)`, and `ok || Imposta(...)`
// gives false with the message set.
bool Imposta(QString* error, const QString& testo)
{
    if (error)
        *error = testo;
    return false;
}

// A rename is durable only once the folder holding the entry is synced.
bool SincronizzaCartella(const QString& cartella)
{
    // O_DIRECTORY makes the open fail on anything that is not a folder. An fsync on the folder's
    // descriptor flushes its entries. Most callers ignore the result.
    const int fd = ::open(Locale(cartella).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

QString Genitore(const QString& path)
{
    const qsizetype barra = path.lastIndexOf(QLatin1Char('/'));
    // Examples: "/a/b/c" gives "/a/b"; "/a" gives "/" because the slash is at index 0; a path with
    // no slash gives "/" too. Callers pass "/" + relativa, so "/plugins/extra.txt" gives
    // "/plugins" and "/quarno" gives "/", which CreaCartelle splits into no parts.
    return barra <= 0 ? QStringLiteral("/") : path.left(barra);
}

enum class Tipo { Assente, File, Cartella, Altro };

Tipo TipoDi(const QString& path)
{
    struct stat st {};
    // lstat does not follow links, so a symbolic link is Altro even when it points at a file or
    // folder. Anything lstat cannot reach reads as Assente.
    if (::lstat(Locale(path).constData(), &st) != 0)
        return Tipo::Assente;
    if (S_ISREG(st.st_mode))
        return Tipo::File;
    if (S_ISDIR(st.st_mode))
        return Tipo::Cartella;
    return Tipo::Altro;
}

// Creates the missing folders of `cartella` below `radice`, each one synced
// into its parent.
bool CreaCartelle(const QString& radice, const QString& relativa, QString* error)
{
    QString corrente = radice;
    // With relativa "/plugins" and radice the program folder, this visits radice/plugins. An
    // existing folder is skipped. Anything else in the way, or a failed mkdir, stops the whole
    // creation.
    for (const QString& parte : relativa.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        corrente += QLatin1Char('/') + parte;
        const Tipo t = TipoDi(corrente);
        if (t == Tipo::Cartella)
            continue;
        if (t != Tipo::Assente || ::mkdir(Locale(corrente).constData(), 0755) != 0)
            return Imposta(error, QStringLiteral("Impossibile creare la cartella %1: %2").arg(corrente, Errno(errno)));
        // Syncs the parent so the new folder entry is on disk before any file is renamed into it.
        // A failed sync is ignored.
        SincronizzaCartella(Genitore(corrente));
    }
    return true;
}

bool Rinomina(const QString& da, const QString& a, QString* error)
{
    // rename replaces an existing target in one step. It needs both paths on one filesystem;
    // staging, backup and journal all sit inside the program folder.
    if (::rename(Locale(da).constData(), Locale(a).constData()) != 0)
        return Imposta(error, QStringLiteral("Impossibile spostare %1 in %2: %3").arg(da, a, Errno(errno)));
    SincronizzaCartella(Genitore(a));
    // When the folders differ, the source folder lost an entry too (for example staging/plugins to
    // plugins), so it is synced as well.
    if (Genitore(a) != Genitore(da))
        SincronizzaCartella(Genitore(da));
    return true;
}

bool ScriviTutto(int fd, const QByteArray& dati)
{
    qsizetype fatti = 0;
    // Loops over partial writes and retries on EINTR. A write of 0 bytes counts as failure so the
    // loop cannot spin forever.
    while (fatti < dati.size()) {
        const ssize_t n = ::write(fd, dati.constData() + fatti, size_t(dati.size() - fatti));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        fatti += n;
    }
    return true;
}

// The regular files below the staging folder, relative and sorted; anything
// else (a link, a device) is refused.
bool ElencaStaging(const QString& cartella, const QString& prefisso, QStringList* file, QString* error)
{
    QDir dir(cartella);
    // Hidden and System also list dot-files and broken entries so that they can be refused.
    // Sorting by name in every folder, with subfolders expanded in place, gives a stable order.
    // For example, "plugins/extra.txt" comes before "quarno". An empty subfolder adds nothing.
    const QStringList nomi =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& nome : nomi) {
        const QString relativa = prefisso.isEmpty() ? nome : prefisso + QLatin1Char('/') + nome;
        const QString completa = cartella + QLatin1Char('/') + nome;
        switch (TipoDi(completa)) {
        case Tipo::File: file->append(relativa); break;
        case Tipo::Cartella:
            if (!ElencaStaging(completa, relativa, file, error))
                return false;
            break;
        default:
            // This catches links, devices and entries that vanished between listing and lstat.
            return Imposta(error,
                           QStringLiteral("Il nuovo programma contiene %1, che non è un file normale.").arg(relativa));
        }
    }
    return true;
}

// tipo is kVecchio, kNuovo or kCartella. relativa is relative to the program folder and has
// already passed Escluso.
struct Riga {
    char tipo;
    QString relativa;
};

struct Journal {
    QList<Riga> righe;
    // Set by a whole "done" line wherever it appears. The order of lines is not checked.
    bool completo = false;
};

// Reads the journal; only whole lines count, so a "done" cut short by a
// crash reads as not complete.
bool LeggiJournal(const QString& path, Journal* journal, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return Imposta(error, QStringLiteral("Impossibile leggere %1: %2").arg(path, f.errorString()));
    const QByteArray dati = f.readAll();
    const QList<QByteArray> righe = dati.split('\n');
    // The piece after the last newline is empty or a torn line.
    for (qsizetype i = 0; i + 1 < righe.size(); ++i) {
        const QByteArray& r = righe[i];
        if (r == kFatto) {
            journal->completo = true;
            continue;
        }
        // For "V quarno", the type is 'V' and relativa is "quarno". "V " alone is rejected below
        // by the size check.
        const QString relativa = r.size() > 2 ? QString::fromUtf8(r.mid(2)) : QString();
        const bool tipoNoto = !r.isEmpty() && (r[0] == kVecchio || r[0] == kNuovo || r[0] == kCartella);
        // Escluso rejects empty parts, "." and "..", so no journal line can name a path outside
        // the program folder, into Dati/, or onto the settings file.
        if (!tipoNoto || r.size() < 3 || r[1] != ' ' || Escluso(relativa))
            return Imposta(error, QStringLiteral("Il registro %1 è danneggiato (riga %2).").arg(path).arg(i + 1));
        journal->righe.append({r[0], relativa});
    }
    return true;
}

// Written aside and renamed in, so a journal on disk is always whole.
bool ScriviJournal(const QString& cartella, const QByteArray& testo, QString* error)
{
    const QString finale = cartella + QLatin1Char('/') + kJournal;
    const QString provvisorio = finale + QStringLiteral(".tmp");
    // O_TRUNC overwrites a .tmp left by an earlier crash.
    const int fd = ::open(Locale(provvisorio).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return Imposta(error, QStringLiteral("Impossibile scrivere %1: %2").arg(provvisorio, Errno(errno)));
    const bool scritto = ScriviTutto(fd, testo) && ::fsync(fd) == 0;
    // errno is saved before close, which may change it.
    const int errore = errno;
    ::close(fd);
    if (!scritto) {
        ::unlink(Locale(provvisorio).constData());
        return Imposta(error, QStringLiteral("Impossibile scrivere %1: %2").arg(provvisorio, Errno(errore)));
    }
    // Only the rename makes the journal visible. A crash before it leaves just the .tmp, which
    // RimuoviCartelleDiLavoro deletes and which nothing reads.
    if (!Rinomina(provvisorio, finale, error)) {
        ::unlink(Locale(provvisorio).constData());
        return false;
    }
    // Rinomina already synced this folder but ignored the result. Here a failed sync is reported.
    if (!SincronizzaCartella(cartella))
        return Imposta(error, QStringLiteral("Impossibile sincronizzare %1: %2").arg(cartella, Errno(errno)));
    return true;
}

bool SegnaCompleto(const QString& cartella, QString* error)
{
    const QString path = cartella + QLatin1Char('/') + kJournal;
    // No O_CREAT, so this fails if the journal is gone. "done" is appended rather than rewritten.
    // A torn append leaves a partial last line, which LeggiJournal ignores.
    const int fd = ::open(Locale(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return Imposta(error, QStringLiteral("Impossibile completare %1: %2").arg(path, Errno(errno)));
    const bool ok = ScriviTutto(fd, kFatto + '\n') && ::fsync(fd) == 0;
    const int errore = errno;
    ::close(fd);
    return ok || Imposta(error, QStringLiteral("Impossibile completare %1: %2").arg(path, Errno(errore)));
}

bool RimuoviFile(const QString& path)
{
    // A file that is already missing counts as removed, so repeated cleanup succeeds.
    return ::unlink(Locale(path).constData()) == 0 || errno == ENOENT;
}

void RimuoviCartelleDiLavoro(const QString& cartella)
{
    // The results are ignored. This is only called when there is no journal or after it was
    // removed, so losing the backups here cannot lose the program.
    RimuoviFile(cartella + QLatin1Char('/') + kJournal + QStringLiteral(".tmp"));
    QDir(cartella + QLatin1Char('/') + kBackup).removeRecursively();
    QDir(cartella + QLatin1Char('/') + kStaging).removeRecursively();
    SincronizzaCartella(cartella);
}

// Removes the journal: from then on nothing will try to restore backups.
bool RimuoviJournal(const QString& cartella, QString* error)
{
    const QString path = cartella + QLatin1Char('/') + kJournal;
    if (!RimuoviFile(path))
        return Imposta(error, QStringLiteral("Impossibile rimuovere %1: %2").arg(path, Errno(errno)));
    SincronizzaCartella(cartella);
    return true;
}

QString Cartella(const QString& programFolder)
{
    // Normalises the path so that "/x/" and "/x/y/.." give the same strings for every join and
    // Genitore call.
    return QDir::cleanPath(QDir(programFolder).absolutePath());
}

} // namespace

// Examples: "Dati/catc.dat", "quarno.ini", ".sostra-journal", "a//b" and "" are excluded.
// "sub/quarno.ini" is not, since the settings file is matched only at the top level. Newlines and
// carriage returns would split a journal line, and the ".sostra-" prefix protects the swap's own
// working names.
bool Escluso(const QString& relativePath)
{
    const QStringList parti = relativePath.split(QLatin1Char('/'));
    for (const QString& parte : parti) {
        if (parte.isEmpty() || parte == QLatin1String(".") || parte == QLatin1String("..") ||
            parte.startsWith(QLatin1String(".sostra-")) || parte.contains(QLatin1Char('\n')) ||
            parte.contains(QLatin1Char('\r')) || parte.contains(QChar(0)))
            return true;
    }
    if (parti.first() == QLatin1String("Dati"))
        return true;
    return parti.size() == 1 && parti.first() == QLatin1String("quarno.ini");
}

namespace detail {

// Each step is reported to continua. When continua refuses, the function returns without undoing,
// so the journal is left for Ripristina to handle.
bool ScambiaOsservato(const QString& programFolder, QString* error, const Osservatore& continua)
{
    const QString cartella = Cartella(programFolder);
    const QString staging = cartella + QLatin1Char('/') + kStaging;
    const QString backup = cartella + QLatin1Char('/') + kBackup;
    const auto avanti = [&](Passo passo, int indice) {
        // True when there is no observer or the observer agrees. Otherwise it sets the
        // interruption message and yields false.
        return !continua || continua(passo, indice) || Imposta(error, QStringLiteral("Sostituzione interrotta."));
    };

    if (TipoDi(cartella) != Tipo::Cartella)
        return Imposta(error, QStringLiteral("La cartella del programma %1 non esiste.").arg(cartella));
    // Any entry with the journal's name blocks a new swap, including a folder.
    if (TipoDi(cartella + QLatin1Char('/') + kJournal) != Tipo::Assente)
        return Imposta(error, QStringLiteral("Una sostituzione precedente non è conclusa: va prima ripristinata."));
    if (TipoDi(staging) != Tipo::Cartella)
        return Imposta(error, QStringLiteral("Il nuovo programma non è stato preparato in %1.").arg(staging));

    QStringList file;
    if (!ElencaStaging(staging, QString(), &file, error))
        return false;
    if (file.isEmpty())
        return Imposta(error, QStringLiteral("Il nuovo programma in %1 è vuoto.").arg(staging));

    // Every check happens before the journal, so a refused program changes nothing.
    QByteArray testo;
    QList<bool> esisteva;
    QStringList nuoveCartelle;
    QSet<QString> cartelleViste;
    for (const QString& relativa : file) {
        if (Escluso(relativa))
            return Imposta(error, QStringLiteral("Il nuovo programma non può contenere %1.").arg(relativa));
        const QStringList parti = relativa.split(QLatin1Char('/'));
        QString parziale;
        // For "plugins/sub/x.txt" this checks "plugins" and then "plugins/sub". cartelleViste
        // stops repeated D lines and repeated lstat calls. Ancestors are always appended before
        // their descendants.
        for (qsizetype i = 0; i + 1 < parti.size(); ++i) {
            parziale += (parziale.isEmpty() ? QString() : QStringLiteral("/")) + parti[i];
            if (cartelleViste.contains(parziale))
                continue;
            cartelleViste.insert(parziale);
            const Tipo t = TipoDi(cartella + QLatin1Char('/') + parziale);
            if (t == Tipo::Assente)
                nuoveCartelle.append(parziale);
            else if (t != Tipo::Cartella)
                return Imposta(error, QStringLiteral("%1 nel programma non è una cartella.").arg(parziale));
        }
        const Tipo vecchio = TipoDi(cartella + QLatin1Char('/') + relativa);
        // Only a folder at the target is refused. A link or other entry there counts as an old
        // file and is moved into the backup.
        if (vecchio == Tipo::Cartella)
            return Imposta(error, QStringLiteral("%1 nel programma è una cartella, non un file.").arg(relativa));
        // esisteva runs in step with file, index for index.
        esisteva.append(vecchio != Tipo::Assente);
    }
    for (const QString& c : nuoveCartelle)
        testo += kCartella + QByteArrayLiteral(" ") + c.toUtf8() + '\n';
    for (qsizetype i = 0; i < file.size(); ++i)
        testo += (esisteva[i] ? kVecchio : kNuovo) + QByteArrayLiteral(" ") + file[i].toUtf8() + '\n';

    // A backup folder without a journal is a leftover holding nothing needed.
    QDir(backup).removeRecursively();
    if (!ScriviJournal(cartella, testo, error))
        return false;
    if (!avanti(Passo::Journal, -1))
        return false;

    QString problema;
    // Runs Annulla on the journal just written and adds its failure to the step's message. It
    // always returns false.
    const auto annulla = [&] {
        QString erroreAnnulla;
        if (!Annulla(cartella, &erroreAnnulla))
            problema += QStringLiteral(" Anche il ripristino non è riuscito: %1").arg(erroreAnnulla);
        return Imposta(error, problema);
    };
    if (!CreaCartelle(cartella, kBackup, &problema))
        return annulla();
    for (qsizetype i = 0; i < file.size(); ++i) {
        const QString& relativa = file[i];
        const QString destinazione = cartella + QLatin1Char('/') + relativa;
        // The old file moves to the backup before the new one arrives, so at every moment it is
        // either in place or in the backup. Annulla relies on this by checking whether the backup
        // copy exists.
        if (esisteva[i]) {
            if (!CreaCartelle(backup, Genitore(QLatin1Char('/') + relativa), &problema) ||
                !Rinomina(destinazione, backup + QLatin1Char('/') + relativa, &problema))
                return annulla();
            if (!avanti(Passo::Accantonato, int(i)))
                return false;
        }
        // This creates the folders listed as D lines, such as "/plugins" for "/plugins/extra.txt".
        // The staging subfolders left empty are removed later with the staging folder.
        if (!CreaCartelle(cartella, Genitore(QLatin1Char('/') + relativa), &problema) ||
            !Rinomina(staging + QLatin1Char('/') + relativa, destinazione, &problema))
            return annulla();
        if (!avanti(Passo::Installato, int(i)))
            return false;
    }
    if (!avanti(Passo::Rinominati, -1))
        return false;
    // "done" is written only after every rename. If that append fails, the swap is undone, because
    // an incomplete journal must mean the old program.
    if (!SegnaCompleto(cartella, &problema))
        return annulla();
    return avanti(Passo::Completato, -1);
}

} // namespace detail

bool Scambia(const QString& programFolder, QString* error)
{
    // An empty observer makes every step continue.
    return detail::ScambiaOsservato(programFolder, error, {});
}

void Conferma(const QString& programFolder)
{
    const QString cartella = Cartella(programFolder);
    QString errore;
    // Journal first: once the backups start to go, nothing may try to restore them.
    if (!RimuoviJournal(cartella, &errore)) {
        qWarning().noquote() << errore;
        return;
    }
    RimuoviCartelleDiLavoro(cartella);
}

bool Annulla(const QString& programFolder, QString* error)
{
    const QString cartella = Cartella(programFolder);
    const QString backup = cartella + QLatin1Char('/') + kBackup;
    const QString pathJournal = cartella + QLatin1Char('/') + kJournal;
    // With no journal there is nothing to undo. Only leftovers are cleaned.
    if (TipoDi(pathJournal) == Tipo::Assente) {
        RimuoviCartelleDiLavoro(cartella);
        return true;
    }
    Journal journal;
    if (!LeggiJournal(pathJournal, &journal, error))
        return false;

    // Each step is safe to repeat: a restored backup is gone from the backup
    // folder, a removed new file is gone from the program.
    QStringList cartelleNuove;
    // A backup copy that exists is renamed over whatever is at the destination. A new file with no
    // backup is deleted. An old file with no backup is left alone, because it was either never
    // moved or is already restored. For example, after a crash with "V quarno" moved aside but
    // nothing installed, quarno comes back from the backup.
    for (const Riga& riga : journal.righe) {
        const QString destinazione = cartella + QLatin1Char('/') + riga.relativa;
        if (riga.tipo == kCartella) {
            cartelleNuove.prepend(destinazione);
            continue;
        }
        const QString salvato = backup + QLatin1Char('/') + riga.relativa;
        if (TipoDi(salvato) != Tipo::Assente) {
            if (!Rinomina(salvato, destinazione, error))
                return false;
        } else if (riga.tipo == kNuovo && !RimuoviFile(destinazione)) {
            return Imposta(error, QStringLiteral("Impossibile rimuovere %1: %2").arg(destinazione, Errno(errno)));
        }
    }
    // Deepest first; a folder that is not empty was not only ours.
    std::sort(cartelleNuove.begin(), cartelleNuove.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& c : cartelleNuove)
        if (::rmdir(Locale(c).constData()) == 0)
            SincronizzaCartella(Genitore(c));

    // If removal fails, the journal stays and Annulla can be run again.
    if (!RimuoviJournal(cartella, error))
        return false;
    RimuoviCartelleDiLavoro(cartella);
    return true;
}

void Ripristina(const QString& programFolder, bool confermaCompleto)
{
    const QString cartella = Cartella(programFolder);
    const QString pathJournal = cartella + QLatin1Char('/') + kJournal;
    if (TipoDi(pathJournal) == Tipo::Assente) {
        RimuoviCartelleDiLavoro(cartella);
        return;
    }
    Journal journal;
    QString errore;
    if (!LeggiJournal(pathJournal, &journal, &errore)) {
        // Backups stay where they are: better a half-cleaned folder than a lost program.
        qWarning().noquote() << errore;
        return;
    }
    // A complete journal means every new file is in place and whole: the new
    // program goes forward. Without "done" some files may still be the old
    // ones, so only the old program is whole.
    if (journal.completo) {
        // With confermaCompleto false, a complete journal is left as it is.
        if (confermaCompleto)
            Conferma(cartella);
    } else if (!Annulla(cartella, &errore))
        qWarning().noquote() << errore;
}

} // namespace quarno::sostituzione
