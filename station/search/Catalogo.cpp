#include "Catalogo.h"

#include "shell/Database.h"

#include <QStringList>
#include <iterator>

namespace quarno {

namespace {

// The entries of a list query: each row's text column with its id as item
// data, in the order returned.
std::optional<QList<VoceLista>> Elenco(db::Connection& db, const QString& sql, const QString& testo, const QString& id)
{
    auto rs = db.OpenRecordset(sql);
    if (!rs.ok())
        return std::nullopt;
    QList<VoceLista> out;
    for (; !rs.Eof(); rs.MoveNext())
        out.append({rs.Text(testo), rs.Value(id).toLongLong()});
    return out;
}

} // namespace

std::optional<QList<VoceLista>> ListaLingue(db::Connection& db)
{
    return Elenco(db, QStringLiteral("select Lingua,IDL from Lingue"), QStringLiteral("Lingua"), QStringLiteral("IDL"));
}

std::optional<QList<VoceLista>> ListaTipi(db::Connection& db)
{
    return Elenco(db, QStringLiteral("select Tipo,IDT from Tipo where IDT >=0 order by ordine"), QStringLiteral("Tipo"),
                  QStringLiteral("IDT"));
}

std::optional<QList<VoceLista>> ListaMarche(db::Connection& db)
{
    return Elenco(
        db, QStringLiteral("select IDSEC,StrConv([Marca1],64) as Marca from Marca1 order by StrConv([Marca1],64)"),
        QStringLiteral("Marca"), QStringLiteral("IDSEC"));
}

namespace {

// Every write to defn, by the station or by any other tool that opens the
// file, deletes the info row, so a copy that may no longer match is never
// trusted. The triggers live in the catalogue itself for that reason.
struct Guardia {
    const char* nome;
    const char* evento;
};
const Guardia kGuardie[] = {
    {"defn_testo_scade_insert", "INSERT"},
    {"defn_testo_scade_update", "UPDATE"},
    {"defn_testo_scade_delete", "DELETE"},
};

} // namespace

bool CreaCopiaDecodificata(db::Connection& db, QString* error)
{
    auto fail = [&] {
        if (error)
            *error = db.lastError();
        db.Rollback();
        return false;
    };
    QString togli, crea;
    for (const Guardia& g : kGuardie) {
        togli += QStringLiteral("DROP TRIGGER IF EXISTS %1;").arg(QLatin1String(g.nome));
        crea += QStringLiteral("CREATE TRIGGER %1 AFTER %2 ON defn BEGIN DELETE FROM defn_testo_info; END;")
                    .arg(QLatin1String(g.nome), QLatin1String(g.evento));
    }
    if (!db.Begin())
        return fail();
    // Same rowids as defn, so "as stored" order and the join back to defn hold.
    const bool ok =
        db.Execute(togli +
                   QStringLiteral("DROP TABLE IF EXISTS defn_testo; DROP TABLE IF EXISTS defn_testo_info;"
                                  "CREATE TABLE defn_testo (IDM INTEGER, IDT INTEGER, Marca TEXT, "
                                  "Modello1 TEXT, Modello_SenzaSpazi TEXT);"
                                  "INSERT INTO defn_testo (rowid, IDM, IDT, Marca, Modello1, Modello_SenzaSpazi) "
                                  "SELECT rowid, IDM, IDT, StrConv([Marca],64), StrConv([Modello1],64), "
                                  "StrConv([Modello_SenzaSpazi],64) FROM defn ORDER BY rowid;"
                                  "CREATE INDEX defn_testo_IDM ON defn_testo (IDM);"
                                  "CREATE TABLE defn_testo_info (righe INTEGER, ultima INTEGER);"
                                  "INSERT INTO defn_testo_info SELECT count(*), max(rowid) FROM defn;") +
                   crea) &&
        db.Commit();
    if (!ok)
        return fail();
    return true;
}

bool CopiaDecodificataValida(db::Connection& db)
{
    // A copy made without the triggers, or that lost one, cannot tell it went
    // stale; the counts and last rowids back the info row up.
    QStringList nomi;
    for (const Guardia& g : kGuardie)
        nomi << QLatin1Char('\'') + QLatin1String(g.nome) + QLatin1Char('\'');
    auto rs =
        db.OpenRecordset(QStringLiteral("SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'trigger' "
                                        "AND tbl_name = 'defn' AND name IN (%1)) AS guardie, "
                                        "(SELECT count(*) FROM defn_testo_info) AS info, "
                                        "i.righe, i.ultima, (SELECT count(*) FROM defn) AS righe_defn, "
                                        "(SELECT max(rowid) FROM defn) AS ultima_defn, "
                                        "(SELECT count(*) FROM defn_testo) AS righe_copia, "
                                        "(SELECT max(rowid) FROM defn_testo) AS ultima_copia FROM defn_testo_info AS i")
                             .arg(nomi.join(QStringLiteral(", "))));
    if (!rs.ok() || rs.Eof())
        return false;
    const auto v = [&](const char* nome) { return rs.Value(QLatin1String(nome)); };
    const qint64 righe = v("righe_defn").toLongLong();
    return v("guardie").toLongLong() == qint64(std::size(kGuardie)) && v("info").toLongLong() == 1 &&
           v("righe").toLongLong() == righe && v("righe_copia").toLongLong() == righe &&
           v("ultima") == v("ultima_defn") && v("ultima_copia") == v("ultima_defn");
}

} // namespace quarno
