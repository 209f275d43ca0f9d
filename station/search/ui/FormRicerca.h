#pragma once

// The search windows: Form1 (one device slot) and Form3 (TV, DVD-DTT and
// SKY-SAT slots) are one window told apart by its variant. The window maps its
// controls to the search procedure and the slot rules and back; programming
// and the contact request are handed on through signals.

#include "ListaCombo.h"
#include "search/Selezione.h"
#include "usbboard/UsbKit.h"

#include <QWidget>
#include <array>

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;

namespace quarno {

struct Stazione;
class ListaRisultati;
class CtlUsb;
class CanaleAvr;
namespace db {
class Connection;
}

// Shown once when a programmer is plugged in but may not be opened.
inline const QString kAccessoNegato =
    QStringLiteral("Programmatore collegato ma non accessibile: installare le regole udev 70-quarno.rules "
                   "della cartella del programma (vedi README).");

class FormRicerca : public QWidget {
    Q_OBJECT
public:
    enum class Variante { Form1, Form3 };

    // The window hosts a board control on the kit the factory makes (real
    // boards through libusb when none is given).
    FormRicerca(Stazione& st, Variante variante, QWidget* parent = nullptr, usb::KitFactory kitScheda = {});

    // The load: centre, hide the programmer indicator, open DbRom and
    // DbCatalogo (read-only for Form1), for Form3 ask for the ROM structure
    // check, empty the slots, set up lists and captions, start the presence
    // check. When the databases do not open the user has seen why;
    // fineProgramma is emitted and the result is false. Load before showing.
    bool Carica();

    Variante variante() const { return m_variante; }
    int numeroSlot() const { return m_variante == Variante::Form1 ? 1 : ModelSelection::kSlot; }
    // Handed by reference to the build and the programming procedure.
    ModelSelection& selezione() { return m_sel; }
    const ModelSelection& selezione() const { return m_sel; }

    // The brand and model of the last search when it found nothing; empty
    // after a search that found models. The contact request starts from them.
    QString MarcaNonTrovata() const { return m_nonTrovato.first; }
    QString ModelloNonTrovato() const { return m_nonTrovato.second; }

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
    // A board's status wait after programming, in 100 ms ticks.
    QTimer* Timer1 = nullptr;
    // Keeps the date and time panels current.
    QTimer* Orologio = nullptr;
    // True from the programming button until the result is shown (or the
    // board's status wait ends): closing and emptying slots are refused.
    bool inProgrammazione() const { return m_programmazione; }
    // Why the last image could not be written, beside the result.
    QString motivoEsito() const { return m_motivo; }

    // The USB board control, invisible; its driver handle is hDrvr.
    CtlUsb* ctlUsb1 = nullptr;
    qint32 hDrvr = 0;

public slots:
    void Ricerca_Click();
    void ListView2_Click();
    void ListView1_DblClick(int slot);
    // The programming button: build, choose the programmer, program, show the
    // result. Connected to programmaRichiesto by the program.
    void Command6_Click();
    void Timer1_Timer();
    // Shows the message of a result code with " (code)" and what follows it.
    void MostraEsito(int codice);
    void Timer2_Timer();
    void Timer4_Timer();
    void AggiornaOrologio();
    // The board control's UsbConnesso event.
    void ctlUsb1_UsbConnesso(bool connesso);

signals:
    // The databases did not open: the program ends.
    void fineProgramma();
    // Form3 only, during the load: the ROM database's structure check, after
    // the databases are open and before the slots are emptied. Whoever
    // answers tells the user about a failure; the window stays usable.
    void controllaStrutturaRom();
    void programmaRichiesto();
    void contattoRichiesto();
    // The window closed (back button or close box): the launcher shows again.
    void chiuso();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void CreaControlli();
    void CreaPannelloSlot();
    void CreaBarraStato();
    void ImpostaForm();
    // Captions from Traduzioni through db; with none, the Italian ones.
    void ImpostaDidascalie(db::Connection* db);
    void SvuotaPannello();
    void SvuotaSlot(int slot);
    void ColoraCommand6(const QColor& colore);
    QString spazioNomi() const;

    Stazione& m_st;
    Variante m_variante;
    ModelSelection m_sel;
    std::array<QLabel*, 4> m_pannelli{};
    // Why the brand or type list could not be read; a search then says so
    // instead of asking to choose from an empty list.
    QString m_erroreElenchi;
    std::pair<QString, QString> m_nonTrovato;
    bool m_programmazione = false;
    bool m_accessoNegatoDetto = false;
    int m_tickAttesa = 0;
    QString m_motivo;
    void PreparaProgrammazione();
    void RiavviaLampeggio();
    void RipristinaFinestra();
    int LeggiStatoScheda(int& codice);
    // Runs the AVR procedure through canale, with hourglass and progress,
    // and shows its result.
    void ScriviTelecomando(CanaleAvr& canale, const QString& dati);
};

} // namespace quarno
