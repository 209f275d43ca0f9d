/*
 * Drives the launcher window Form2 through gtest, using a demo station directory and scripted
 * dialogs, and checks its captions, its language list and the signals its buttons emit. Each test
 * gets a fresh fixture: SetUp points user-scope settings at a temporary home, builds a Stazione
 * over the demo directory with the fake dialogs, then builds a Form2 over it. Most tests call
 * Carica first. A dialog answer is queued with answerNext before the action that raises the
 * dialog, and the dialog texts are read back from the fake. A chosen language is checked through
 * LeggiLingua on the station database.
 */
#include "shell/Avvio.h"
#include "shell/Stazione.h"
#include "shell/Testi.h"
#include "shell/ui/Form2.h"
#include "support/FakeDialogs.h"
#include "support/StazioneDemo.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace quarno;

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This must run before Stazione is built, so that native-format, user-scope QSettings
        // created later resolve under the temporary home.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
        st = std::make_unique<Stazione>(dir.path(), dir.settings(), dialogs);
        form = std::make_unique<Form2>(*st);
    }

    // Captions as read, with the line breaks of wrapped buttons as blanks.
    QStringList captions() const
    {
        // The order matches the expected lists in the tests below: three buttons, then the two
        // labels, then the date label.
        QStringList out{form->Command3->text(), form->Command5->text(), form->Command1->text(),
                        form->Label2->text(),   form->Label1->text(),   form->Label3->text()};
        for (QString& c : out)
            c.replace('\n', ' ');
        return out;
    }

    // Picks a language entry as a user would.
    void chooseLanguage(const QString& name)
    {
        // findText gives -1 for an absent name. ASSERT_GE then returns only from this void helper,
        // and the calling test goes on.
        const int i = form->Combo1->findText(name);
        ASSERT_GE(i, 0);
        form->Combo1->setCurrentIndex(i);
        // setCurrentIndex does not emit activated, which Qt sends only on user interaction. It is
        // emitted by hand so the form's handler runs.
        emit form->Combo1->activated(i);
    }

    test::TempDir home;
    test::StazioneDemo dir;
    test::FakeDialogs dialogs;
    std::unique_ptr<Stazione> st;
    // Members are destroyed in reverse order, so form goes first, then st, then the fakes and the
    // directories it was built over.
    std::unique_ptr<Form2> form;
};

TEST_F(LauncherTest, LoadShowsAggDatDateLanguagesAndItalianCaptions)
{
    ASSERT_TRUE(form->Carica());
    EXPECT_EQ(form->Label3->text(), "05/12/2026"); // demo agg.dat, newer than the stored date
    EXPECT_EQ(form->Combo1->count(), 5);
    EXPECT_EQ(form->Combo1->itemText(1), "English");
    EXPECT_EQ(form->Combo1->itemData(1).toInt(), 2);
    EXPECT_EQ(form->Combo1->currentIndex(), -1); // shows "SELECT LANGUAGE"
    EXPECT_EQ(form->Combo1->placeholderText(), "SELECT LANGUAGE");
    EXPECT_EQ(form->windowTitle(), "Quarno");
    EXPECT_EQ(captions(),
              (QStringList{"Aggiornamento catalogo", "Telecomando 1 dispositivo", "Telecomando 3 dispositivi",
                           "Data ultimo aggiornamento:",
                           "Quarno - Stazione di programmazione per telecomandi universali", "05/12/2026"}));
    // A catalogue that opens raises no dialog at all.
    EXPECT_TRUE(dialogs.shown().isEmpty());
}

TEST_F(LauncherTest, LanguageChangeAnsweredNoChangesNothing)
{
    ASSERT_TRUE(form->Carica());
    const QStringList before = captions();
    // The answer is queued first because the question is asked inside the activated handler.
    dialogs.answerNext(Dialogs::Answer::No);
    chooseLanguage("English");
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(dialogs.lastText(), "Do you want to set the language to English?");
    EXPECT_EQ(captions(), before);
    // The stored language is still 1, the value it had before the choice.
    EXPECT_EQ(LeggiLingua(*st->DbStazione), 1);
    EXPECT_EQ(form->Combo1->currentText(), "English"); // the list keeps the chosen name
}

TEST_F(LauncherTest, EnglishCaptionsWhileMessagesStayItalian)
{
    ASSERT_TRUE(form->Carica());
    dialogs.answerNext(Dialogs::Answer::Yes);
    chooseLanguage("English");
    EXPECT_EQ(LeggiLingua(*st->DbStazione), 2);
    EXPECT_EQ(captions(), (QStringList{"Catalogue update", "1-device remote control", "3-device remote control",
                                       "Last update date:",
                                       "Quarno - Programming station for universal remote controls", "05/12/2026"}));

    // A later wrong-password message is still Italian.
    st->settings.catalogPassword = "not the password";
    // A second window over the same station loads with the bad password. The stored language is
    // now 2, yet the message is Italian.
    Form2 again(*st);
    EXPECT_FALSE(again.Carica());
    EXPECT_EQ(dialogs.lastText(), "Password database errata.");
}

