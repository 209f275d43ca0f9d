/*
 * Drives the search window through Qt events in both variants over the demo station. The tests
 * cover loading and captions, searching, picking results into slots, the blinking programming
 * button, auto-complete and editing keys, prompts, the close paths, the presence panel and the USB
 * board control. The fixture builds a Stazione from a demo folder with fake dialogs and a fake
 * clock and opens its databases. apri creates a new window and counts its end-of-program and
 * ROM-check signals. The Programmazione fixture adds a simulated HID programmer and a simulated
 * USB bus, and compares what reaches the chip with the builder's own image.
 */
#include "builder/Compilazione.h"
#include "builder/ImmagineS19.h"
#include "programmer/ProgrammatoreHid.h"
#include "search/Catalogo.h"
#include "search/Ricerca.h"
#include "search/ui/FormRicerca.h"
#include "search/ui/ListaRisultati.h"
#include "shell/Avvio.h"
#include "shell/Stazione.h"
#include "shell/Testi.h"
#include "simulator/SimulatedBoardRemote.h"
#include "simulator/SimulatedHidProgrammer.h"
#include "support/FakeClock.h"
#include "support/FakeDialogs.h"
#include "support/StazioneDemo.h"
#include "usbboard/CtlUsb.h"
#include "usbboard/SimulatedBoard.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace quarno;
using Variante = FormRicerca::Variante;

namespace {

// Lets a test change what the presence check reports between timer ticks without any device.
class FakePresence : public ProgrammerPresence {
public:
    // Reports whatever the test last stored in attached.
    bool present() override { return attached; }
    bool attached = false;
};

class FinestreRicerca : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Built on the demo folder's settings with the fake dialogs and clock, so every message
        // box is recorded and dates come from the fake clock.
        st = std::make_unique<Stazione>(stazione.path(), stazione.settings(), dialogs, orologio);
        ASSERT_TRUE(ApriDatabase(*st, st->dataFolder()));
    }

    // Replacing the window destroys the previous one, so a test that opens several windows only
    // sees signals from the last. Carica must succeed, and show() lets the mouse clicks reach the
    // controls.
    FormRicerca& apri(Variante v)
    {
        form = std::make_unique<FormRicerca>(*st, v);
        QObject::connect(form.get(), &FormRicerca::fineProgramma, [this] { ++fine; });
        QObject::connect(form.get(), &FormRicerca::controllaStrutturaRom, [this] { ++controlliRom; });
        EXPECT_TRUE(form->Carica());
        form->show();
        return *form;
    }

    // Picks an entry with the mouse, as a user would.
    static void scegli(ListaCombo* lista, const QString& voce)
    {
        const int i = static_cast<int>(lista->voci().indexOf(voce));
        ASSERT_GE(i, 0) << voce.toStdString();
        lista->MostraElenco();
        const QModelIndex idx = lista->elenco()->model()->index(i, 0);
        lista->elenco()->scrollTo(idx);
        QTest::mouseClick(lista->elenco()->viewport(), Qt::LeftButton, {}, lista->elenco()->visualRect(idx).center());
        ASSERT_EQ(lista->currentIndex(), i);
    }

    // Brand and type chosen, model typed, Ricerca pressed.
    void cerca(const QString& marca, const QString& tipo, const QString& modello = {})
    {
        scegli(form->Combo1, marca);
        scegli(form->Combo2, tipo);
        form->Text1->setText(modello);
        QTest::mouseClick(form->Ricerca, Qt::LeftButton);
    }

    void clicRiga(int riga)
    {
        // Clicks the centre of the row's first column, so the row must be on screen.
        const QRect r = form->ListView2->visualRect(form->ListView2->model()->index(riga, 0));
        QTest::mouseClick(form->ListView2->viewport(), Qt::LeftButton, {}, r.center());
    }

    // A double-click on the slot list's viewport. Where it lands does not matter to CambiaSlot.
    void doppioClicSlot(int slot) { QTest::mouseDClick(form->ListView1[slot]->viewport(), Qt::LeftButton); }

    // Reads the texts the slot list shows, which are vorta untrimmed rather than the stored code.
    QStringList slot(int i) const
    {
        QStringList out;
        for (int r = 0; r < form->ListView1[i]->count(); ++r)
            out << form->ListView1[i]->item(r)->text();
        return out;
    }

    // The colour set on Command6 itself is compared with the application palette's active button
    // colour, which is the blink's "off" state.
    QColor coloreCommand6() const { return form->Command6->palette().color(QPalette::Button); }
    QColor facciaBottone() const
    {
        return QApplication::palette(form->Command6).color(QPalette::Active, QPalette::Button);
    }

    // Expected rows come from running the same search directly, with the brand id the combo holds
    // and both lists marked chosen. The tests therefore need no fixed knowledge of the demo
    // catalogue.
    std::vector<RigaRisultato> attese(const QString& marca, qint64 idTipo, const QString& modello = {})
    {
        const int i = static_cast<int>(form->Combo1->voci().indexOf(marca));
        InputRicerca in{true, form->Combo1->itemData(i).toLongLong(), marca, true, idTipo, modello};
        return EseguiRicerca(*st->DbCatalogo, in).righe;
    }

    // Newlines in button captions become blanks, so the tables can hold one-line texts. An unknown
    // control name yields a marker text that cannot match any caption.
    QString testo(const char* controllo) const
    {
        QWidget* w = form->findChild<QWidget*>(controllo);
        if (auto* l = qobject_cast<QLabel*>(w))
            return l->text();
        if (auto* b = qobject_cast<QPushButton*>(w))
            return b->text().replace('\n', ' ');
        return QStringLiteral("<no control %1>").arg(controllo);
    }

    test::StazioneDemo stazione;
    test::FakeDialogs dialogs;
    test::FakeClock orologio;
    std::unique_ptr<Stazione> st;
    std::unique_ptr<FormRicerca> form;
    int fine = 0;
    int controlliRom = 0;
};

