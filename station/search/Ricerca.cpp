/*
 * Turns the search form's input into a catalogue query and runs it. CasoRicerca sorts the input
 * into cases 0 to 9 by whether a model text, a brand and a type were given. IstruzioneRicerca
 * builds the SQL and its positional parameters for a case, reading defn either through StrConv on
 * every row or through the decoded copy defn_testo joined back to defn by rowid. EseguiRicerca
 * checks that a brand and a type were chosen, picks the reading, runs the statement and copies
 * each row into the result. The parameter list must follow the order of the ? placeholders in the
 * WHERE text.
 */
#include "Ricerca.h"

#include "Catalogo.h"
#include "shell/Database.h"

namespace quarno {

QString PatternLike(const QString& modello)
{
    // Wraps the model text in * on both sides for the LIKE on Modello_SenzaSpazi; for example,
    // "42LB" becomes "*42LB*".
    return QStringLiteral("*") + modello + QStringLiteral("*");
}

// Neither model nor brand gives 0, even with type 12. Type 12 gives 7 (brand only), 8 (brand and
// model) or 9 (model only). Any other type picks one of a pair, the first for type 0 and the
// second otherwise: 1/2 for brand only, 3/4 for brand and model, 5/6 for model only. For example,
// model "ab", brand 0 and type 4 give 6.
int CasoRicerca(const QString& modello, qint64 idMarca, qint64 idTipo)
{
    const bool conModello = !modello.isEmpty();
    if (!conModello && idMarca == 0)
        return 0;
    if (idTipo == 12)
        return !conModello ? 7 : (idMarca != 0 ? 8 : 9);
    if (!conModello)
        return idTipo == 0 ? 1 : 2;
    if (idMarca != 0)
        return idTipo == 0 ? 3 : 4;
    return idTipo == 0 ? 5 : 6;
}

namespace {

// Column references of one reading of defn.
struct Colonne {
    // altre prefixes every column taken straight from defn, and righe names the rowid that fixes
    // the stored order.
    QString from, idm, idt, marca, modello1, senzaSpazi, altre, righe;
};

const Colonne kStrConv{
    QStringLiteral("defn"),
    QStringLiteral("IDM"),
    QStringLiteral("IDT"),
    QStringLiteral("StrConv([Marca], 64)"),
    QStringLiteral("StrConv([Modello1], 64)"),
    QStringLiteral("StrConv([Modello_SenzaSpazi], 64)"),
    QString(),
    QStringLiteral("rowid"),
};

// Decoded columns come from defn_testo and the rest from defn through the shared rowid, since the
// copy keeps defn's rowids.
const Colonne kCopia{
    QStringLiteral("defn_testo AS t INNER JOIN defn AS d ON d.rowid = t.rowid"),
    QStringLiteral("t.IDM"),
    QStringLiteral("t.IDT"),
    QStringLiteral("t.Marca"),
    QStringLiteral("t.Modello1"),
    QStringLiteral("t.Modello_SenzaSpazi"),
    QStringLiteral("d."),
    QStringLiteral("t.rowid"),
};

} // namespace

Istruzione IstruzioneRicerca(int caso, const InputRicerca& in, bool copia)
{
    const Colonne& c = copia ? kCopia : kStrConv;
    const QString& d = c.altre;
    QString select = c.marca + " AS Marca1, " + c.modello1 + " AS Modello, " + d + "Tipo, " + d + "Codice_IR, " + d +
                     "Codice_Universale AS Cod_Univ, " + d + "PROUNO AS Cod_U_New, ";
    // Case 1 alone leaves out the 5x1 column.
    if (caso != 1)
        select += d + "Corvin_5x1 AS [5x1], ";
    select += d + "Decoder, " + d + "Combi, " + d + "Univ_TV, " + d + "Brand, " + d + "Master AS Quarno";

    // A brand matches on both its id and its decoded name, ignoring case, so it takes two
    // parameters.
    const QString marca = c.idm + " = ? AND " + c.marca + " = ? COLLATE NOCASE";
    const QString modello = c.senzaSpazi + " LIKE ?";
    const QString tipo = c.idt + " = ?";
    // The brand's parameters follow its placeholders: id first, then text.
    const QVariantList pMarca{in.idMarca, in.testoMarca};
    const QVariant pModello = PatternLike(in.modello);
    const QVariant pTipo = in.idTipo;

    QString where;
    QVariantList p;
    // The cases without a brand (5, 6 and 9) are sorted by brand name.
    const bool perMarca = caso == 5 || caso == 6 || caso == 9;
    // On the decoded copy the same rows are selected with the cheap integer
    // tests first and each LIKE evaluated once per row; on defn the
    // statements are those the catalogue was always searched with.
    const QString tipi = c.idt + " IN (3, 9)";
    switch (caso) {
    case 1:
        where = marca;
        p = pMarca;
        break;
    case 2:
        where = marca + " AND " + tipo;
        p = pMarca;
        p << pTipo;
        break;
    case 3:
        where = marca + " AND " + modello;
        p = pMarca;
        p << pModello;
        break;
    case 4:
        p = pMarca;
        if (copia) {
            where = marca + " AND " + tipo + " AND " + modello;
            // The parameters swap together with the conditions, so each ? still gets its own
            // value.
            p << pTipo << pModello;
        } else {
            where = marca + " AND " + modello + " AND " + tipo;
            p << pModello << pTipo;
        }
        break;
    case 5:
        where = modello;
        p << pModello;
        break;
    case 6:
        where = copia ? tipo + " AND " + modello : modello + " AND " + tipo;
        p = copia ? QVariantList{pTipo, pModello} : QVariantList{pModello, pTipo};
        break;
    case 7:
        // Type 12 searches IDT 3 or 9. The copy uses one IN test, while defn uses two OR branches,
        // which need the brand parameters twice.
        if (copia) {
            where = marca + " AND " + tipi;
            p = pMarca;
        } else {
            where = "(" + marca + " AND " + c.idt + " = 3) OR (" + marca + " AND " + c.idt + " = 9)";
            p = pMarca + pMarca;
        }
        break;
    case 8:
        if (copia) {
            where = marca + " AND " + tipi + " AND " + modello;
            p = pMarca;
            p << pModello;
        } else {
            where = "(" + marca + " AND " + modello + " AND " + c.idt + " = 3) OR (" + marca + " AND " + modello +
                    " AND " + c.idt + " = 9)";
            p = pMarca;
            p << pModello;
            p += pMarca;
            p << pModello;
        }
        break;
    case 9:
        if (copia) {
            where = tipi + " AND " + modello;
            p << pModello;
        } else {
            where = "(" + modello + " AND " + c.idt + " = 3) OR (" + modello + " AND " + c.idt + " = 9)";
            p << pModello << pModello;
        }
        break;
    // Case 0 and unknown cases give an empty statement.
    default: return {};
    }
    // Rows of equal brand keep their stored order in the sorted cases; the
    // others come in stored order.
    const QString order = perMarca ? " ORDER BY " + c.marca + " COLLATE NOCASE, " + c.righe
                                   : (copia ? " ORDER BY " + c.righe : QString());
    return {"SELECT " + select + " FROM " + c.from + " WHERE " + where + order, p};
}

EsitoRicerca EseguiRicerca(db::Connection& db, const InputRicerca& in, ModoRicerca modo)
{
    EsitoRicerca esito;
    // Fills esito as a request for the message under chiave and spazioNomi, and returns a copy of
    // it.
    auto richiesta = [&](const char* chiave, const char* ns) {
        esito.tipo = EsitoRicerca::Tipo::Richiesta;
        esito.chiave = QLatin1String(chiave);
        esito.spazioNomi = QLatin1String(ns);
        return esito;
    };
    if (!in.marcaScelta)
        return richiesta("Label1", "Form1");
    if (!in.tipoScelto)
        return richiesta("Type", "Form");
    esito.caso = CasoRicerca(in.modello, in.idMarca, in.idTipo);
    if (esito.caso == 0)
        return richiesta("MsgBoxM", "All");

    // Decodificato uses the copy without checking it, Automatico uses it only while
    // CopiaDecodificataValida holds, and any other mode reads defn.
    const bool copia =
        modo == ModoRicerca::Decodificato || (modo == ModoRicerca::Automatico && CopiaDecodificataValida(db));
    const Istruzione istr = IstruzioneRicerca(esito.caso, in, copia);
    auto rs = db.OpenRecordset(istr.sql, istr.parametri);
    if (!rs.ok()) {
        esito.tipo = EsitoRicerca::Tipo::Errore;
        esito.errore = rs.error();
        return esito;
    }
    // An empty result is a result of its own, not an error.
    if (rs.Eof()) {
        esito.tipo = EsitoRicerca::Tipo::NessunRecord;
        return esito;
    }
    // Columns are looked up once by their alias, so the loop reads them by index.
    const int cMarca = rs.FieldIndex(QStringLiteral("Marca1"));
    const int cModello = rs.FieldIndex(QStringLiteral("Modello"));
    const int cTipo = rs.FieldIndex(QStringLiteral("Tipo"));
    const int cIR = rs.FieldIndex(QStringLiteral("Codice_IR"));
    const int cUniv = rs.FieldIndex(QStringLiteral("Cod_Univ"));
    const int cNew = rs.FieldIndex(QStringLiteral("Cod_U_New"));
    const int cQuarno = rs.FieldIndex(QStringLiteral("Quarno"));
    // RecordCount only sizes the reservation; the loop itself stops at Eof.
    esito.righe.reserve(rs.RecordCount());
    for (; !rs.Eof(); rs.MoveNext())
        esito.righe.push_back({rs.Text(cMarca), rs.Text(cModello), rs.Text(cTipo), rs.Text(cIR), rs.Text(cUniv),
                               rs.Text(cNew), rs.Text(cQuarno)});
    esito.tipo = EsitoRicerca::Tipo::Righe;
    return esito;
}

} // namespace quarno
