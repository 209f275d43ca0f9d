#pragma once

// The pointer table: Roms/Puntatori.atm is a template whose @n@ markers are
// filled from DatiCompilazione and whose blocks repeat per chip family, code
// or slot, giving Roms/Puntatori.asm.
//
// Markers: @0@ starts a block, @100@ ends it (the block runs again while the
// index stays within the limit); @101@ chip family name (limit: last chip
// family), @102@ code (limit: last code), @103@ and @107@ carriers (limit: 2),
// @104@, @106@ chip family of the slot, @105@ code of the slot (a free slot
// gives the line's "0" form).

#include <QString>

namespace quarno {

struct DatiCompilazione;

// Returned when the line holds no further marker.
inline constexpr int kFineMarcatori = 255;
// Returned for a marker that is not a whole number or does not fit 16 bits.
inline constexpr int kMarcatoreNonValido = 0x10000;

// Reads the next marker of line from the 1-based position start: start moves
// to its first digit and end to its closing '@'. kFineMarcatori when there
// is no '@' at or after start, no closing '@', or nothing between the two.
int LeggiMarcatore(const QString& line, int& start, int& end);

// Expands dataFolder/Roms/Puntatori.atm into dataFolder/Roms/Puntatori.asm
// (CR LF lines, blank lines left out). False with a text naming the line for
// a marker it cannot fill; nothing is written then.
bool GeneraPuntatori(const QString& dataFolder, const DatiCompilazione& dati, QString& messaggio);

} // namespace quarno
