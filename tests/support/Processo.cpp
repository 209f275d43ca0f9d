/*
 * Runs a program to completion for a test and returns its exit code with both outputs; a crash, or
 * a time-out that kills the program, gives code -1, and a time-out also gives the error text
 * "timeout".
 */
#include "Processo.h"

#include <QProcess>

namespace quarno::test {

EsitoProcesso EseguiProgramma(const QString& program, const QStringList& args, int timeoutMs)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {-1, {}, QStringLiteral("timeout")};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

} // namespace quarno::test
