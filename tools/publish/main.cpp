// quarno-publish: lays out what the update server offers (agg.dat and the
// three archives, optionally signed) from a catalogue, a ROM database and a
// program folder.

#include "search/Catalogo.h"
#include "settings/Settings.h"
#include "settings/UpdateDescriptor.h"
#include "shell/Database.h"
#include "update/FileAtomico.h"
#include "update/Firma.h"
#include "update/Installazione.h"
#include "update/Rar.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <sys/stat.h>

using namespace quarno;

namespace {

// Process exit codes: Esegui and main return one of these, and each Errore built in Pubblica
// carries one of them as its code.
enum Uscita { Ok = 0, Uso = 2, Ingresso = 3 };

// Esegui prints this text to standard output for --help or -h and exits Ok, but prints it to
// standard error and exits Uso when no argument is given at all.
const char kHelp[] = R"(Usage:
  quarno-publish --catalogue CATC_DAT --rom VORTADB_MDB --settings QUARNO_INI
                 --program PROGRAM_FOLDER --date dd/mm/yyyy --kind N --out OUT_FOLDER
                 [--sign SECRET_KEY_FILE]
  quarno-publish keygen --secret-key FILE
  quarno-publish --help

Publishing writes to OUT_FOLDER (created when missing), each file through a
temporary name and a rename, agg.dat last:
  catc.rar       catc.dat with the decoded search copy built (on a private
                 copy: the input file is never changed)
  vortadb.rar    vortadb.mdb
  quarno.rar     every regular file and folder of PROGRAM_FOLDER with its mode,
                 except quarno.ini, Dati/, names starting with '.', *.part, *.bak
  quarno.rar.sig the Ed25519 signature of quarno.rar (with --sign)
  agg.dat        "dd/mm/yyyy;N" and CR LF
Both archives are read back and checked as a station would before anything
is written.

The database keys are never taken from the command line (other users could
read them in the process list): they are read from Database/CatalogPassword
and Database/RomPassword of the quarno.ini named by --settings (a file named
quarno.ini, or the folder holding it).

keygen writes a new secret key to FILE (mode 0600; an existing file is never
overwritten) and prints the public key (64 hex digits) for
Trust/ProgramPublicKey. The secret key file must not lie in OUT_FOLDER or
PROGRAM_FOLDER.

Exit codes: 0 done, 2 wrong usage, 3 an input or output file problem
(the message is on standard error).
)";

// A failure reported by Pubblica: code becomes the exit code, and text is printed after
// "quarno-publish: " on standard error.
struct Errore {
    int code;
    QString text;
};

// Options "--name value"; a repeated or unknown option is a usage error.
std::optional<QMap<QString, QString>> Opzioni(const QStringList& args, const QStringList& known, QString* error)
{
    QMap<QString, QString> out;
    // Arguments are taken in pairs. For example, {"--kind", "3"} becomes {"kind": "3"}. An odd
    // count ends with a name that has no value and is refused. The value itself is not checked, so
    // "--out --kind" stores "--kind" as the out folder. An empty value is stored, and Pubblica
    // later reports it as missing.
    for (int i = 0; i < args.size(); i += 2) {
        const QString name = args[i];
        if (!name.startsWith(QLatin1String("--")) || !known.contains(name.mid(2))) {
            *error = QStringLiteral("unknown argument %1").arg(name);
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            *error = QStringLiteral("%1 needs a value").arg(name);
            return std::nullopt;
        }
        if (out.contains(name.mid(2))) {
            *error = QStringLiteral("%1 given twice").arg(name);
            return std::nullopt;
        }
        out.insert(name.mid(2), args[i + 1]);
    }
    return out;
}

// Compares cleaned paths as text, without resolving links, so callers pass paths from Reale first.
// The appended '/' keeps "/a/bc" from counting as inside "/a/b", while "/a/b" itself counts.
bool Dentro(const QString& path, const QString& folder)
{
    const QString p = QDir::cleanPath(path);
    const QString f = QDir::cleanPath(folder);
    return p == f || p.startsWith(f + QLatin1Char('/'));
}

// The path with its existing part resolved through links.
QString Reale(const QString& path)
{
    // canonicalFilePath needs an existing file, so the loop climbs to the nearest existing
    // ancestor and resolves that. It then re-appends the missing names. For example, "/x/out/new",
    // where /x links to /y and out does not exist yet, gives "/y/out/new".
    QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    QStringList tail;
    while (!info.exists() && info.fileName() != info.absoluteFilePath()) {
        tail.prepend(info.fileName());
        info = QFileInfo(info.absolutePath());
    }
    QString base = info.canonicalFilePath();
    for (const QString& t : tail)
        base += QLatin1Char('/') + t;
    return base;
}