// Form1 leaves the catalogue read-only and sends no ROM-structure check, while Form3 opens it
// writable and sends one. Both start on the all-brands entry (id 0) and " TUTTI", with every slot
// free, Command6 hidden, the model box capped at 255 characters and the one-second presence timer
// running.
TEST_F(FinestreRicerca, LoadFillsListsCaptionsAndStatusPerVariant)
{
    struct Didasc {
        const char* controllo;
        const char* testo; // the demo catalogue's Italian row
    };
    const struct {
        Variante v;
        QString titolo;
        bool solaLettura;
        int controlliRom;
        std::vector<Didasc> didascalie;
    } casi[] = {
        {Variante::Form1,
         "Quarno 1 - Ricerca Modelli",
         true,
         0,
         {{"Label11", "Selezionare la marca"},
          {"Label6", "Telecomando 1 dispositivo"},
          {"Label7", "Quarno 1 - Ricerca modelli e programmazione del telecomando"},
          {"Label12", "Doppio clic sul dispositivo per inserire il codice"},
          {"Ricerca", "Cerca"},
          {"Command6", "PROGRAMMA"},
          {"Command2", "Richiedi un modello mancante"},
          {"Command3", "Indietro"}}},
        {Variante::Form3,
         "Quarno 3 - Ricerca Modelli",
         false,
         1,
         {{"Label16", "Selezionare la marca"},
          {"Label13", "Telecomando 3 dispositivi"},
          {"Label14", "Quarno 3 - Telecomando per TV, DVD/DTT e satellite"},
          {"Label12", "Doppio clic su TV, DVD-DTT o SKY-SAT per inserire il codice"},
          {"Ricerca", "Cerca"},
          {"Command6", "PROGRAMMA"},
          {"Command4", "Richiedi un modello mancante"},
          {"Command5", "Indietro"}}},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.titolo.toStdString());
        // Reset per window because apri does not clear the counter.
        controlliRom = 0;
        FormRicerca& f = apri(c.v);
        EXPECT_EQ(f.windowTitle(), c.titolo);
        EXPECT_EQ(st->DbCatalogo->isReadOnly(), c.solaLettura);
        EXPECT_EQ(controlliRom, c.controlliRom);

        EXPECT_EQ(f.Combo1->currentIndex(), 0);
        EXPECT_EQ(f.Combo1->itemData(0).toLongLong(), 0); // all brands first
        EXPECT_EQ(f.Combo1->editText(), f.Combo1->itemText(0));
        EXPECT_EQ(f.Combo1->count(), ListaMarche(*st->DbCatalogo)->size());
        EXPECT_EQ(f.Combo2->currentIndex(), 0);
        EXPECT_EQ(f.Combo2->editText(), " TUTTI");
        EXPECT_EQ(f.Combo2->count(), ListaTipi(*st->DbCatalogo)->size());

        for (const auto& d : c.didascalie)
            EXPECT_EQ(testo(d.controllo), QString::fromUtf8(d.testo)) << d.controllo;

        // Panel 1 is the window title, four blanks, then the catalogue's update caption and date.
        EXPECT_EQ(f.Pannello(1)->text(), c.titolo + "    Data ultimo aggiornamento  01/12/2026");
        // Date and time come from the station's clock.
        EXPECT_EQ(f.Pannello(2)->text(), "16/12/2026");
        EXPECT_EQ(f.Pannello(3)->text(), "10:30:00");
        EXPECT_TRUE(f.Pannello(4)->isHidden());
        EXPECT_TRUE(f.Command6->isHidden());
        EXPECT_TRUE(f.Timer4->isActive());
        EXPECT_EQ(f.Timer4->interval(), 1000);
        EXPECT_EQ(f.Text1->maxLength(), 255);
        EXPECT_EQ(f.selezione().occupied, (std::array<qint16, 3>{0, 0, 0}));
        EXPECT_TRUE(dialogs.shown().isEmpty());
        EXPECT_EQ(fine, 0);
    }
}

TEST_F(FinestreRicerca, EnglishCaptionsAndItalianOnesWhereARowIsMissing)
{
    // The station switches to language 2, and two of that language's rows are removed. Captions
    // then come from language 2 where a row exists and from the built-in Italian where it does
    // not.
    ASSERT_TRUE(st->DbStazione->Execute("UPDATE Impostazioni SET IDIP = 2 WHERE IDIMP = 1"));
    ASSERT_TRUE(st->DbStazione->Execute("DELETE FROM Traduzioni WHERE Lingua = 2 AND Command IN ('Back', 'Label12')"));
    apri(Variante::Form3);
    EXPECT_EQ(testo("Ricerca"), "Search");
    EXPECT_EQ(testo("Command4"), "Request a missing model");
    // Missing rows keep the built-in Italian captions, never a control name.
    EXPECT_EQ(testo("Command5"), "Indietro");
    EXPECT_EQ(testo("Label12"), "Doppio clic su TV, DVD-DTT o SKY-SAT per inserire il codice");

    // A missing prompt row shows the Italian prompt, not its key.
    ASSERT_TRUE(st->DbStazione->Execute("DELETE FROM Traduzioni WHERE Command = 'MsgBoxM'"));
    // All brands, all types and no model is case 0, whose prompt is shown from the built-in
    // Italian once its row is gone.
    cerca(form->Combo1->itemText(0), " TUTTI");
    EXPECT_EQ(dialogs.texts(), QStringList{"Selezionare una marca o digitare un modello"});
}

