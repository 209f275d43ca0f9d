/*
 * Runs the self-update when the window's timer fires and turns its result into the window's next
 * state. The window closes when the program was replaced, shows a message and the retry button on
 * failure, and stays open when there was nothing to do. Carica only starts the timer. Esegui
 * builds an AggiornamentoProgramma from the saved folder, settings and clock, logging into the
 * window's flood view, and keeps the result in m_esito for the exit code.
 */
#include "Form1.h"

#include "ftpclient/ui/FloodView.h"
#include "shell/Dialogs.h"

#include <QPushButton>

namespace quarno {

Form1::Form1(QString programFolder, Settings settings, Dialogs& dialogs, Clock& clock, QWidget* parent)
    : FinestraAggiornamento(QStringLiteral("Aggiornamento Applicazione"), QSize(6705, 4440), parent),
      m_programFolder(std::move(programFolder)), m_settings(std::move(settings)), m_dialogs(dialogs), m_clock(clock)
{
    setObjectName(QStringLiteral("Form1"));
}

void Form1::Carica()
{
    AvviaTimer();
}

void Form1::Esegui()
{
    // The callback shows the completion dialog only for kind 4; every other kind passes without a
    // message.
    AggiornamentoProgramma aggiornamento(m_programFolder, m_settings, *flood(), m_clock, [this](int kind) {
        if (kind == 4)
            m_dialogs.show(QStringLiteral("Aggiornamento Completato - Updated"));
    });
    // Stored before the switch, so esito() reports this run even after Chiudi closes the window.
    m_esito = aggiornamento.RunSelfUpdate();
    using Tipo = EsitoSostra::Tipo;
    switch (m_esito.tipo) {
    case Tipo::Sostituito: Chiudi(); return;
    // Both failure cases bring the retry button back, so the update can be run again from the same
    // window.
    case Tipo::ConnessioneFallita:
        m_dialogs.show(QStringLiteral("Connessione fallita!"), {}, Dialogs::Buttons::Ok, Dialogs::Icon::Information);
        Command1->show();
        return;
    case Tipo::Fallito:
        // Nothing was changed; the dealer may try again.
        m_dialogs.show(m_esito.errore, {}, Dialogs::Buttons::Ok, Dialogs::Icon::Critical);
        Command1->show();
        return;
    case Tipo::NienteDaFare:
        // Left open; closing it ends the program.
        return;
    }
}

} // namespace quarno
