/*
 * Turns the codes chosen in a selection's occupied slots into a firmware image in the data folder.
 * CompilaTelecomando empties and recreates the Roms and Compiler folders, then runs a chain of
 * steps. RisolviModelli looks each slot up in the ROM database and fills one DatiCompilazione.
 * ScriviOggetti checks every name and writes the object and fixed files, adding up their sizes
 * through ControllaDimensione. Toolchain extraction, pointer-table generation, assembly and
 * linking follow. The DatiCompilazione is the only state handed between steps, and the chain stops
 * at the first step that returns false, leaving its message in messaggioOut.
 */
#include "Compilazione.h"

#include "Compilatore.h"
#include "Puntatori.h"
#include "Supporto.h"
#include "search/Selezione.h"
#include "settings/Percorsi.h"
#include "shell/Avvio.h"
#include "shell/Database.h"
#include "shell/Stazione.h"
#include "shell/Testi.h"

#include <QFile>
#include <algorithm>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace quarno {

using builder::Mostrabile;

namespace {

// Files of the product that come from Gestione; no code or chip family may
// take their names.
const QLatin1String kFissi[] = {QLatin1String("Main"), QLatin1String("Trasmissione"), QLatin1String("TrasmissioneAsm"),
                                QLatin1String("Puntatori")};

// Portante is stored as the carrier's table index plus 24.
constexpr int kScartoPortante = 24;

// Offsets id by the station's language block, so the same id yields the text in the station's
// current language.
QString messaggio(Stazione& st, int id)
{
    return CaricaMessaggio(st.BloccoLingua + id, {QStringLiteral("|1"), kACapo});
}

// Builds one report line; callers pass the errore filled by apri as engine, so the database's own
// error text ends up in parentheses.
QString testoDb(db::Connection& db, const QString& what, const QString& engine)
{
    return QStringLiteral("database ROM %1: %2 (%3)").arg(db.path(), what, engine);
}

// Query id with values bound; a row set that failed when the text is missing.
db::Recordset apri(db::Connection& db, int id, const QVariantList& values, QString& errore)
{
    const std::optional<builder::QueryRom> q = builder::PreparaQuery(id, values);
    if (!q) {
        errore = QStringLiteral("testo della query %1 mancante").arg(id);
        return {};
    }
    db::Recordset rs = db.OpenRecordset(q->sql, q->params);
    // errore is written only on failure and otherwise keeps its earlier value, so one errore
    // variable can be reused across several queries.
    if (!rs.ok())
        errore = rs.error();
    return rs;
}

// A whole number from a column: nothing for Null or an empty text; false
// for anything else that is not one.
bool intero(const QVariant& v, std::optional<qint64>& out)
{
    out.reset();
    // An empty column is a success with no value; callers decide whether absence matters.
    if (!v.isValid() || v.isNull())
        return true;
    if (v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty())
        return true;
    // A double is accepted only if it lies within ±1e15 and has no fraction: 42.0 gives 42, while
    // 42.5 fails. NaN fails the range test because every comparison with it is false.
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        if (!(d >= -1e15 && d <= 1e15) || d != qint64(d))
            return false;
        out = qint64(d);
        return true;
    }
    bool ok = false;
    // Text is trimmed before parsing, so " 7 " gives 7; other types rely on QVariant's own
    // conversion and its ok flag.
    const qint64 n = v.typeId() == QMetaType::QString ? v.toString().trimmed().toLongLong(&ok) : v.toLongLong(&ok);
    if (!ok)
        return false;
    out = n;
    return true;
}

bool idIntegrato(const std::optional<qint64>& n)
{
    // An empty value fails here even though intero accepts it, so this test also means the id is
    // present.
    return n && *n >= std::numeric_limits<qint32>::min() && *n <= std::numeric_limits<qint32>::max();
}

// Portante of a slot: nothing when empty or 0, false when not a byte.
bool portante(const QVariant& v, std::optional<qint16>& out)
{
    std::optional<qint64> n;
    // The 0..255 range is checked on the stored value before the offset is removed.
    if (!intero(v, n) || (n && (*n < 0 || *n > 255)))
        return false;
    out.reset();
    // Stored 0 counts as no carrier, just like an empty column. Stored 60 gives 36, and stored 10
    // gives -14.
    if (n && *n != 0)
        out = qint16(*n - kScartoPortante);
    return true;
}

