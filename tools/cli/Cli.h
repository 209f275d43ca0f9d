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
