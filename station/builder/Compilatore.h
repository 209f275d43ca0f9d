#pragma once

// The toolchain the ROM database carries (a ZIP of Compiler/...), checked
// against the digest the station trusts, unpacked into Dati/Compiler, and its
// assembler and linker run as processes.

#include <QString>

namespace quarno {

struct Stazione;
struct DatiCompilazione;

// How long an assembler or linker run may take before it is killed.
inline constexpr int kAttesaProgrammiMs = 120000;

// Writes the product's toolchain archive to dataFolder/Assembler.zip, checks
// its SHA-256 against Trust/ToolchainDigest, unpacks it into
// dataFolder/Compiler and removes the archive. False with messaggio left as
// it was when the database holds no toolchain for the product; false with a
// text for a digest that does not match (or is not configured), a database
// fault or an archive that cannot be used (text 426 and the reason).
bool EstraiCompilatore(Stazione& st, const QString& dataFolder, QString& messaggio);

// Unpacks the Compiler/ folder of archivio (any format libarchive reads) into
// dataFolder/Compiler through a staging folder. Only folders and regular
// files below Compiler/ are taken; any other entry (absolute, with "..",
// outside Compiler/, a link or a device) leaves everything as it was and
// errore names it.
bool Decomprimi(const QString& archivio, const QString& dataFolder, QString& errore);

// Runs riga split at blanks (the first word is the program; no shell) and
// waits for it up to timeoutMs; on time-out it is killed with everything it
// started and the result is false. The exit code is not judged.
bool EseguiEAttendi(const QString& riga, int timeoutMs = kAttesaProgrammiMs);

// The assembler's command line for sorgente.
QString RigaAssemblatore(const QString& dataFolder, const QString& sorgente, const QString& assembler);

// The linker's command line: chip families, codes, the fixed files, then the
// ATtiny2313 options. Blank names are left out.
QString RigaCollegamento(const QString& dataFolder, const DatiCompilazione& dati);

// Assembles Roms/<nome>.asm; true when Roms/<nome>.r90 exists afterwards.
bool CompilaSorgente(const QString& dataFolder, const QString& nome, int timeoutMs = kAttesaProgrammiMs);

// Runs the link of riga; true when Roms/Default.a90 exists afterwards,
// otherwise messaggio is text 150.
bool Collega(const QString& dataFolder, QString& messaggio, const QString& riga, int timeoutMs = kAttesaProgrammiMs,
             int bloccoLingua = 0);

} // namespace quarno
