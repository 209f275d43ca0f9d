#pragma once

#include <QListView>
#include <QPointer>
#include <QVariant>
#include <QWidget>

class QLineEdit;
class QStringListModel;
class QToolButton;

namespace quarno {

// The brand and type lists: an edit field over a list of entries, each with
// item data. The simple style keeps its list always visible below the edit
// field; the drop-down style shows it on demand, without taking the focus from
// the edit field, so typing goes on while the list is open. Printable ASCII
// keys are taken by the auto-complete and consumed; all others are handled by
// the edit field as usual (Delete and Backspace edit, Ctrl+key shortcuts work).
class ListaCombo : public QWidget {
    Q_OBJECT
public:
    enum class Stile { Semplice, DropDown };

    explicit ListaCombo(Stile stile, QWidget* parent = nullptr);
    ~ListaCombo() override;

    // A sorted list inserts every entry at its place in the alphabet.
    void setOrdinata(bool ordinata) { m_ordinata = ordinata; }
    void addItem(const QString& testo, const QVariant& dato = {});
    void clear();
    int count() const { return static_cast<int>(m_dati.size()); }
    QString itemText(int i) const;
    QVariant itemData(int i) const;
    QStringList voci() const;

    // -1 when no entry is chosen. Choosing an entry puts its text into the edit
    // field; -1 leaves the edit field as it is.
    int currentIndex() const { return m_corrente; }
    void setCurrentIndex(int i);
    QString editText() const;
    void setEditText(const QString& testo);

    QLineEdit* lineEdit() const { return m_edit; }
    QListView* elenco() const { return m_elenco; }
    bool elencoVisibile() const;
    void MostraElenco();
    void NascondiElenco();

signals:
    void currentIndexChanged(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool TastoPremuto(QKeyEvent* event);
    void TestoModificato(const QString& testo);
    void VoceCliccata(const QModelIndex& index);
    void Evidenzia();
    void PosizionaElenco();

    Stile m_stile;
    bool m_ordinata = false;
    bool m_inoltro = false;
    int m_corrente = -1;
    QLineEdit* m_edit;
    QToolButton* m_freccia = nullptr;
    QPointer<QListView> m_elenco;
    QStringListModel* m_testi;
    QList<QVariant> m_dati;
};

} // namespace quarno
