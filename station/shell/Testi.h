#pragma once

// The numbered text table (messages in five language blocks and the builder's
// query texts), the message formatter and the caption lookup in Traduzioni.

#include <QString>
#include <QStringList>
#include <optional>

namespace quarno {

namespace db {
class Connection;
}

// Language blocks added to a message id.
enum BloccoTesti : int { Italiano = 0, Inglese = 1000, Spagnolo = 2000, Francese = 3000, Portoghese = 4000 };

// The text of id, or nothing when the table has no such id.
std::optional<QString> TestoRisorsa(int id);

// The text of id; a missing id gives a text naming it, so a support person
// can tell which text is missing.
QString CaricaTesto(int id);

// Loads text id and replaces placeholder/value pairs in order: pairs[0] by
// pairs[1], pairs[2] by pairs[3], ... Inserted values are not searched again.
QString CaricaMessaggio(int id, const QStringList& pairs = {});

// Replaces every placeholder in text by value, left to right, without
// re-searching the inserted value.
QString SostituisciSegnaposto(const QString& text, const QString& placeholder, const QString& value);

// The Italian caption of a key in a namespace, as the demo catalogue holds
// it: what a window shows before its captions are read, and instead of a
// Traduzioni row that is missing. Empty for a key the station does not use.
QString DidascaliaItaliana(const QString& command, const QString& formName);

// Frase of the first Traduzioni row for language id, key and namespace (an
// empty namespace means no condition on FormName). A missing row or a failing
// statement gives the Italian caption, never the key.
QString Didascalia(db::Connection& db, int lingua, const QString& command, const QString& formName);

// Same, but tells the caller whether a row was found.
std::optional<QString> CercaDidascalia(db::Connection& db, int lingua, const QString& command, const QString& formName);

inline const QString kACapo = QStringLiteral("\r\n");

} // namespace quarno
