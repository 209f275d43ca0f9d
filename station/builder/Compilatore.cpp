/*
 * Turns the toolchain archive stored in the ROM database into a usable Compiler folder and runs
 * its assembler and linker as child processes. EstraiCompilatore writes the database blob to a
 * file, hashes it with SHA-256 and compares the hash with the configured digest; only on a match
 * does Decomprimi create a staging folder, let estrai unpack entries into it under name, type,
 * count and size checks, and let sposta rename the staged Compiler contents into place.
 * CompilaSorgente and Collega build their command lines, delete the expected output first, run it
 * through EseguiEAttendi and judge success only by whether the output file exists afterwards.
 */
#include "Compilatore.h"

#include "Compilazione.h"
#include "Supporto.h"
#include "settings/FileRegolare.h"
#include "settings/Percorsi.h"
#include "settings/Settings.h"
#include "shell/Avvio.h"
#include "shell/Database.h"
#include "shell/Stazione.h"
#include "shell/Testi.h"

#include <QFile>
#include <QFileInfo>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The process environment, handed unchanged to every program posix_spawn starts.
extern char** environ;

namespace quarno {

using builder::Mostrabile;
using builder::Rimuovi;

namespace {

// Written into the data folder by EstraiCompilatore and removed again once it has been hashed or
// unpacked.
const QString kArchivio = QStringLiteral("Assembler.zip");
// Removed and recreated on each unpack, so a staging folder left by an interrupted run never mixes
// with a new one.
const QString kStaging = QStringLiteral(".Compiler.staging");
// The linker's output; Collega deletes it before a run and takes its existence afterwards as
// success.
const QString kImmagine = QStringLiteral("Default.a90");

// The toolchain is a few megabytes; the bounds stop an archive that would
// fill the disk.
constexpr qint64 kArchivioMassimo = qint64(512) << 20;
// Checked twice: against each entry's declared size before it is written, and against the running
// total of bytes actually written.
constexpr qint64 kEstrattoMassimo = qint64(512) << 20;
// A header is refused once 10000 have already been accepted, so at most 10000 entries are taken.
constexpr int kVociMassime = 10000;

// The trailing slash lets callers append a bare file name.
QString roms(const QString& dataFolder)
{
    return percorsi::CartellaRoms(dataFolder) + QLatin1Char('/');
}

QString compiler(const QString& dataFolder)
{
    return percorsi::CartellaCompiler(dataFolder) + QLatin1Char('/');
}

// The static runs sodium_init once per process; a result of 0 or 1 (already initialised) counts as
// ready, and a failure stays cached for the life of the process.
bool sodiumPronto()
{
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// SHA-256 of the file at path, lower-case hex.
bool impronta(const QString& path, QString& hex, QString& perche)
{
    if (!sodiumPronto()) {
        perche = QStringLiteral("la libreria crittografica non si inizializza");
        return false;
    }
    // The bound is kArchivioMassimo + 2, matching the two bytes EstraiCompilatore appends to the
    // blob before writing it.
    const std::optional<QByteArray> bytes = LeggiFileRegolare(path, kArchivioMassimo + 2, &perche);
    if (!bytes)
        return false;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes->constData()),
                       static_cast<unsigned long long>(bytes->size()));
    // The 32-byte digest becomes 64 lower-case hex characters, which EstraiCompilatore compares
    // with the configured digest.
    hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
    return true;
}

// ---------------------------------------------------------------------------
// Unpacking

struct Lettore {
    // Either handle may be null when libarchive cannot allocate it; estrai checks both before use.
    archive* a = archive_read_new();
    ~Lettore() { archive_read_free(a); }
};

struct Scrittore {
    archive* a = archive_write_disk_new();
    ~Scrittore() { archive_write_free(a); }
};

// Runs the extraction inside the staging folder, so entry names stay
// relative and the secure-extraction checks see only the archive's own
// components; the working folder is restored on every way out. The builder
// runs on one thread.
class CartellaDiLavoro {
public:
    explicit CartellaDiLavoro(const QString& folder)
    {
        // The current folder is kept as an open descriptor, so fchdir can return to it later
        // without relying on a path.
        m_previous = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        m_ok = m_previous >= 0 && ::chdir(QFile::encodeName(folder).constData()) == 0;
    }
    ~CartellaDiLavoro()
    {
        if (m_previous >= 0) {
            // Only a successful chdir needs undoing; after a failed one the process is still where
            // it started, and the descriptor is closed in both cases.
            if (m_ok) [[maybe_unused]]
                const int rc = ::fchdir(m_previous);
            ::close(m_previous);
        }
    }
    bool ok() const { return m_ok; }

private:
    int m_previous = -1;
    bool m_ok = false;
};

// Why an entry name cannot be taken, or empty when it is a plain path below
// Compiler/.
QString motivoNome(const QByteArray& name, bool folder)
{
    if (name.isEmpty())
        return QStringLiteral("nome vuoto");
    if (name.startsWith('/'))
        return QStringLiteral("percorso assoluto");
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\')
            return QStringLiteral("carattere non ammesso nel nome");
    QList<QByteArray> parts = name.split('/');
    // A folder may end in a slash: "Compiler/bin/" splits into "Compiler", "bin" and an empty part
    // that is dropped here, whereas a file named "Compiler/a/" keeps the empty part and is refused
    // below.
    if (folder && parts.size() > 1 && parts.last().isEmpty())
        parts.removeLast();
    for (const QByteArray& p : std::as_const(parts))
        if (p.isEmpty() || p == "." || p == "..")
            return QStringLiteral("percorso con \".\", \"..\" o \"//\"");
    // Every accepted path lies under Compiler, which is the single folder sposta later moves out
    // of the staging area.
    if (parts.first() != "Compiler")
        return QStringLiteral("fuori dalla cartella Compiler/");
    if (parts.size() == 1 && !folder)
        return QStringLiteral("Compiler non è una cartella");
    return {};
}

bool estrai(const QString& archivio, const QString& staging, QString& errore)
{
    Lettore in;
    Scrittore out;
    if (!in.a || !out.a) {
        errore = QStringLiteral("memoria insufficiente");
        return false;
    }
    // The formats libarchive reads by itself; mtree is left out because its
    // entries may take their contents from files of this machine, and the
    // filters that would start an external program are not registered.
    archive_read_support_format_7zip(in.a);
    archive_read_support_format_ar(in.a);
    archive_read_support_format_cab(in.a);
    archive_read_support_format_cpio(in.a);
    archive_read_support_format_iso9660(in.a);
    archive_read_support_format_lha(in.a);
    archive_read_support_format_rar(in.a);
    archive_read_support_format_rar5(in.a);
    archive_read_support_format_tar(in.a);
    archive_read_support_format_xar(in.a);
    archive_read_support_format_zip(in.a);
    archive_read_support_filter_gzip(in.a);
    archive_read_support_filter_bzip2(in.a);
    archive_read_support_filter_xz(in.a);
    archive_read_support_filter_zstd(in.a);
    // These libarchive options refuse "..", absolute paths and writes through symlinks on the
    // writing side, a second barrier behind motivoNome, and restore each entry's mode.
    archive_write_disk_set_options(out.a, ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                              ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_PERM);

    // Made absolute before CartellaDiLavoro changes folder; a relative archive path would
    // otherwise be resolved inside the staging folder.
    const QString absolute = QFileInfo(archivio).absoluteFilePath();
    if (archive_read_open_filename(in.a, QFile::encodeName(absolute).constData(), 16384) != ARCHIVE_OK) {
        errore = QStringLiteral("archivio %1 non leggibile: %2")
                     .arg(archivio, QString::fromLocal8Bit(archive_error_string(in.a)));
        return false;
    }
    CartellaDiLavoro dir(staging);
    if (!dir.ok()) {
        errore = QStringLiteral("impossibile entrare nella cartella %1").arg(staging);
        return false;
    }

    qint64 total = 0;
    for (int count = 0;; ++count) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.a, &entry);
        if (r == ARCHIVE_EOF)
            break;
        // Only ARCHIVE_FAILED and ARCHIVE_FATAL end the extraction; a warning lets the entry
        // through.
        if (r < ARCHIVE_WARN) {
            errore = QStringLiteral("archivio %1 danneggiato: %2")
                         .arg(archivio, QString::fromLocal8Bit(archive_error_string(in.a)));
            return false;
        }
        if (count >= kVociMassime) {
            errore = QStringLiteral("l'archivio contiene più di %1 voci").arg(kVociMassime);
            return false;
        }
        const char* raw = archive_entry_pathname(entry);
        const QByteArray name = raw ? QByteArray(raw) : QByteArray();
        const QString shown = Mostrabile(QString::fromUtf8(name));
        const auto type = archive_entry_filetype(entry);
        const bool folder = type == AE_IFDIR;
        // Hard links are checked on their own because libarchive can report them as regular files.
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) || (type != AE_IFREG && !folder)) {
            errore = QStringLiteral("voce non ammessa nell'archivio: \"%1\" (né file né cartella)").arg(shown);
            return false;
        }
        const QString why = motivoNome(name, folder);
        if (!why.isEmpty()) {
            errore = QStringLiteral("voce non ammessa nell'archivio: \"%1\" (%2)").arg(shown, why);
            return false;
        }
        // Written as a subtraction so total plus size cannot overflow; with 500 MiB already
        // written, a declared 20 MiB entry exceeds the 12 MiB left and is refused before anything
        // is written. Entries without a declared size rely on the check inside the data loop.
        if (!folder && archive_entry_size_is_set(entry) && archive_entry_size(entry) > kEstrattoMassimo - total) {
            errore = QStringLiteral("l'archivio supera %1 byte estratti").arg(kEstrattoMassimo);
            return false;
        }
        // The entry's own permissions, without set-id bits or write access
        // for others; folders stay open to us so the staging can be removed.
        const mode_t perm = archive_entry_perm(entry) & 0755;
        archive_entry_set_perm(entry, folder ? (perm | 0700) : perm);
        // Unlike the read steps, a warning from writing the header also fails the entry.
        if (archive_write_header(out.a, entry) != ARCHIVE_OK) {
            errore = QStringLiteral("voce \"%1\" non estraibile: %2")
                         .arg(shown, QString::fromLocal8Bit(archive_error_string(out.a)));
            return false;
        }
        if (!folder) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int d = archive_read_data_block(in.a, &block, &size, &offset);
                if (d == ARCHIVE_EOF)
                    break;
                if (d < ARCHIVE_WARN) {
                    errore = QStringLiteral("voce \"%1\" danneggiata: %2")
                                 .arg(shown, QString::fromLocal8Bit(archive_error_string(in.a)));
                    return false;
                }
                // The total runs across all entries, so the limit applies to the whole archive,
                // not to each file.
                total += qint64(size);
                if (total > kEstrattoMassimo) {
                    errore = QStringLiteral("l'archivio supera %1 byte estratti").arg(kEstrattoMassimo);
                    return false;
                }
                // The offset is passed on so blocks of sparse entries land at their own positions.
                if (archive_write_data_block(out.a, block, size, offset) < ARCHIVE_WARN) {
                    errore = QStringLiteral("voce \"%1\" non scrivibile: %2")
                                 .arg(shown, QString::fromLocal8Bit(archive_error_string(out.a)));
                    return false;
                }
            }
        }
        if (archive_write_finish_entry(out.a) < ARCHIVE_WARN) {
            errore = QStringLiteral("voce \"%1\" non completata: %2")
                         .arg(shown, QString::fromLocal8Bit(archive_error_string(out.a)));
            return false;
        }
    }
    // Closing the writer applies the metadata it deferred, such as folder permissions, so its
    // failure still fails the unpack.
    if (archive_write_close(out.a) != ARCHIVE_OK) {
        errore =
            QStringLiteral("estrazione non completata: %1").arg(QString::fromLocal8Bit(archive_error_string(out.a)));
        return false;
    }
    return true;
}

