/*
 * Station update window built on FinestraAggiornamento. Carica starts the one-shot timer and, if
 * the station database is open, replaces the Italian retry caption with the one in the station's
 * language; the tick then runs Esegui. Esegui runs an Aggiornamento whose callback closes all
 * three station databases, passing Text1 and an optional language from Text2, and Concludi turns
 * the result kind into a message and either a retry, a return to the launcher, or a handover to
 * the self-update program.
 */
#include "Form4.h"

#include "ftpclient/ui/FloodView.h"
#include "shell/Avvio.h"
#include "shell/Stazione.h"
#include "shell/Testi.h"
#include "shell/ui/CentraForm.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

namespace quarno {

Form4::Form4(Stazione& st, QWidget* parent)
    : FinestraAggiornamento(QStringLiteral("Aggiornameto"), QSize(6720, 4470), parent), m_st(st)
{
    setObjectName(QStringLiteral("Form4"));
    // The Italian caption is used when Carica finds no open station database.
    DidascaliaPulsante(Command1, DidascaliaItaliana(QStringLiteral("Command3"), {}));
}

void Form4::Carica()
{
    AvviaTimer();
    if (m_st.DbStazione) {
        auto& db = *m_st.DbStazione;
        // A missing language is read as 0.
        const int lingua = LeggiLingua(db).value_or(0);
        DidascaliaPulsante(Command1, Didascalia(db, lingua, QStringLiteral("Command3"), {}));
    }
}

void Form4::Esegui()
{
    bool ok = false;
    // Text that does not parse as a number means no language is passed on.
    const int lingua = Text2->text().toInt(&ok);
    Aggiornamento aggiornamento(m_st.programFolder, m_st.settings, *flood(), [this] {
        // The new files replace these; nothing may keep the old ones open.
        m_st.DbStazione.reset();
        m_st.DbCatalogo.reset();
        m_st.DbRom.reset();
    });
    Concludi(aggiornamento.RunUpdate(Text1->text(), ok ? std::optional<int>(lingua) : std::nullopt));
}

void Form4::Concludi(const EsitoAggiornamento& esito)
{
    using Tipo = EsitoAggiornamento::Tipo;
    auto messaggio = [this](const QString& testo, Dialogs::Icon icona) {
        m_st.dialogs.show(testo, {}, Dialogs::Buttons::Ok, icona);
    };
    auto fine = [this] {
        emit tornaAlLauncher();
        Chiudi();
    };
    switch (esito.tipo) {
    // The only case that leaves the window open for a retry through Command1.
    case Tipo::ConnessioneFallita:
        messaggio(QStringLiteral("Connessione fallita!"), Dialogs::Icon::Information);
        Command1->show();
        return;
    case Tipo::NessunAggiornamento:
        messaggio(QStringLiteral("Nessun aggiornamento presente"), Dialogs::Icon::None);
        fine();
        return;
    case Tipo::Installato:
        messaggio(QStringLiteral("Aggiornamento Completato - Updated"), Dialogs::Icon::None);
        fine();
        return;
    case Tipo::Fallito:
        messaggio(esito.errore, Dialogs::Icon::Critical);
        fine();
        return;
    case Tipo::PassaggioSostra: {
        // Started on its own, minimised; the station then ends to free its
        // program files.
        const QString sostra = PercorsoSostra(m_st.programFolder);
        // If the self-update program does not start, the station does not end; it shows the error
        // and returns to the launcher.
        if (!QProcess::startDetached(sostra, {QStringLiteral("--minimized")}, m_st.programFolder)) {
            messaggio(QStringLiteral("Il programma di aggiornamento %1 non si avvia: l'aggiornamento del "
                                     "programma non può partire.")
                          .arg(sostra),
                      Dialogs::Icon::Critical);
            fine();
            return;
        }
        emit passaggioSostra();
        Chiudi();
        return;
    }
    // Neither fine() nor Chiudi() runs, so the window stays open until the user closes it.
    case Tipo::TipoSconosciuto:
        // Left open; closing it ends the station.
        return;
    }
}

} // namespace quarno
