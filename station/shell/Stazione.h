#pragma once

// The station-wide state handed to every window: program folder, settings,
// the three connections and the message boxes. Never a global.

#include "Database.h"
#include "Dialogs.h"
#include "Settings.h"

#include <QString>

#include <memory>

namespace quarno {

class ProgrammerPresence;

struct Stazione {
    Stazione(QString programFolder, Settings settings, Dialogs& dialogs)
        : programFolder(std::move(programFolder)), settings(std::move(settings)), dialogs(dialogs)
    {
    }

    QString programFolder;
    Settings settings;
    Dialogs& dialogs;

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

    // Program folder followed by "/Dati" (a program folder at the root gives
    // a doubled separator, which EsisteFileDb refuses).
    QString dataFolder() const { return programFolder + QStringLiteral("/Dati"); }

    // Shows message id of the current language block with TitoloMessaggi.
    void Messaggio(int id, const QStringList& pairs = {});
};

} // namespace quarno