// Moves what staging/Compiler holds into dest, one rename per entry.
bool sposta(const QString& from, const QString& dest, QString& errore)
{
    struct stat st {};
    // lstat rather than stat: a symlink named Compiler is not followed and counts as missing.
    if (::lstat(QFile::encodeName(from).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        errore = QStringLiteral("l'archivio non contiene la cartella Compiler/");
        return false;
    }
    if (!builder::PreparaCartella(dest, errore))
        return false;
    // Names are collected first so the folder is not changed while readdir is still walking it.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(QFile::encodeName(from).constData())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        ::closedir(d);
    }
    for (const std::string& n : names) {
        const QString name = QFile::decodeName(n.c_str());
        const QString target = dest + QLatin1Char('/') + name;
        // rename cannot replace a non-empty folder, so an existing entry of the same name is
        // removed first.
        Rimuovi(target);
        if (::rename(QFile::encodeName(from + QLatin1Char('/') + name).constData(),
                     QFile::encodeName(target).constData()) != 0) {
            errore = QStringLiteral("impossibile spostare %1 in %2: %3").arg(name, dest, qt_error_string(errno));
            builder::SvuotaCartella(dest);
            return false;
        }
    }
    return true;
}

// Seconds and nanoseconds of the monotonic clock as milliseconds.
qint64 adessoMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock is not moved by wall-clock changes; 12 s and 345678901 ns give 12345 ms.
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

