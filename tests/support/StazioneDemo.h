#pragma once

#include "QtPrinters.h"
#include "TempDir.h"
#include "settings/Settings.h"

#include <QString>

namespace quarno::test {

// The demo station, laid out from the demo sources once per test program
// (building its encrypted files is the slow part); each StazioneDemo is a
// private copy of it that a test may change or damage.
class StazioneDemo {
public:
    StazioneDemo();

    QString path() const { return m_dir.path(); }
    QString file(const QString& relative) const { return m_dir.file(relative); }
    QString write(const QString& relative, const QByteArray& bytes) const { return m_dir.write(relative, bytes); }
    // The copy's quarno.ini; a failing load fails the test.
    Settings settings() const;

private:
    TempDir m_dir;
};

} // namespace quarno::test
