#pragma once

#include "support/ServerSmtp.h"

namespace quarno::test {

inline const QString kUtente = QStringLiteral("negozio@example.test");
inline const QString kPassword = QStringLiteral("pa\"ss;w,o\\rd");

// One SMTP server for the whole test program.
inline ServerSmtp& Posta()
{
    static ServerSmtp server(kUtente, kPassword);
    return server;
}

} // namespace quarno::test
