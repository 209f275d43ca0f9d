/*
 * Reads small files only when they are regular files, refusing folders, FIFOs, sockets and devices
 * with a message naming the path and the kind found. apriRegolare checks and opens the file, a
 * Descrittore closes its descriptor on every return, and LeggiFileRegolare reads through it up to
 * a size cap. FileRegolareApribile only tries the open.
 */
#include "settings/FileRegolare.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarno {

namespace {

// Any kind not matched here falls back to a generic name.
QString tipoFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("una cartella");
    if (S_ISFIFO(mode))
        return QStringLiteral("una FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("un socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("un dispositivo");
    return QStringLiteral("un file speciale");
}

// Owns one descriptor and closes it when destroyed; a negative value, which apriRegolare returns
// on failure, is held but never closed. Copying is deleted, so no two holders close the same
// descriptor.
class Descrittore {
public:
    explicit Descrittore(int fd) : m_fd(fd) {}
    ~Descrittore()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descrittore(const Descrittore&) = delete;
    Descrittore& operator=(const Descrittore&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Opens path for reading only when it is a regular file. The type is checked
// before opening, so no device is ever opened (opening some has effects), and
// again on the open descriptor, since the path may change in between;
// O_NONBLOCK keeps a FIFO swapped in meanwhile from blocking the open.
int apriRegolare(const QString& path, struct stat* st, QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return -1;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("nessun percorso di file"));
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), st) != 0) {
        // A missing file or a missing folder on the way counts as not found; any other errno, such
        // as a denied permission, is reported with its system text.
        if (errno == ENOENT || errno == ENOTDIR)
            return fail(QStringLiteral("%1 non trovato").arg(path));
        return fail(QStringLiteral("%1 non leggibile: %2").arg(path, qt_error_string(errno)));
    }
    if (!S_ISREG(st->st_mode))
        return fail(QStringLiteral("%1 non è un file regolare ma %2").arg(path, tipoFile(st->st_mode)));
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(QStringLiteral("%1 non leggibile: %2").arg(path, qt_error_string(errno)));
    // fstat overwrites st with the type and size of the file actually opened; the caller relies on
    // these values.
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("%1 non è un file regolare").arg(path));
    }
    return fd;
}

} // namespace

std::optional<QByteArray> LeggiFileRegolare(const QString& path, qint64 maxBytes, QString* error, unsigned* permissions)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return std::optional<QByteArray>();
    };
    struct stat st {};
    QString why;
    // The descriptor is closed on every return below, the errors included.
    const Descrittore file(apriRegolare(path, &st, &why));
    if (file.fd() < 0)
        return fail(why);
    auto troppoGrande = [&] {
        return fail(QStringLiteral("%1 è troppo grande (al massimo %2 byte)").arg(path).arg(maxBytes));
    };
    // The size from fstat refuses an oversized file without reading a byte of it.
    if (st.st_size > maxBytes)
        return troppoGrande();

    // One byte more than allowed tells a file that grew since fstat.
    QByteArray content(static_cast<qsizetype>(st.st_size) + 1, Qt::Uninitialized);
    qsizetype done = 0;
    for (;;) {
        // A full buffer means the file has at least that many bytes. Past maxBytes it is refused;
        // otherwise the buffer doubles plus 64, never beyond maxBytes + 1. With maxBytes 100, a
        // 10-byte file gets 11 bytes; if it grew, the full buffer becomes min(101, 86) = 86.
        if (done == content.size()) {
            if (done > maxBytes)
                return troppoGrande();
            content.resize(std::min<qint64>(maxBytes + 1, content.size() * 2 + 64));
        }
        const ssize_t n = ::read(file.fd(), content.data() + done, static_cast<size_t>(content.size() - done));
        if (n < 0) {
            // A read cut short by a signal is retried from the same offset.
            if (errno == EINTR)
                continue;
            return fail(QStringLiteral("%1 non leggibile: %2").arg(path, qt_error_string(errno)));
        }
        // A read of zero bytes is the end of the file.
        if (n == 0)
            break;
        done += n;
    }
    if (done > maxBytes)
        return troppoGrande();
    // Drops the spare byte and the uninitialized tail.
    content.truncate(done);
    // The mode comes from fstat on the open descriptor, so it belongs to the file that was read.
    if (permissions)
        *permissions = st.st_mode & 07777;
    return content;
}

bool FileRegolareApribile(const QString& path)
{
    struct stat st {};
    // A null error makes apriRegolare skip the message; the descriptor closes as soon as file goes
    // out of scope.
    const Descrittore file(apriRegolare(path, &st, nullptr));
    return file.fd() >= 0;
}

} // namespace quarno
