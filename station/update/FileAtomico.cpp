/*
 * FileTemporaneo owns one temporary file next to its target. The constructor creates it and scrivi
 * appends to it. Conferma is the only step that makes it visible under the target's name, and the
 * destructor closes and unlinks anything Conferma did not hand over. ScriviFileAtomico runs those
 * steps for one buffer and copies the object's error text out. An m_fd of -1 means nothing is
 * open, and an empty m_temp means nothing is left to remove.
 */
#include "FileAtomico.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarno::update {

namespace {

QString Errno()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

bool SincronizzaPercorso(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    // close may overwrite errno, so it is restored and the caller's message names the fsync
    // failure.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

FileTemporaneo::FileTemporaneo(const QString& path) : m_path(path)
{
    m_temp = QFile::encodeName(path) + ".part-XXXXXX";
    // mkostemp replaces the six X in place, so m_temp ends up holding the real name that rename
    // and unlink use later.
    m_fd = ::mkostemp(m_temp.data(), O_CLOEXEC);
    if (m_fd < 0) {
        m_error = QStringLiteral("%1: %2").arg(path, Errno());
        m_temp.clear();
    }
}

FileTemporaneo::~FileTemporaneo()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_temp.isEmpty())
        ::unlink(m_temp.constData());
}

bool FileTemporaneo::scrivi(const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        // An interrupted write is retried. A short write advances data and loops until size
        // reaches 0.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = QStringLiteral("%1: %2").arg(m_path, Errno());
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool FileTemporaneo::Conferma(unsigned mode)
{
    if (m_fd < 0)
        return false;
    if (::fchmod(m_fd, mode_t(mode & 0777)) != 0 || ::fsync(m_fd) != 0) {
        m_error = QStringLiteral("%1: %2").arg(m_path, Errno());
        return false;
    }
    // m_fd is set to -1 before close, so the destructor never closes the descriptor a second time.
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 || ::rename(m_temp.constData(), QFile::encodeName(m_path).constData()) != 0) {
        m_error = QStringLiteral("%1: %2").arg(m_path, Errno());
        return false;
    }
    m_temp.clear();
    // The rename lives in the folder; without this a crash may forget it.
    SincronizzaPercorso(QFileInfo(m_path).absolutePath());
    return true;
}

bool ScriviFileAtomico(const QString& path, const QByteArray& data, unsigned mode, QString* error)
{
    FileTemporaneo f(path);
    if (!f.aperto() || !f.scrivi(data.constData(), data.size()) || !f.Conferma(mode)) {
        if (error)
            *error = f.errore();
        return false;
    }
    return true;
}

} // namespace quarno::update
