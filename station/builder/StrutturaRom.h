#pragma once

// Brings an older ROM database up to the structure the builder reads: the
// product column of every table, and the second chip family and carrier of
// the codes. Each check is one transaction: all of it or nothing.

#include <QString>
#include <optional>

namespace quarno {

struct Stazione;
namespace db {
class Connection;
}

// Adds IdProdotto (1 in every row, every index of the table dropped) to
// Compilatori, Gestione, Integrati and Telecomandi when Compilatori lacks a
// field spelled exactly so. False with a text naming the file and the step
// that failed; the database is then as before.
bool AggiornaStrutturaProdotto(db::Connection& db, QString* errore);

// Adds IdIntegrato1 and Portante1 (0 in every row) to Telecomandi when it
// lacks a field spelled exactly IdIntegrato1. Same result as above.
bool AggiornaStrutturaTelecomandi(db::Connection& db, QString* errore);

// Both checks on the station's ROM database, product first; the text of the
// first that fails.
std::optional<QString> ControllaStrutturaRom(Stazione& st);

// The search window's structure check: tells the user about a failure.
void VerificaStrutturaRom(Stazione& st);

} // namespace quarno