// Per-slot outcome of RisolviModelli; the second loop there uses it to put a slot into the update
// lines or into the database faults.
enum class Esito { Ok, CodiceMancante, IntegratoMancante, AltroProdotto, Guasto };

// One object file: the row's Dati as bytes plus CR LF, its Dimensione added
// to totale. False with a detail line.
bool scriviOggetto(const db::Recordset& rs, const QString& path, const QString& what, qint64& totale,
                   QString& dettaglio)
{
    QByteArray bytes;
    QString perche;
    // Both the data and the size are checked before anything is written, so a bad row leaves no
    // partial file behind.
    if (!builder::BytesDelValore(rs.Value(QStringLiteral("Dati")), bytes, perche)) {
        dettaglio = QStringLiteral("%1: dati non utilizzabili (%2)").arg(what, perche);
        return false;
    }
    const std::optional<qint64> size = builder::Dimensione(rs.Value(QStringLiteral("Dimensione")));
    if (!size) {
        dettaglio = QStringLiteral("%1: dimensione mancante o non valida").arg(what);
        return false;
    }
    if (!builder::ScriviFile(path, bytes + "\r\n", perche)) {
        dettaglio = QStringLiteral("%1: %2").arg(what, perche);
        return false;
    }
    // The size added is the row's Dimensione column, not the number of bytes written. totale grows
    // only after the write succeeds.
    totale += *size;
    return true;
}

} // namespace

int AggiungiIntegrato(std::vector<Integrato>& ics, const QString& name, qint32 id, int count)
{
    // count is clamped to [0, ics.size()]. Entries past count are cut off only when a new id is
    // appended. With 3 entries, count 1 and a new id, ics ends with 2 entries and 2 is returned; a
    // duplicate id within the first count leaves ics untouched.
    count = std::clamp(count, 0, int(ics.size()));
    for (int k = 0; k < count; ++k)
        if (ics[size_t(k)].id == id)
            return count;
    ics.resize(size_t(count));
    ics.push_back({name, id});
    return count + 1;
}

void AggiungiCodice(std::array<QString, DatiCompilazione::kSlot>& codes, const QString& code)
{
    // The first empty entry ends the scan, which keeps codes packed and duplicate-free. A new code
    // arriving when every entry is taken is not stored.
    for (QString& c : codes) {
        if (c.isEmpty()) {
            c = code;
            return;
        }
        if (c == code)
            return;
    }
}

