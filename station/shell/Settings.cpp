/*
 * Loads and saves the station's INI settings through QSettings, using file permissions to keep the
 * passwords private. load checks that the file exists and is readable, refuses it when any secret
 * key has a value and group or others hold any permission bit, then copies every key into a
 * Settings and requires both database passwords. save creates or truncates the file, restricts it
 * to owner read and write before any value goes in, and restricts it again after the write.
 * Failures come back as Italian text through an optional error pointer.
 */
#include "Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>

namespace quarno {

namespace {

// Keys that hold secrets; their values are never shown or logged.
const char* const kSecretKeys[] = {"Database/CatalogPassword", "Database/RomPassword",
                                   "Update/UpdateServerPassword", "Mail/SmtpPassword"};

// Any group or other bit counts, not only read: modes 0640 and 0601 both return true. A failed
// stat returns false, so it never blocks loading by itself.
bool readableByOthers(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

} // namespace

std::optional<Settings> Settings::load(const QString& programFolder, QString* error)
{
    const QString path = programFolder + QLatin1Char('/') + fileName();
    // error may be null; the lambda returns an empty optional so each failure check is a single
    // return statement.
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return std::optional<Settings>();
    };
    const QFileInfo info(path);
    if (!info.exists())
        return fail(QStringLiteral("File impostazioni non trovato: %1").arg(path));
    if (!info.isFile() || !info.isReadable())
        return fail(QStringLiteral("File impostazioni non leggibile: %1").arg(path));

    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return fail(QStringLiteral("File impostazioni danneggiato: %1").arg(path));

    // Absent and empty keys count as no secret, so a file with only blank passwords skips the mode
    // check.
    bool hasSecret = false;
    for (const char* key : kSecretKeys)
        hasSecret = hasSecret || !ini.value(QLatin1String(key)).toString().isEmpty();
    if (hasSecret && readableByOthers(path))
        return fail(QStringLiteral("Il file %1 contiene password ed è leggibile da altri utenti: "
                                   "rendetelo privato con \"chmod 600 %1\".")
                        .arg(path));

    Settings s;
    s.catalogPassword = ini.value("Database/CatalogPassword").toString();
    s.romPassword = ini.value("Database/RomPassword").toString();
    s.updateServerHost = ini.value("Update/UpdateServerHost").toString();
    s.updateServerUser = ini.value("Update/UpdateServerUser").toString();
    s.updateServerPassword = ini.value("Update/UpdateServerPassword").toString();
    // A missing RequireTls reads as false; every other missing key reads as an empty string or
    // list.
    s.requireTls = ini.value("Update/RequireTls", false).toBool();
    s.connectionTestUrl = ini.value("Update/ConnectionTestUrl").toString();
    s.requestMailAddress = ini.value("Contact/RequestMailAddress").toString();
    s.vendorContactLines = ini.value("Contact/VendorContactLines").toStringList();
    s.smtpUrl = ini.value("Mail/SmtpUrl").toString();
    s.smtpUser = ini.value("Mail/SmtpUser").toString();
    s.smtpPassword = ini.value("Mail/SmtpPassword").toString();
    s.senderAddress = ini.value("Mail/SenderAddress").toString();
    s.toolchainDigest = ini.value("Trust/ToolchainDigest").toString();
    s.programPublicKey = ini.value("Trust/ProgramPublicKey").toString();
    s.simulate = ini.value("Programmer/Simulate").toString();

    // Only the two database passwords are mandatory; all other fields may stay empty.
    if (s.catalogPassword.isEmpty())
        return fail(QStringLiteral("Manca la password del catalogo (Database/CatalogPassword) in %1").arg(path));
    if (s.romPassword.isEmpty())
        return fail(QStringLiteral("Manca la password del database ROM (Database/RomPassword) in %1").arg(path));
    return s;
}

bool Settings::save(const QString& path, QString* error) const
{
    // Create the file private before any secret goes into it.
    {
        QFile f(path);
        // Opening with Truncate creates the file when absent, so chmod has a file to act on; the
        // scope closes it before QSettings reopens the path.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            if (error)
                *error = QStringLiteral("Impossibile scrivere %1").arg(path);
            return false;
        }
    }
    ::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR);

    QSettings ini(path, QSettings::IniFormat);
    ini.setValue("Database/CatalogPassword", catalogPassword);
    ini.setValue("Database/RomPassword", romPassword);
    ini.setValue("Update/UpdateServerHost", updateServerHost);
    ini.setValue("Update/UpdateServerUser", updateServerUser);
    ini.setValue("Update/UpdateServerPassword", updateServerPassword);
    ini.setValue("Update/RequireTls", requireTls);
    ini.setValue("Update/ConnectionTestUrl", connectionTestUrl);
    ini.setValue("Contact/RequestMailAddress", requestMailAddress);
    ini.setValue("Contact/VendorContactLines", vendorContactLines);
    ini.setValue("Mail/SmtpUrl", smtpUrl);
    ini.setValue("Mail/SmtpUser", smtpUser);
    ini.setValue("Mail/SmtpPassword", smtpPassword);
    ini.setValue("Mail/SenderAddress", senderAddress);
    ini.setValue("Trust/ToolchainDigest", toolchainDigest);
    ini.setValue("Trust/ProgramPublicKey", programPublicKey);
    ini.setValue("Programmer/Simulate", simulate);
    // sync writes now rather than at destruction, so the status checked below reflects this write.
    ini.sync();
    // QSettings writes through a temporary file and renames it; keep it private.
    ::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR);
    if (ini.status() != QSettings::NoError) {
        if (error)
            *error = QStringLiteral("Impossibile scrivere %1").arg(path);
        return false;
    }
    return true;
}

} // namespace quarno
