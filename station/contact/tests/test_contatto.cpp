/*
 * Checks the contact request from typed fields to delivered mail: validation messages, the request
 * body, the vendor contact lines and the request address, then real sends through InviaMail to the
 * shared SMTP server from Posta(). Each send empties that server, then reads back the single
 * stored message and checks envelope, headers and the base64 body decoded to the exact UTF-8
 * bytes. The outcome cases change one setting of a working configuration at a time.
 */
#include "Posta.h"
#include "contact/Contatto.h"
#include "settings/Settings.h"

#include <QByteArrayList>
#include <gtest/gtest.h>

using namespace quarno;
using test::Posta;

namespace {

// Settings that log in to the test server; the "SMTP:" prefix on the request address makes the
// sends go through IndirizzoRichieste too.
Settings conPosta()
{
    Settings s;
    s.smtpUrl = Posta().url();
    s.smtpUser = test::kUtente;
    s.smtpPassword = test::kPassword;
    s.senderAddress = QStringLiteral("stazione@example.test");
    s.requestMailAddress = QStringLiteral("SMTP:richieste@example.test");
    return s;
}

struct MailLetta {
    QList<QByteArray> intestazioni; // "Name: value" lines
    QByteArray corpo;               // decoded
};

// Splits a received message into its header lines and its decoded body.
MailLetta Leggi(const QByteArray& mail)
{
    MailLetta m;
    const qsizetype fine = mail.indexOf("\r\n\r\n");
    EXPECT_GE(fine, 0);
    // Splitting on LF leaves each CR at the end of its line; trimmed() drops it, so lines compare
    // as plain "Name: value".
    for (const QByteArray& r : mail.left(fine).split('\n'))
        m.intestazioni << r.trimmed();
    QByteArray b64;
    for (const QByteArray& r : mail.mid(fine + 4).split('\n')) {
        // The size still includes the trailing CR.
        EXPECT_LE(r.size(), 78) << "body line too long";
        b64 += r.trimmed();
    }
    // Lines are joined without breaks before decoding; malformed base64 is not skipped over, so a
    // body that is not clean base64 cannot match.
    m.corpo = QByteArray::fromBase64(b64, QByteArray::AbortOnBase64DecodingErrors);
    return m;
}

// Case-insensitive match on the name plus a colon at the start of a line: for "Bcc", a line "BCC:
// x" counts and "Bcc-Info: x" does not.
int Conta(const MailLetta& m, const QByteArray& nome)
{
    int n = 0;
    for (const QByteArray& r : m.intestazioni)
        n += r.toLower().startsWith(nome.toLower() + ":") ? 1 : 0;
    return n;
}

} // namespace

TEST(RichiestaContatto, BrandAndModelAreRequiredBlanksCount)
{
    // A field of one space counts as filled: only empty text gets a message.
    const struct {
        const char* marca;
        const char* modello;
        const char* messaggio; // null: can be sent
    } casi[] = {
        {"", "", "Inserire la Marca e il Modello!"},
        {"SONY", "", "Inserire il Modello!"},
        {"", "KV29", "Inserire la Marca!"},
        {" ", " ", nullptr},
        {"SONY", "KV29", nullptr},
    };
    for (const auto& c : casi) {
        const auto esito = ValidaRichiesta({c.marca, c.modello, {}, {}});
        EXPECT_EQ(esito.has_value(), c.messaggio != nullptr) << c.marca << "/" << c.modello;
        if (c.messaggio) {
            EXPECT_EQ(*esito, QString::fromUtf8(c.messaggio));
        }
    }
    // Fields are joined with " - " as typed, untrimmed, so empty phone and notes leave "SONY - KV
    // 29 -  - ".
    EXPECT_EQ(CorpoRichiesta({"SONY", "KV 29", "", ""}), "SONY - KV 29 -  - ");
    EXPECT_EQ(CorpoRichiesta({" ", " ", "011 22", "entro lunedì"}), "  -   - 011 22 - entro lunedì");
}

TEST(RichiestaContatto, VendorLinesAreFiveQuotedEntries)
{
    // Entries are quoted and comma-separated, and a doubled quote stands for one quote; the result
    // is five lines, padded with empty ones or cut after the fifth.
    const struct {
        QString setting;
        QStringList righe;
    } casi[] = {
        {R"("Quarno srl", "Via Roma 1, Torino", "Lun-Ven 9-18", "Tel 011 000", "www.example.test")",
         {"Quarno srl", "Via Roma 1, Torino", "Lun-Ven 9-18", "Tel 011 000", "www.example.test"}},
        {R"("Solo nome","Via ""Nuova"" 2")", {"Solo nome", "Via \"Nuova\" 2", "", "", ""}},
        {R"("1","2","3","4","5","6")", {"1", "2", "3", "4", "5"}},
        {"", {"", "", "", "", ""}},
    };
    for (const auto& c : casi)
        EXPECT_EQ(RigheContatto(c.setting), c.righe) << c.setting.toStdString();
    EXPECT_EQ(IndirizzoRichieste(" SMTP:richieste@example.test "), "richieste@example.test");
}

