/*
 * Reads archives through libarchive and writes minimal stored RAR 4 archives by hand. Each read
 * goes through a Lettore, which switches the thread to a UTF-8 locale before the reader is
 * created. Apri then enables the RAR, RAR5 and zip formats on the in-memory buffer, and Prossima
 * walks the headers. EstraiVoce copies one named regular entry through a FileTemporaneo, so the
 * destination appears whole or not at all. EstraiTutto unpacks every entry into an empty folder
 * after checking each name and type, and ScriviRar4 builds an uncompressed archive block by block
 * with Blocco and the little-endian Put helpers.
 */
#include "Rar.h"

#include "FileAtomico.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace quarno::rar {

namespace {

// RAR 4 block types and flags.
constexpr quint8 kMainHead = 0x73;
constexpr quint8 kFileHead = 0x74;
constexpr quint8 kEndArc = 0x7B;
constexpr quint16 kLongBlock = 0x8000;
constexpr quint16 kSkipIfUnknown = 0x4000;
constexpr quint16 kDirectory = 0x00E0;
constexpr quint16 kUnicode = 0x0200;
constexpr quint8 kHostUnix = 3;
constexpr quint8 kStored = 0x30;

// Little-endian, low byte first: Put16 of 0x1234 appends 0x34, then 0x12.
void Put16(QByteArray& b, quint16 v)
{
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}

void Put32(QByteArray& b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

quint32 Crc(const QByteArray& b, qsizetype from = 0)
{
    // zlib's CRC-32 of b from offset from to the end; header checks keep only its low 16 bits.
    return quint32(::crc32(0L, reinterpret_cast<const Bytef*>(b.constData() + from), uInt(b.size() - from)));
}

// A block: HEAD_CRC over everything from HEAD_TYPE on, then the body.
QByteArray Blocco(quint8 type, quint16 flags, const QByteArray& rest)
{
    QByteArray h;
    h.append(char(type));
    Put16(h, flags);
    // The size counts the 2 CRC bytes, the 3 bytes already in h, the size field itself and rest,
    // so with an empty rest the block is 7 bytes.
    Put16(h, quint16(2 + h.size() + 2 + rest.size()));
    h.append(rest);
    QByteArray out;
    // The CRC covers h, so it is computed only after the size is in place.
    Put16(out, quint16(Crc(h) & 0xFFFF));
    out.append(h);
    return out;
}

quint32 OraDos(const QDateTime& when)
{
    // Times are packed in local time, and an invalid time becomes the current time.
    const QDateTime t = when.isValid() ? when.toLocalTime() : QDateTime::currentDateTime();
    const QDate d = t.date();
    if (d.year() < 1980)
        return (1u << 21) | (1u << 16); // 1 January 1980
    const QTime h = t.time();
    // Seconds are stored halved and the year as an offset from 1980 capped at 127. For example,
    // 13:45:30 packs its low word as 13<<11 | 45<<5 | 15 = 28079.
    return (quint32(qMin(d.year() - 1980, 127)) << 25) | (quint32(d.month()) << 21) | (quint32(d.day()) << 16) |
           (quint32(h.hour()) << 11) | (quint32(h.minute()) << 5) | quint32(h.second() / 2);
}

bool Fallisci(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// libarchive converts entry names to the current locale's character set; in
// the C locale a UTF-8 name would come out empty. Reading runs in a UTF-8
// locale for this thread only.
class LocaleUtf8 {
public:
    LocaleUtf8()
    {
        m_locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
        // If newlocale fails, nothing is switched and the destructor restores nothing.
        if (m_locale)
            m_previous = ::uselocale(m_locale);
    }
    ~LocaleUtf8()
    {
        if (m_locale) {
            ::uselocale(m_previous);
            ::freelocale(m_locale);
        }
    }
    LocaleUtf8(const LocaleUtf8&) = delete;
    LocaleUtf8& operator=(const LocaleUtf8&) = delete;

private:
    locale_t m_locale = locale_t(nullptr);
    locale_t m_previous = locale_t(nullptr);
};

struct Lettore {
    LocaleUtf8 locale; // before the archive: libarchive notes the charset when it starts
    // Members are destroyed in reverse order, so archive_read_free runs before the previous locale
    // is restored.
    std::unique_ptr<archive, int (*)(archive*)> a{archive_read_new(), archive_read_free};
};

bool Apri(Lettore& r, const QByteArray& archive, const QString& archiveName, QString* error)
{
    // archive_read_new returns null when it cannot allocate.
    if (!r.a)
        return Fallisci(error, QStringLiteral("Il file %1 non si può leggere (memoria esaurita).").arg(archiveName));
    archive_read_support_format_rar(r.a.get());
    archive_read_support_format_rar5(r.a.get());
    archive_read_support_format_zip(r.a.get());
    // libarchive reads straight from this buffer, so archive must stay alive while r is in use.
    if (archive_read_open_memory(r.a.get(), archive.constData(), size_t(archive.size())) != ARCHIVE_OK)
        return Fallisci(error, QStringLiteral("Il file %1 non è un archivio leggibile (%2).")
                                   .arg(archiveName, QString::fromLocal8Bit(archive_error_string(r.a.get()))));
    return true;
}

QString Danneggiato(archive* a, const QString& archiveName)
{
    const char* why = archive_error_string(a);
    return QStringLiteral("Il file %1 è danneggiato (%2).")
        .arg(archiveName, why ? QString::fromLocal8Bit(why) : QStringLiteral("errore di lettura"));
}

// The next header; false at the end (error empty) or on a damaged archive.
bool Prossima(archive* a, archive_entry** entry, const QString& archiveName, QString* error)
{
    const int r = archive_read_next_header(a, entry);
    if (r == ARCHIVE_EOF) {
        error->clear();
        return false;
    }
    // Codes from ARCHIVE_WARN up still yield the entry; lower codes, failed or fatal, count as
    // damage.
    if (r < ARCHIVE_WARN) {
        *error = Danneggiato(a, archiveName);
        return false;
    }
    return true;
}

QString NomeVoce(archive_entry* e)
{
    // The UTF-8 form comes first, with the raw name in the locale's encoding as a fallback; with
    // neither, the name is empty.
    if (const char* utf8 = archive_entry_pathname_utf8(e))
        return QString::fromUtf8(utf8);
    const char* raw = archive_entry_pathname(e);
    return raw ? QString::fromLocal8Bit(raw) : QString();
}

bool Regolare(archive_entry* e)
{
    // Hard links and symbolic links are refused even when the type says regular, so only real file
    // data is extracted.
    return archive_entry_filetype(e) == AE_IFREG && !archive_entry_hardlink(e) && !archive_entry_symlink(e);
}

// Copies the current entry's data to f.
bool CopiaDati(archive* a, update::FileTemporaneo& f, const QString& archiveName, QString* error)
{
    // The data is read in 64 KiB chunks, and scrivi writes each one in full or fails.
    char buffer[64 * 1024];
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0)
            return Fallisci(error, Danneggiato(a, archiveName));
        if (!f.scrivi(buffer, n))
            return Fallisci(
                error, QStringLiteral("Il contenuto di %1 non si può scrivere (%2).").arg(archiveName, f.errore()));
    }
}

// Segments of an entry name that stays below the staging folder: relative,
// '/' separated, no empty, "." or ".." segment, no backslash or control
// character. A folder's one trailing '/' is dropped first.
bool NomeSicuro(QString name, bool folder, QStringList* segments)
{
    if (folder && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    // For example, a/b/ as a folder gives the segments a and b, while /a, a\b, a//b and a/../b are
    // refused.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    *segments = name.split(QLatin1Char('/'));
    for (const QString& s : *segments)
        if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String(".."))
            return false;
    return true;
}

// Makes every folder of segments below root, refusing anything on the way
// that is not a real folder (a link would lead outside).
bool CreaCartelle(const QString& root, const QStringList& segments, QString* error)
{
    QString path = root;
    for (const QString& s : segments) {
        path += QLatin1Char('/') + s;
        const QByteArray p = QFile::encodeName(path);
        // A successful mkdir means a fresh folder. EEXIST is accepted only for a real folder, and
        // lstat does not follow a link.
        if (::mkdir(p.constData(), 0755) == 0)
            continue;
        struct stat st {};
        if (errno != EEXIST || ::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Fallisci(error, QStringLiteral("la cartella %1 non si può creare").arg(path));
    }
    return true;
}

} // namespace

bool ScriviRar4(const QList<Voce>& entries, QByteArray* out, QString* error)
{
    // The seven-byte marker block that opens the archive.
    QByteArray r("Rar!\x1A\x07\x00", 7);
    {
        QByteArray body;
        // The main header has flags 0 and a body of six zero bytes, 13 bytes in all.
        Put16(body, 0);
        Put32(body, 0);
        r.append(Blocco(kMainHead, 0, body));
    }
    for (const Voce& v : entries) {
        const QByteArray name = v.name.toUtf8();
        // A name must fit the 16-bit name-size field and contain no NUL.
        if (name.isEmpty() || name.size() > 0xFFFF || name.contains('\0'))
            return Fallisci(error, QStringLiteral("invalid entry name '%1'").arg(v.name));
        // Folders carry no data, whatever v.data holds.
        const QByteArray data = v.folder ? QByteArray() : v.data;
        // The pack and unpacked sizes are written as 32 bits, so an entry of 4 GiB or more is
        // refused.
        if (quint64(data.size()) > 0xFFFFFFFFull)
            return Fallisci(error, QStringLiteral("%1 is 4 GiB or larger").arg(v.name));
        quint16 flags = kLongBlock;
        if (v.folder)
            flags |= kDirectory;
        bool ascii = true;
        for (const char c : name)
            ascii = ascii && uchar(c) < 0x80;
        // Without the flag the name is read in the OEM code page; with it and
        // no NUL inside, as UTF-8.
        if (!ascii)
            flags |= kUnicode;
        quint32 attr = v.mode;
        // A mode without file-type bits gets them from v.folder; for example, 0644 for a file
        // becomes S_IFREG | 0644.
        if ((attr & S_IFMT) == 0)
            attr = (v.mode & 07777) | (v.folder ? S_IFDIR : S_IFREG);
        QByteArray body;
        Put32(body, quint32(data.size())); // PACK_SIZE
        Put32(body, quint32(data.size())); // UNP_SIZE
        body.append(char(kHostUnix));
        Put32(body, Crc(data));
        Put32(body, OraDos(v.modified));
        body.append(char(29)); // UNP_VER
        // Method stored: the pack size equals the unpacked size, and data follows its header raw.
        body.append(char(kStored));
        Put16(body, quint16(name.size()));
        Put32(body, attr);
        body.append(name);
        QByteArray head = Blocco(kFileHead, flags, body);
        // Blocco writes its size in 16 bits, so a longer header is refused here.
        if (head.size() > 0xFFFF)
            return Fallisci(error, QStringLiteral("header of %1 too long").arg(v.name));
        r.append(head);
        r.append(data);
    }
    // The closing block has an empty body, 7 bytes; out is assigned only on success.
    r.append(Blocco(kEndArc, kSkipIfUnknown, {}));
    *out = r;
    return true;
}

bool EstraiVoce(const QByteArray& archive, const QString& archiveName, const QString& expectedName,
                const QString& destFile, QString* error)
{
    QString dummy;
    // err lets Apri, Prossima and CopiaDati write their messages even when the caller passed no
    // error.
    QString& err = error ? *error : dummy;
    Lettore r;
    if (!Apri(r, archive, archiveName, &err))
        return false;
    archive_entry* e = nullptr;
    while (Prossima(r.a.get(), &e, archiveName, &err)) {
        // The name must match exactly, including case and any folder part.
        if (NomeVoce(e) != expectedName)
            continue;
        if (!Regolare(e))
            return Fallisci(error, QStringLiteral("Nel file %1 la voce %2 non è un file normale (collegamento o "
                                                  "dispositivo).")
                                       .arg(archiveName, expectedName));
        update::FileTemporaneo f(destFile);
        if (!f.aperto())
            return Fallisci(error, QStringLiteral("Il file %1 non si può scrivere (%2).").arg(destFile, f.errore()));
        if (!CopiaDati(r.a.get(), f, archiveName, &err))
            return false;
        // Mode 0600 is set at confirm time; until then the data is invisible under destFile.
        if (!f.Conferma(0600))
            return Fallisci(error, QStringLiteral("Il file %1 non si può scrivere (%2).").arg(destFile, f.errore()));
        return true;
    }
    // An empty err means the walk reached the end without finding the entry; otherwise Prossima
    // already set a damage message.
    if (err.isEmpty())
        err = QStringLiteral("Il file %1 non contiene %2.").arg(archiveName, expectedName);
    return false;
}

bool EstraiTutto(const QByteArray& archive, const QString& archiveName, const QString& stagingFolder,
                 const std::function<bool(const QString&)>& skip, QString* error)
{
    QString dummy;
    QString& err = error ? *error : dummy;
    const QFileInfo root(stagingFolder);
    // The root must be a real, empty folder, with hidden and system entries counted, so nothing
    // old sits where entries land.
    if (!root.isDir() || root.isSymLink() ||
        !QDir(stagingFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty())
        return Fallisci(error, QStringLiteral("La cartella %1 non esiste o non è vuota.").arg(stagingFolder));
    Lettore r;
    if (!Apri(r, archive, archiveName, &err))
        return false;
    archive_entry* e = nullptr;
    while (Prossima(r.a.get(), &e, archiveName, &err)) {
        const QString name = NomeVoce(e);
        // A hard link typed as a folder is not taken as one, and then fails the Regolare check.
        const bool folder = archive_entry_filetype(e) == AE_IFDIR && !archive_entry_hardlink(e);
        if (!folder && !Regolare(e))
            return Fallisci(
                error,
                QStringLiteral("Nel file %1 la voce %2 è un collegamento o un dispositivo.").arg(archiveName, name));
        QStringList segments;
        if (!NomeSicuro(name, folder, &segments))
            return Fallisci(error, QStringLiteral("Nel file %1 la voce %2 ha un nome non ammesso (assoluto o fuori "
                                                  "dalla cartella).")
                                       .arg(archiveName, name));
        const QString relative = segments.join(QLatin1Char('/'));
        // skip sees the cleaned relative path; for example, the folder entry a/b/ is offered as
        // a/b.
        if (skip && skip(relative))
            continue;
        if (folder) {
            if (!CreaCartelle(stagingFolder, segments, &err))
                return Fallisci(error, QStringLiteral("%1: %2.").arg(archiveName, err));
            continue;
        }
        // The last segment is the file itself, so only its parent folders are created.
        segments.removeLast();
        if (!CreaCartelle(stagingFolder, segments, &err))
            return Fallisci(error, QStringLiteral("%1: %2.").arg(archiveName, err));
        const QString path = stagingFolder + QLatin1Char('/') + relative;
        // O_EXCL and O_NOFOLLOW refuse a second entry with the same name and a link already
        // standing at the path.
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return Fallisci(error, QStringLiteral("Nel file %1 la voce %2 non si può scrivere (%3).")
                                       .arg(archiveName, name, QString::fromLocal8Bit(std::strerror(errno))));
        bool ok = true;
        char buffer[64 * 1024];
        for (;;) {
            const la_ssize_t n = archive_read_data(r.a.get(), buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0) {
                err = Danneggiato(r.a.get(), archiveName);
                ok = false;
                break;
            }
            const char* p = buffer;
            la_ssize_t left = n;
            // Each chunk is written in a loop that retries on EINTR and advances past short
            // writes.
            while (ok && left > 0) {
                const ssize_t w = ::write(fd, p, size_t(left));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    err = QStringLiteral("Il file %1 non si può scrivere (%2).")
                              .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
                    ok = false;
                }
                p += w;
                left -= w;
            }
            if (!ok)
                break;
        }
        // Permission bits only: never setuid, setgid or sticky; the owner
        // keeps read and write so the station can replace it later.
        const mode_t mode = (mode_t(archive_entry_perm(e)) & 0777) | 0600;
        // For example, archive bits 0444 give 0644 and 04755 give 0755.
        if (ok && ::fchmod(fd, mode) != 0) {
            err = QStringLiteral("Il file %1 non si può scrivere (%2).")
                      .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            ok = false;
        }
        ::close(fd);
        // The partial file stays where it is, and extraction stops at this entry.
        if (!ok)
            return false;
    }
    // An empty err means Prossima reached the end cleanly; otherwise it holds the damage message.
    return err.isEmpty();
}

} // namespace quarno::rar
