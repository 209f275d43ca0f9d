/*
 * Start-up steps of the station: opening its databases with the passwords from Settings, and
 * reading or writing two rows of the Impostazioni table. Row IDIMP = 1 holds the language in field
 * IDIP, and row IDIMP = 2 holds the catalogue date in field DATA. Open failures are shown through
 * Apri, which adds the real cause to message 125, so callers only return false. ApriDatabase must
 * have set st.DbStazione before LeggiImpostazioni or CambiaLingua are called; otherwise they
 * return false without a dialog.
 */
#include "Avvio.h"

#include "Database.h"
#include "Stazione.h"
#include "Testi.h"
#include "settings/FileRegolare.h"
#include "settings/Percorsi.h"
#include "settings/UpdateDescriptor.h"

namespace quarno {

bool EsisteFile(const QString& path)
{
    // A FIFO in place of a data file would block a plain open for ever.
    return FileRegolareApribile(path);
}

QString TogliVirgolette(const QString& text)
{
    // Blanks are dropped first, then one pair of enclosing quotes; ' "/a/b.mdb" ' becomes
    // /a/b.mdb, while a lone '"' is kept as it is.
    QString t = text.trimmed();
    if (t.size() >= 2 && t.startsWith(QLatin1Char('"')) && t.endsWith(QLatin1Char('"')))
        t = t.mid(1, t.size() - 2);
    return t;
}

bool EsisteFileDb(const QString& path)
{
    QString p = TogliVirgolette(path);
    // Only one trailing '/' is chopped; any "//" left, as in /a//b, makes the path count as
    // absent.
    if (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p.contains(QStringLiteral("//")))
        return false;
    return EsisteFile(p);
}

namespace {

// Message 125; when the key is not the cause, a second line tells the real
// reason and the file, so a damaged file is not reported as a wrong password.
void MostraErroreApertura(Stazione& st, db::OpenError error, const QString& path)
{
    QString text = CaricaTesto(st.BloccoLingua + 125);
    switch (error) {
    case db::OpenError::Damaged: text += kACapo + QStringLiteral("File danneggiato: %1").arg(path); break;
    case db::OpenError::Locked: text += kACapo + QStringLiteral("File bloccato o non accessibile: %1").arg(path); break;
    case db::OpenError::Missing: text += kACapo + QStringLiteral("File mancante: %1").arg(path); break;
    // Other errors add no line, so only message 125 is shown.
    default: break;
    }
    st.dialogs.show(text, st.TitoloMessaggi, Dialogs::Buttons::Ok);
}

std::unique_ptr<db::Connection> Apri(Stazione& st, const QString& path, bool readOnly, const QString& key)
{
    auto r = db::Connection::open(path, readOnly, key);
    if (!r.connection) {
        // The dialog is shown here, so a null result needs no further message from the caller.
        MostraErroreApertura(st, r.error, path);
        return nullptr;
    }
    return std::move(r.connection);
}

} // namespace

bool ApriDatabase(Stazione& st, const QString& folder)
{
    const QString path = percorsi::FileCatalogo(folder);
    if (!EsisteFile(path)) {
        // A missing catalogue is reported as message 123 before any open is tried.
        st.Messaggio(123);
        return false;
    }
    auto conn = Apri(st, path, false, st.settings.catalogPassword);
    if (!conn)
        return false;
    st.DbStazione = std::move(conn);
    return true;
}

bool ApriDatabaseRicerca(Stazione& st, const QString& folder, bool catalogoSolaLettura)
{
    const QString rom = percorsi::FileRom(folder);
    if (!EsisteFileDb(rom)) {
        st.Messaggio(123);
        return false;
    }
    // The ROM database is opened first, with its own password; the catalogue follows, read-only
    // when asked.
    auto dbRom = Apri(st, rom, false, st.settings.romPassword);
    if (!dbRom)
        return false;
    st.DbRom = std::move(dbRom);
    auto dbCat = Apri(st, percorsi::FileCatalogo(folder), catalogoSolaLettura, st.settings.catalogPassword);
    if (!dbCat)
        return false;
    st.DbCatalogo = std::move(dbCat);
    return true;
}

std::optional<int> LeggiLingua(db::Connection& db)
{
    auto rs = db.OpenRecordset(QStringLiteral("select IDIP from Impostazioni where IDIMP = 1"));
    if (!rs.ok() || rs.Eof())
        return std::nullopt;
    bool ok = false;
    const int id = rs.Value(QStringLiteral("IDIP")).toInt(&ok);
    // No row, a failed query or a value that is not an integer all give nothing.
    return ok ? std::optional<int>(id) : std::nullopt;
}

std::optional<QString> LeggiDataCatalogo(db::Connection& db)
{
    auto rs = db.OpenRecordset(QStringLiteral("select DATA from Impostazioni where  IDIMP = 2"));
    if (!rs.ok() || rs.Eof())
        return std::nullopt;
    // The date is returned as stored, without being parsed.
    return rs.Text(QStringLiteral("DATA"));
}

bool ScriviLingua(db::Connection& db, int lingua, QString* error)
{
    auto rs = db.OpenRecordset(QStringLiteral("Select IDIP from Impostazioni where IDIMP = 1"));
    if (!rs.ok() || rs.Eof()) {
        if (error)
            *error = rs.ok() ? QStringLiteral("Riga IDIMP = 1 mancante nella tabella Impostazioni") : rs.error();
        return false;
    }
    if (!rs.Edit() || !rs.SetField(QStringLiteral("IDIP"), lingua) || !rs.Update()) {
        if (error)
            *error = rs.error();
        return false;
    }
    return true;
}

QString PercorsoAggDat(const QString& programFolder)
{
    return percorsi::FileAggDat(programFolder);
}

bool LeggiImpostazioni(Stazione& st)
{
    auto avviso = [&](const QString& text) {
        st.dialogs.show(text, st.TitoloMessaggi, Dialogs::Buttons::Ok, Dialogs::Icon::Warning);
        return false;
    };
    if (!st.DbStazione)
        return false;
    QString why;
    // agg.dat is read before the database, so a missing or malformed descriptor is reported
    // without touching the row.
    const auto agg = UpdateDescriptor::read(PercorsoAggDat(st.programFolder), &why);
    if (!agg)
        return avviso(QStringLiteral("Data del catalogo non aggiornata: %1.").arg(why));

    auto rs = st.DbStazione->OpenRecordset(QStringLiteral("select DATA from Impostazioni where IDIMP = 2"));
    if (!rs.ok())
        return avviso(QStringLiteral("Data del catalogo non aggiornata: %1.").arg(rs.error()));
    if (rs.Eof())
        return avviso(QStringLiteral("Data del catalogo non aggiornata: riga IDIMP = 2 mancante nella tabella "
                                     "Impostazioni."));
    // A stored date that is not a date differs from any real one.
    if (DataStazione(rs.Text(QStringLiteral("DATA"))) == agg->date)
        return false;
    // The date text is written as it appears in agg.dat (field 0, trimmed), not reformatted from
    // the QDate.
    if (!rs.Edit() || !rs.SetField(QStringLiteral("DATA"), agg->dateText) || !rs.Update())
        return avviso(QStringLiteral("Data del catalogo non aggiornata: %1.").arg(rs.error()));
    return true;
}

} // namespace quarno

#include <QSettings>

namespace quarno {

bool CambiaLingua(Stazione& st, int lingua)
{
    if (!st.DbStazione)
        return false;
    const QString domanda = Didascalia(*st.DbStazione, lingua, QStringLiteral("MsgBox"), QStringLiteral("Form3"));
    if (st.dialogs.show(domanda, {}, Dialogs::Buttons::YesNo, Dialogs::Icon::Question) != Dialogs::Answer::Yes)
        return false;

    // Written once per change and never read back: other programs of the
    // vendor read it.
    QSettings utente(QStringLiteral("Quarno"), QStringLiteral("Quarno"));
    // The language number is stored as text in the user's settings under Language/Key.
    utente.setValue(QStringLiteral("Language/Key"), QString::number(lingua));
    // sync writes the value to storage at once instead of waiting.
    utente.sync();

    QString why;
    if (!ScriviLingua(*st.DbStazione, lingua, &why)) {
        st.dialogs.show(QStringLiteral("Lingua non salvata: %1").arg(why), st.TitoloMessaggi, Dialogs::Buttons::Ok,
                        Dialogs::Icon::Warning);
        return false;
    }
    return true;
}

} // namespace quarno