bool RisolviModelli(Stazione& st, const ModelSelection& sel, DatiCompilazione& dati, QString& messaggioOut)
{
    // The reset keeps nothing from an earlier call. Every slot's carrier, free slots included,
    // starts as kPortanteAssente, while carrier1 stays 0.
    dati = DatiCompilazione{};
    dati.carrier.fill(kPortanteAssente);
    if (!st.DbRom || !st.DbRom->isOpen()) {
        messaggioOut = QStringLiteral("Il database ROM non è aperto.");
        return false;
    }
    db::Connection& db = *st.DbRom;

    // Free slots keep Ok, so only occupied slots can make the call fail.
    std::array<Esito, DatiCompilazione::kSlot> esito;
    esito.fill(Esito::Ok);
    std::array<QString, DatiCompilazione::kSlot> guasto;
    // Number of valid entries in dati.ics, carried across slots so each chip family is added once
    // by id.
    int icCount = 0;
    for (int s = 0; s < DatiCompilazione::kSlot; ++s) {
        if (sel.occupied[size_t(s)] == 0)
            continue;
        const QString& code = sel.code[size_t(s)];
        QString errore;
        // Both lambdas capture by reference. guastoDb adds the database's error text; valoreErrato
        // is for values that were read but cannot be used.
        auto guastoDb = [&](const QString& what) {
            esito[size_t(s)] = Esito::Guasto;
            guasto[size_t(s)] = testoDb(db, QStringLiteral("codice %1, %2").arg(Mostrabile(code), what), errore);
        };
        auto valoreErrato = [&](const QString& what) {
            esito[size_t(s)] = Esito::Guasto;
            guasto[size_t(s)] = QStringLiteral("database ROM %1: codice %2, %3").arg(db.path(), Mostrabile(code), what);
        };

        // Query 121 finds the code; its first column is read as a chip-family id.
        db::Recordset rs = apri(db, 121, {code}, errore);
        if (!rs.ok()) {
            guastoDb(QStringLiteral("ricerca del codice"));
            continue;
        }
        if (rs.Eof()) {
            esito[size_t(s)] = Esito::CodiceMancante;
            continue;
        }
        // found is set as soon as the code has a row, even if a later step of this slot fails.
        dati.found[size_t(s)] = -1;

        std::optional<qint64> idIc;
        // An empty first column is accepted and leaves idIc empty. icFound then stays 0, and the
        // slot ends as IntegratoMancante.
        if (!intero(rs.Value(0), idIc) || (idIc && !idIntegrato(idIc))) {
            valoreErrato(QStringLiteral("IdIntegrato non valido"));
            continue;
        }
        if (idIc) {
            // The chip family counts as present when query 122 returns a row for that id.
            rs = apri(db, 122, {*idIc}, errore);
            if (!rs.ok()) {
                guastoDb(QStringLiteral("ricerca della famiglia di integrati %1").arg(*idIc));
                continue;
            }
            if (!rs.Eof())
                dati.icFound[size_t(s)] = -1;
        }
        if (!dati.icFound[size_t(s)]) {
            esito[size_t(s)] = Esito::IntegratoMancante;
            continue;
        }

        // Query 115 is bound to kProdotto. No row means the code exists but not for this product.
        rs = apri(db, 115, {code, kProdotto}, errore);
        if (!rs.ok()) {
            guastoDb(QStringLiteral("lettura del codice"));
            continue;
        }
        if (rs.Eof()) {
            esito[size_t(s)] = Esito::AltroProdotto;
            continue;
        }
        // From here on the code is the text the database stores in IdTelecomando, not the text the
        // user selected. It becomes the file name and the pointer-table value.
        const QString stored = rs.Text(QStringLiteral("IdTelecomando"));
        std::optional<qint64> id;
        std::optional<qint64> id1;
        std::optional<qint16> carrier;
        std::optional<qint16> carrier1;
        // IdIntegrato only has to parse here; its range is checked below along with the names, so
        // an out-of-range value counts as a missing chip family. A bad IdIntegrato1 is a value
        // fault.
        if (!intero(rs.Value(QStringLiteral("IdIntegrato")), id) ||
            !intero(rs.Value(QStringLiteral("IdIntegrato1")), id1) || (id1 && !idIntegrato(id1))) {
            valoreErrato(QStringLiteral("IdIntegrato o IdIntegrato1 non valido"));
            continue;
        }
        if (!portante(rs.Value(QStringLiteral("Portante")), carrier) ||
            !portante(rs.Value(QStringLiteral("Portante1")), carrier1)) {
            valoreErrato(QStringLiteral("Portante o Portante1 non è un numero da 0 a 255"));
            continue;
        }
        const QVariant name = rs.Value(QStringLiteral("Nome integrato"));
        const QVariant name1 = rs.Value(QStringLiteral("Nome integrato 1"));
        // An IdIntegrato1 that is 0 or empty means the slot has one chip family.
        const bool second = id1 && *id1 != 0;
        // The product's record names a chip family the database does not hold.
        if (!idIntegrato(id) || name.isNull() || (second && name1.isNull())) {
            // icFound is cleared even though query 122 may have found a row, so found and icFound
            // reflect what was actually used.
            dati.icFound[size_t(s)] = 0;
            esito[size_t(s)] = Esito::IntegratoMancante;
            continue;
        }

        // ics gets each family once by id, while slotIc and slotIc1 keep the name for every slot,
        // duplicates included.
        icCount = AggiungiIntegrato(dati.ics, name.toString(), qint32(*id), icCount);
        dati.slotIc[size_t(s)] = name.toString();
        if (second) {
            icCount = AggiungiIntegrato(dati.ics, name1.toString(), qint32(*id1), icCount);
            dati.slotIc1[size_t(s)] = name1.toString();
        }
        AggiungiCodice(dati.codes, stored);
        dati.slotCode[size_t(s)] = stored;
        // An empty or 0 carrier becomes kPortanteAssente (255); an empty or 0 carrier1 becomes 0.
        dati.carrier[size_t(s)] = carrier.value_or(kPortanteAssente);
        dati.carrier1[size_t(s)] = carrier1.value_or(0);
    }
    // A last index of 0 stands for both none and one. For example, two distinct codes give
    // codeLast 1.
    dati.icLast = dati.ics.empty() ? 0 : int(dati.ics.size()) - 1;
    const auto inUse =
        std::count_if(dati.codes.begin(), dati.codes.end(), [](const QString& c) { return !c.isEmpty(); });
    dati.codeLast = inUse == 0 ? 0 : int(inUse) - 1;

    // On false, dati still holds whatever the slots that resolved contributed.
    if (std::all_of(esito.begin(), esito.end(), [](Esito e) { return e == Esito::Ok; }))
        return true;

    // What an update would bring, in slot order; then faults an update
    // would not mend.
    QString righe;
    QString guasti;
    for (int s = 0; s < DatiCompilazione::kSlot; ++s) {
        const QString code = Mostrabile(sel.code[size_t(s)]);
        switch (esito[size_t(s)]) {
        case Esito::Ok: break;
        case Esito::CodiceMancante: righe += code + kACapo; break;
        // Text 423 precedes the code of a slot whose chip family is missing.
        case Esito::IntegratoMancante: righe += messaggio(st, 423) + code + kACapo; break;
        case Esito::AltroProdotto:
            righe += code + QStringLiteral(" (non previsto per questo telecomando)") + kACapo;
            break;
        case Esito::Guasto: guasti += guasto[size_t(s)] + kACapo; break;
        }
    }
    // When only database faults occurred, the report is just those faults, without the text 422
    // heading.
    messaggioOut = righe.isEmpty() ? guasti : messaggio(st, 422) + kACapo + righe + guasti;
    return false;
}

