#pragma once

#include "ServerPython.h"
#include "TempDir.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace quarno::test {

// A real SMTP server on 127.0.0.1 (aiosmtpd under the system's Python), with
// one account and login allowed without TLS, for one test program. Every
// message it accepts is kept with its envelope.
class ServerSmtp {
public:
    ServerSmtp(const QString& user, const QString& password);

    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    int port() const { return m_port; }
    QString url() const { return QStringLiteral("smtp://127.0.0.1:%1").arg(m_port); }

    struct Messaggio {
        QString mailFrom;
        QStringList rcptTo;
        QByteArray contenuto; // as received, headers and body
    };
    // Messages received so far, oldest first.
    QList<Messaggio> messaggi() const;
    // Forgets the messages received so far.
    void svuota();

private:
    TempDir m_dir;
    ServerPython m_server;
    int m_port = 0;
    bool m_ok = false;
    QString m_error;
};

// A port nobody listens on at the time of the call.
int PortaLibera();

} // namespace quarno::test
