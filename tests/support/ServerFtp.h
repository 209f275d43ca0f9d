#pragma once

#include "ServerPython.h"
#include "TempDir.h"

#include <QString>

namespace quarno::test {

// A real FTP server on 127.0.0.1 (pyftpdlib under the system's Python) with
// one read-only account on a root folder it owns, for one test program.
class ServerFtp {
public:
    // cutAfter >= 0: every download's data connection is closed after that
    // many bytes, as a dropped link would.
    ServerFtp(const QString& user, const QString& password, qint64 cutAfter = -1);

    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    int port() const { return m_port; }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    // The server's "/"; the update files go in root()/quarnoupd/.
    QString root() const { return m_dir.path(); }

private:
    TempDir m_dir;
    ServerPython m_server;
    int m_port = 0;
    bool m_ok = false;
    QString m_error;
};

} // namespace quarno::test