bool EstraiCompilatore(Stazione& st, const QString& dataFolder, QString& messaggio)
{
    // The toolchain is read from the open ROM database; without it the caller gets a message and
    // nothing is written.
    if (!st.DbRom || !st.DbRom->isOpen()) {
        messaggio = QStringLiteral("Il database ROM non è aperto: impossibile leggere il compilatore.");
        return false;
    }
    db::Recordset rs =
        st.DbRom->OpenRecordset(QStringLiteral("SELECT Assembler FROM Compilatori WHERE IdProdotto = ?"), {kProdotto});
    if (!rs.ok()) {
        messaggio =
            QStringLiteral("Database ROM %1: impossibile leggere il compilatore: %2").arg(st.DbRom->path(), rs.error());
        return false;
    }
    if (rs.Eof())
        return false;

    QByteArray bytes;
    QString perche;
    if (!builder::BytesDelValore(rs.Value(0), bytes, perche)) {
        messaggio = QStringLiteral("Database ROM %1: archivio del compilatore non utilizzabile (%2)")
                        .arg(st.DbRom->path(), perche);
        return false;
    }
    // The digest is computed over the file including these two bytes, so the configured value must
    // be the hash of the blob followed by "\r\n".
    bytes += "\r\n";
    const QString archivio = dataFolder + QLatin1Char('/') + kArchivio;
    Rimuovi(archivio);
    if (!builder::ScriviFile(archivio, bytes, perche)) {
        messaggio = QStringLiteral("Archivio del compilatore: %1").arg(perche);
        return false;
    }

    // Only a toolchain the station's owner vouched for is ever run.
    QString digest;
    if (!impronta(archivio, digest, perche)) {
        Rimuovi(archivio);
        messaggio = QStringLiteral("Archivio del compilatore: impronta non calcolabile (%1)").arg(perche);
        return false;
    }
    const QString atteso = st.settings.toolchainDigest;
    // An empty configured digest refuses every toolchain; the case-insensitive compare accepts an
    // upper-case value against the lower-case hex from impronta.
    if (atteso.isEmpty() || atteso.compare(digest, Qt::CaseInsensitive) != 0) {
        Rimuovi(archivio);
        messaggio = atteso.isEmpty()
                        ? QStringLiteral("Manca l'impronta del compilatore (%1 in %2): il compilatore del database "
                                         "ROM non viene usato.")
                              .arg(QLatin1String(settings_key::toolchainDigest), Settings::fileName())
                        : QStringLiteral("Il compilatore del database ROM non corrisponde all'impronta attesa "
                                         "(%1 in %2): non viene usato.")
                              .arg(QLatin1String(settings_key::toolchainDigest), Settings::fileName());
        return false;
    }

    QString errore;
    const bool ok = Decomprimi(archivio, dataFolder, errore);
    // The archive is removed whether or not unpacking succeeded; only the unpacked folder stays.
    Rimuovi(archivio);
    if (!ok) {
        // On a failed unpack the user sees text 426 of the station's language block followed by
        // the reason from Decomprimi.
        messaggio = CaricaMessaggio(st.BloccoLingua + 426, {QStringLiteral("|1"), kACapo}) + kACapo + errore;
        return false;
    }
    return true;
}

