/*
 * Backs the result list with a flat table model. ModelloRisultati serves each row of its vector as
 * seven text columns, the same text for display and tooltip, and ListaRisultati shows it as a
 * read-only report with single-row selection. A new search result replaces the whole vector under
 * one model reset, so the view never sees rows change one at a time. Row lookups go through Riga,
 * which returns null for any index outside the vector.
 */
#include "ListaRisultati.h"

#include <QHeaderView>
#include <QMouseEvent>

namespace quarno {

int ModelloRisultati::rowCount(const QModelIndex& parent) const
{
    // Rows exist only at the top level; a valid parent means a cell was asked for children, and a
    // table gives it none.
    return parent.isValid() ? 0 : static_cast<int>(m_righe.size());
}

int ModelloRisultati::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : NumeroColonne;
}

QVariant ModelloRisultati::data(const QModelIndex& index, int role) const
{
    // Riga returns null past the last row, so an index left over from before a reset yields an
    // empty value instead of reading outside the vector.
    const RigaRisultato* r = Riga(index.row());
    if (!r || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    switch (index.column()) {
    case Marca: return r->marca;
    case Modello: return r->modello;
    case Tipo: return r->tipo;
    case CodiceIR: return r->codiceIR;
    case CodUniv: return r->codUniv;
    case CodUnivNew: return r->codUnivNew;
    case Quarno: return r->quarno;
    default: return {};
    }
}

QVariant ModelloRisultati::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Indexed by the Colonna enum, so the order of these names must match Marca through Quarno.
    static const char* const intestazioni[NumeroColonne] = {"Marca",    "Modello",      "Tipo",  "CodiceIR",
                                                            "Cod Univ", "Cod Univ New", "Quarno"};
    if (section < 0 || section >= NumeroColonne)
        return {};
    return QString::fromLatin1(intestazioni[section]);
}

void ModelloRisultati::Imposta(std::vector<RigaRisultato> righe)
{
    // The begin/end pair around the move makes attached views drop every index and selection at
    // once, then re-read the row count.
    beginResetModel();
    m_righe = std::move(righe);
    endResetModel();
}

void ModelloRisultati::Svuota()
{
    // An empty model skips the reset, so attached views get no notification when there is nothing
    // to remove.
    if (m_righe.empty())
        return;
    beginResetModel();
    m_righe.clear();
    endResetModel();
}

const RigaRisultato* ModelloRisultati::Riga(int riga) const
{
    if (riga < 0 || riga >= static_cast<int>(m_righe.size()))
        return nullptr;
    return &m_righe[static_cast<std::size_t>(riga)];
}

ListaRisultati::ListaRisultati(QWidget* parent) : QTableView(parent), m_modello(new ModelloRisultati(this))
{
    setModel(m_modello);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setAlternatingRowColors(true);
    verticalHeader()->hide();
    // Fixed row heights keep a large result cheap to lay out.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Four pixels over the font height; a 16-pixel font gives 20-pixel rows.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Room for all seven columns in the window's width; codes are short.
    static const int larghezze[ModelloRisultati::NumeroColonne - 1] = {110, 110, 70, 70, 70, 95};
    for (int c = 0; c < ModelloRisultati::NumeroColonne - 1; ++c)
        setColumnWidth(c, larghezze[c]);
}

int ListaRisultati::RigaSelezionata() const
{
    // With SelectRows and SingleSelection at most one full row is selected, so first() is that
    // row.
    const auto righe = selectionModel()->selectedRows();
    return righe.isEmpty() ? -1 : righe.first().row();
}

void ListaRisultati::mousePressEvent(QMouseEvent* event)
{
    // The base handler runs first, so a click on a row still selects it before the miss test.
    QTableView::mousePressEvent(event);
    // A report list drops its selection when the click misses every row.
    if (!indexAt(event->position().toPoint()).isValid())
        clearSelection();
}

void ListaRisultati::mouseReleaseEvent(QMouseEvent* event)
{
    QTableView::mouseReleaseEvent(event);
    // Click fires on every left-button release, whether or not a row is selected; listeners ask
    // RigaSelezionata which one, if any.
    if (event->button() == Qt::LeftButton)
        emit Click();
}

} // namespace quarno
