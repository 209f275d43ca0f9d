/*
 * Upgrades an older ROM database in place, one transaction per check. Each public check builds an
 * Aggiornamento over the connection and calls begin. It then asks hasField whether the marker
 * column exists, and commits the empty transaction at once when it does. Otherwise it adds the
 * columns, drops indexes and fills the new columns before commit. A helper that fails has already
 * rolled back through fail and returns false, so callers just return on the first false.
 * ControllaStrutturaRom runs the product check before the remote-code check and stops at the first
 * failure.
 */
#include "StrutturaRom.h"

#include "shell/Database.h"
#include "shell/Stazione.h"

#include <QStringList>

namespace quarno {

namespace {

const QString kIdProdotto = QStringLiteral("IdProdotto");
const QString kIdIntegrato1 = QStringLiteral("IdIntegrato1");
const QString kPortante1 = QStringLiteral("Portante1");

// Holds one transaction on m_db: begin must come first. After any helper returns false the
// transaction is already rolled back, so the caller must return rather than go on or commit.
class Aggiornamento {
public:
    Aggiornamento(db::Connection& db, QString* errore) : m_db(db), m_errore(errore) {}

    bool begin()
    {
        if (m_db.Begin())
            return true;
        if (m_errore)
            *m_errore = testo(QStringLiteral("la transazione non si apre: %1").arg(m_db.lastError()));
        return false;
    }

    // Undoes everything since begin and reports what failed.
    bool fail(const QString& what)
    {
        // Taken before Rollback so the message belongs to the failed step rather than to the
        // rollback.
        const QString engine = m_db.lastError();
        m_db.Rollback();
        if (m_errore)
            *m_errore = testo(engine.isEmpty() ? what : QStringLiteral("%1: %2").arg(what, engine));
        return false;
    }

    bool commit()
    {
        if (m_db.Commit())
            return true;
        // A failed commit also goes through fail, so it is rolled back and reported like any other
        // step.
        return fail(QStringLiteral("le modifiche non si confermano"));
    }

    // Whether table has a field spelled exactly field (the engine compares
    // names without case; the station's check does not).
    bool hasField(const QString& table, const QString& field, bool& present)
    {
        // Only the field list is wanted, not the rows (Compilatori holds the
        // toolchain archive).
        db::Recordset rs = m_db.OpenRecordset(QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(table));
        if (!rs.ok())
            return fail(QStringLiteral("la tabella %1 non si legge").arg(table));
        present = false;
        for (int i = 0; i < rs.FieldCount(); ++i)
            present = present || rs.FieldName(i) == field;
        return true;
    }

    bool addColumn(const QString& table, const QString& column, db::ColumnType type, int value)
    {
        if (!m_db.AddColumn(table, column, type, value))
            return fail(QStringLiteral("la colonna %1 non si aggiunge alla tabella %2").arg(column, table));
        return true;
    }

    bool dropIndexes(const QString& table)
    {
        const QStringList indexes = m_db.Indexes(table);
        for (const QString& index : indexes) {
            // The engine keeps the index of a UNIQUE or PRIMARY KEY constraint
            // with its table; it cannot be dropped on its own.
            if (index.startsWith(QLatin1String("sqlite_autoindex_")))
                continue;
            if (!m_db.DeleteIndex(index))
                return fail(QStringLiteral("l'indice %1 della tabella %2 non si elimina").arg(index, table));
        }
        return true;
    }

    // Sets each named column to the same value in every row, with no WHERE. For example, columns
    // {IdIntegrato1, Portante1} with 0 give UPDATE Telecomandi SET IdIntegrato1 = ?, Portante1 = ?
    // bound to 0, 0.
    bool set(const QString& table, const QStringList& columns, int value)
    {
        QStringList sets;
        QVariantList params;
        for (const QString& c : columns) {
            sets << c + QStringLiteral(" = ?");
            params << value;
        }
        if (!m_db.Execute(QStringLiteral("UPDATE %1 SET %2").arg(table, sets.join(QStringLiteral(", "))), params))
            return fail(QStringLiteral("la tabella %1 non si aggiorna").arg(table));
        return true;
    }

private:
    // Prefixes the step with the database path so the message tells which file failed.
    QString testo(const QString& what) const
    {
        return QStringLiteral("Controllo struttura del database ROM %1: %2").arg(m_db.path(), what);
    }

    db::Connection& m_db;
    QString* m_errore;
};

} // namespace

bool AggiornaStrutturaProdotto(db::Connection& db, QString* errore)
{
    Aggiornamento a(db, errore);
    bool present = false;
    // Compilatori alone decides for all four tables: if it already has the field, nothing is
    // touched in any of them.
    if (!a.begin() || !a.hasField(QStringLiteral("Compilatori"), kIdProdotto, present))
        return false;
    if (present)
        return a.commit();
    // Per table: the column is added with 1, its indexes are dropped, then every row is set to 1.
    // A failure in a later table also undoes the tables already done.
    for (const char* table : {"Compilatori", "Gestione", "Integrati", "Telecomandi"}) {
        const QString t = QLatin1String(table);
        if (!a.addColumn(t, kIdProdotto, db::ColumnType::LongInteger, 1) || !a.dropIndexes(t) ||
            !a.set(t, {kIdProdotto}, 1))
            return false;
    }
    return a.commit();
}

bool AggiornaStrutturaTelecomandi(db::Connection& db, QString* errore)
{
    Aggiornamento a(db, errore);
    const QString t = QStringLiteral("Telecomandi");
    bool present = false;
    if (!a.begin() || !a.hasField(t, kIdIntegrato1, present))
        return false;
    if (present)
        return a.commit();
    // Portante1 is a byte column. Both new columns are then forced to 0 in every existing row.
    if (!a.addColumn(t, kIdIntegrato1, db::ColumnType::LongInteger, 0) ||
        !a.addColumn(t, kPortante1, db::ColumnType::Byte, 0) || !a.set(t, {kIdIntegrato1, kPortante1}, 0))
        return false;
    return a.commit();
}

std::optional<QString> ControllaStrutturaRom(Stazione& st)
{
    if (!st.DbRom || !st.DbRom->isOpen())
        return QStringLiteral("Controllo struttura del database ROM: il database non è aperto.");
    QString errore;
    // The Telecomandi check runs only after the product check succeeds; errore then holds the text
    // of whichever failed.
    if (!AggiornaStrutturaProdotto(*st.DbRom, &errore) || !AggiornaStrutturaTelecomandi(*st.DbRom, &errore))
        return errore;
    return std::nullopt;
}

void VerificaStrutturaRom(Stazione& st)
{
    // Nothing is shown when both checks pass.
    if (const std::optional<QString> errore = ControllaStrutturaRom(st))
        st.dialogs.show(*errore, st.TitoloMessaggi, Dialogs::Buttons::Ok, Dialogs::Icon::Critical);
}

} // namespace quarno
