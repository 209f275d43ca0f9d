#pragma once

// RunSelfUpdate, the self-update program's procedure without its window:
// connection test, descriptor and signed program archive fetched whatever
// the kind; for kind 3 the program, for kind 4 the program, catalogue and
// ROM database replaced; then the station started again. Every new file is
// unpacked and checked before the first old one is replaced, and the program
// swap is journalled, so the folder always holds a whole station.

#include "ftpclient/ProgressView.h"
#include "settings/Settings.h"
#include "shell/Clock.h"

#include <QString>
#include <functional>

namespace quarno {

struct EsitoSostra {
    enum class Tipo {
        Sostituito,         // replaced and the station started
        ConnessioneFallita, // the connection test failed
        NienteDaFare,       // kind 1, 2 or another: nothing unpacked
        Fallito,            // refused or failed; errore says why; nothing changed
    };
    Tipo tipo = Tipo::Fallito;
    QString errore;
    int kind = 0;
};

// The signature published beside quarno.rar.
QString NomeFirma();

class AggiornamentoProgramma {
public:
    // primaDiAvviare runs after every file is in place and before the station
    // is started (the window shows its message there).
    AggiornamentoProgramma(QString programFolder, Settings settings, ftp::ProgressView& view, Clock& clock,
                           std::function<void(int kind)> primaDiAvviare = {});

    EsitoSostra RunSelfUpdate();

    // How long to wait for a running station to end, in milliseconds.
    int attesaStazioneMs = 30000;

private:
    QString m_programFolder;
    Settings m_settings;
    ftp::ProgressView& m_view;
    Clock& m_clock;
    std::function<void(int)> m_primaDiAvviare;
};

} // namespace quarno
