#pragma once

// The swap broken into its steps, so tests can stop it where a crash or a
// power cut would and check that Ripristina leaves a whole program.

#include <QString>
#include <functional>

namespace quarno::sostituzione::detail {

enum class Passo {
    Journal,     // the journal is on disk, nothing moved yet
    Accantonato, // old file `indice` moved into the backup folder
    Installato,  // new file `indice` renamed into place
    Rinominati,  // every file renamed, the journal not yet complete
    Completato,  // the journal is marked complete
};

// Called after each step; false stops the swap right there, undoing nothing,
// as a crash would.
using Osservatore = std::function<bool(Passo passo, int indice)>;

// Scambia with an observer of its steps. When the observer stops it, returns
// false and leaves the folder as it is.
bool ScambiaOsservato(const QString& programFolder, QString* error, const Osservatore& continua);

} // namespace quarno::sostituzione::detail