bool NomeFileAmmesso(const QString& name, QString* perche)
{
    // The reason is written only when the caller passed perche.
    auto no = [&](const QString& why) {
        if (perche)
            *perche = why;
        return false;
    };
    if (name.isEmpty())
        return no(QStringLiteral("nome vuoto"));
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return no(QStringLiteral("contiene una barra"));
        if (c == QLatin1Char('@'))
            return no(QStringLiteral("contiene '@'"));
        // Rejects invisible characters, including format characters such as zero-width ones, that
        // would hide inside a file name.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return no(QStringLiteral("contiene un carattere di controllo"));
        if (c.isSpace())
            return no(QStringLiteral("contiene spazi"));
    }
    // Any "..", even inside a name such as "a..b", is rejected.
    if (name.contains(QLatin1String("..")))
        return no(QStringLiteral("contiene \"..\""));
    // Compared case-insensitively, so "main" is refused too; such a name would clash with a fixed
    // file written later from Gestione.
    for (const QLatin1String& f : kFissi)
        if (name.compare(f, Qt::CaseInsensitive) == 0)
            return no(QStringLiteral("è il nome di un file fisso del prodotto"));
    return true;
}

bool ScriviOggetti(Stazione& st, const QString& dataFolder, const DatiCompilazione& dati, QString& messaggioOut)
{
    // The trailing slash lets each file path be built as roms + name.
    const QString roms = percorsi::CartellaRoms(dataFolder) + QLatin1Char('/');
    // Text 180 comes first, then each detail on a line of its own.
    auto fail180 = [&](const QStringList& dettagli) {
        messaggioOut = messaggio(st, 180);
        for (const QString& d : dettagli)
            messaggioOut += kACapo + d;
        return false;
    };
    if (!st.DbRom || !st.DbRom->isOpen())
        return fail180({QStringLiteral("Il database ROM non è aperto.")});
    db::Connection& db = *st.DbRom;

    // Every name is checked before anything is written: a name is a path.
    QStringList names;
    for (const QString& code : dati.codes)
        if (!code.isEmpty())
            names << code;
    if (names.isEmpty())
        return fail180({QStringLiteral("Nessun codice da compilare.")});
    // This uses the same bounds and the same skip of id 0 as the write loop below, so the names
    // checked are exactly the names written.
    for (int i = 0; i <= dati.icLast && i < int(dati.ics.size()); ++i)
        if (dati.ics[size_t(i)].id != 0)
            names << dati.ics[size_t(i)].name;
    for (qsizetype k = 0; k < names.size(); ++k) {
        QString perche;
        if (!NomeFileAmmesso(names.at(k), &perche)) {
            messaggioOut = QStringLiteral("Il nome \"%1\" del database ROM non può diventare un file (%2): "
                                          "compilazione annullata.")
                               .arg(Mostrabile(names.at(k)), perche);
            return false;
        }
        // indexOf returns the first occurrence, so a name repeated later in the list is caught,
        // for example a code and a chip family both called X that would write the same X.r90. The
        // comparison is case-sensitive.
        if (names.indexOf(names.at(k)) != k) {
            messaggioOut = QStringLiteral("Il nome \"%1\" del database ROM è di due oggetti diversi: "
                                          "compilazione annullata.")
                               .arg(names.at(k));
            return false;
        }
    }

    // Sum of the Dimensione columns of every object written, checked against kDimensioneMassima at
    // the end.
    qint64 totale = 0;
    QStringList problemi;
    QString errore;
    // Every code is tried even after one fails, so the report lists every problem at once.
    for (const QString& code : dati.codes) {
        if (code.isEmpty())
            continue;
        const QString what = QStringLiteral("codice %1").arg(code);
        const db::Recordset rs = apri(db, 116, {code, kProdotto}, errore);
        QString dettaglio;
        if (!rs.ok())
            problemi << testoDb(db, what, errore);
        else if (rs.Eof())
            problemi << QStringLiteral("%1: nessun oggetto per questo telecomando").arg(what);
        else if (!scriviOggetto(rs, roms + code + QStringLiteral(".r90"), what, totale, dettaglio))
            problemi << dettaglio;
    }
    // Chip-family files are not written when any code failed.
    if (!problemi.isEmpty())
        return fail180(problemi);

    for (int i = 0; i <= dati.icLast && i < int(dati.ics.size()); ++i) {
        const Integrato& ic = dati.ics[size_t(i)];
        if (ic.id == 0)
            continue;
        const QString what = QStringLiteral("famiglia di integrati %1").arg(ic.name);
        const db::Recordset rs = apri(db, 117, {ic.id, kProdotto}, errore);
        QString dettaglio;
        if (!rs.ok())
            problemi << testoDb(db, what, errore);
        else if (rs.Eof())
            problemi << QStringLiteral("%1: nessun oggetto per questo telecomando").arg(what);
        else if (!scriviOggetto(rs, roms + ic.name + QStringLiteral(".r90"), what, totale, dettaglio))
            problemi << dettaglio;
    }
    if (!problemi.isEmpty())
        return fail180(problemi);

    // Query 143 returns one row whose columns are the fixed files; each column name becomes a file
    // name.
    const db::Recordset rs = apri(db, 143, {}, errore);
    if (!rs.ok())
        return fail180({testoDb(db, QStringLiteral("file del prodotto"), errore)});
    if (rs.Eof())
        return fail180({QStringLiteral("Nessun file del prodotto %1 nella tabella Gestione.").arg(kProdotto)});
    for (int c = 0; c < rs.FieldCount(); ++c) {
        const QString field = rs.FieldName(c);
        // The Puntatori column is saved as the .atm template that GeneraPuntatori expands later;
        // every other column becomes an .r90 object.
        const QString file =
            field + (field == QLatin1String("Puntatori") ? QStringLiteral(".atm") : QStringLiteral(".r90"));
        QByteArray bytes;
        QString perche;
        // Unlike the loops above, the first bad column ends the call.
        if (!builder::BytesDelValore(rs.Value(c), bytes, perche))
            return fail180({QStringLiteral("Gestione.%1: dati non utilizzabili (%2)").arg(field, perche)});
        if (!builder::ScriviFile(roms + file, bytes + "\r\n", perche))
            return fail180({perche});
    }
    // The fixed files' size still has to be added to the objects' total.
    return ControllaDimensione(st, totale, messaggioOut);
}

