#pragma once

// quarno-cli: the station's procedures for scripts and headless use.

#include <QStringList>

class QTextStream;

namespace quarno::cli {

// Exit codes. Uso and Scrittura follow sysexits.h (EX_USAGE, EX_IOERR).
enum Uscita {
    Ok = 0,
    NessunRecord = 1,         // search: "No Record"
    CompilazioneFallita = 1,  // build: the image was not made
    ContattoIncompleto = 1,   // contact: brand or model missing
    ContattoSenzaAccount = 2, // contact: no mail account, or the login was refused
    ContattoNonInviato = 3,   // contact: any other failure
    Richiesta = 2,            // search: the window would prompt for brand, type or model
    Database = 3,             // settings or a database that cannot be opened
    Errore = 4,               // a statement on the opened catalogue failed
    AggiornamentoNessuno = 1, // update: the server's catalogue is not newer
    AggiornamentoFallito = 2, // update: failed; nothing installed changed (message on stderr)
    AggiornamentoSostra = 3,  // update: kind 3 or 4, the self-update program must take over
    SostraNienteDaFare = 1,   // selfupdate: the descriptor's kind is not 3 or 4
    SostraFallito = 2,        // selfupdate: refused or failed; nothing changed (message on stderr)
    Uso = 64,
    Scrittura = 74, // standard output closed or not writable
};

// Longest model text the search window's text box takes.
inline constexpr int kMaxModello = 255;

// Runs one command line (without the program name); output and errors go to
// out and err. Returns the exit code; Scrittura when out could not be written.
int Esegui(const QStringList& args, QTextStream& out, QTextStream& err);

// A catalogue text for one tab-separated field: backslash, tab, line feed and
// carriage return become \\, \t, \n and \r.
QString CampoTsv(const QString& text);

} // namespace quarno::cli