// Returns empty bytes both for an unreadable file and for an empty one. Only a failed open sets
// *error, and it is left untouched on success, so a caller that tells the two apart must clear it
// first.
QByteArray Leggi(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 cannot be read: %2").arg(path, f.errorString());
        return {};
    }
    return f.readAll();
}

// The catalogue with its decoded search copy, made on a private copy.
std::optional<QByteArray> Catalogo(const QString& input, const QString& key, QString* error)
{
    // The temporary folder and the copy inside it are removed when this function returns, after
    // their bytes have been read.
    QTemporaryDir tmp;
    if (!tmp.isValid()) {
        *error = QStringLiteral("no temporary folder: %1").arg(tmp.errorString());
        return std::nullopt;
    }
    const QString copy = tmp.filePath(QStringLiteral("catc.dat"));
    if (!QFileInfo(input).isFile() || !QFile::copy(input, copy)) {
        *error = QStringLiteral("%1 cannot be copied").arg(input);
        return std::nullopt;
    }
    // QFile::copy keeps the source's permissions, so a read-only input would give a read-only
    // copy. Making the decoded search copy needs to write to the file.
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    {
        // The inner block closes and destroys the connection before the file's bytes are read, so
        // what is read is the catalogue as finished by the database.
        auto opened = db::Connection::open(copy, false, key);
        if (!opened.connection) {
            *error = opened.error == db::OpenError::WrongKey
                         ? QStringLiteral("%1 does not open with Database/CatalogPassword").arg(input)
                         : QStringLiteral("%1 cannot be opened: %2").arg(input, opened.detail);
            return std::nullopt;
        }
        QString why;
        if (!CreaCopiaDecodificata(*opened.connection, &why)) {
            *error = QStringLiteral("%1: the decoded search copy cannot be made: %2").arg(input, why);
            return std::nullopt;
        }
        opened.connection->Close();
    }
    const QByteArray bytes = Leggi(copy, error);
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

// The relative path uses '/' separators. "Dati" is excluded only as the first segment, so "Dati/x"
// is dropped but "sub/Dati/x" is kept. A dot name at any depth excludes the path, as in
// "a/.git/b". The settings file name, ".part" and ".bak" are matched only on the last segment.
bool Escluso(const QString& relative)
{
    const QStringList segments = relative.split(QLatin1Char('/'));
    if (segments.first() == QLatin1String("Dati"))
        return true;
    for (const QString& s : segments)
        if (s.startsWith(QLatin1Char('.')))
            return true;
    const QString name = segments.last();
    return name == Settings::fileName() || name.endsWith(QLatin1String(".part")) ||
           name.endsWith(QLatin1String(".bak"));
}

// Walks the folder recursively, hidden and system entries included. Each entry not excluded
// becomes a Voce with its name relative to the folder and only its permission bits. Entries are
// sorted by name, so the archive's order does not depend on the order the file system lists them
// in.
std::optional<QList<rar::Voce>> Programma(const QString& folder, QString* error)
{
    QList<rar::Voce> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Drops the folder prefix and the separator after it. This relies on the iterator
        // returning paths that start with the folder exactly as given, which Pubblica passes
        // already resolved through Reale.
        const QString relative = path.mid(folder.size() + 1);
        if (Escluso(relative))
            continue;
        struct stat st {};
        // lstat does not follow links, so a symbolic link is seen as a link and falls into the
        // refusing branch below rather than being archived as its target.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            *error = QStringLiteral("%1 cannot be read").arg(path);
            return std::nullopt;
        }
        rar::Voce v;
        v.name = relative;
        v.mode = st.st_mode & 0777;
        v.modified = it.fileInfo().lastModified();
        if (S_ISDIR(st.st_mode)) {
            v.folder = true;
        } else if (S_ISREG(st.st_mode)) {
            v.data = Leggi(path, error);
            // An empty file is still archived. Only an empty result with an error set stops the
            // walk.
            if (v.data.isEmpty() && !error->isEmpty())
                return std::nullopt;
        } else {
            // The station refuses links and devices in the archive.
            *error = QStringLiteral("%1 is a link or a special file; the program folder may hold only files and "
                                    "folders")
                         .arg(path);
            return std::nullopt;
        }
        entries << v;
    }
    std::sort(entries.begin(), entries.end(), [](const rar::Voce& a, const rar::Voce& b) { return a.name < b.name; });
    return entries;
}

