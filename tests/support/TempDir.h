#pragma once

#include "QtPrinters.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace quarno::test {

// The whole content of path; "<missing>" when it cannot be read, so a
// comparison with expected bytes fails with a readable value.
QByteArray Leggi(const QString& path);

// A scratch folder removed with the fixture.
class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& relative) const { return m_dir.filePath(relative); }
    // Writes bytes to relative path, creating folders; returns the full path.
    QString write(const QString& relative, const QByteArray& bytes) const;

private:
    QTemporaryDir m_dir;
};

} // namespace quarno::test