// Model "*" with all brands and types gives more rows than the list shows. The last row is clicked
// after scrolling so vorta holds a code. Its box must not overlap the list or any other visible
// direct child of the window.
TEST_F(FinestreRicerca, CodeBoxCoversNoRowOfTheResultList)
{
    apri(Variante::Form3);
    cerca(form->Combo1->itemText(0), " TUTTI", "*");
    const int righe = form->ListView2->model()->rowCount();
    ASSERT_GT(righe, 20); // more rows than the list shows at once
    form->ListView2->scrollToBottom();
    clicRiga(righe - 1);
    ASSERT_FALSE(form->vorta->text().isEmpty());
    const QRect codice = form->vorta->geometry();
    EXPECT_FALSE(codice.intersects(form->ListView2->geometry()));
    // Nor any other control of the window.
    for (QWidget* w : form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w != form->vorta && w->isVisible()) {
            EXPECT_FALSE(codice.intersects(w->geometry())) << w->objectName().toStdString();
        }
    }
}

// AIWA with type 3 (DVD) from the demo catalogue. At least two rows are needed so that row 1
// exists.
TEST_F(FinestreRicerca, OneDeviceSearchSelectAndBlink)
{
    apri(Variante::Form1);
    cerca("AIWA", "DVD");
    const auto righe = attese("AIWA", 3);
    ASSERT_GE(righe.size(), 2u);
    ASSERT_EQ(form->ListView2->model()->rowCount(), static_cast<int>(righe.size()));
    EXPECT_TRUE(dialogs.shown().isEmpty());

    // A click on a row copies its Quarno code; beside the rows vorta stays empty.
    clicRiga(1);
    EXPECT_EQ(form->vorta->text(), righe[1].quarno);
    // Three pixels above the viewport's bottom edge, rowAt confirms no row lies there, so the
    // click lands beside the rows.
    const int sotto = form->ListView2->viewport()->height() - 3;
    ASSERT_EQ(form->ListView2->rowAt(sotto), -1);
    QTest::mouseClick(form->ListView2->viewport(), Qt::LeftButton, {}, QPoint(10, sotto));
    EXPECT_EQ(form->vorta->text(), "");
    // Without a code a double-click leaves the slot empty.
    doppioClicSlot(0);
    EXPECT_TRUE(slot(0).isEmpty());
    EXPECT_TRUE(form->Command6->isHidden());

    clicRiga(1);
    doppioClicSlot(0);
    EXPECT_EQ(slot(0), QStringList{righe[1].quarno});
    // The slot list shows the code as clicked, while the selection holds it trimmed.
    EXPECT_EQ(form->selezione().occupied[0], -1);
    EXPECT_EQ(form->selezione().code[0], righe[1].quarno.trimmed());
    EXPECT_FALSE(form->Command6->isHidden());
    ASSERT_TRUE(form->Timer2->isActive());
    EXPECT_EQ(form->Timer2->interval(), 500);
    // Blinking starts with the button face, then alternates.
    for (const QColor& atteso : {facciaBottone(), QColor(255, 255, 0), facciaBottone(), QColor(255, 255, 0)}) {
        form->Timer2_Timer();
        EXPECT_EQ(coloreCommand6(), atteso);
    }

    // A second double-click on the now occupied slot empties it, which hides the button and stops
    // the blink.
    doppioClicSlot(0);
    EXPECT_TRUE(slot(0).isEmpty());
    EXPECT_EQ(form->selezione().occupied[0], 0);
    EXPECT_EQ(form->selezione().code[0], "");
    EXPECT_TRUE(form->Command6->isHidden());
    EXPECT_FALSE(form->Timer2->isActive());

    // The X empties the panel and keeps the code; a double-click fills again.
    doppioClicSlot(0);
    ASSERT_FALSE(form->Command6->isHidden());
    // Command1 frees slot 0 in this window. The code stays, so the next double-click with the same
    // vorta fills the slot again.
    QTest::mouseClick(form->Command1, Qt::LeftButton);
    EXPECT_TRUE(slot(0).isEmpty());
    EXPECT_EQ(form->selezione().occupied, (std::array<qint16, 3>{0, 0, 0}));
    EXPECT_EQ(form->selezione().code[0], righe[1].quarno.trimmed());
    EXPECT_TRUE(form->Command6->isHidden());
    EXPECT_FALSE(form->Timer2->isActive());
    doppioClicSlot(0);
    EXPECT_EQ(slot(0), QStringList{righe[1].quarno});
    EXPECT_FALSE(form->Command6->isHidden());
}

