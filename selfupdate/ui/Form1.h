#pragma once

// The self-update program's window: runs RunSelfUpdate by itself 200 ms
// after it has loaded; its retry button keeps the caption "Command1".

#include "selfupdate/AggiornamentoProgramma.h"
#include "update/ui/FinestraAggiornamento.h"

namespace quarno {

class Dialogs;

class Form1 : public FinestraAggiornamento {
    Q_OBJECT
public:
    Form1(QString programFolder, Settings settings, Dialogs& dialogs, Clock& clock, QWidget* parent = nullptr);

    // The load: Timer1 started, the window placed once.
    void Carica();

    // The last run's result, for the program's exit code.
    const EsitoSostra& esito() const { return m_esito; }

protected:
    void Esegui() override;

private:
    QString m_programFolder;
    Settings m_settings;
    Dialogs& m_dialogs;
    Clock& m_clock;
    EsitoSostra m_esito;
};

} // namespace quarno
