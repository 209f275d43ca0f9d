#pragma once

// quarno-cli: the station's procedures for scripts and headless use.

#include <QStringList>

class QTextStream;

namespace quarno::cli {

// Exit codes of the search command.
enum Uscita { Ok = 0, NessunRecord = 1, Richiesta = 2, Database = 3, Errore = 4, Uso = 64 };

// Runs one command line (without the program name); output and errors go to
// out and err. Returns the exit code.
int Esegui(const QStringList& args, QTextStream& out, QTextStream& err);

} // namespace quarno::cli