// In Form3, Command1, Command2 and Command3 free slots 0, 1 and 2. Freeing slot 2 while slot 0 is
// occupied keeps the button. Freeing slot 1 with Command2 keeps the button blinking even though no
// slot is left occupied. Only Command1 hides it and stops Timer2.
TEST_F(FinestreRicerca, ThreeDeviceXButtonsBesideDvdAndSatLeaveTheButtonBlinking)
{
    apri(Variante::Form3);
    cerca("AIWA", " TUTTI");
    // Type id 0 is the all-types entry, matching " TUTTI" chosen above.
    const auto righe = attese("AIWA", 0);
    ASSERT_GE(righe.size(), 5u);
    clicRiga(0);
    doppioClicSlot(0);
    clicRiga(4);
    doppioClicSlot(2);
    EXPECT_EQ(slot(0), QStringList{righe[0].quarno});
    EXPECT_EQ(slot(2), QStringList{righe[4].quarno});
    EXPECT_EQ(form->selezione().occupied, (std::array<qint16, 3>{-1, 0, -1}));

    QTest::mouseClick(form->Command3, Qt::LeftButton); // X beside SKY-SAT
    EXPECT_TRUE(slot(2).isEmpty());
    EXPECT_EQ(slot(0), QStringList{righe[0].quarno});
    EXPECT_EQ(form->selezione().occupied, (std::array<qint16, 3>{-1, 0, 0}));
    EXPECT_FALSE(form->Command6->isHidden());
    EXPECT_TRUE(form->Timer2->isActive());

    // Last occupied slot emptied by the X beside DVD-DTT: still blinking.
    doppioClicSlot(0);
    doppioClicSlot(1);
    QTest::mouseClick(form->Command2, Qt::LeftButton);
    EXPECT_EQ(form->selezione().occupied, (std::array<qint16, 3>{0, 0, 0}));
    EXPECT_FALSE(form->Command6->isHidden());
    EXPECT_TRUE(form->Timer2->isActive());

    // The X beside TV stops it.
    doppioClicSlot(0);
    QTest::mouseClick(form->Command1, Qt::LeftButton);
    EXPECT_TRUE(slot(0).isEmpty());
    EXPECT_TRUE(form->Command6->isHidden());
    EXPECT_FALSE(form->Timer2->isActive());
}

// Select-all and then two keys. The first key matches from an empty prefix because the whole text
// is selected, and the second extends the match. This leaves the caret at 2 with the rest of the
// entry selected, and the list open after the first key.
TEST_F(FinestreRicerca, AutoCompleteTakesPrintableKeysOnly)
{
    const struct {
        const char* lista;
        QString tasti;
        QString cercato;
        bool elencoAperto; // after the first key
    } casi[] = {
        {"Combo1", "SO", "SO", true},
        {"Combo1", "so", "SO", true},
        {"Combo2", "DT", "DT", true},
    };
    apri(Variante::Form1);
    for (const auto& c : casi) {
        SCOPED_TRACE(c.lista + (" " + c.tasti).toStdString());
        auto* lista = form->findChild<ListaCombo*>(c.lista);
        ASSERT_TRUE(lista);
        QLineEdit* edit = lista->lineEdit();
        // Starts each case with the drop-down closed, so elencoVisibile shows what the typing
        // itself opened.
        lista->NascondiElenco();
        edit->selectAll();
        for (QChar ch : c.tasti)
            QTest::keyClick(lista, ch.toLatin1());

        // The expected entry is found in the combo's own items with the same first-from-the-top,
        // case-blind rule.
        int attesa = -1;
        for (int i = 0; i < lista->count() && attesa < 0; ++i)
            if (lista->itemText(i).startsWith(c.cercato, Qt::CaseInsensitive))
                attesa = i;
        ASSERT_GE(attesa, 0);
        const QString voce = lista->itemText(attesa);
        ASSERT_GT(voce.size(), 2);
        EXPECT_EQ(lista->currentIndex(), attesa);
        EXPECT_EQ(edit->text(), voce);
        EXPECT_EQ(edit->selectionStart(), 2);
        EXPECT_EQ(edit->selectedText(), voce.mid(2));
        EXPECT_EQ(edit->cursorPosition(), 2);
        EXPECT_EQ(lista->elencoVisibile(), c.elencoAperto);

        // A letter no entry continues with is swallowed.
        QTest::keyClick(lista, 'Q');
        // '~' is printable and taken by the auto-complete. Since no entry continues with it, it
        // too changes nothing.
        QTest::keyClick(lista, '~');
        EXPECT_EQ(lista->currentIndex(), attesa);
        EXPECT_EQ(edit->text(), voce);
        EXPECT_EQ(edit->selectedText(), voce.mid(2));

        // Backspace is the edit field's own: it removes the completed part.
        QTest::keyClick(lista, Qt::Key_Backspace);
        EXPECT_EQ(edit->text(), voce.left(2));
    }
    EXPECT_TRUE(dialogs.shown().isEmpty());
}

// Keys as a real display sends them: Delete carries U+007F, Backspace U+0008
// and Ctrl+letter a control character, besides their key codes.
TEST_F(FinestreRicerca, EditingKeysAndShortcutsAreTheEditFieldsOwn)
{
    // Each key is sent straight to the line edit as press and release, with the text a real event
    // carries. Only LetterCompletes changes the text by completion: "SO" plus N gives "SONY" with
    // "Y" selected. The others must act as the plain edit field does, or not type at all.
    const struct {
        const char* nome;
        QString testo;
        int inizio, lunghezza; // selection before the key
        int tasto;
        Qt::KeyboardModifiers mod;
        QString carattere;
        QString dopo;
        QString selezionato;
    } casi[] = {
        {"DeleteRemovesSelection", "SONY", 2, 2, Qt::Key_Delete, {}, QString(QChar(0x7f)), "SO", ""},
        {"DeleteRemovesNextChar", "SONY", 1, 0, Qt::Key_Delete, {}, QString(QChar(0x7f)), "SNY", ""},
        {"BackspaceRemovesSelection", "SONY", 2, 2, Qt::Key_Backspace, {}, QString(QChar(0x08)), "SO", ""},
        {"CtrlASelectsAll", "SONY", 4, 0, Qt::Key_A, Qt::ControlModifier, QString(QChar(0x01)), "SONY", "SONY"},
        {"CtrlLetterIsNotTyped", "SO", 2, 0, Qt::Key_N, Qt::ControlModifier, QString(QChar(0x0e)), "SO", ""},
        {"AltLetterIsNotTyped", "SO", 2, 0, Qt::Key_N, Qt::AltModifier, "n", "SO", ""},
        {"LetterCompletes", "SO", 2, 0, Qt::Key_N, {}, "N", "SONY", "Y"},
    };
    apri(Variante::Form1);
    QLineEdit* edit = form->Combo1->lineEdit();
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        edit->setText(c.testo);
        edit->setSelection(c.inizio, c.lunghezza);
        // With no selection the caret is set to inizio. DeleteRemovesNextChar then removes the "O"
        // after position 1.
        if (c.lunghezza == 0)
            edit->setCursorPosition(c.inizio);
        // The text argument is what makes Delete carry U+007F and Ctrl+N carry U+000E. Those are
        // the codes TastoCompletabile must refuse.
        QKeyEvent premuto(QEvent::KeyPress, c.tasto, c.mod, c.carattere);
        QKeyEvent rilasciato(QEvent::KeyRelease, c.tasto, c.mod, c.carattere);
        QApplication::sendEvent(edit, &premuto);
        QApplication::sendEvent(edit, &rilasciato);
        EXPECT_EQ(edit->text(), c.dopo);
        EXPECT_EQ(edit->selectedText(), c.selezionato);
    }
    EXPECT_TRUE(dialogs.shown().isEmpty());
}

