#pragma once

#include <QString>
#include <QStringList>

namespace quarno::test {

// How a program run by a test ended: exit code (-1 when it crashed or ran
// past the time-out, which also kills it) and what it wrote.
struct EsitoProcesso {
    int code = -1;
    QString out;
    QString err;
};

EsitoProcesso EseguiProgramma(const QString& program, const QStringList& args, int timeoutMs = 120000);

} // namespace quarno::test
