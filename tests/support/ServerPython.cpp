/*
 * Starts a Python server script as a child process and waits for a line on its standard output
 * that says it is ready. The process is stopped when the object is destroyed or when a new avvia
 * begins. ferma asks the process to end and kills it after 5 s.
 */
#include "ServerPython.h"

#include <QRegularExpression>

namespace quarno::test {

ServerPython::~ServerPython()
{
    ferma();
}

bool ServerPython::avvia(const QString& script, const QStringList& args, const QRegularExpression& ready,
                         QRegularExpressionMatch* match, QString* error)
{
    // Stopping first lets a second avvia replace an earlier server instead of running two.
    ferma();
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("/usr/bin/python3"), QStringList{script} + args);
    if (!m_process.waitForStarted(10000)) {
        *error = QStringLiteral("cannot start /usr/bin/python3: %1").arg(m_process.errorString());
        return false;
    }
    QByteArray out;
    QRegularExpressionMatch m;
    // The pattern is matched against all output gathered so far, so a ready line split across two
    // reads still matches. The loop ends when the process exits, or when a single wait brings no
    // output for 20 s.
    while (!(m = ready.match(QString::fromUtf8(out))).hasMatch() && m_process.state() == QProcess::Running &&
           m_process.waitForReadyRead(20000))
        out += m_process.readAllStandardOutput();
    if (m.hasMatch()) {
        if (match)
            *match = m;
        return true;
    }
    *error = QStringLiteral("%1 did not start: %2").arg(script, QString::fromUtf8(m_process.readAllStandardError()));
    ferma();
    return false;
}

void ServerPython::ferma()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

} // namespace quarno::test