TEST_F(FinestreRicerca, PromptsAndWhenTheResultListIsEmptied)
{
    // Select-all then Backspace clears the edit text. This must leave no entry current, which is
    // how a missing brand or type is produced.
    auto svuotaLista = [](ListaCombo* l) {
        l->lineEdit()->selectAll();
        QTest::keyClick(l, Qt::Key_Backspace);
        ASSERT_EQ(l->currentIndex(), -1);
    };
    // listaTenuta records that a missing brand or type prompt keeps the previous rows. The case-0
    // prompt and No Record both clear the list.
    const struct {
        const char* nome;
        std::function<void(FormRicerca&)> prepara;
        QString testo;
        bool listaTenuta;
    } casi[] = {
        {"NoBrand", [&](FormRicerca& f) { svuotaLista(f.Combo1); }, "Selezionare la marca", true},
        {"NoType", [&](FormRicerca& f) { svuotaLista(f.Combo2); }, "Selezionare il tipo di dispositivo", true},
        {"NoBrandNoModel", [&](FormRicerca& f) { f.Combo1->setCurrentIndex(0); },
         "Selezionare una marca o digitare un modello", false},
        {"NothingFound", [&](FormRicerca& f) { f.Text1->setText("ZZ\"'99"); }, "No Record", false},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        // A fresh window and search per case, so each prompt starts from a filled result list.
        apri(Variante::Form1);
        cerca("AIWA", " TUTTI");
        const int righe = form->ListView2->model()->rowCount();
        ASSERT_GT(righe, 0);
        dialogs.clear();

        c.prepara(*form);
        // Enter in the model box runs the search: Ricerca is the default button.
        QTest::keyClick(form->Text1, Qt::Key_Return);

        // Every outcome is exactly one OK box with an empty title.
        ASSERT_EQ(dialogs.shown().size(), 1);
        const auto& box = dialogs.shown().first();
        EXPECT_EQ(box.text, c.testo);
        EXPECT_EQ(box.title, "");
        EXPECT_EQ(box.buttons, Dialogs::Buttons::Ok);
        EXPECT_EQ(form->ListView2->model()->rowCount(), c.listaTenuta ? righe : 0);
    }
}

// Each button or the close box must raise exactly its own signal. Only the closing paths leave the
// window hidden, and none of them may open a dialog.
TEST_F(FinestreRicerca, ButtonsAndCloseBoxSignalPerVariant)
{
    const struct {
        Variante v;
        const char* bottone; // null: the close box
        const char* segnale;
    } casi[] = {
        {Variante::Form1, "Command6", SIGNAL(programmaRichiesto())},
        {Variante::Form1, "Command2", SIGNAL(contattoRichiesto())},
        {Variante::Form1, "Command3", SIGNAL(chiuso())},
        {Variante::Form1, nullptr, SIGNAL(chiuso())},
        {Variante::Form3, "Command4", SIGNAL(contattoRichiesto())},
        {Variante::Form3, "Command5", SIGNAL(chiuso())},
        {Variante::Form3, nullptr, SIGNAL(chiuso())},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.bottone ? c.bottone : "close box");
        FormRicerca& f = apri(c.v);
        QSignalSpy programma(&f, SIGNAL(programmaRichiesto()));
        QSignalSpy contatto(&f, SIGNAL(contattoRichiesto()));
        QSignalSpy chiuso(&f, SIGNAL(chiuso()));
        if (c.bottone) {
            auto* b = f.findChild<QPushButton*>(c.bottone);
            ASSERT_TRUE(b);
            // Shown by hand, because Command6 stays hidden while no slot is filled.
            b->show(); // Command6 is hidden until a slot is filled
            QTest::mouseClick(b, Qt::LeftButton);
        } else {
            f.close();
        }
        // The expected signal's text picks which of the three spies must count one.
        const QByteArray atteso = c.segnale;
        EXPECT_EQ(programma.count(), atteso.contains("programma") ? 1 : 0);
        EXPECT_EQ(contatto.count(), atteso.contains("contatto") ? 1 : 0);
        EXPECT_EQ(chiuso.count(), atteso.contains("chiuso") ? 1 : 0);
        EXPECT_EQ(f.isVisible(), !atteso.contains("chiuso"));
        EXPECT_TRUE(dialogs.shown().isEmpty()); // nothing pretends to program or mail
    }
}

