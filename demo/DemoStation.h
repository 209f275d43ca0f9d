#pragma once

// Turns the readable demo sources into a station's data files: encrypted
// catalogue and ROM database, update descriptor and settings.

#include <QString>

namespace quarno::demo {

// Builds an encrypted catalogue at outPath from sourceFolder/schema.sql and
// one <Table>.tsv per table (header line of column names, TAB-separated
// fields, \N for Null, # comment lines). BLOB columns of the schema receive
// the Windows-1252 bytes of the text. Also makes the decoded search copy.
bool BuildCatalogue(const QString& sourceFolder, const QString& outPath, const QString& key, QString* error);

// Builds the ROM database at outPath from sourceFolder (schema.sql and any
// .tsv files present).
bool BuildRomDatabase(const QString& sourceFolder, const QString& outPath, const QString& key, QString* error);

// Lays out a program folder: quarno.ini (mode 0600) from demoFolder/quarno.ini,
// Dati/catc.dat, Dati/vortadb.mdb, Dati/Temp/agg.dat, Dati/Roms, Dati/Compiler.
// Existing data files are replaced.
bool LayOutStation(const QString& demoFolder, const QString& programFolder, QString* error);

} // namespace quarno::demo
