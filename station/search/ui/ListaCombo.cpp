#include "ListaCombo.h"

#include "search/Selezione.h"
#include "shell/ui/CentraForm.h"

#include <QCollator>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStringListModel>
#include <QToolButton>
#include <algorithm>

namespace quarno {

namespace {

// Edit field height of the simple style; the list fills the rest.
constexpr int kAltezzaEdit = Twip(375);
constexpr int kRigheElenco = 8;

const QCollator& Collazione()
{
    // Sorted like a list box: by the alphabet, case ignored, accents after
    // their letter.
    static const QCollator collator = [] {
        QCollator c(QLocale(QLocale::Italian, QLocale::Italy));
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

} // namespace

ListaCombo::ListaCombo(Stile stile, QWidget* parent)
    : QWidget(parent), m_stile(stile), m_edit(new QLineEdit(this)), m_testi(new QStringListModel(this))
{
    setFocusProxy(m_edit);
    m_edit->installEventFilter(this);

    // The drop-down list is placed on the window when it opens, so it can
    // reach over the controls below the edit field.
    m_elenco = new QListView(m_stile == Stile::Semplice ? this : nullptr);
    m_elenco->setObjectName(QStringLiteral("elenco"));
    m_elenco->setModel(m_testi);
    m_elenco->setFocusPolicy(Qt::NoFocus);
    m_elenco->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_elenco->setSelectionMode(QAbstractItemView::SingleSelection);
    m_elenco->setUniformItemSizes(true);
    connect(m_elenco, &QListView::clicked, this, &ListaCombo::VoceCliccata);

    if (m_stile == Stile::DropDown) {
        m_elenco->hide();
        m_freccia = new QToolButton(this);
        m_freccia->setArrowType(Qt::DownArrow);
        m_freccia->setFocusPolicy(Qt::NoFocus);
        connect(m_freccia, &QToolButton::clicked, this, [this] {
            if (elencoVisibile())
                NascondiElenco();
            else
                MostraElenco();
            m_edit->setFocus();
        });
    }
    connect(m_edit, &QLineEdit::textEdited, this, &ListaCombo::TestoModificato);
}

ListaCombo::~ListaCombo()
{
    // A drop-down list that never opened has no parent yet.
    if (m_elenco && !m_elenco->parent())
        delete m_elenco;
}

void ListaCombo::addItem(const QString& testo, const QVariant& dato)
{
    QStringList voci = m_testi->stringList();
    qsizetype pos = voci.size();
    if (m_ordinata) {
        const auto it = std::upper_bound(voci.cbegin(), voci.cend(), testo, [](const QString& a, const QString& b) {
            return Collazione().compare(a, b) < 0;
        });
        pos = it - voci.cbegin();
    }
    m_testi->insertRows(static_cast<int>(pos), 1);
    m_testi->setData(m_testi->index(static_cast<int>(pos)), testo);
    m_dati.insert(pos, dato);
    if (m_corrente >= pos)
        ++m_corrente;
}

void ListaCombo::clear()
{
    m_testi->setStringList({});
    m_dati.clear();
    if (m_corrente != -1) {
        m_corrente = -1;
        emit currentIndexChanged(-1);
    }
}

QString ListaCombo::itemText(int i) const
{
    return i >= 0 && i < count() ? m_testi->index(i).data().toString() : QString();
}

QVariant ListaCombo::itemData(int i) const
{
    return i >= 0 && i < count() ? m_dati.at(i) : QVariant();
}

QStringList ListaCombo::voci() const
{
    return m_testi->stringList();
}

void ListaCombo::setCurrentIndex(int i)
{
    if (i < -1 || i >= count())
        i = -1;
    if (i >= 0)
        m_edit->setText(itemText(i));
    const bool cambiato = i != m_corrente;
    m_corrente = i;
    Evidenzia();
    if (cambiato)
        emit currentIndexChanged(i);
}

QString ListaCombo::editText() const
{
    return m_edit->text();
}

void ListaCombo::setEditText(const QString& testo)
{
    m_edit->setText(testo);
}

bool ListaCombo::elencoVisibile() const
{
    return m_elenco && !m_elenco->isHidden();
}

void ListaCombo::MostraElenco()
{
    if (m_stile == Stile::Semplice || !m_elenco)
        return;
    QWidget* finestra = window();
    if (finestra != this && m_elenco->parentWidget() != finestra)
        m_elenco->setParent(finestra);
    PosizionaElenco();
    m_elenco->show();
    m_elenco->raise();
    Evidenzia();
}

void ListaCombo::NascondiElenco()
{
    if (m_stile == Stile::DropDown && m_elenco)
        m_elenco->hide();
}

void ListaCombo::PosizionaElenco()
{
    if (!m_elenco->parentWidget())
        return;
    const int riga = std::max(m_elenco->sizeHintForRow(0), fontMetrics().height() + 2);
    const int righe = std::clamp(count(), 1, kRigheElenco);
    const QPoint sotto = mapTo(m_elenco->parentWidget(), QPoint(0, height()));
    m_elenco->setGeometry(sotto.x(), sotto.y(), width(), righe * riga + 2 * m_elenco->frameWidth());
}

void ListaCombo::Evidenzia()
{
    if (!m_elenco)
        return;
    if (m_corrente < 0) {
        m_elenco->clearSelection();
        return;
    }
    const QModelIndex idx = m_testi->index(m_corrente);
    m_elenco->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect);
    m_elenco->scrollTo(idx);
}

void ListaCombo::VoceCliccata(const QModelIndex& index)
{
    setCurrentIndex(index.row());
    m_edit->selectAll();
    NascondiElenco();
}

void ListaCombo::TestoModificato(const QString& testo)
{
    // The edit field changed by the control's own keys (Backspace, Delete,
    // paste): an open list follows it to the first entry it begins, a closed
    // one names no entry.
    int indice = -1;
    if (elencoVisibile() && !testo.isEmpty()) {
        const QStringList v = voci();
        for (int i = 0; i < v.size(); ++i)
            if (v.at(i).startsWith(testo, Qt::CaseInsensitive)) {
                indice = i;
                break;
            }
    }
    const bool cambiato = indice != m_corrente;
    m_corrente = indice;
    Evidenzia();
    if (cambiato)
        emit currentIndexChanged(indice);
}

bool ListaCombo::TastoPremuto(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        if (m_stile == Stile::DropDown && elencoVisibile()) {
            NascondiElenco();
            return true;
        }
        return false;
    case Qt::Key_F4:
        if (m_stile == Stile::DropDown) {
            elencoVisibile() ? NascondiElenco() : MostraElenco();
            return true;
        }
        return false;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (count() > 0) {
            const int passo = event->key() == Qt::Key_Down ? 1 : -1;
            setCurrentIndex(std::clamp(m_corrente + passo, 0, count() - 1));
            m_edit->selectAll();
        }
        return true;
    default: break;
    }
    // Only typing is completed. Editing keys (Delete carries U+007F as its
    // text, Backspace U+0008) and Ctrl shortcuts (select all, copy, paste,
    // undo) are the edit field's own. Alt and Meta with a letter type
    // nothing, as a menu key would not.
    const QString testo = event->text();
    const bool stampabile = testo.size() == 1 && testo.at(0).isPrint();
    if (event->modifiers() & Qt::ControlModifier)
        return false;
    if (event->modifiers() & (Qt::AltModifier | Qt::MetaModifier))
        return stampabile;
    if (!stampabile || !TastoCompletabile(testo.at(0).unicode()))
        return false;
    MostraElenco();
    const auto trovata = AutoCompleta(voci(), m_edit->text(), m_edit->selectionStart(), m_edit->selectionLength(),
                                      testo.at(0).unicode());
    if (trovata) {
        setCurrentIndex(trovata->indice);
        const int fine = static_cast<int>(m_edit->text().size());
        // Caret after the search text, the completed rest selected.
        m_edit->setSelection(fine, trovata->lunghezza - fine);
    }
    return true;
}

bool ListaCombo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit) {
        switch (event->type()) {
        case QEvent::KeyPress: return TastoPremuto(static_cast<QKeyEvent*>(event));
        case QEvent::FocusIn: {
            // Coming back to the window is not the user entering the list.
            const auto motivo = static_cast<QFocusEvent*>(event)->reason();
            if (motivo != Qt::ActiveWindowFocusReason && motivo != Qt::PopupFocusReason)
                MostraElenco();
            break;
        }
        case QEvent::FocusOut: NascondiElenco(); break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ListaCombo::keyPressEvent(QKeyEvent* event)
{
    // Keys sent to the combo itself go to its edit field. What the edit field
    // does not want comes back up here on its way to the window: let it pass.
    if (m_inoltro) {
        event->ignore();
        return;
    }
    m_inoltro = true;
    QCoreApplication::sendEvent(m_edit, event);
    m_inoltro = false;
    // The edit field has already handed it on to the window if it had to.
    event->accept();
}

void ListaCombo::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_stile == Stile::Semplice) {
        const int alto = std::min(height(), kAltezzaEdit);
        m_edit->setGeometry(0, 0, width(), alto);
        m_elenco->setGeometry(0, alto, width(), height() - alto);
    } else {
        const int lato = height();
        m_edit->setGeometry(0, 0, width() - lato, lato);
        m_freccia->setGeometry(width() - lato, 0, lato, lato);
        if (elencoVisibile())
            PosizionaElenco();
    }
}

} // namespace quarno
