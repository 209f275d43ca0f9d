#pragma once

// What the simulated remote holds, saved so a user can look at it: the flash
// as S-records (16 bytes a line, erased lines left out) and the fuse and
// lock bytes as a few "Name=HH" lines.

#include "Attiny2313.h"

#include <QString>

namespace quarno::sim {

QByteArray flashAsSRecords(const Attiny2313& chip);
QByteArray fusesAsText(const Attiny2313& chip);

// Writes both files; false with error naming the file otherwise.
bool saveRemote(const Attiny2313& chip, const QString& flashPath, const QString& fusesPath, QString* error);

} // namespace quarno::sim
