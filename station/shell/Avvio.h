#pragma once

// Start-up procedures shared by the windows: file tests, opening the
// databases, the settings rows and the catalogue date check.

#include <QString>
#include <optional>

namespace quarno {

struct Stazione;
namespace db {
class Connection;
}

// True when path names a regular file that can be opened for reading; never
// blocks on a FIFO.
bool EsisteFile(const QString& path);
// Trims blanks and removes one pair of surrounding double quotes.
QString TogliVirgolette(const QString& text);
// Tolerant test: unquotes, drops one trailing separator, refuses a doubled one.
bool EsisteFileDb(const QString& path);

// Opens DbStazione on folder/catc.dat; messages 123 or 125 on failure.
bool ApriDatabase(Stazione& st, const QString& folder);
// Opens DbRom on folder/vortadb.mdb and DbCatalogo on folder/catc.dat
// (read-only when catalogoSolaLettura); messages 123 or 125 on failure.
bool ApriDatabaseRicerca(Stazione& st, const QString& folder, bool catalogoSolaLettura);

// Settings rows of Impostazioni.
std::optional<int> LeggiLingua(db::Connection& db);
std::optional<QString> LeggiDataCatalogo(db::Connection& db);
bool ScriviLingua(db::Connection& db, int lingua, QString* error);

// Stores the catalogue date of Dati/Temp/agg.dat into Impostazioni.DATA when
// it differs. Problems are told to the user; DATA is then left as it was.
// Returns true when DATA was rewritten.
bool LeggiImpostazioni(Stazione& st);

// Path of the update descriptor below the program folder.
QString PercorsoAggDat(const QString& programFolder);

} // namespace quarno

namespace quarno {

// Language change from the launcher: asks the MsgBox question in the new
// language; on Yes writes the per-user entry and IDIP. True when changed.
bool CambiaLingua(Stazione& st, int lingua);

} // namespace quarno
