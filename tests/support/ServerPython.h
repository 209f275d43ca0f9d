#pragma once

#include <QProcess>
#include <QRegularExpressionMatch>
#include <QString>
#include <QStringList>

namespace quarno::test {

// A test server written in Python, run by the Debian packages' interpreter
// (the first python3 on the path may not see them), stopped with its owner.
class ServerPython {
public:
    ~ServerPython();

    // Starts script with args and waits up to 20 s for a line of its standard
    // output that matches ready. False with error (its standard error) when
    // it ended or did not say so in time; it is then stopped.
    bool avvia(const QString& script, const QStringList& args, const QRegularExpression& ready,
               QRegularExpressionMatch* match, QString* error);

private:
    void ferma();
    QProcess m_process;
};

} // namespace quarno::test