TEST(InvioMail, TheMailArrivesWithItsTextAsBodyOnly)
{
    ASSERT_TRUE(Posta().ok()) << Posta().error().toStdString();
    // One 1200-character line, to check that the encoded body is wrapped within the line limit
    // Leggi checks.
    const QString lungo(1200, u'x');
    // The cases put CR LF, lone dots and an SMTP command into the fields; each must reach the body
    // unchanged, adding no header and not ending the message early.
    const struct {
        const char* nome;
        RichiestaContatto r;
    } casi[] = {
        {"plain", {"SONY", "KV29", "", ""}},
        {"blanks only", {" ", " ", "", ""}},
        {"header in brand", {"ACME\r\nBcc: altro@example.test\r\nSubject: falso", "M1", "", ""}},
        {"lone dot and bare LF", {"B", "M", "1", "riga\n.\nfine\r\n.\r\nQUIT\r\n"}},
        {"long line and unicode", {"Télé", "Mödel €", "+39 011", lungo}},
    };
    const Settings s = conPosta();
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        Posta().svuota();
        const QString corpo = CorpoRichiesta(c.r);
        // A fixed UTC time makes the expected Date header exact.
        const EsitoMail e = InviaMail(s, IndirizzoRichieste(s.requestMailAddress), kOggettoRichiesta, corpo,
                                      QDateTime(QDate(2026, 12, 16), QTime(10, 0), Qt::UTC));
        ASSERT_EQ(e.tipo, EsitoMail::Tipo::Inviata) << e.errore.toStdString();
        const auto ricevuti = Posta().messaggi();
        ASSERT_EQ(ricevuti.size(), 1);
        EXPECT_EQ(ricevuti[0].mailFrom, "stazione@example.test");
        EXPECT_EQ(ricevuti[0].rcptTo, QStringList{"richieste@example.test"});
        const MailLetta m = Leggi(ricevuti[0].contenuto);
        EXPECT_EQ(m.corpo, corpo.toUtf8());
        EXPECT_TRUE(m.intestazioni.contains("Subject: Info Catalogo Quarno"));
        EXPECT_TRUE(m.intestazioni.contains("To: richieste@example.test"));
        EXPECT_TRUE(m.intestazioni.contains("Date: Wed, 16 Dec 2026 10:00:00 +0000"))
            << m.intestazioni.join("|").toStdString();
        EXPECT_TRUE(m.intestazioni.contains("Content-Type: text/plain; charset=UTF-8"));
        // Each standard header exactly once and no Bcc, so text typed into the brand never became
        // a header.
        for (const char* nome : {"From", "To", "Subject", "Date", "Message-ID"})
            EXPECT_EQ(Conta(m, nome), 1) << nome;
        EXPECT_EQ(Conta(m, "Bcc"), 0);
    }
}

TEST(InvioMail, NoAccountRefusedLoginAndAServerGone)
{
    ASSERT_TRUE(Posta().ok()) << Posta().error().toStdString();
    // A refused login comes back as no account, the same as a missing URL, not as an error.
    const struct {
        const char* nome;
        std::function<void(Settings&)> cambia;
        EsitoMail::Tipo atteso;
    } casi[] = {
        {"no SmtpUrl", [](Settings& s) { s.smtpUrl.clear(); }, EsitoMail::Tipo::NessunAccount},
        {"wrong password", [](Settings& s) { s.smtpPassword = "sbagliata"; }, EsitoMail::Tipo::NessunAccount},
        {"no sender, user is the address", [](Settings& s) { s.senderAddress.clear(); }, EsitoMail::Tipo::Inviata},
        {"no sender at all", [](Settings& s) { s.senderAddress.clear(), s.smtpUser = "negozio"; },
         EsitoMail::Tipo::NessunAccount},
        {"server gone", [](Settings& s) { s.smtpUrl = QStringLiteral("smtp://127.0.0.1:%1").arg(test::PortaLibera()); },
         EsitoMail::Tipo::Errore},
    };
    // Without a sender address the user name is used when it is an address; a bare name leaves no
    // account to send from.
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        Settings s = conPosta();
        c.cambia(s);
        Posta().svuota();
        const EsitoMail e =
            InviaMail(s, "richieste@example.test", kOggettoRichiesta, "x", QDateTime::currentDateTime());
        EXPECT_EQ(e.tipo, c.atteso) << e.errore.toStdString();
        EXPECT_EQ(Posta().messaggi().size(), c.atteso == EsitoMail::Tipo::Inviata ? 1 : 0);
        // Never a secret in what the user reads.
        EXPECT_FALSE(e.errore.contains(test::kPassword));
        EXPECT_FALSE(e.errore.contains("sbagliata"));
        if (c.atteso == EsitoMail::Tipo::Errore) {
            EXPECT_FALSE(e.errore.isEmpty());
        }
    }
}
