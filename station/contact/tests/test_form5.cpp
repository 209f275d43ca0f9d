/*
 * Drives the contact window Form5 on a demo station whose settings point at the shared SMTP
 * server, with fake dialogs that record each message and a fake clock. The tests check captions in
 * the station's language and the vendor lines, what Send does when fields are missing, when the
 * mail goes out, when the server cannot be reached and when no account is set, and how a search
 * that found nothing prefills brand and model.
 */
#include "Posta.h"
#include "contact/ui/Form5.h"
#include "search/ui/FormRicerca.h"
#include "shell/Avvio.h"
#include "shell/Stazione.h"
#include "support/FakeClock.h"
#include "support/FakeDialogs.h"
#include "support/StazioneDemo.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace quarno;
using test::Posta;

class FinestraContatti : public ::testing::Test {
protected:
    // Starts from the demo settings and swaps in the test server, three vendor entries and a plain
    // request address, then opens the station database that Carica reads captions from.
    void SetUp() override
    {
        Settings s = stazione.settings();
        s.smtpUrl = Posta().url();
        s.smtpUser = test::kUtente;
        s.smtpPassword = test::kPassword;
        s.senderAddress = QStringLiteral("stazione@example.test");
        s.requestMailAddress = QStringLiteral("richieste@example.test");
        s.vendorContactLinesText = QStringLiteral(R"("Quarno srl","Via Roma 1, Torino","Lun-Ven 9-18")");
        st = std::make_unique<Stazione>(stazione.path(), s, dialogs, orologio);
        ASSERT_TRUE(ApriDatabase(*st, st->dataFolder()));
        // Messages left by earlier tests would break the exact counts below.
        Posta().svuota();
    }

    test::StazioneDemo stazione;
    test::FakeDialogs dialogs;
    test::FakeClock orologio;
    // Declared last, so it is destroyed before the demo station, dialogs and clock it was built
    // on.
    std::unique_ptr<Stazione> st;
};

TEST_F(FinestraContatti, CaptionsInTheStationsLanguageAndVendorLines)
{
    const struct {
        int lingua;
        const char* invia;
        const char* chiudi;
        const char* nota;
    } casi[] = {
        {1, "Invia", "Chiudi", "Compilare marca e modello e premere Invia: vi risponderemo al più presto."},
        {2, "Send", "Close", "Fill in brand and model and press Send: we will reply as soon as possible."},
    };
    for (const auto& c : casi) {
        // Sets the language the captions are read in; 1 and 2 give the Italian and English texts
        // expected.
        ASSERT_TRUE(st->DbStazione->Execute("UPDATE Impostazioni SET IDIP = ? WHERE IDIMP = 1", {c.lingua}));
        Form5 f(*st);
        f.Carica();
        EXPECT_EQ(f.windowTitle(), "Contatti");
        EXPECT_EQ(f.Command1->text(), c.invia);
        EXPECT_EQ(f.Command2->text(), c.chiudi);
        EXPECT_EQ(f.Label9->text(), QString::fromUtf8(c.nota));
        EXPECT_EQ(f.Label3->text(), "Quarno srl");
        EXPECT_EQ(f.Label4->text(), "Via Roma 1, Torino");
        EXPECT_EQ(f.Label5->text(), "Lun-Ven 9-18");
        // Only three vendor entries are configured, so the fourth and fifth labels stay empty.
        EXPECT_EQ(f.Label6->text(), "");
        EXPECT_EQ(f.Label11->text(), "");
        EXPECT_EQ(f.Label7->text(), "Mail: ");
        EXPECT_EQ(f.Label10->text(), "richieste@example.test");
        // Fixed Italian captions.
        for (const auto& [nome, testo] : {std::pair{"Label1", "Marca"}, std::pair{"Label2", "Modello"},
                                          std::pair{"Label8", "Recapito Telefonico"}, std::pair{"Label12", "Note"}})
            EXPECT_EQ(f.findChild<QLabel*>(nome)->text(), testo);
    }
}