// Timer4_Timer is called by hand. With no presence object the panel stays hidden. With one, the
// panel follows attached on each tick, both on and off.
TEST_F(FinestreRicerca, PresenceCheckShowsProgrammerPanel)
{
    FakePresence presenza;
    apri(Variante::Form3);
    form->Timer4_Timer();
    EXPECT_TRUE(form->Pannello(4)->isHidden()); // nothing attached at all
    st->presenza = &presenza;
    for (bool attached : {true, true, false, true}) {
        presenza.attached = attached;
        form->Timer4_Timer();
        EXPECT_EQ(form->Pannello(4)->isHidden(), !attached);
    }
    st->presenza = nullptr;
    form->Timer4_Timer();
    EXPECT_TRUE(form->Pannello(4)->isHidden());
}

// Dropping Marca1 or Tipo lets Carica finish with no message. The next search shows one error that
// names the catalogue file, and not a Selezionare prompt.
TEST_F(FinestreRicerca, DamagedListIsAnErrorNamingTheFileNotAPrompt)
{
    for (const char* tabella : {"Marca1", "Tipo"}) {
        SCOPED_TRACE(tabella);
        test::StazioneDemo copia;
        Stazione st2(copia.path(), copia.settings(), dialogs, orologio);
        {
            auto r = db::Connection::open(copia.file("Dati/catc.dat"), false, st2.settings.catalogPassword);
            ASSERT_TRUE(r.connection);
            ASSERT_TRUE(r.connection->Execute(QStringLiteral("DROP TABLE %1").arg(tabella)));
        }
        FormRicerca f(st2, Variante::Form1);
        ASSERT_TRUE(f.Carica());
        EXPECT_TRUE(dialogs.shown().isEmpty()); // the load carries on
        QTest::mouseClick(f.Ricerca, Qt::LeftButton);
        ASSERT_EQ(dialogs.shown().size(), 1);
        EXPECT_TRUE(dialogs.lastText().contains(copia.file("Dati/catc.dat"))) << dialogs.lastText().toStdString();
        EXPECT_FALSE(dialogs.lastText().startsWith("Selezionare"));
        dialogs.clear();
    }
}

// Product 100 is plugged on the simulated bus. Activating the window opens the board control, the
// board's arrival shows panel 4, and unplugging hides it. Closing the window clears hDrvr and
// leaves no running kit on the bus.
TEST_F(FinestreRicerca, BoardControlShowsTheBoardAndLetsItGoOnClose)
{
    usb::SimulatedBus bus(orologio);
    usb::SimulatedBoard& scheda = bus.plug(100);
    form = std::make_unique<FormRicerca>(*st, Variante::Form3, nullptr, bus.factory());
    ASSERT_TRUE(form->Carica());
    form->show();
    form->activateWindow();
    // Activation opens the control's session; the board's arrival comes queued.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->hDrvr != 0 && !form->Pannello(4)->isHidden(); }));
    EXPECT_TRUE(form->ctlUsb1->StatoConnessione());
    EXPECT_EQ(CtlUsb::IdProdotto(), 100);

    bus.unplug(scheda);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Pannello(4)->isHidden(); }));
    // A presence tick after the unplug must not show the panel again.
    form->Timer4_Timer(); // the presence check agrees
    EXPECT_TRUE(form->Pannello(4)->isHidden());

    bus.plug(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Pannello(4)->isHidden(); }));
    form->close();
    EXPECT_EQ(form->hDrvr, 0);
    EXPECT_EQ(bus.runningKits(), 0);
}

// The programming button with the simulated programmers, in virtual time.
class Programmazione : public FinestreRicerca {
protected:
    // One simulated programmer object serves as both the HID programmer and the presence check, so
    // what it reports and what it receives stay consistent.
    void SetUp() override
    {
        FinestreRicerca::SetUp();
        st->programmatoreHid = &programmatore;
        st->presenza = &programmatore;
    }

    // Form3 on the simulated bus, with two demo codes placed.
    void prepara()
    {
        form = std::make_unique<FormRicerca>(*st, Variante::Form3, nullptr, bus.factory());
        QObject::connect(form.get(), &FormRicerca::programmaRichiesto, form.get(), &FormRicerca::Command6_Click);
        ASSERT_TRUE(form->Carica());
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->hDrvr != 0; }));
        cerca("SONY", " TUTTI", "KV");
        clicRiga(0);
        doppioClicSlot(0);
        clicRiga(1);
        doppioClicSlot(2);
        ASSERT_FALSE(form->Command6->isHidden());
        dialogs.clear();
    }

    // The image the build makes of the window's slots.
    QByteArray immagine()
    {
        QString messaggio;
        EXPECT_TRUE(CompilaTelecomando(*st, form->selezione(), st->dataFolder(), messaggio)) << messaggio.toStdString();
        const auto record = LeggiImmagine(st->dataFolder() + "/Roms/Default.a90", &messaggio);
        PulisciCartelle(st->dataFolder());
        QByteArray flash(2048, char(0xFF));
        for (const RecordS1& r : record.value_or(std::vector<RecordS1>{}))
            flash.replace(r.indirizzo, r.dati.size(), r.dati);
        return flash;
    }

    sim::SimulatedHidProgrammer hid;
    ProgrammatoreHid programmatore{hid};
    usb::SimulatedBus bus{orologio};
};

