/*
 * Gives each test its own copy of a demo station. Modello lays out the demo station once into a
 * temporary folder that lives for the whole program. Each StazioneDemo then copies that folder
 * into its own TempDir with Copia. Any failure to lay out or copy throws std::runtime_error, which
 * fails the test that constructs the station.
 */
#include "StazioneDemo.h"

#include "demo/DemoStation.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace quarno::test {

namespace {

const TempDir& Modello()
{
    // A function-local static is built on the first call only; if the lambda throws, the static
    // stays unbuilt and the next call tries again.
    static const std::unique_ptr<TempDir> dir = [] {
        auto d = std::make_unique<TempDir>();
        QString error;
        if (!demo::LayOutStation(QUARNO_DEMO_DIR, d->path(), &error))
            throw std::runtime_error("cannot lay out the demo station: " + error.toStdString());
        return d;
    }();
    return *dir;
}

// Copies folders and files, keeping each file's permissions (quarno.ini
// must stay private).
void Copia(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QFileInfo info = it.fileInfo();
        // The source's path relative to from is appended to to. For example, from/a/quarno.ini
        // becomes to/a/quarno.ini.
        const QString target = to + source.mid(from.size());
        if (info.isDir()) {
            if (!QDir().mkpath(target))
                throw std::runtime_error("cannot create " + target.toStdString());
        } else if (!QFile::copy(source, target) || !QFile::setPermissions(target, info.permissions())) {
            throw std::runtime_error("cannot copy " + source.toStdString());
        }
    }
}

} // namespace

StazioneDemo::StazioneDemo()
{
    Copia(Modello().path(), m_dir.path());
}

Settings StazioneDemo::settings() const
{
    QString error;
    auto s = Settings::load(path(), &error);
    // EXPECT_TRUE records the failure but lets the test go on, which is why a default Settings is
    // returned rather than nothing.
    EXPECT_TRUE(s) << error.toStdString();
    return s.value_or(Settings{});
}

} // namespace quarno::test
