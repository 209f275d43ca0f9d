#pragma once

// The firmware build of a remote: from the codes placed in a search window's
// slots to Dati/Roms/Default.a90, through the object fragments and the
// toolchain kept in the ROM database (Stazione::DbRom).

#include <QString>
#include <array>
#include <vector>

namespace quarno {

struct Stazione;
struct ModelSelection;

// The product family of the station's remotes in the ROM database.
inline constexpr int kProdotto = 2;
// Flash of the ATtiny2313: the object code must stay below it.
inline constexpr qint64 kDimensioneMassima = 2048;
// Carrier written for a free slot or a code without one.
inline constexpr qint16 kPortanteAssente = 255;

// A chip family the image needs: its name (and object file) and its id.
struct Integrato {
    QString name;
    qint32 id = 0;
};

// What the slots resolve to, as the pointer template reads it.
struct DatiCompilazione {
    static constexpr int kSlot = 3;

    std::array<QString, kSlot> slotCode;  // code of each slot, as stored
    std::array<QString, kSlot> codes;     // distinct codes, first appearance first, packed
    std::array<QString, kSlot> slotIc;    // chip family name of each slot
    std::array<QString, kSlot> slotIc1;   // second chip family name of each slot
    std::vector<Integrato> ics;           // distinct by id, first appearance first
    std::array<qint16, kSlot> carrier{};  // Portante - 24, kPortanteAssente when none
    std::array<qint16, kSlot> carrier1{}; // Portante1 - 24, 0 when none
    int icLast = 0;                       // last index of ics, 0 when empty
    int codeLast = 0;                     // last index of codes in use, 0 when none
    std::array<qint16, kSlot> found{};    // -1: the slot's code is in the database
    std::array<qint16, kSlot> icFound{};  // -1: and so is its chip family
};

// Builds the image for the occupied slots of sel in dataFolder (the station's
// Dati folder): cleans Roms and Compiler, resolves the codes, writes the
// object files, unpacks the toolchain, expands the pointer template,
// assembles it and links. True exactly when Roms/Default.a90 exists at the
// end; otherwise messaggio says why (it stays empty when the database holds
// no toolchain for the product).
bool CompilaTelecomando(Stazione& st, const ModelSelection& sel, const QString& dataFolder, QString& messaggio);

// Looks up every occupied slot, even after one failed, and fills dati. On
// false messaggio is the update report: text 422, then per occupied slot in
// order a missing code, or 423 + code for a missing chip family, or a code the
// product does not have; database faults follow.
bool RisolviModelli(Stazione& st, const ModelSelection& sel, DatiCompilazione& dati, QString& messaggio);

// Adds a chip family to the first count entries of ics unless its id is
// there already; returns the new count.
int AggiungiIntegrato(std::vector<Integrato>& ics, const QString& name, qint32 id, int count);

// Puts code into the first empty entry of codes unless an entry before it
// equals it exactly.
void AggiungiCodice(std::array<QString, DatiCompilazione::kSlot>& codes, const QString& code);

// Writes Roms/<code>.r90 for each code, Roms/<name>.r90 for each chip family,
// the product's fixed files (Puntatori.atm is the pointer template), and
// checks the total size. False with message 180 (or 124 for too much code),
// or with a text naming a name that cannot be a file name.
bool ScriviOggetti(Stazione& st, const QString& dataFolder, const DatiCompilazione& dati, QString& messaggio);

// Adds the fixed files' size to totale; false with message 124 when the total
// reaches kDimensioneMassima, or 180 when the size cannot be read.
bool ControllaDimensione(Stazione& st, qint64& totale, QString& messaggio);

// True when name can become a file name in Roms: not empty, no '/', '\\',
// "..", control character, '@' or blank, and none of the fixed files' names
// in any case. Otherwise perche says what is wrong.
bool NomeFileAmmesso(const QString& name, QString* perche = nullptr);

// Empties Dati/Roms and Dati/Compiler (hidden files and subfolders too),
// keeping the two folders. A link is removed, never followed. Errors are
// ignored.
void PulisciCartelle(const QString& dataFolder);

} // namespace quarno
