#pragma once

// Installing a downloaded catalogue or ROM database without ever leaving the
// station broken: the new file is unpacked into a staging folder on the same
// file system, opened with its key and checked, and only then swapped in by
// rename, with the old file kept until the new one is in place.

#include <QString>
#include <QStringList>
#include <optional>

namespace quarno::installazione {

enum class Database { Catalogo, Rom };

// The file name inside the archive and in Dati (catc.dat, vortadb.mdb).
QString NomeFile(Database which);
// The tables the station needs in the file.
QStringList TabelleRichieste(Database which);

// A checked file waiting in the staging folder.
struct FilePronto {
    Database which;
    QString staged; // Dati/Temp/<staging>/<name>
    QString target; // Dati/<name>
};

// Creates a new, empty staging folder Dati/Temp/installazione-XXXXXX (same
// file system as the targets, so the swap is a rename); empty on error.
QString CartellaStaging(const QString& dataFolder, QString* error);

// Unpacks archive (the downloaded catc.rar or vortadb.rar, in memory) into
// stagingFolder, opens the file with key, checks the tables and PRAGMA
// quick_check. For the catalogue it also carries the station's language
// (idip, when Lingue has it) and builds the decoded search copy. Errors are
// one Italian sentence naming the file and the cause.
std::optional<FilePronto> Prepara(Database which, const QByteArray& archive, const QString& archiveName,
                                  const QString& stagingFolder, const QString& dataFolder, const QString& key,
                                  std::optional<int> idip, QString* error);

// The language of the catalogue installed in dataFolder; nothing when it
// cannot be read (a damaged catalogue is being repaired).
std::optional<int> LinguaInstallata(const QString& dataFolder, const QString& key);

// Swaps every prepared file into place: fsync, keep the old file as
// <name>.bak by a hard link, write a journal naming the targets, rename the
// new files over the old, fsync the folder, then remove the journal and the
// backups. When one rename fails the files already swapped get their old
// content back: all change or none. Every connection to the targets must be
// closed before.
bool Sostituisci(const QList<FilePronto>& files, QString* error);

// After a crash in the middle of Sostituisci: a journal left behind puts
// every backup back (the old files, all of them); leftover backups and
// staging folders are removed. Run before each install and at start-up.
void Ripristina(const QString& dataFolder);

} // namespace quarno::installazione
