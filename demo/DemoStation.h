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

// Builds the encrypted ROM database at outPath from the firmware sources in
// sourceFolder (see its README.md): assembles them with avr-as, which must
// be installed, and stores the objects with their flash sizes, the pointer
// table template and the toolchain archive of sourceFolder/../toolchain.
bool BuildRomDatabase(const QString& sourceFolder, const QString& outPath, const QString& key, QString* error);

// The ZIP archive of the demo toolchain in toolchainFolder as the ROM
// database stores it: Compiler/aavr.exe, Compiler/xlink.exe (mode 0755),
// Compiler/cfgtiny2313.xcl, Compiler/cfg0t.xcl and Compiler/cl0t-ec.r90
// assembled from cl0t-ec.s (0644). The same sources give the same bytes.
bool BuildToolchainArchive(const QString& toolchainFolder, QByteArray* zip, QString* error);

// Lays out a program folder: quarno.ini (mode 0600) from demoFolder/quarno.ini
// with Trust/ToolchainDigest set to the SHA-256 of the toolchain archive as
// the station writes it (stored bytes and CR LF), Dati/catc.dat,
// Dati/vortadb.mdb, Dati/Temp/agg.dat, Dati/Roms, Dati/Compiler. Existing
// data files are replaced.
bool LayOutStation(const QString& demoFolder, const QString& programFolder, QString* error);

} // namespace quarno::demo