bool Decomprimi(const QString& archivio, const QString& dataFolder, QString& errore)
{
    // Absolute because estrai changes the working folder while it runs.
    const QString staging = QFileInfo(dataFolder + QLatin1Char('/') + kStaging).absoluteFilePath();
    Rimuovi(staging);
    if (::mkdir(QFile::encodeName(staging).constData(), 0700) != 0) {
        errore = QStringLiteral("impossibile creare la cartella %1: %2").arg(staging, qt_error_string(errno));
        return false;
    }
    bool ok = estrai(archivio, staging, errore);
    // The staged files reach the real Compiler folder only after the whole archive unpacked
    // cleanly; the staging folder is removed in every case.
    if (ok)
        ok = sposta(staging + QLatin1Char('/') + percorsi::kCompiler, percorsi::CartellaCompiler(dataFolder), errore);
    Rimuovi(staging);
    return ok;
}

bool EseguiEAttendi(const QString& riga, int timeoutMs)
{
    // Plain splitting at blanks means no path or argument in riga may contain a space.
    const QStringList words = riga.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return false;
    std::vector<QByteArray> args;
    args.reserve(size_t(words.size()));
    for (const QString& w : words)
        args.push_back(QFile::encodeName(w));
    // argv is filled only after args is complete, so its pointers into the byte arrays stay valid
    // until the spawn.
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input and both outputs go to /dev/null, so the tool can neither wait for input nor
    // write to the station's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so a time-out also ends whatever it started.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with no blocked signals and every handler at its default, whatever the
    // station itself blocks or ignores.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the first word must be a path, as there is no PATH search.
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return false;

    // A negative time-out counts as zero, so an unfinished program is killed at the first check.
    const qint64 deadline = adessoMs() + qMax(timeoutMs, 0);
    // The poll interval doubles from 1 ms through 2, 4, 8 and 16, then stays at 20 ms.
    int pause = 1;
    for (;;) {
        siginfo_t info{};
        // WNOWAIT keeps the finished process a zombie, so its group id cannot
        // be reused before the group is ended.
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // With WNOHANG and nothing finished, si_pid stays at the zero it was initialised to.
        const bool finished = info.si_pid == pid;
        const bool late = !finished && adessoMs() >= deadline;
        if (finished || late) {
            // Nothing of a run is left behind: a program the tool left
            // running in the background could still write its output.
            ::kill(-pid, SIGKILL);
            int status = 0;
            // The zombie kept by WNOWAIT is reaped here, retrying when a signal interrupts the
            // wait.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            // True means only that the program ended in time; its exit status is not examined.
            return finished;
        }
        const timespec ts{0, long(pause) * 1000000L};
        ::nanosleep(&ts, nullptr);
        pause = qMin(pause * 2, 20);
    }
}

