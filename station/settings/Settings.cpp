/*
 * Loads and saves the station settings, a UTF-8 file of sections and key=value lines. The kFields
 * table drives both directions: parse accepts only the keys it lists and refuses repeats, load
 * copies each value into its Settings member and then checks the flag, the timeout, the file mode
 * and the two required passwords, and save writes the fields back in table order. Messages name
 * the file, the line and the key but never a value, since values may be secrets.
 */
#include "settings/Settings.h"

#include "settings/FileRegolare.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarno {

namespace {

// A settings file is a few hundred bytes; anything near this is not one.
constexpr qint64 kMaxBytes = 64 * 1024;

// key is "Section/Name", the same form parse builds, so one table serves both lookup and writing.
struct Field {
    const char* key;
    QString Settings::*text; // null for RequireTls, the one flag
    bool secret;             // never shown or logged
};

// In the order save writes them, grouped by section.
const Field kFields[] = {
    {settings_key::catalogPassword, &Settings::catalogPassword, true},
    {settings_key::romPassword, &Settings::romPassword, true},
    {settings_key::updateServerHost, &Settings::updateServerHost, false},
    {settings_key::updateServerUser, &Settings::updateServerUser, false},
    {settings_key::updateServerPassword, &Settings::updateServerPassword, true},
    {settings_key::requireTls, nullptr, false},
    {settings_key::connectionTestUrl, &Settings::connectionTestUrl, false},
    {settings_key::requestMailAddress, &Settings::requestMailAddress, false},
    {settings_key::vendorContactLines, &Settings::vendorContactLinesText, false},
    {settings_key::smtpUrl, &Settings::smtpUrl, false},
    {settings_key::smtpUser, &Settings::smtpUser, false},
    {settings_key::smtpPassword, &Settings::smtpPassword, true},
    {settings_key::senderAddress, &Settings::senderAddress, false},
    {settings_key::toolchainDigest, &Settings::toolchainDigest, false},
    {settings_key::programPublicKey, &Settings::programPublicKey, false},
    {settings_key::simulate, &Settings::simulate, false},
    {settings_key::hidReadTimeoutMs, &Settings::hidReadTimeoutMs, false},
};

// Linear search over the seventeen entries; an unknown key gives null.
const Field* findField(const QString& key)
{
    for (const Field& f : kFields)
        if (key == QLatin1String(f.key))
            return &f;
    return nullptr;
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Strips only spaces and tabs, unlike QString::trimmed, which would also take other whitespace.
QString trimBlanks(const QString& text)
{
    qsizetype from = 0, to = text.size();
    while (from < to && isBlank(text[from]))
        ++from;
    while (to > from && isBlank(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

// "Section/Key" -> value, or an error naming the line.
std::optional<QHash<QString, QString>> parse(const QByteArray& content, const QString& path, QString* error)
{
    int lineNo = 0;
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("File impostazioni %1, riga %2: %3").arg(path).arg(lineNo).arg(why);
        return std::nullopt;
    };
    // The byte order mark is removed only at the very start of the content.
    QByteArray bytes = content;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);

    QHash<QString, QString> values;
    QHash<QString, int> lineOf;
    QString section;
    // A trailing newline leaves a last empty piece, which is skipped as blank; lineNo counts from
    // 1.
    for (QByteArray raw : bytes.split('\n')) {
        ++lineNo;
        // One CR before the newline is removed so CRLF files read as LF ones; any CR left is
        // refused below.
        if (raw.endsWith('\r'))
            raw.chop(1);
        // Stateless: a sequence cut at the end of the line is an error too.
        QStringDecoder utf8(QStringConverter::Utf8,
                            QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        const QString line = utf8(raw);
        if (utf8.hasError())
            return fail(QStringLiteral("testo non UTF-8"));
        if (line.contains(QLatin1Char('\r')))
            return fail(QStringLiteral("ritorno carrello (CR) in mezzo alla riga"));

        const QString trimmed = trimBlanks(line);
        // Lines whose first non-blank character is ';' or '#' are comments.
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            if (!trimmed.endsWith(QLatin1Char(']')) || trimmed.size() < 2)
                return fail(QStringLiteral("sezione senza \"]\" finale"));
            // "[ Rete ]" gives section "Rete"; "[]" gives an empty name and is refused.
            const QString name = trimBlanks(trimmed.mid(1, trimmed.size() - 2));
            if (name.isEmpty() || name.contains(QLatin1Char('[')) || name.contains(QLatin1Char(']')))
                return fail(QStringLiteral("nome di sezione non valido"));
            section = name;
            continue;
        }
        // Values are never quoted in messages: they may be secrets.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            return fail(QStringLiteral("riga senza \"=\" che non è né sezione né commento"));
        const QString name = trimBlanks(line.left(eq));
        if (name.isEmpty())
            return fail(QStringLiteral("chiave vuota prima di \"=\""));
        // An unknown name may be part of a secret that lost its key: only
        // known names are shown.
        if (section.isEmpty())
            return fail(QStringLiteral("chiave fuori da ogni sezione"));
        const QString key = section + QLatin1Char('/') + name;
        if (!findField(key))
            return fail(QStringLiteral("chiave sconosciuta nella sezione [%1]").arg(section));
        // lineOf exists only to name the first line of a repeated key.
        if (lineOf.contains(key))
            return fail(QStringLiteral("chiave %1 ripetuta (già alla riga %2)").arg(key).arg(lineOf.value(key)));
        lineOf.insert(key, lineNo);
        // Only the name is trimmed; the value keeps every character after the '=', blanks
        // included.
        values.insert(key, line.mid(eq + 1));
    }
    return values;
}

} // namespace

std::optional<Settings> Settings::load(const QString& programFolder, QString* error)
{
    // The settings file sits directly in the program folder.
    const QString path = programFolder + QLatin1Char('/') + fileName();
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return std::optional<Settings>();
    };
    QString why;
    unsigned mode = 0;
    const auto content = LeggiFileRegolare(path, kMaxBytes, &why, &mode);
    if (!content) {
        // Tells a missing file from one LeggiFileRegolare refused; why already names the path.
        if (!QFileInfo::exists(path))
            return fail(QStringLiteral("File impostazioni non trovato: %1").arg(path));
        return fail(QStringLiteral("File impostazioni non leggibile: %1").arg(why));
    }
    // parse writes its own message, with line number, into error.
    const auto values = parse(*content, path, error);
    if (!values)
        return std::nullopt;

    Settings s;
    bool hasSecret = false;
    for (const Field& f : kFields) {
        // A key absent from the file reads as an empty string, the same as a key with no value.
        const QString value = values->value(QLatin1String(f.key));
        hasSecret = hasSecret || (f.secret && !value.isEmpty());
        if (f.text) {
            s.*f.text = value;
        } else if (value == QLatin1String("true")) {
            s.requireTls = true;
        } else if (!value.isEmpty() && value != QLatin1String("false")) {
            return fail(
                QStringLiteral("File impostazioni %1: %2 deve essere true o false").arg(path, QLatin1String(f.key)));
        }
    }
    if (!s.hidReadTimeoutMs.isEmpty()) {
        bool ok = false;
        const int ms = s.hidReadTimeoutMs.toInt(&ok);
        // toInt accepts a leading '+', hence the explicit test: "250" passes, while "0", "-5",
        // "+250" and "250ms" fail.
        if (!ok || ms <= 0 || s.hidReadTimeoutMs.front() == QLatin1Char('+'))
            return fail(QStringLiteral("File impostazioni %1: %2 deve essere un numero intero positivo di millisecondi")
                            .arg(path, QLatin1String(settings_key::hidReadTimeoutMs)));
    }
    // Checked only when a secret is set. Any group or other bit counts, execute included: 0600
    // passes, 0640 and 0601 fail.
    if (hasSecret && (mode & (S_IRWXG | S_IRWXO)) != 0)
        return fail(QStringLiteral("Il file %1 contiene password ed è leggibile da altri utenti: "
                                   "rendetelo privato con \"chmod 600 %1\".")
                        .arg(path));
    // The passwords are checked after the mode, so a shared file holding passwords reports the
    // mode first.
    if (s.catalogPassword.isEmpty())
        return fail(QStringLiteral("Manca la password del catalogo (%1) in %2")
                        .arg(QLatin1String(settings_key::catalogPassword), path));
    if (s.romPassword.isEmpty())
        return fail(QStringLiteral("Manca la password del database ROM (%1) in %2")
                        .arg(QLatin1String(settings_key::romPassword), path));
    return s;
}

bool Settings::save(const QString& path, QString* error) const
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("Impossibile scrivere %1: %2").arg(path, why);
        return false;
    };
    QByteArray text;
    QString section;
    for (const Field& f : kFields) {
        const QString key = QLatin1String(f.key);
        // Each key splits at its first '/': the section before it, the name after it.
        const qsizetype slash = key.indexOf(QLatin1Char('/'));
        const QString value = f.text ? this->*f.text : QLatin1String(requireTls ? "true" : "false");
        // A line break would split the value into a further line, which parse would read as
        // another key or an error.
        if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
            return fail(QStringLiteral("il valore di %1 contiene un a capo").arg(key));
        // Lone surrogates are refused, since toUtf8 could not write them as they are.
        if (!value.isValidUtf16())
            return fail(QStringLiteral("il valore di %1 non è testo Unicode valido").arg(key));
        // A header is written whenever the section differs from the previous field's; kFields is
        // grouped by section, so each header appears once, with a blank line before every header
        // but the first.
        if (key.left(slash) != section) {
            section = key.left(slash);
            if (!text.isEmpty())
                text += '\n';
            text += '[' + section.toUtf8() + "]\n";
        }
        text += key.mid(slash + 1).toUtf8() + '=' + value.toUtf8() + '\n';
    }

    // mkstemp creates the file 0600, so no secret is ever in a file others
    // can read; the rename leaves either the old file or the whole new one.
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    // mkostemp turns the six X's into a unique suffix beside path, so the rename below stays
    // within one folder.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(qt_error_string(errno));
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(temp.constData());
        return fail(qt_error_string(err));
    };
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        return abandon(errno);
    // Writes until every byte is out; a signal retries, and a write of zero bytes counts as EIO.
    for (qsizetype done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + done, static_cast<size_t>(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return abandon(n < 0 ? errno : EIO);
        done += n;
    }
    // fsync before the rename, so the name never points at content not yet on disk.
    if (::fsync(fd) != 0)
        return abandon(errno);
    // After a failed close the descriptor is gone, so only the temporary file is removed, not
    // closed again.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return fail(qt_error_string(err));
    }
    // On failure the temporary file is removed and the old file at path is left as it was.
    if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return fail(qt_error_string(err));
    }
    return true;
}

} // namespace quarno
