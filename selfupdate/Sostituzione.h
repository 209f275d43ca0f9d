#pragma once

// Replacing the station's program files with those of a verified quarno.rar,
// so that whatever happens (a crash, a power cut, a new station that does not
// start) the program folder holds the old or the new program, whole.
//
// Files are unpacked to a staging folder in the program folder; a journal
// names every file about to change; each old file is moved aside into a
// backup folder and the new one renamed in; the new station is started; only
// then are the backups and the journal removed. quarno.ini and Dati/ are
// never touched.

#include "shell/Clock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace quarno::sostituzione {

// Names below the program folder used by the swap.
inline const QString kStaging = QStringLiteral(".sostra-nuovo");
inline const QString kBackup = QStringLiteral(".sostra-vecchio");
inline const QString kJournal = QStringLiteral(".sostra-journal");

// True when a file of quarno.rar must never be unpacked into the program
// folder (quarno.ini, anything below Dati/).
bool Escluso(const QString& relativePath);

// Swaps the files staged in programFolder/.sostra-nuovo in (journal first). On error every file already
// swapped is put back and the journal removed.
bool Scambia(const QString& programFolder, QString* error);

// After the new station has started: removes the backups and the journal.
void Conferma(const QString& programFolder);
// The new station did not start: puts every old file back, removes the new
// files that had no old one, removes the journal.
bool Annulla(const QString& programFolder, QString* error);

// At start of sostra and of the station: a journal left by a crash is
// undone with Annulla (the old program comes back whole), unless it is marked
// complete, when the new program is whole and Conferma finishes the swap;
// leftover staging and backup folders without a journal are removed. The
// station passes confermaCompleto false: a complete journal is sostra's to
// confirm once it has seen the new station start, or to undo if it does not.
void Ripristina(const QString& programFolder, bool confermaCompleto = true);

// True while a process runs whose executable is programFolder/quarno.
bool StazioneInEsecuzione(const QString& programFolder);
// Waits up to timeoutMs, polling on clock, until no such process runs.
bool AttendiFineStazione(const QString& programFolder, Clock& clock, int timeoutMs = 30000);

// Starts programFolder/quarno without a shell, with "--minimized" when
// minimised, without waiting for it. False (with error) when it cannot be
// started or ends at once with a failure (within about 2 s on clock).
bool AvviaStazione(const QString& programFolder, bool minimised, Clock& clock, QString* error);

} // namespace quarno::sostituzione