QString RigaAssemblatore(const QString& dataFolder, const QString& sorgente, const QString& assembler)
{
    // -O sends the object file into Roms; the remaining options fix the ATtiny2313 target.
    return assembler + QStringLiteral(" -v0 -O") + dataFolder + QStringLiteral("/Roms/") +
           QStringLiteral(" -s+ -w- -M[] -u_enhancedCore -D__HAS_ENHANCED_CORE__=1 -D__MEMORY_MODEL__=1 "
                          "-D__ATtiny2313__=1 ") +
           sorgente;
}

QString RigaCollegamento(const QString& dataFolder, const DatiCompilazione& dati)
{
    const QString r = dataFolder + QStringLiteral("/Roms/");
    const QString c = dataFolder + QStringLiteral("/Compiler/");
    QString riga = c + QStringLiteral("xlink.exe ");
    // Bounded by both icLast and the vector's size: with icLast 5 and three ics, indexes 0 to 2
    // are used.
    for (int i = 0; i <= dati.icLast && i < int(dati.ics.size()); ++i)
        if (!dati.ics[size_t(i)].name.trimmed().isEmpty())
            riga += r + dati.ics[size_t(i)].name + QStringLiteral(".r90 ");
    for (const QString& code : dati.codes)
        if (!code.trimmed().isEmpty())
            riga += r + code + QStringLiteral(".r90 ");
    // The fixed objects always follow the chip families and codes, in this order, ahead of the
    // output and options.
    riga += r + QStringLiteral("Main.r90 ") + r + QStringLiteral("TrasmissioneAsm.r90 ") + r +
            QStringLiteral("Trasmissione.r90 ") + r + QStringLiteral("Puntatori.r90 ");
    riga += QStringLiteral("-o ") + r + QStringLiteral("Default.a90 ") + QStringLiteral("-Fmotorola-s19 ");
    riga += QStringLiteral("-f ") + c + QStringLiteral("cfgtiny2313.xcl ");
    riga += QStringLiteral("-D_..X_HEAP_SIZE=0 -D_..X_TINY_HEAP_SIZE=0 -D_..X_NEAR_HEAP_SIZE=0 "
                           "-D_..X_FAR_HEAP_SIZE=0 -D_..X_HUGE_HEAP_SIZE=0 -D_..X_CSTACK_SIZE=0 "
                           "-D_..X_RSTACK_SIZE=20 -e_small_write=_formatted_write -e_medium_read=_formatted_read ");
    riga += QStringLiteral("-f ") + c + QStringLiteral("cfg0t.xcl ");
    riga += QStringLiteral("-D_..X_FLASH_BASE=_..X_INTVEC_SIZE -Hff -h(CODE)0-7FF -D_..X_CSTACK_BASE=_..X_SRAM_BASE "
                           "-D_..X_CSTACK_END=_..X_SRAM_END -D_..X_RSTACK_BASE=_..X_SRAM_BASE "
                           "-D_..X_RSTACK_END=_..X_SRAM_END ");
    riga += c + QStringLiteral("cl0t-ec.r90");
    return riga;
}

