#pragma once

// The station-wide state handed to every window: program folder, settings,
// the three connections, the message boxes, the clock and who answers for
// the programmers. Never a global.

#include "Clock.h"
#include "Database.h"
#include "Dialogs.h"
#include "ProgrammerPresence.h"
#include "settings/Percorsi.h"
#include "settings/Settings.h"

#include <QString>
#include <memory>

namespace quarno {

class ProgrammatoreHid;

struct Stazione {
    // With the system clock.
    Stazione(QString programFolder, Settings settings, Dialogs& dialogs)
        : programFolder(std::move(programFolder)), settings(std::move(settings)), dialogs(dialogs),
          m_orologio(std::make_unique<SystemClock>()), clock(*m_orologio)
    {
    }
    Stazione(QString programFolder, Settings settings, Dialogs& dialogs, Clock& clock)
        : programFolder(std::move(programFolder)), settings(std::move(settings)), dialogs(dialogs), clock(clock)
    {
    }

    QString programFolder;
    Settings settings;
    Dialogs& dialogs;

private:
    std::unique_ptr<Clock> m_orologio; // the system clock, when none was given

public:
    Clock& clock;

    std::unique_ptr<db::Connection> DbStazione;
    std::unique_ptr<db::Connection> DbCatalogo;
    std::unique_ptr<db::Connection> DbRom;

    // Language block added to message ids; the station keeps it at 0, so
    // messages are Italian whatever language the captions use.
    int BloccoLingua = 0;
    // Title of the shell's message boxes; never assigned.
    QString TitoloMessaggi;

    // Who answers "is a programmer attached?"; null until one is plugged in.
    ProgrammerPresence* presenza = nullptr;
    // The HID programmer's transport; null when the station has none.
    ProgrammatoreHid* programmatoreHid = nullptr;

    QString dataFolder() const { return percorsi::CartellaDati(programFolder); }

    // Shows message id of the current language block with TitoloMessaggi.
    void Messaggio(int id, const QStringList& pairs = {});
};

} // namespace quarno
