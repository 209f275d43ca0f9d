#include "ServerFtp.h"

#include <QRegularExpression>

namespace quarno::test {

ServerFtp::ServerFtp(const QString& user, const QString& password, qint64 cutAfter)
{
    QStringList args{QStringLiteral(QUARNO_SCRIPTS_DIR "/ftp_server.py"), m_dir.path(), user, password};
    if (cutAfter >= 0)
        args << QStringLiteral("--cut-after") << QString::number(cutAfter);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // The Debian packages' Python: the first python3 on the path may not see them.
    m_process.start(QStringLiteral("/usr/bin/python3"), args);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start /usr/bin/python3: %1").arg(m_process.errorString());
        return;
    }
    QByteArray out;
    static const QRegularExpression portLine(QStringLiteral("port (\\d+)\\n"));
    QRegularExpressionMatch m;
    while (!(m = portLine.match(QString::fromLatin1(out))).hasMatch() && m_process.state() == QProcess::Running &&
           m_process.waitForReadyRead(20000))
        out += m_process.readAllStandardOutput();
    if (m.hasMatch()) {
        m_port = m.captured(1).toInt();
        m_ok = m_port > 0;
    }
    if (!m_ok) {
        m_error =
            QStringLiteral("the FTP server did not start: ") + QString::fromUtf8(m_process.readAllStandardError());
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

ServerFtp::~ServerFtp()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

} // namespace quarno::test