// Checks run from cheapest to dearest: required options, date and kind (usage errors), then
// settings and paths, then building every archive in memory, then reading the database archives
// back, then signing. Only after all of that is the output folder created and written. It returns
// nullopt on success.
std::optional<Errore> Pubblica(const QMap<QString, QString>& o, QTextStream& out)
{
    for (const char* required : {"catalogue", "rom", "settings", "program", "date", "kind", "out"})
        if (o.value(QString::fromLatin1(required)).isEmpty())
            return Errore{Uso, QStringLiteral("--%1 is missing").arg(QString::fromLatin1(required))};
    const QString date = o.value("date");
    if (!DataStazione(date).isValid())
        return Errore{Uso, QStringLiteral("--date %1 is not a date dd/mm/yyyy").arg(date)};
    bool isNumber = false;
    const int kind = o.value("kind").toInt(&isNumber);
    // The round trip through QString::number refuses spellings that toInt would accept, such as
    // "+3", "03" or " 3". A negative number is refused as well.
    if (!isNumber || kind < 0 || o.value("kind") != QString::number(kind))
        return Errore{Uso, QStringLiteral("--kind %1 is not a whole number").arg(o.value("kind"))};

    // --settings may name the folder or the settings file itself. A non-folder must carry exactly
    // Settings::fileName(), and then its folder is what Settings::load receives.
    QString settingsFolder = o.value("settings");
    if (!QFileInfo(settingsFolder).isDir()) {
        if (QFileInfo(settingsFolder).fileName() != Settings::fileName())
            return Errore{Uso,
                          QStringLiteral("--settings must name a %1 file or its folder").arg(Settings::fileName())};
        settingsFolder = QFileInfo(settingsFolder).absolutePath();
    }
    QString error;
    const auto settings = Settings::load(settingsFolder, &error);
    if (!settings)
        return Errore{Ingresso, error};

    // Both folders are resolved through links first, so the containment checks below hold even
    // when one path is a link or the output folder does not exist yet.
    const QString outFolder = Reale(o.value("out"));
    const QString program = Reale(o.value("program"));
    if (!QFileInfo(program).isDir())
        return Errore{Ingresso, QStringLiteral("%1 is not a folder").arg(o.value("program"))};
    if (Dentro(outFolder, program))
        return Errore{Ingresso, QStringLiteral("the output folder must not lie in the program folder")};
    const QString secret = o.value("sign");
    // A key inside the program folder would otherwise be packed into quarno.rar, and one inside
    // the output folder would sit beside the published files.
    if (!secret.isEmpty() && (Dentro(Reale(secret), outFolder) || Dentro(Reale(secret), program)))
        return Errore{Ingresso, QStringLiteral("the secret key file must not lie in the output or program folder")};

    // Everything is made and checked in memory first: a failure writes nothing.
    const auto catalogue = Catalogo(o.value("catalogue"), settings->catalogPassword, &error);
    if (!catalogue)
        return Errore{Ingresso, error};
    if (!QFileInfo(o.value("rom")).isFile())
        return Errore{Ingresso, QStringLiteral("%1 is not a file").arg(o.value("rom"))};
    // Leggi sets error only on failure, and error may still hold text from an earlier step, so it
    // is cleared to make the check below mean this read alone.
    error.clear();
    const QByteArray rom = Leggi(o.value("rom"), &error);
    if (!error.isEmpty())
        return Errore{Ingresso, error};
    const auto programEntries = Programma(program, &error);
    if (!programEntries)
        return Errore{Ingresso, error};

    QByteArray catcRar, romRar, programRar;
    // Each database archive holds a single file with mode 0644. The program archive holds the
    // sorted entries from Programma.
    if (!rar::ScriviRar4({{QStringLiteral("catc.dat"), *catalogue, 0644, false, {}}}, &catcRar, &error) ||
        !rar::ScriviRar4({{QStringLiteral("vortadb.mdb"), rom, 0644, false, {}}}, &romRar, &error) ||
        !rar::ScriviRar4(*programEntries, &programRar, &error))
        return Errore{Ingresso, error};

    // Read back as a station would: what it would refuse is not published.
    QTemporaryDir check;
    if (!check.isValid())
        return Errore{Ingresso, QStringLiteral("no temporary folder: %1").arg(check.errorString())};
    // Each database archive is unpacked into its own staging folder inside a throwaway temporary
    // folder, using the key of its database from the settings. A refusal by installazione::Prepara
    // stops publishing before anything is written. quarno.rar is not read back here.
    for (const auto& [which, archive, name] :
         {std::tuple{installazione::Database::Catalogo, catcRar, QStringLiteral("catc.rar")},
          std::tuple{installazione::Database::Rom, romRar, QStringLiteral("vortadb.rar")}}) {
        const QString staging = installazione::CartellaStaging(check.path(), &error);
        const QString key =
            which == installazione::Database::Catalogo ? settings->catalogPassword : settings->romPassword;
        if (staging.isEmpty() ||
            !installazione::Prepara(which, archive, name, staging, check.path(), key, std::nullopt, &error))
            return Errore{Ingresso, error};
    }

    QByteArray signature;
    // The signature is made over the same bytes that are written as quarno.rar.
    if (!secret.isEmpty() && !firma::Firma(programRar, secret, &signature, &error))
        return Errore{Ingresso, error};

    if (!QDir().mkpath(outFolder))
        return Errore{Ingresso, QStringLiteral("%1 cannot be created").arg(outFolder)};
    // The list order is the write order. agg.dat is appended last, so a failure part way leaves
    // agg.dat unchanged even if some archives were already replaced.
    QList<std::pair<QString, QByteArray>> files = {
        {QStringLiteral("catc.rar"), catcRar},
        {QStringLiteral("vortadb.rar"), romRar},
        {QStringLiteral("quarno.rar"), programRar},
    };
    if (!secret.isEmpty())
        files.append({QStringLiteral("quarno.rar") + firma::kEstensione, signature});
    // For example, kind 3 gives the bytes "<date>;3" followed by CR LF, where <date> is the --date
    // value as given.
    files.append({QStringLiteral("agg.dat"), (date + QLatin1Char(';') + QString::number(kind)).toLatin1() + "\r\n"});
    for (const auto& [name, bytes] : files) {
        const QString path = outFolder + QLatin1Char('/') + name;
        // Each path is printed on standard output only after its write has succeeded.
        if (!update::ScriviFileAtomico(path, bytes, 0644, &error))
            return Errore{Ingresso, error};
        out << path << Qt::endl;
    }
    return std::nullopt;
}