// The close is queued on the first event-loop turn, so it arrives during the transfer and must be
// refused. Afterwards the window stays open and is reset as on load. The Roms folder is empty
// again.
TEST_F(Programmazione, HidProgrammerWritesTheRemoteAndTheWindowStartsAgain)
{
    prepara();
    const QByteArray attesa = immagine();
    // A close during the transfer (the waits let events in) is refused.
    QTimer::singleShot(0, form.get(), [&] { form->close(); });
    QTest::mouseClick(form->Command6, Qt::LeftButton);
    EXPECT_EQ(dialogs.texts(), QStringList{"Programmazione terminata con successo. (12)"});
    EXPECT_EQ(hid.chip().flash(), attesa);
    EXPECT_EQ(hid.chip().fuseHigh(), 0xDD);
    EXPECT_EQ(hid.chip().fuseLow(), 0xED);
    EXPECT_EQ(hid.chip().lock(), 0xFC);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->inProgrammazione());
    // Started again: slots, list and model text empty, button hidden.
    EXPECT_EQ(form->selezione().occupied, (std::array<qint16, 3>{0, 0, 0}));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(slot(i).isEmpty());
    EXPECT_EQ(form->ListView2->model()->rowCount(), 0);
    EXPECT_TRUE(form->Text1->text().isEmpty());
    EXPECT_TRUE(form->Command6->isHidden());
    EXPECT_TRUE(form->Label1_5->isHidden());
    EXPECT_GT(orologio.waited(), 0); // the procedure's waits ran in virtual time
    EXPECT_TRUE(form->ProgressBar1->styleSheet().contains("rgb(255, 0, 0)")); // red in this window
    EXPECT_TRUE(QDir(st->dataFolder() + "/Roms").isEmpty());
}

// Both the HID programmer and board 100 are present, and the board wins. The chip behind the board
// gets the image, the fuses and lock match the HID case, and no HID request is made.
TEST_F(Programmazione, Board100WritesTheRemoteThroughTheBoardControl)
{
    hid.setPlugged(true); // the board comes first
    usb::SimulatedBoard& scheda = bus.plug(100);
    sim::Attiny2313 chip;
    const auto telecomando = sim::collegaTelecomando(scheda, chip);
    prepara();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->ctlUsb1->StatoConnessione(); }));
    const QByteArray attesa = immagine();
    QTest::mouseClick(form->Command6, Qt::LeftButton);
    EXPECT_EQ(dialogs.texts(), QStringList{"Programmazione terminata con successo. (12)"});
    EXPECT_EQ(chip.flash(), attesa);
    EXPECT_EQ(chip.fuseHigh(), 0xDD);
    EXPECT_EQ(chip.fuseLow(), 0xED);
    EXPECT_EQ(chip.lock(), 0xFC);
    EXPECT_TRUE(hid.requests().empty());
    EXPECT_TRUE(form->Command6->isHidden());
    EXPECT_EQ(form->selezione().occupied, (std::array<qint16, 3>{0, 0, 0}));
}

// With no programmer, nothing is written and the slots stay. Board 2 reports that no file was
// made. Boards 7 and 256 disable the button silently. 256 is kept apart from 0, so an id cut to
// one byte would fail this case.
TEST_F(Programmazione, WhatTheButtonShowsForEachProgrammer)
{
    const struct {
        const char* nome;
        std::optional<quint16> scheda; // board plugged in, with its product id
        bool hidPresente;
        QStringList messaggi;
        bool bottoneAttivo;
    } casi[] = {
        {"nothing attached", std::nullopt, false, {"Programmatore non collegato"}, true},
        {"board 2", 2, true, {"Non è stato creato il file di programmazione. (3)"}, true},
        {"board 7", 7, true, {}, false},
        {"board 256 is no board 0", 256, true, {}, false},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        hid.setPlugged(c.hidPresente);
        std::optional<std::reference_wrapper<usb::SimulatedBoard>> scheda;
        if (c.scheda)
            scheda = bus.plug(*c.scheda);
        prepara();
        if (c.scheda) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return form->ctlUsb1->StatoConnessione(); }));
        }
        QTest::mouseClick(form->Command6, Qt::LeftButton);
        EXPECT_EQ(dialogs.texts(), c.messaggi);
        EXPECT_EQ(form->Command6->isEnabled(), c.bottoneAttivo);
        EXPECT_FALSE(form->Command6->isHidden());
        EXPECT_EQ(form->selezione().occupied, (std::array<qint16, 3>{-1, 0, -1})); // nothing reset
        EXPECT_FALSE(form->inProgrammazione());
        EXPECT_TRUE(hid.requests().empty());
        if (scheda) {
            EXPECT_TRUE(scheda->get().writes().empty()) << "nothing is sent to the board";
            bus.unplug(*scheda);
        }
        form->close();
        form.reset();
    }
}

// Board 1: the click reports message (3), leaves Timer1 running and refuses a close. Ticks are
// then driven by hand. During the first 148 ticks no status is read. After that, a reply queued at
// the chosen read decides the message. With no reply, the timer must stop before 1000 ticks with
// the USB message, and the progress bar never passes 150.
TEST_F(Programmazione, ABoard1GivesItsVerdictAfterTheStatusWait)
{
    const struct {
        const char* nome;
        int rispostaAlTentativo; // 0: never
        quint8 stato;
        QString esito;
    } casi[] = {
        {"answers at once", 1, 0x01, "Programmazione terminata con successo. (12)"},
        {"answers at the second read", 2, 0x02, "Errore nella programmazione del telecomando. (10)"},
        {"never answers", 0, 0, "Verificare il collegamento USB. (4)"},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        usb::SimulatedBoard& scheda = bus.plug(1);
        prepara();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->ctlUsb1->StatoConnessione(); }));
        QTest::mouseClick(form->Command6, Qt::LeftButton);
        EXPECT_EQ(dialogs.texts(), QStringList{"Non è stato creato il file di programmazione. (3)"});
        EXPECT_TRUE(form->Timer1->isActive());
        EXPECT_TRUE(form->inProgrammazione());
        form->close(); // refused while the board is awaited
        EXPECT_TRUE(form->isVisible());
        int tick = 0;
        for (; tick < 148; ++tick)
            form->Timer1_Timer();
        EXPECT_EQ(dialogs.texts().size(), 1); // nothing read before the 149th tick
        int letture = 0;
        // Each loop turn counts one read. The reply is queued just before the tick whose read
        // should see it.
        while (form->Timer1->isActive() && tick < 1000) {
            if (c.rispostaAlTentativo != 0 && ++letture == c.rispostaAlTentativo)
                scheda.queueReply(QByteArray(1, char(c.stato)) + QByteArray(4, 0));
            form->Timer1_Timer();
            ++tick;
        }
        EXPECT_FALSE(form->Timer1->isActive());
        EXPECT_LT(tick, 1000) << "gave up";
        EXPECT_EQ(dialogs.lastText(), c.esito);
        EXPECT_FALSE(form->inProgrammazione());
        EXPECT_LE(form->ProgressBar1->value(), 150);
        bus.unplug(scheda);
        form->close();
        form.reset();
        dialogs.clear();
    }
}

