#include "Catalogo.h"

#include "shell/Database.h"

namespace quarno {

std::optional<QList<VoceLista>> ListaLingue(db::Connection& db)
{
    auto rs = db.OpenRecordset(QStringLiteral("select Lingua,IDL from Lingue"));
    if (!rs.ok())
        return std::nullopt;
    QList<VoceLista> out;
    for (; !rs.Eof(); rs.MoveNext())
        out.append({rs.Text(QStringLiteral("Lingua")), rs.Value(QStringLiteral("IDL")).toLongLong()});
    return out;
}

std::optional<QList<VoceLista>> ListaTipi(db::Connection& db)
{
    auto rs = db.OpenRecordset(QStringLiteral("select Tipo,IDT from Tipo where IDT >=0 order by ordine"));
    if (!rs.ok())
        return std::nullopt;
    QList<VoceLista> out;
    for (; !rs.Eof(); rs.MoveNext())
        out.append({rs.Text(QStringLiteral("Tipo")), rs.Value(QStringLiteral("IDT")).toLongLong()});
    return out;
}

std::optional<QList<VoceLista>> ListaMarche(db::Connection& db)
{
    auto rs = db.OpenRecordset(QStringLiteral(
        "select IDSEC,StrConv([Marca1],64) as Marca from Marca1 order by StrConv([Marca1],64)"));
    if (!rs.ok())
        return std::nullopt;
    QList<VoceLista> out;
    for (; !rs.Eof(); rs.MoveNext())
        out.append({rs.Text(QStringLiteral("Marca")), rs.Value(QStringLiteral("IDSEC")).toLongLong()});
    return out;
}

namespace {
const QString kCopia = QStringLiteral("defn_testo");
const QString kInfo = QStringLiteral("defn_testo_info");
} // namespace

bool CreaCopiaDecodificata(db::Connection& db, QString* error)
{
    auto fail = [&] {
        if (error)
            *error = db.lastError();
        db.Rollback();
        return false;
    };
    if (!db.Begin())
        return fail();
    // Same rowids as defn, so "as stored" order and the join back to defn hold.
    const bool ok =
        db.Execute(QStringLiteral("DROP TABLE IF EXISTS defn_testo; DROP TABLE IF EXISTS defn_testo_info;"
                                  "CREATE TABLE defn_testo (IDM INTEGER, IDT INTEGER, Marca TEXT, "
                                  "Modello1 TEXT, Modello_SenzaSpazi TEXT);"
                                  "INSERT INTO defn_testo (rowid, IDM, IDT, Marca, Modello1, Modello_SenzaSpazi) "
                                  "SELECT rowid, IDM, IDT, StrConv([Marca],64), StrConv([Modello1],64), "
                                  "StrConv([Modello_SenzaSpazi],64) FROM defn ORDER BY rowid;"
                                  "CREATE INDEX defn_testo_IDM ON defn_testo (IDM);"
                                  "CREATE TABLE defn_testo_info (righe INTEGER, ultima INTEGER);"
                                  "INSERT INTO defn_testo_info SELECT count(*), max(rowid) FROM defn;")) &&
        db.Commit();
    if (!ok)
        return fail();
    return true;
}

bool CopiaDecodificataValida(db::Connection& db)
{
    auto info = db.OpenRecordset(QStringLiteral("SELECT righe, ultima FROM defn_testo_info"));
    if (!info.ok() || info.Eof())
        return false;
    auto defn = db.OpenRecordset(QStringLiteral("SELECT max(rowid) AS ultima FROM defn"));
    auto copia = db.OpenRecordset(QStringLiteral("SELECT max(rowid) AS ultima FROM defn_testo"));
    if (!defn.ok() || defn.Eof() || !copia.ok() || copia.Eof())
        return false;
    return defn.Value(0) == info.Value(QStringLiteral("ultima")) && copia.Value(0) == defn.Value(0);
}

} // namespace quarno