TEST_F(LauncherTest, CatalogueThatDoesNotOpenLeavesItalianCaptions)
{
    // The cases run in order on one fixture, so the missing-file case also keeps the wrong key.
    // Its expected message shows the missing file is the one reported.
    const struct {
        const char* nome;
        std::function<void()> guasta;
        QString messaggio;
    } casi[] = {
        {"wrong key", [&] { st->settings.catalogPassword = "wrong"; }, "Password database errata."},
        {"missing", [&] { QFile::remove(dir.file("Dati/catc.dat")); }, "Percorso database errato."},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        c.guasta();
        // Clearing here makes texts() hold only this case's dialogs.
        dialogs.clear();
        Form2 f(*st);
        form.reset(); // the fixture's window would read the same file
        EXPECT_FALSE(f.Carica());
        EXPECT_EQ(dialogs.texts(), QStringList{c.messaggio});
        // A failed load leaves the language list empty.
        EXPECT_EQ(f.Combo1->count(), 0);
        // The update still starts, in Italian and with no date, so that it
        // can bring a whole catalogue.
        QSignalSpy aggiorna(&f, &Form2::aggiornamentoRichiesto);
        dialogs.answerNext(Dialogs::Answer::Yes);
        QTest::mouseClick(f.Command3, Qt::LeftButton);
        EXPECT_EQ(dialogs.lastText(), "Avviare l'aggiornamento del catalogo? È necessaria una connessione a Internet.");
        ASSERT_EQ(aggiorna.count(), 1);
        EXPECT_EQ(aggiorna[0][0].toString(), "");
        // After a failed load the signal carries an empty date and -1. After a good load it
        // carries the stored date and 1.
        EXPECT_EQ(aggiorna[0][1].toInt(), -1);
        // This window is rebuilt without Carica, so captions() reads Italian text and an empty
        // date label. It also leaves form non-null for the next case's reset.
        form = std::make_unique<Form2>(*st);
        EXPECT_EQ(captions(), (QStringList{"Aggiornamento catalogo", "Telecomando 1 dispositivo",
                                           "Telecomando 3 dispositivi", "Data ultimo aggiornamento:",
                                           "Quarno - Stazione di programmazione per telecomandi universali", ""}));
    }
}

TEST_F(LauncherTest, SearchButtonsHideTheLauncherAndCloseBoxEnds)
{
    ASSERT_TRUE(form->Carica());
    QSignalSpy uno(form.get(), &Form2::ricerca1Richiesta);
    QSignalSpy tre(form.get(), &Form2::ricerca3Richiesta);
    QSignalSpy aggiorna(form.get(), &Form2::aggiornamentoRichiesto);
    form->show();
    QTest::mouseClick(form->Command5, Qt::LeftButton);
    // The window is shown again before each click, so each click starts from a visible window.
    EXPECT_FALSE(form->isVisible());
    form->show();
    QTest::mouseClick(form->Command1, Qt::LeftButton);
    EXPECT_EQ(uno.count(), 1);
    EXPECT_EQ(tre.count(), 1);
    form->show();
    // The update asks first; No leaves everything as it was.
    ASSERT_TRUE(form->Command3->isEnabled());
    dialogs.answerNext(Dialogs::Answer::No);
    QTest::mouseClick(form->Command3, Qt::LeftButton);
    EXPECT_EQ(aggiorna.count(), 0);
    // Answering No leaves the station database open.
    EXPECT_TRUE(st->DbStazione);
    dialogs.answerNext(Dialogs::Answer::Yes);
    QTest::mouseClick(form->Command3, Qt::LeftButton);
    ASSERT_EQ(aggiorna.count(), 1);
    EXPECT_EQ(aggiorna[0][0].toString(), "05/12/2026"); // stored from agg.dat at load
    // This is the language stored at load, as read by LeggiLingua in the tests above.
    EXPECT_EQ(aggiorna[0][1].toInt(), 1);
    EXPECT_EQ(dialogs.lastText(), "Avviare l'aggiornamento del catalogo? È necessaria una connessione a Internet.");

    form->show();
    QSignalSpy ended(form.get(), &Form2::chiuso);
    form->close();
    // Closing the window emits chiuso exactly once.
    EXPECT_EQ(ended.count(), 1);
}
