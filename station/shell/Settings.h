#pragma once

// Deployment settings of one station, read from quarno.ini in the program
// folder. The file holds secrets, so it must not be readable by other users.

#include <QString>
#include <QStringList>

#include <optional>

namespace quarno {

struct Settings {
    QString catalogPassword; // catc.dat
    QString romPassword;     // vortadb.mdb

    QString updateServerHost;
    QString updateServerUser;
    QString updateServerPassword;
    bool requireTls = false;
    QString connectionTestUrl;

    QString requestMailAddress;
    QStringList vendorContactLines;
    QString smtpUrl;
    QString smtpUser;
    QString smtpPassword;
    QString senderAddress;

    QString toolchainDigest;  // SHA-256, hex
    QString programPublicKey; // Ed25519, hex

    QString simulate; // "", "hid", "board:100", ...

    static QString fileName() { return QStringLiteral("quarno.ini"); }

    // Reads programFolder/quarno.ini. On failure returns nothing and sets
    // error to a text that names the file and what to do.
    static std::optional<Settings> load(const QString& programFolder, QString* error);

    // Writes the settings to path, creating the file with mode 0600.
    bool save(const QString& path, QString* error) const;
};

} // namespace quarno