// With permission denied, the first presence tick writes kAccessoNegato into panel 1. The text is
// put back, and two more ticks must not write it again. Panel 4 stays hidden and no box is shown.
TEST_F(Programmazione, AProgrammerThisUserMayNotOpenIsToldOnceInTheStatusBar)
{
    hid.setPermissionDenied(true);
    prepara();
    const QString prima = form->Pannello(1)->text();
    for (int i = 0; i < 3; ++i) {
        form->Timer4_Timer();
        if (i == 0) {
            EXPECT_EQ(form->Pannello(1)->text(), kAccessoNegato);
            form->Pannello(1)->setText(prima);
        }
    }
    EXPECT_EQ(form->Pannello(1)->text(), prima); // not again every second
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_TRUE(form->Pannello(4)->isHidden());
}

// Removing vortadb.mdb or catc.dat makes Carica fail with one message, fineProgramma once and no
// ROM check, in both variants. The presence timer stays off and the brand list empty. Every
// caption is the built-in Italian, and no label shows a control name.
TEST(FinestreRicercaSenzaDatabase, MissingDatabaseEndsTheProgramWithItalianCaptionsNotControlNames)
{
    const struct {
        const char* file;
        QString messaggio;
    } casi[] = {
        {"Dati/vortadb.mdb", "Percorso database errato."},
        {"Dati/catc.dat", "Password database errata.\r\nFile mancante: "},
    };
    for (const auto& c : casi) {
        for (Variante v : {Variante::Form1, Variante::Form3}) {
            SCOPED_TRACE(c.file);
            test::StazioneDemo stazione;
            ASSERT_TRUE(QFile::remove(stazione.file(c.file)));
            test::FakeDialogs dialogs;
            // Built without the fake clock, since the load stops before any date is shown.
            Stazione st(stazione.path(), stazione.settings(), dialogs);
            FormRicerca f(st, v);
            int fine = 0, controlliRom = 0;
            QObject::connect(&f, &FormRicerca::fineProgramma, [&] { ++fine; });
            QObject::connect(&f, &FormRicerca::controllaStrutturaRom, [&] { ++controlliRom; });
            EXPECT_FALSE(f.Carica());
            EXPECT_EQ(fine, 1);
            EXPECT_EQ(controlliRom, 0);
            ASSERT_EQ(dialogs.shown().size(), 1);
            EXPECT_TRUE(dialogs.lastText().startsWith(c.messaggio)) << dialogs.lastText().toStdString();
            EXPECT_FALSE(f.Timer4->isActive());
            EXPECT_EQ(f.Combo1->count(), 0);
            // Whatever shows of it carries the built-in captions.
            QPushButton* indietro = f.findChild<QPushButton*>(v == Variante::Form1 ? "Command3" : "Command5");
            ASSERT_TRUE(indietro);
            EXPECT_EQ(indietro->text(), "Indietro");
            EXPECT_EQ(f.Ricerca->text(), "Cerca");
            EXPECT_EQ(f.Command6->text(), "PROGRAMMA");
            for (QLabel* l : f.findChildren<QLabel*>())
                EXPECT_FALSE(l->text().startsWith("Label")) << l->objectName().toStdString();
        }
    }
}

// Ten thousand rows set in one call must raise a single modelReset and no rowsInserted. Index
// 10000 is past the end and gives an invalid variant, while an empty CodUnivNew reads back as an
// empty string.
TEST(ListaRisultatiTest, LargeResultIsOneModelReset)
{
    ListaRisultati lista;
    const QStringList intestazioni = {"Marca", "Modello", "Tipo", "CodiceIR", "Cod Univ", "Cod Univ New", "Quarno"};
    ASSERT_EQ(lista.model()->columnCount(), intestazioni.size());
    for (int c = 0; c < intestazioni.size(); ++c)
        EXPECT_EQ(lista.model()->headerData(c, Qt::Horizontal).toString(), intestazioni[c]);

    std::vector<RigaRisultato> righe;
    for (int i = 0; i < 10000; ++i)
        righe.push_back({"M", QString::number(i), "TV", "1", "2", "", QStringLiteral("Q%1").arg(i)});
    QSignalSpy reset(lista.model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserite(lista.model(), &QAbstractItemModel::rowsInserted);
    lista.modello()->Imposta(std::move(righe));
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(inserite.count(), 0);
    ASSERT_EQ(lista.model()->rowCount(), 10000);
    EXPECT_EQ(lista.model()->index(9999, ModelloRisultati::Quarno).data().toString(), "Q9999");
    EXPECT_EQ(lista.model()->index(9999, ModelloRisultati::CodUnivNew).data().toString(), "");
    EXPECT_FALSE(lista.model()->index(10000, 0).data().isValid());
}

} // namespace
