#include "ServerFtp.h"

#include <QRegularExpression>

namespace quarno::test {

ServerFtp::ServerFtp(const QString& user, const QString& password, qint64 cutAfter)
{
    QStringList args{m_dir.path(), user, password};
    if (cutAfter >= 0)
        args << QStringLiteral("--cut-after") << QString::number(cutAfter);
    // The script binds port 0 and tells which port it got: no race.
    static const QRegularExpression portLine(QStringLiteral("port (\\d+)\\n"));
    QRegularExpressionMatch m;
    if (m_server.avvia(QStringLiteral(QUARNO_SCRIPTS_DIR "/ftp_server.py"), args, portLine, &m, &m_error)) {
        m_port = m.captured(1).toInt();
        m_ok = m_port > 0;
    }
}

} // namespace quarno::test
