/*
 * Runs an SMTP test server and reads back the mail it stored. Each message is an .eml file in the
 * "posta" folder. The file starts with envelope lines ("MAIL FROM:", "RCPT TO:"), then a blank
 * line, then the message as received. svuota deletes those files, so a later messaggi returns only
 * what arrived after it. PortaLibera supplies the port the constructor passes to the script.
 */
#include "ServerSmtp.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarno::test {

// Binding to port 0 on loopback lets the kernel pick a free port, which getsockname reads back
// before the socket is closed. Returns 0 when the socket, bind or getsockname fails.
int PortaLibera()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t n = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

ServerSmtp::ServerSmtp(const QString& user, const QString& password)
{
    QDir().mkpath(m_dir.file(QStringLiteral("posta")));
    // aiosmtpd takes its port from us: another program may take it in
    // between, so a few tries.
    static const QRegularExpression ready(QStringLiteral("ready"));
    // Each try asks for a fresh port, so losing one port to another program costs only that try.
    // After three failures m_ok stays false and m_error holds the last error.
    for (int tentativo = 0; tentativo < 3 && !m_ok; ++tentativo) {
        m_port = PortaLibera();
        m_ok = m_server.avvia(QStringLiteral(QUARNO_TEST_SUPPORT_DIR "/smtp_server.py"),
                              {QString::number(m_port), user, password, m_dir.file(QStringLiteral("posta"))}, ready,
                              nullptr, &m_error);
    }
}

QList<ServerSmtp::Messaggio> ServerSmtp::messaggi() const
{
    QList<Messaggio> out;
    const QDir dir(m_dir.file(QStringLiteral("posta")));
    // Files are taken in name order.
    for (const QString& nome : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(nome));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        Messaggio m;
        // Header lines are read up to the first blank line, or to the end of the file. chopped(1)
        // drops the line's trailing newline before the prefixes are matched.
        for (;;) {
            const QByteArray riga = f.readLine();
            if (riga.isEmpty() || riga == "\n")
                break;
            const QString r = QString::fromUtf8(riga).chopped(1);
            if (r.startsWith(QLatin1String("MAIL FROM:")))
                m.mailFrom = r.mid(10);
            else if (r.startsWith(QLatin1String("RCPT TO:")))
                m.rcptTo << r.mid(8);
        }
        // Everything after the blank line is the message itself.
        m.contenuto = f.readAll();
        out << m;
    }
    return out;
}

void ServerSmtp::svuota()
{
    QDir dir(m_dir.file(QStringLiteral("posta")));
    // Only .eml files are removed; anything else in the folder stays.
    for (const QString& nome : dir.entryList({QStringLiteral("*.eml")}, QDir::Files))
        dir.remove(nome);
}

} // namespace quarno::test
