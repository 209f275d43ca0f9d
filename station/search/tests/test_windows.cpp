#include "demo/DemoStation.h"
#include "search/Catalogo.h"
#include "search/Presenza.h"
#include "search/Ricerca.h"
#include "search/ui/FormRicerca.h"
#include "search/ui/ListaRisultati.h"
#include "shell/Avvio.h"
#include "shell/Stazione.h"
#include "shell/Testi.h"
#include "support/FakeDialogs.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace quarno;
using Variante = FormRicerca::Variante;

namespace {

class FakePresence : public ProgrammerPresence {
public:
    bool present() override { return attached; }
    bool attached = false;
};

// One demo station for the suite: the windows only read it.
class FinestreRicerca : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new test::TempDir;
        QString error;
        ASSERT_TRUE(demo::LayOutStation(QUARNO_DEMO_DIR, s_dir->path(), &error)) << error.toStdString();
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        QString error;
        auto s = Settings::load(s_dir->path(), &error);
        ASSERT_TRUE(s) << error.toStdString();
        st = std::make_unique<Stazione>(s_dir->path(), *s, dialogs);
        ASSERT_TRUE(ApriDatabase(*st, st->dataFolder()));
    }

    FormRicerca& apri(Variante v)
    {
        form = std::make_unique<FormRicerca>(*st, v);
        form->fineProgramma = [this] { ++fine; };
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
        const QRect r = form->ListView2->visualRect(form->ListView2->model()->index(riga, 0));
        QTest::mouseClick(form->ListView2->viewport(), Qt::LeftButton, {}, r.center());
    }

    void doppioClicSlot(int slot) { QTest::mouseDClick(form->ListView1[slot]->viewport(), Qt::LeftButton); }

    QStringList slot(int i) const
    {
        QStringList out;
        for (int r = 0; r < form->ListView1[i]->count(); ++r)
            out << form->ListView1[i]->item(r)->text();
        return out;
    }

    QColor coloreCommand6() const { return form->Command6->palette().color(QPalette::Button); }
    QColor facciaBottone() const
    {
        return QApplication::palette(form->Command6).color(QPalette::Active, QPalette::Button);
    }

    std::vector<RigaRisultato> attese(const QString& marca, qint64 idTipo, const QString& modello = {})
    {
        const int i = static_cast<int>(form->Combo1->voci().indexOf(marca));
        InputRicerca in{true, form->Combo1->itemData(i).toLongLong(), marca, true, idTipo, modello};
        return EseguiRicerca(*st->DbCatalogo, in).righe;
    }

    QString didascalia(const QString& chiave, const QString& ns)
    {
        return Didascalia(*st->DbCatalogo, LeggiLingua(*st->DbCatalogo).value_or(0), chiave, ns);
    }

    inline static test::TempDir* s_dir = nullptr;
    test::FakeDialogs dialogs;
    std::unique_ptr<Stazione> st;
    std::unique_ptr<FormRicerca> form;
    int fine = 0;
};

TEST_F(FinestreRicerca, LoadFillsListsCaptionsAndStatusPerVariant)
{
    struct Didasc {
        const char* controllo;
        const char* chiave;
        const char* ns;
    };
    const struct {
        Variante v;
        QString titolo;
        bool solaLettura;
        std::vector<Didasc> didascalie;
    } casi[] = {
        {Variante::Form1, "Quarno 1 - Ricerca Modelli", true,
         {{"Label11", "Label1", "Form1"}, {"Label6", "Label6", "Form1"}, {"Label7", "Label7", "Form1"},
          {"Command6", "Programma", "Form1"}, {"Command2", "ContactMM", "Form2"}, {"Command3", "Back", "Form2"}}},
        {Variante::Form3, "Quarno 3 - Ricerca Modelli", false,
         {{"Label16", "Label1", "Form12"}, {"Label13", "Label6", "Form12"}, {"Label14", "Label7", "Form12"},
          {"Command6", "Programma", "Form12"}, {"Command4", "ContactMM", "Form2"}, {"Command5", "Back", "Form2"}}},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.titolo.toStdString());
        FormRicerca& f = apri(c.v);
        EXPECT_EQ(f.windowTitle(), c.titolo);
        EXPECT_EQ(st->DbCatalogo->isReadOnly(), c.solaLettura);

        EXPECT_EQ(f.Combo1->currentIndex(), 0);
        EXPECT_EQ(f.Combo1->itemData(0).toLongLong(), 0); // all brands first
        EXPECT_EQ(f.Combo1->editText(), f.Combo1->itemText(0));
        EXPECT_EQ(f.Combo1->count(), ListaMarche(*st->DbCatalogo)->size());
        EXPECT_EQ(f.Combo2->currentIndex(), 0);
        EXPECT_EQ(f.Combo2->editText(), " TUTTI");
        EXPECT_EQ(f.Combo2->count(), ListaTipi(*st->DbCatalogo)->size());

        for (const auto& d : c.didascalie) {
            auto* w = f.findChild<QWidget*>(d.controllo);
            ASSERT_TRUE(w) << d.controllo;
            auto* l = qobject_cast<QLabel*>(w);
            const QString testo = l ? l->text() : qobject_cast<QPushButton*>(w)->text();
            EXPECT_EQ(testo, didascalia(d.chiave, d.ns)) << d.controllo;
            EXPECT_NE(testo, d.chiave) << d.controllo; // a translation was found
        }

        EXPECT_EQ(f.Pannello(1)->text(),
                  c.titolo + CaricaTesto(410) + LeggiDataCatalogo(*st->DbStazione).value_or("?"));
        EXPECT_TRUE(f.Pannello(4)->isHidden());
        EXPECT_TRUE(f.Command6->isHidden());
        EXPECT_TRUE(f.Timer4->isActive());
        EXPECT_EQ(f.Timer4->interval(), 1000);
        EXPECT_EQ(f.selezione().occupied, (std::array<qint16, 3>{0, 0, 0}));
        EXPECT_TRUE(dialogs.shown().isEmpty());
        EXPECT_EQ(fine, 0);
    }
}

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

    doppioClicSlot(0);
    EXPECT_TRUE(slot(0).isEmpty());
    EXPECT_EQ(form->selezione().occupied[0], 0);
    EXPECT_EQ(form->selezione().code[0], "");
    EXPECT_TRUE(form->Command6->isHidden());
    EXPECT_FALSE(form->Timer2->isActive());

    // The X empties the panel and keeps the code; a double-click fills again.
    doppioClicSlot(0);
    ASSERT_FALSE(form->Command6->isHidden());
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

