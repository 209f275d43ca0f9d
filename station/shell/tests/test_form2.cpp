#include "demo/DemoStation.h"
#include "shell/Avvio.h"
#include "shell/Stazione.h"
#include "shell/Testi.h"
#include "shell/ui/Form2.h"
#include "support/FakeDialogs.h"
#include "support/TempDir.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace quarno;

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
        QString error;
        ASSERT_TRUE(demo::LayOutStation(QUARNO_DEMO_DIR, dir.path(), &error)) << error.toStdString();
        auto s = Settings::load(dir.path(), &error);
        ASSERT_TRUE(s) << error.toStdString();
        st = std::make_unique<Stazione>(dir.path(), *s, dialogs);
        form = std::make_unique<Form2>(*st);
    }

    QStringList captions() const
    {
        return {form->Command3->text(), form->Command5->text(), form->Command1->text(), form->Label2->text(),
                form->Label1->text(), form->Label3->text()};
    }

    // Picks a language entry as a user would.
    void chooseLanguage(const QString& name)
    {
        const int i = form->Combo1->findText(name);
        ASSERT_GE(i, 0);
        form->Combo1->setCurrentIndex(i);
        emit form->Combo1->activated(i);
    }

    test::TempDir home;
    test::TempDir dir;
    test::FakeDialogs dialogs;
    std::unique_ptr<Stazione> st;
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
    EXPECT_EQ(form->Command5->text().replace(QLatin1Char('\n'), QLatin1Char(' ')), Didascalia(*st->DbStazione, 1, "Command5", "Form3"));
    EXPECT_TRUE(dialogs.shown().isEmpty());
}

TEST_F(LauncherTest, LanguageChangeAnsweredNoChangesNothing)
{
    ASSERT_TRUE(form->Carica());
    const QStringList before = captions();
    dialogs.answerNext(Dialogs::Answer::No);
    chooseLanguage("English");
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(dialogs.lastText(), Didascalia(*st->DbStazione, 2, "MsgBox", "Form3"));
    EXPECT_EQ(captions(), before);
    EXPECT_EQ(LeggiLingua(*st->DbStazione), 1);
    EXPECT_EQ(form->Combo1->currentText(), "English"); // the list keeps the chosen name
}

TEST_F(LauncherTest, EnglishCaptionsWhileMessagesStayItalian)
{
    ASSERT_TRUE(form->Carica());
    dialogs.answerNext(Dialogs::Answer::Yes);
    chooseLanguage("English");
    EXPECT_EQ(LeggiLingua(*st->DbStazione), 2);
    EXPECT_EQ(form->Command5->text().replace(QLatin1Char('\n'), QLatin1Char(' ')), Didascalia(*st->DbStazione, 2, "Command5", "Form3"));
    EXPECT_EQ(form->Label1->text(), Didascalia(*st->DbStazione, 2, "Label1", "Form3"));
    EXPECT_NE(form->Command5->text().replace(QLatin1Char('\n'), QLatin1Char(' ')), Didascalia(*st->DbStazione, 1, "Command5", "Form3"));

    // A later wrong-password message is still Italian.
    st->settings.catalogPassword = "not the password";
    Form2 again(*st);
    EXPECT_FALSE(again.Carica());
    EXPECT_EQ(dialogs.lastText(), "Password database errata.");
}

TEST_F(LauncherTest, MissingCatalogueLeavesDesignTimeWindow)
{
    QFile::remove(dir.file("Dati/catc.dat"));
    EXPECT_FALSE(form->Carica());
    EXPECT_EQ(dialogs.lastText(), "Percorso database errato.");
    EXPECT_EQ(form->Combo1->count(), 0);
    EXPECT_EQ(form->Command5->text(), "Command5");
}

TEST_F(LauncherTest, SearchButtonsHideTheLauncherAndCloseBoxEnds)
{
    ASSERT_TRUE(form->Carica());
    int uno = 0, tre = 0;
    form->apriRicerca1 = [&] { ++uno; };
    form->apriRicerca3 = [&] { ++tre; };
    form->show();
    QTest::mouseClick(form->Command5, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    form->show();
    QTest::mouseClick(form->Command1, Qt::LeftButton);
    EXPECT_EQ(uno, 1);
    EXPECT_EQ(tre, 1);

    form->show();
    QSignalSpy ended(form.get(), &Form2::chiuso);
    form->close();
    EXPECT_EQ(ended.count(), 1);
}
