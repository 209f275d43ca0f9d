#pragma once

// Deployment settings of one station, read from quarno.ini in the program
// folder. The file holds secrets, so it must not be readable by other users.
//
// The file is read by our own strict reader, not as a QSettings ini file,
// whose quoting, list and escape rules would change a password silently:
//  - UTF-8 text (a byte order mark at the start is skipped), LF or CRLF lines;
//  - "[Section]" lines, "Key=Value" lines, blank lines, and comment lines whose
//    first non-blank character is ';' or '#' (a comment never follows a value);
//  - the value is every character after the first '=', blanks included; only
//    the CR of a CRLF line is not part of it, so a value holds no line break;
//  - blanks around a key or section name are dropped;
//  - any other line, a key outside a section, an unknown or repeated key, or a
//    byte sequence that is not UTF-8 is an error naming the file and the line,
//    and then nothing is loaded.
// A key that is absent reads as empty. Settings::save writes the same format.

#include <QString>
#include <optional>

namespace quarno {

// Key names as "Section/Key", the single place they are spelled.
namespace settings_key {
inline constexpr char catalogPassword[] = "Database/CatalogPassword";
inline constexpr char romPassword[] = "Database/RomPassword";
inline constexpr char updateServerHost[] = "Update/UpdateServerHost";
inline constexpr char updateServerUser[] = "Update/UpdateServerUser";
inline constexpr char updateServerPassword[] = "Update/UpdateServerPassword";
inline constexpr char requireTls[] = "Update/RequireTls";
inline constexpr char connectionTestUrl[] = "Update/ConnectionTestUrl";
inline constexpr char requestMailAddress[] = "Contact/RequestMailAddress";
inline constexpr char vendorContactLines[] = "Contact/VendorContactLines";
inline constexpr char smtpUrl[] = "Mail/SmtpUrl";
inline constexpr char smtpUser[] = "Mail/SmtpUser";
inline constexpr char smtpPassword[] = "Mail/SmtpPassword";
inline constexpr char senderAddress[] = "Mail/SenderAddress";
inline constexpr char toolchainDigest[] = "Trust/ToolchainDigest";
inline constexpr char programPublicKey[] = "Trust/ProgramPublicKey";
inline constexpr char simulate[] = "Programmer/Simulate";
inline constexpr char hidReadTimeoutMs[] = "Programmer/HidReadTimeoutMs";
} // namespace settings_key

struct Settings {
    QString catalogPassword; // catc.dat
    QString romPassword;     // vortadb.mdb

    QString updateServerHost;
    QString updateServerUser;
    QString updateServerPassword;
    bool requireTls = false; // exactly "true" or "false" in the file; empty is false
    QString connectionTestUrl;

    QString requestMailAddress;
    // As written; the module that shows the vendor's contact splits it.
    QString vendorContactLinesText;
    QString smtpUrl;
    QString smtpUser;
    QString smtpPassword;
    QString senderAddress;

    // Trust anchors. Empty means "not configured", never "no check": whoever
    // verifies an archive against them must refuse to go on when empty.
    QString toolchainDigest;  // SHA-256, hex
    QString programPublicKey; // Ed25519, hex

    QString simulate; // "", "hid", "board:100", ...
    // How long the HID programmer may take to answer, in milliseconds;
    // empty for the default. A positive whole number when given.
    QString hidReadTimeoutMs;

    static QString fileName() { return QStringLiteral("quarno.ini"); }

    // Reads programFolder/quarno.ini. On failure returns nothing and sets
    // error to a text that names the file and what to do (never a secret).
    static std::optional<Settings> load(const QString& programFolder, QString* error);

    // Writes the settings to path in the format above through a private
    // (0600) temporary file renamed over path. Refuses a value with a line
    // break, which the format cannot hold.
    bool save(const QString& path, QString* error) const;
};

} // namespace quarno