TEST_F(FinestraContatti, MissingFieldsAskSendingClosesAndCloseCloses)
{
    ASSERT_TRUE(Posta().ok()) << Posta().error().toStdString();
    // Opened with empty brand and model, so Send must refuse.
    QPointer<Form5> f = ApriForm5(*st, QString(), QString());
    QTest::mouseClick(f->Command1, Qt::LeftButton);
    EXPECT_EQ(dialogs.texts(), QStringList{"Inserire la Marca e il Modello!"});
    // The prompt has no title and no icon, and the window stays open.
    EXPECT_EQ(dialogs.shown().last().title, "");
    EXPECT_EQ(dialogs.shown().last().icon, Dialogs::Icon::None);
    ASSERT_TRUE(f && f->isVisible());
    EXPECT_TRUE(Posta().messaggi().isEmpty());

    f->Text1->setText("SONY");
    f->Text2->setText("KV 99");
    f->Text4->setPlainText("urgente");
    QTest::mouseClick(f->Command1, Qt::LeftButton);
    // WA_DeleteOnClose only schedules the deletion; delivering the pending deferred deletes
    // destroys the window now, which nulls the QPointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(f.isNull()); // sent, closed and gone
    ASSERT_EQ(Posta().messaggi().size(), 1);

    QPointer<Form5> g = ApriForm5(*st, QString(), QString());
    // Close shuts the window without sending anything.
    QTest::mouseClick(g->Command2, Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(g.isNull());
    EXPECT_EQ(Posta().messaggi().size(), 1);
}

TEST_F(FinestraContatti, AServerGoneKeepsTheWindowAndARetrySends)
{
    ASSERT_TRUE(Posta().ok()) << Posta().error().toStdString();
    const QString buono = st->settings.smtpUrl;
    // Points the URL at another local port so the send ends in an error.
    st->settings.smtpUrl = QStringLiteral("smtp://127.0.0.1:%1").arg(test::PortaLibera());
    QPointer<Form5> f = ApriForm5(*st, "SONY", "KV 99");
    QTest::mouseClick(f->Command1, Qt::LeftButton);
    // One warning dialog, and the window keeps what was typed.
    ASSERT_EQ(dialogs.shown().size(), 1);
    ASSERT_TRUE(f && f->isVisible());
    EXPECT_EQ(f->Text1->text(), "SONY");
    EXPECT_EQ(f->Text2->text(), "KV 99");

    // With the URL restored, the same window sends on one more press.
    st->settings.smtpUrl = buono;
    QTest::mouseClick(f->Command1, Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(f.isNull());
    EXPECT_EQ(Posta().messaggi().size(), 1);

    // No account: told, and the window closes.
    st->settings.smtpUrl.clear();
    QPointer<Form5> g = ApriForm5(*st, "SONY", "KV 99");
    QTest::mouseClick(g->Command1, Qt::LeftButton);
    EXPECT_EQ(dialogs.lastText(), "Nessun account mail presente!");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(g.isNull());
}

TEST_F(FinestraContatti, ASearchThatFoundNothingFillsBrandAndModel)
{
    FormRicerca ricerca(*st, FormRicerca::Variante::Form1);
    ASSERT_TRUE(ricerca.Carica());
    // Selects SONY by its position in the combo's list and searches for a model it does not have.
    ricerca.Combo1->setCurrentIndex(static_cast<int>(ricerca.Combo1->voci().indexOf("SONY")));
    ricerca.Text1->setText("ZZ99");
    QTest::mouseClick(ricerca.Ricerca, Qt::LeftButton);
    ASSERT_EQ(dialogs.lastText(), "No Record");
    // The search keeps the brand and model it failed to find, and these prefill the request.
    QPointer<Form5> f = ApriForm5(*st, ricerca.MarcaNonTrovata(), ricerca.ModelloNonTrovato());
    EXPECT_EQ(f->Text1->text(), "SONY");
    EXPECT_EQ(f->Text2->text(), "ZZ99");
    f->close();

    // A search that finds models leaves nothing to ask for.
    ricerca.Text1->setText("KV");
    QTest::mouseClick(ricerca.Ricerca, Qt::LeftButton);
    EXPECT_EQ(ricerca.MarcaNonTrovata(), "");
    EXPECT_EQ(ricerca.ModelloNonTrovato(), "");
}
