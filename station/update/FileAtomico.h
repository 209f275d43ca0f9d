#pragma once

// Writing a file so that a reader sees the old content or the whole new one,
// never a part: a private temporary beside it, fsync, rename, fsync of the
// folder.

#include <QByteArray>
#include <QString>

namespace quarno::update {

// Writes data to path with the given permission bits through a temporary
// beside it; path is untouched on error.
bool ScriviFileAtomico(const QString& path, const QByteArray& data, unsigned mode, QString* error);

// A file opened for writing under a unique temporary name beside path;
// Conferma() syncs and renames it over path, otherwise the destructor removes it.
class FileTemporaneo {
public:
    explicit FileTemporaneo(const QString& path);
    ~FileTemporaneo();
    FileTemporaneo(const FileTemporaneo&) = delete;
    FileTemporaneo& operator=(const FileTemporaneo&) = delete;

    bool aperto() const { return m_fd >= 0; }
    QString errore() const { return m_error; }
    bool scrivi(const char* data, qint64 size);
    bool Conferma(unsigned mode);

private:
    QString m_path;
    QByteArray m_temp;
    int m_fd = -1;
    QString m_error;
};

// fsync of a file or folder by path; false with errno kept.
bool SincronizzaPercorso(const QString& path);

} // namespace quarno::update