bool ControllaDimensione(Stazione& st, qint64& totale, QString& messaggioOut)
{
    auto fail180 = [&](const QString& dettaglio) {
        messaggioOut = messaggio(st, 180) + kACapo + dettaglio;
        return false;
    };
    if (!st.DbRom || !st.DbRom->isOpen())
        return fail180(QStringLiteral("Il database ROM non è aperto."));
    QString errore;
    // Query 145 supplies the fixed files' combined Dimensione.
    const db::Recordset rs = apri(*st.DbRom, 145, {}, errore);
    if (!rs.ok())
        return fail180(testoDb(*st.DbRom, QStringLiteral("dimensione dei file del prodotto"), errore));
    if (rs.Eof())
        return fail180(QStringLiteral("Nessun file del prodotto %1 nella tabella Gestione.").arg(kProdotto));
    const std::optional<qint64> size = builder::Dimensione(rs.Value(QStringLiteral("Dimensione")));
    if (!size)
        return fail180(QStringLiteral("Gestione: dimensione dei file del prodotto mancante o non valida"));
    // The caller's total is updated in place before the limit is tested.
    totale += *size;
    // The test is strict: a total of 2047 passes, while 2048 fails with text 124, which replaces
    // any detail.
    if (totale < kDimensioneMassima)
        return true;
    messaggioOut = messaggio(st, 124);
    return false;
}

