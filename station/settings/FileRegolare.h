#pragma once

// Reading the station's own small files without ever blocking: a FIFO, a
// device or a folder put where a file is expected is refused at once.

#include <QByteArray>
#include <QString>
#include <optional>

namespace quarno {

// The whole content of path when it is a regular file of at most maxBytes
// bytes. Otherwise nothing, and error (when given) says why and names path.
// When permissions is given it receives the file's mode bits (st_mode & 07777)
// of the very file that was read.
std::optional<QByteArray> LeggiFileRegolare(const QString& path, qint64 maxBytes, QString* error,
                                            unsigned* permissions = nullptr);

// True when path is a regular file that can be opened for reading; never
// blocks and never opens anything but a regular file.
bool FileRegolareApribile(const QString& path);

} // namespace quarno
