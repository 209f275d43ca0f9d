#pragma once

// The FTP client shared by the station and the self-update program, over
// libcurl: one session and one connection to the vendor's update server,
// the working folder, searches, and downloads with a running progress view.
// Everything blocks the calling thread; the view is drawn from inside the
// calls. Passive mode, no proxy, no cache, port 21 unless the host setting
// says host:port; TLS when the server offers it, required when the settings
// say so. The password goes to libcurl as an option, never into a URL, a
// status line or an error text.

#include "ProgressView.h"
#include "settings/Settings.h"

#include <QString>
#include <memory>
#include <optional>

namespace quarno::ftp {

// One remote entry as a search reports it; the size in two unsigned words.
struct FindData {
    QString name;
    quint32 sizeHigh = 0;
    quint32 sizeLow = 0;
};

double FindDataSize(const FindData& record);
QString TrimAtNull(const QString& text);
QString WithBackslash(const QString& path);
QString WithSlash(const QString& path);

// The update server's folder.
inline const QString kUpdateFolder = QStringLiteral("/quarnoupd/");

// Connection test: true when a TCP (or TLS) connection to url can be made
// within timeoutMs. Never sends credentials.
bool CheckInternet(const QString& url, int timeoutMs = 15000);

class Update {
public:
    // Downloads land in downloadFolder (the caller's folder of this run's
    // files), each through a temporary name renamed into place only when the
    // whole file arrived.
    Update(const Settings& settings, QString downloadFolder, ProgressView& view);
    ~Update();

    void FtpConnect();
    void ChgDir();
    // Working folder of the connection with a trailing "/", or empty.
    QString GetFtpDir() const;
    void ListFtpDir();
    bool connected() const;

    // Result of one FetchToTemp.
    enum class Fetch { Fetched, NotFound, NoConnection, Failed };
    // Fetches name from the working folder into downloadFolder/name and shows
    // the result line. Nothing is left at downloadFolder/name unless the
    // whole file arrived (an older file of that name is removed first).
    Fetch FetchToTemp(const QString& name, QString* error = nullptr);
    bool FetchFile(const QString& remote, const QString& local, const FindData& record, QString* error = nullptr);
    void ResetTransfer();
    QString localPath(const QString& name) const;

    // The status routine: libcurl's events mapped onto the WinINet codes
    // (10, 11, 41, 50, 51, 70, 100) and their texts.
    void InternetStatusCallback(int status, const QString& information, qint64 count = 0);

    double TransferTotal() const;
    double BytesReceived() const;

    // The last libcurl or server error, without credentials.
    QString lastError() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace quarno::ftp