void PulisciCartelle(const QString& dataFolder)
{
    // lstat reports a symbolic link as itself rather than its target, so the mode below tells a
    // real folder from a link. A path that does not exist is skipped.
    for (const QString& folder : {percorsi::CartellaRoms(dataFolder), percorsi::CartellaCompiler(dataFolder)}) {
        const QByteArray name = QFile::encodeName(folder);
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0)
            continue;
        // A link in place of a folder would lead the cleaning elsewhere.
        if (S_ISDIR(st.st_mode))
            builder::SvuotaCartella(folder);
        else
            ::unlink(name.constData());
    }
}

bool CompilaTelecomando(Stazione& st, const ModelSelection& sel, const QString& dataFolder, QString& messaggioOut)
{
    // Cleared first, so an empty message after false comes from a step that failed without writing
    // one.
    messaggioOut.clear();
    if (dataFolder.isEmpty()) {
        messaggioOut = QStringLiteral("Cartella dei dati non indicata: compilazione annullata.");
        return false;
    }
    // The toolchain's command lines are split at blanks.
    if (std::any_of(dataFolder.begin(), dataFolder.end(), [](QChar c) { return c.isSpace(); })) {
        messaggioOut = messaggio(st, 433);
        return false;
    }
    // Nothing of an earlier build may pass for this one's.
    PulisciCartelle(dataFolder);
    QString perche;
    // The first folder that cannot be prepared stops the build with its reason.
    if (!builder::PreparaCartella(percorsi::CartellaRoms(dataFolder), perche) ||
        !builder::PreparaCartella(percorsi::CartellaCompiler(dataFolder), perche)) {
        messaggioOut = perche;
        return false;
    }

    DatiCompilazione dati;
    // The order matters: ScriviOggetti uses the dati filled by RisolviModelli, and GeneraPuntatori
    // reads the Puntatori.atm that ScriviOggetti wrote. Short-circuiting keeps the first failure's
    // message.
    if (!RisolviModelli(st, sel, dati, messaggioOut) || !ScriviOggetti(st, dataFolder, dati, messaggioOut) ||
        !EstraiCompilatore(st, dataFolder, messaggioOut) || !GeneraPuntatori(dataFolder, dati, messaggioOut))
        return false;
    if (!CompilaSorgente(dataFolder, QStringLiteral("Puntatori"))) {
        messaggioOut = QStringLiteral("L'assemblatore non ha prodotto Puntatori.r90 da Roms/Puntatori.asm.");
        return false;
    }
    // Linking's outcome is judged by the image file below, not by Collega; Collega may still write
    // to messaggioOut.
    Collega(dataFolder, messaggioOut, RigaCollegamento(dataFolder, dati), kAttesaProgrammiMs, st.BloccoLingua);
    return EsisteFile(percorsi::CartellaRoms(dataFolder) + QStringLiteral("/Default.a90"));
}

} // namespace quarno
