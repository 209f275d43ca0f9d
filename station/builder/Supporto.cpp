/*
 * Provides the builder's helpers. PreparaQuery turns a stored query text into SQL with ?
 * placeholders and its bound values. BytesDelValore and Dimensione turn column values into file
 * bytes and byte counts, failing with a reason or an empty optional. The file functions use POSIX
 * calls with O_NOFOLLOW, lstat and the *at family, so a link met as a path's last component, or
 * inside a folder being emptied, is acted on itself and not its target. Write and create report
 * failures in perche; the removal functions ignore errors.
 */
#include "Supporto.h"

#include "shell/Cp1252.h"
#include "shell/Testi.h"

#include <QFile>
#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quarno::builder {

std::optional<QueryRom> PreparaQuery(int id, const QVariantList& values)
{
    const std::optional<QString> text = TestoRisorsa(id);
    if (!text)
        return std::nullopt;
    QueryRom q;
    const QString& t = *text;
    q.sql.reserve(t.size());
    for (qsizetype i = 0; i < t.size();) {
        // A '|' starts a placeholder only when a digit follows; a lone '|' or '|x' is copied as
        // text.
        if (t.at(i) == QLatin1Char('|') && i + 1 < t.size() && t.at(i + 1).isDigit()) {
            qsizetype e = i + 1;
            int n = 0;
            // Digits are read while n is under 100, so at most three are taken: '|12' gives 12,
            // while '|1234' reads 123 and copies the '4' as text.
            while (e < t.size() && t.at(e).isDigit() && n < 100)
                n = n * 10 + t.at(e++).digitValue();
            // Placeholders are 1-based: |0, or |3 with two values, fails the whole query. A number
            // used twice binds its value once per occurrence.
            if (n < 1 || n > values.size())
                return std::nullopt;
            q.sql += QLatin1Char('?');
            q.params << values.at(n - 1);
            i = e;
        } else {
            q.sql += t.at(i++);
        }
    }
    return q;
}

bool BytesDelValore(const QVariant& value, QByteArray& bytes, QString& perche)
{
    if (!value.isValid() || value.isNull()) {
        perche = QStringLiteral("valore Null");
        return false;
    }
    if (value.typeId() == QMetaType::QByteArray) {
        bytes = value.toByteArray();
        return true;
    }
    if (value.typeId() == QMetaType::QString) {
        // An older database keeps the fragments as text of the Windows code page.
        const QString s = value.toString();
        // One byte per UTF-16 unit, so the result has as many bytes as the string has units.
        bytes.resize(s.size());
        for (qsizetype i = 0; i < s.size(); ++i) {
            unsigned char b = 0;
            if (!cp1252::encode(s.at(i).unicode(), &b)) {
                perche = QStringLiteral("carattere U+%1 non rappresentabile in Windows-1252")
                             .arg(s.at(i).unicode(), 4, 16, QLatin1Char('0'));
                return false;
            }
            bytes[i] = char(b);
        }
        return true;
    }
    perche = QStringLiteral("tipo di dato inatteso (%1)").arg(QString::fromLatin1(value.typeName()));
    return false;
}

std::optional<qint64> Dimensione(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    qint64 n = 0;
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int: n = value.toLongLong(); break;
    case QMetaType::Double: {
        const double d = value.toDouble();
        // A double is accepted only as a finite whole number no larger than 1e15 in magnitude, so
        // the cast cannot overflow: 12.0 gives 12, 12.5 gives nothing.
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 1e15)
            return std::nullopt;
        n = qint64(d);
        break;
    }
    case QMetaType::QString: {
        bool ok = false;
        // Text is trimmed first: ' 42 ' gives 42, while '42kb' gives nothing.
        n = value.toString().trimmed().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        break;
    }
    default: return std::nullopt;
    }
    // Every accepted type ends here: -1 and 2147483648 give nothing, 2147483647 passes.
    if (n < 0 || n > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return n;
}

bool ScriviFile(const QString& path, const QByteArray& bytes, QString& perche)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW makes open fail when the last component is a link. O_TRUNC empties an existing
    // file; 0644 applies only to a new one.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        perche = QStringLiteral("impossibile scrivere %1: %2").arg(path, qt_error_string(errno));
        return false;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        // A write interrupted by a signal is retried. A partial write advances done and the loop
        // writes the rest.
        if (n < 0 && errno == EINTR)
            continue;
        // A zero return also counts as failure, so the loop cannot spin without progress.
        if (n <= 0) {
            perche = QStringLiteral("impossibile scrivere %1: %2").arg(path, qt_error_string(errno));
            ::close(fd);
            return false;
        }
        done += n;
    }
    // The result of close is checked because a deferred write error can be reported there.
    if (::close(fd) != 0) {
        perche = QStringLiteral("impossibile scrivere %1: %2").arg(path, qt_error_string(errno));
        return false;
    }
    return true;
}

namespace {

// Deep enough for any toolchain; a deeper tree is left as it is rather than
// risking the stack.
constexpr int kProfonditaMassima = 64;

// Empties the folder open on fd (which this takes over) through *at calls, so
// nothing below it is reached through a link.
void svuota(int fd, int depth)
{
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    // All names are gathered before anything is removed, so removals do not disturb the open
    // directory listing.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    for (const std::string& n : names) {
        struct stat st {};
        // With AT_SYMLINK_NOFOLLOW a link reports as a link, so it reaches the plain unlinkat
        // below and its target is untouched.
        if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // At the depth limit the subfolder is left with its contents, and the rmdir is not
            // even tried.
            if (depth >= kProfonditaMassima)
                continue;
            // The recursive call owns sub and closes it through closedir. The emptied folder is
            // then removed; if it is still not empty, the failure is ignored.
            const int sub = ::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                svuota(sub, depth + 1);
            ::unlinkat(fd, n.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(fd, n.c_str(), 0);
        }
    }
    ::closedir(dir);
}

} // namespace

void SvuotaCartella(const QString& folder)
{
    // With O_NOFOLLOW a folder given as a link is not opened, so nothing is emptied.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        svuota(fd, 0);
}

void Rimuovi(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // lstat sees a link to a folder as a link, so only the link is unlinked.
    if (::lstat(name.constData(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        SvuotaCartella(path);
        ::rmdir(name.constData());
    } else {
        ::unlink(name.constData());
    }
}

bool PreparaCartella(const QString& folder, QString& perche)
{
    const QByteArray name = QFile::encodeName(folder);
    struct stat st {};
    // Anything in the way that is not a real folder, including a link to one, is unlinked before
    // mkdir.
    if (::lstat(name.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        ::unlink(name.constData());
    }
    // EEXIST is let through, for example when the unlink above failed. The lstat below then
    // decides whether the path is a folder.
    if (::mkdir(name.constData(), 0755) != 0 && errno != EEXIST) {
        perche = QStringLiteral("impossibile creare la cartella %1: %2").arg(folder, qt_error_string(errno));
        return false;
    }
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        perche = QStringLiteral("%1 non è una cartella").arg(folder);
        return false;
    }
    return true;
}

QString Mostrabile(const QString& text)
{
    QString out = text;
    // Checked per UTF-16 unit: Other_Control covers tabs and newlines, and Other_Format covers
    // invisible marks such as direction overrides.
    for (QChar& c : out)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char('?');
    return out;
}

} // namespace quarno::builder