bool CompilaSorgente(const QString& dataFolder, const QString& nome, int timeoutMs)
{
    // A stale object is deleted first, so its presence afterwards can only come from this run.
    const QString oggetto = roms(dataFolder) + nome + QStringLiteral(".r90");
    Rimuovi(oggetto);
    const QString riga = RigaAssemblatore(dataFolder, roms(dataFolder) + nome + QStringLiteral(".asm"),
                                          compiler(dataFolder) + "aavr.exe");
    // A run cut short may leave half a file.
    if (!EseguiEAttendi(riga, timeoutMs))
        Rimuovi(oggetto);
    // An object the assembler writes despite a failing exit status still counts as success.
    return EsisteFile(oggetto);
}

bool Collega(const QString& dataFolder, QString& messaggio, const QString& riga, int timeoutMs, int bloccoLingua)
{
    const QString immagine = roms(dataFolder) + kImmagine;
    // Deleting the old image first keeps a previous link's output from passing as this one.
    Rimuovi(immagine);
    if (!EseguiEAttendi(riga, timeoutMs))
        Rimuovi(immagine);
    if (EsisteFile(immagine))
        return true;
    // Text 150 of the language block given by the caller explains the missing image.
    messaggio = CaricaMessaggio(bloccoLingua + 150, {QStringLiteral("|1"), kACapo});
    return false;
}

} // namespace quarno
