#include "Cli.h"

#include "search/Catalogo.h"
#include "search/Ricerca.h"
#include "shell/Avvio.h"
#include "shell/Stazione.h"
#include "shell/Testi.h"

#include <QTextStream>

#include <optional>

namespace quarno::cli {

namespace {

// Message boxes become lines on standard error.
class DialogsTesto : public Dialogs {
public:
    explicit DialogsTesto(QTextStream& err) : m_err(err) {}
    Answer show(const QString& text, const QString&, Buttons buttons, Icon) override
    {
        m_err << QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) << Qt::endl;
        return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
    }

private:
    QTextStream& m_err;
};

const char* const kUso =
    "usage: quarno-cli search --folder PROGRAM_FOLDER (--brand TEXT | --brand-id 0) --type TYPE_ID "
    "[--model TEXT]";

struct Opzioni {
    QString folder;
    std::optional<QString> brand;
    std::optional<qint64> brandId;
    std::optional<qint64> type;
    QString model;
};

std::optional<Opzioni> leggiOpzioni(const QStringList& args, QTextStream& err)
{
    Opzioni o;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (i + 1 >= args.size()) {
            err << "quarno-cli: " << a << " needs a value\n" << kUso << Qt::endl;
            return std::nullopt;
        }
        const QString v = args[++i];
        bool ok = true;
        if (a == QLatin1String("--folder"))
            o.folder = v;
        else if (a == QLatin1String("--brand"))
            o.brand = v;
        else if (a == QLatin1String("--brand-id"))
            o.brandId = v.toLongLong(&ok);
        else if (a == QLatin1String("--type"))
            o.type = v.toLongLong(&ok);
        else if (a == QLatin1String("--model"))
            o.model = v;
        else {
            err << "quarno-cli: unknown option " << a << "\n" << kUso << Qt::endl;
            return std::nullopt;
        }
        if (!ok) {
            err << "quarno-cli: " << a << " takes a whole number, not \"" << v << "\"" << Qt::endl;
            return std::nullopt;
        }
    }
    if (o.folder.isEmpty() || (o.brand && o.brandId)) {
        err << kUso << Qt::endl;
        return std::nullopt;
    }
    return o;
}

int cerca(const Opzioni& o, QTextStream& out, QTextStream& err)
{
    QString why;
    auto settings = Settings::load(o.folder, &why);
    if (!settings) {
        err << why << Qt::endl;
        return Database;
    }
    DialogsTesto dialogs(err);
    Stazione st(o.folder, *settings, dialogs);
    if (!ApriDatabaseRicerca(st, st.dataFolder(), true))
        return Database;
    db::Connection& db = *st.DbCatalogo;

    InputRicerca in;
    in.modello = o.model;
    // The brand and type are chosen from the lists, as in the window.
    if (auto marche = ListaMarche(db)) {
        for (const VoceLista& v : *marche) {
            const bool scelta = o.brand ? v.testo.compare(*o.brand, Qt::CaseInsensitive) == 0
                                        : (o.brandId && v.id == *o.brandId);
            if (scelta) {
                in.marcaScelta = true;
                in.idMarca = v.id;
                in.testoMarca = v.testo;
                break;
            }
        }
    }
    if (auto tipi = ListaTipi(db); tipi && o.type) {
        for (const VoceLista& v : *tipi) {
            if (v.id == *o.type) {
                in.tipoScelto = true;
                in.idTipo = v.id;
                break;
            }
        }
    }

    const EsitoRicerca esito = EseguiRicerca(db, in);
    switch (esito.tipo) {
    case EsitoRicerca::Tipo::Richiesta:
        err << Didascalia(db, LeggiLingua(db).value_or(0), esito.chiave, esito.spazioNomi) << Qt::endl;
        return Richiesta;
    case EsitoRicerca::Tipo::NessunRecord:
        err << kNoRecord << Qt::endl;
        return NessunRecord;
    case EsitoRicerca::Tipo::Errore:
        err << "quarno-cli: " << esito.errore << Qt::endl;
        return Errore;
    case EsitoRicerca::Tipo::Righe:
        break;
    }
    const QChar tab = QLatin1Char('\t');
    for (const RigaRisultato& r : esito.righe)
        out << r.marca << tab << r.modello << tab << r.tipo << tab << r.codiceIR << tab << r.codUniv << tab
            << r.codUnivNew << tab << r.quarno << '\n';
    out.flush();
    return Ok;
}

} // namespace

int Esegui(const QStringList& args, QTextStream& out, QTextStream& err)
{
    if (args.isEmpty() || args[0] != QLatin1String("search")) {
        err << kUso << Qt::endl;
        return Uso;
    }
    auto o = leggiOpzioni(args, err);
    if (!o)
        return Uso;
    return cerca(*o, out, err);
}

} // namespace quarno::cli