TEST_F(FinestreRicerca, ThreeDeviceXButtonsBesideDvdAndSatLeaveTheButtonBlinking)
{
    apri(Variante::Form3);
    cerca("AIWA", " TUTTI");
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
        lista->NascondiElenco();
        edit->selectAll();
        for (QChar ch : c.tasti)
            QTest::keyClick(lista, ch.toLatin1());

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

TEST_F(FinestreRicerca, PromptsAndWhenTheResultListIsEmptied)
{
    auto svuotaLista = [](ListaCombo* l) {
        l->lineEdit()->selectAll();
        QTest::keyClick(l, Qt::Key_Backspace);
        ASSERT_EQ(l->currentIndex(), -1);
    };
    const struct {
        const char* nome;
        std::function<void(FormRicerca&)> prepara;
        QString chiave, ns; // empty: "No Record"
        bool listaTenuta;
    } casi[] = {
        {"NoBrand", [&](FormRicerca& f) { svuotaLista(f.Combo1); }, "Label1", "Form1", true},
        {"NoType", [&](FormRicerca& f) { svuotaLista(f.Combo2); }, "Type", "Form", true},
        {"NoBrandNoModel", [&](FormRicerca& f) { f.Combo1->setCurrentIndex(0); }, "MsgBoxM", "All", false},
        {"NothingFound", [&](FormRicerca& f) { f.Text1->setText("ZZ\"'99"); }, "", "", false},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        apri(Variante::Form1);
        cerca("AIWA", " TUTTI");
        const int righe = form->ListView2->model()->rowCount();
        ASSERT_GT(righe, 0);
        dialogs.clear();

        c.prepara(*form);
        // Enter in the model box runs the search: Ricerca is the default button.
        QTest::keyClick(form->Text1, Qt::Key_Return);

        ASSERT_EQ(dialogs.shown().size(), 1);
        const auto& box = dialogs.shown().first();
        const QString atteso = c.chiave.isEmpty() ? kNoRecord : didascalia(c.chiave, c.ns);
        EXPECT_EQ(box.text, atteso);
        if (!c.chiave.isEmpty()) {
            EXPECT_NE(box.text, c.chiave); // translated, not the bare key
        }
        EXPECT_EQ(box.title, "");
        EXPECT_EQ(box.buttons, Dialogs::Buttons::Ok);
        EXPECT_EQ(form->ListView2->model()->rowCount(), c.listaTenuta ? righe : 0);
    }
}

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
            b->show(); // Command6 is hidden until a slot is filled
            QTest::mouseClick(b, Qt::LeftButton);
        } else {
            f.close();
        }
        const QByteArray atteso = c.segnale;
        EXPECT_EQ(programma.count(), atteso.contains("programma") ? 1 : 0);
        EXPECT_EQ(contatto.count(), atteso.contains("contatto") ? 1 : 0);
        EXPECT_EQ(chiuso.count(), atteso.contains("chiuso") ? 1 : 0);
        EXPECT_EQ(f.isVisible(), !atteso.contains("chiuso"));
        EXPECT_TRUE(dialogs.shown().isEmpty()); // nothing pretends to program or mail
    }
}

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

TEST(FinestreRicercaSenzaRom, MissingRomDatabaseEndsTheProgramAfterMessage123)
{
    test::TempDir dir;
    QString error;
    ASSERT_TRUE(demo::LayOutStation(QUARNO_DEMO_DIR, dir.path(), &error)) << error.toStdString();
    ASSERT_TRUE(QFile::remove(dir.file("Dati/vortadb.mdb")));
    auto s = Settings::load(dir.path(), &error);
    ASSERT_TRUE(s) << error.toStdString();
    test::FakeDialogs dialogs;
    Stazione st(dir.path(), *s, dialogs);

    for (Variante v : {Variante::Form1, Variante::Form3}) {
        dialogs.clear();
        FormRicerca f(st, v);
        int fine = 0;
        f.fineProgramma = [&] { ++fine; };
        EXPECT_FALSE(f.Carica());
        EXPECT_EQ(fine, 1);
        EXPECT_EQ(dialogs.texts(), QStringList{CaricaTesto(123)});
        EXPECT_FALSE(f.Timer4->isActive());
        EXPECT_EQ(f.Combo1->count(), 0);
    }
}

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