int Esegui(QStringList args, QTextStream& out, QTextStream& err)
{
    // A --help or -h anywhere among the arguments wins over every other argument.
    if (args.isEmpty() || args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        (args.isEmpty() ? err : out) << kHelp;
        return args.isEmpty() ? Uso : Ok;
    }
    QString error;
    // "keygen" is recognised only as the first argument, and it then accepts only --secret-key.
    const bool keygen = args.first() == QLatin1String("keygen");
    if (keygen)
        args.removeFirst();
    const auto o =
        keygen ? Opzioni(args, {QStringLiteral("secret-key")}, &error)
               : Opzioni(args, {"catalogue", "rom", "settings", "program", "date", "kind", "out", "sign"}, &error);
    if (!o) {
        err << "quarno-publish: " << error << "\n(see quarno-publish --help)" << Qt::endl;
        return Uso;
    }
    if (keygen) {
        if (o->value("secret-key").isEmpty()) {
            err << "quarno-publish: --secret-key is missing" << Qt::endl;
            return Uso;
        }
        QString hex;
        if (!firma::GeneraChiavi(o->value("secret-key"), &hex, &error)) {
            err << "quarno-publish: " << error << Qt::endl;
            return Ingresso;
        }
        out << hex << Qt::endl;
        return Ok;
    }
    if (const auto failure = Pubblica(*o, out)) {
        err << "quarno-publish: " << failure->text << Qt::endl;
        return failure->code;
    }
    return Ok;
}

} // namespace

// The program name is dropped before parsing. After Esegui, both the Qt stream and the C stdio
// buffer are flushed and checked. A full or closed standard output thus turns even a successful
// run into exit code Ingresso, with a message on standard error.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments();
    args.removeFirst();
    const int code = Esegui(args, out, err);
    out.flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        err << "quarno-publish: the output cannot be written" << Qt::endl;
        return Ingresso;
    }
    return code;
}
