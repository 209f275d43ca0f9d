#pragma once

// The catalogue's list queries and the decoded copy of its packed columns.

#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

namespace quarno {

namespace db {
class Connection;
}

struct VoceLista {
    QString testo;
    qint64 id = 0; // item data: Tipo.IDT, Marca1.IDSEC or Lingue.IDL
};

// Language list entries (Lingue.Lingua with IDL) in the order returned;
// nothing when the query fails.
std::optional<QList<VoceLista>> ListaLingue(db::Connection& db);
// Type list entries in list order (IDT >= 0 only); nothing when the query fails.
std::optional<QList<VoceLista>> ListaTipi(db::Connection& db);
// Brand list entries with converted names, sorted by name; nothing on failure.
std::optional<QList<VoceLista>> ListaMarche(db::Connection& db);

// The search reads the packed columns of defn through StrConv on every row,
// which costs more than the scan itself. A catalogue can carry a decoded copy
// of those columns (made when it is installed), with triggers in the file that
// mark it stale on any write to defn, whoever writes; the search uses it only
// while it is not marked stale and its row counts and last rowid match defn.
bool CreaCopiaDecodificata(db::Connection& db, QString* error);
bool CopiaDecodificataValida(db::Connection& db);

} // namespace quarno
