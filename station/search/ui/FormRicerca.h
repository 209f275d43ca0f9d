#pragma once

// The search windows: Form1 (one device slot) and Form3 (TV, DVD-DTT and
// SKY-SAT slots) are one window told apart by its variant. The window maps its
// controls to the search procedure and the slot rules and back; programming
// and the contact request are handed on through signals.

#include "search/Selezione.h"

#include <QListView>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <array>
#include <functional>

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QStringListModel;
class QTimer;
class QToolButton;

namespace quarno {

struct Stazione;
class ListaRisultati;

// The brand and type lists: an edit field over a list of entries, each with
// item data. The simple style keeps its list always visible below the edit
// field; the drop-down style shows it on demand, without taking the focus from
// the edit field, so typing goes on while the list is open. Printable ASCII
// keys are taken by the auto-complete and consumed; all others are handled by
// the edit field as usual.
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

class FormRicerca : public QWidget {
    Q_OBJECT
public:
    enum class Variante { Form1, Form3 };

    FormRicerca(Stazione& st, Variante variante, QWidget* parent = nullptr);

    // The load: centre, hide the programmer indicator, open DbRom and
    // DbCatalogo (read-only for Form1), empty the slots, set up lists and
    // captions, start the presence check. When the databases do not open the
    // user has seen why; fineProgramma is called and the result is false.
    bool Carica();

    Variante variante() const { return m_variante; }
    int numeroSlot() const { return m_variante == Variante::Form1 ? 1 : ModelSelection::kSlot; }
    // Handed by reference to the build and the programming procedure.
    ModelSelection& selezione() { return m_sel; }
    const ModelSelection& selezione() const { return m_sel; }

    // Ends the process; the app sets it, tests record it.
    std::function<void()> fineProgramma;
    // Form3 only: the ROM database's structure check, run after the databases
    // are open and before the slots are emptied.
    std::function<void()> controllaRom;

    // Status bar panel n, 1..4 (1 caption and date, 2 date, 3 time, 4 programmer).
    QLabel* Pannello(int n) const;

    // Controls, by their names in the forms. Those a variant lacks are null:
    // Form1 has Command1 (X), Command2 (contact), Command3 (back); Form3 has
    // Command1..Command3 (X beside TV, DVD-DTT, SKY-SAT), Command4 (contact),
    // Command5 (back).
    ListaCombo* Combo1 = nullptr;
    ListaCombo* Combo2 = nullptr;
    QLineEdit* Text1 = nullptr;
    QPushButton* Ricerca = nullptr;
    ListaRisultati* ListView2 = nullptr;
    QLineEdit* vorta = nullptr;
    QFrame* Picture1 = nullptr;
    std::array<QListWidget*, ModelSelection::kSlot> ListView1{};
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* Command3 = nullptr;
    QPushButton* Command4 = nullptr;
    QPushButton* Command5 = nullptr;
    QPushButton* Command6 = nullptr;
    QLabel* Label1_5 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    // Blinking of Command6; its "Tag" property is true when the next tick
    // paints yellow.
    QTimer* Timer2 = nullptr;
    // Programmer presence, every second from the end of the load.
    QTimer* Timer4 = nullptr;
    // Keeps the date and time panels current.
    QTimer* Orologio = nullptr;

public slots:
    void Ricerca_Click();
    void ListView2_Click();
    void ListView1_DblClick(int slot);
    void Timer2_Timer();
    void Timer4_Timer();
    void AggiornaOrologio();
    // The board control's UsbConnesso event.
    void ctlUsb1_UsbConnesso(bool connesso);

signals:
    void programmaRichiesto();
    void contattoRichiesto();
    // The window closed (back button or close box): the launcher shows again.
    void chiuso();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreaControlli();
    void CreaPannelloSlot();
    void CreaBarraStato();
    void ImpostaForm();
    void ImpostaDidascalie();
    void SvuotaPannello();
    void SvuotaSlot(int slot);
    void ColoraCommand6(const QColor& colore);
    QString spazioNomi() const;

    Stazione& m_st;
    Variante m_variante;
    ModelSelection m_sel;
    std::array<QLabel*, 4> m_pannelli{};
};

} // namespace quarno
