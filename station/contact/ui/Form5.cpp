/*
 * Builds the contact window at fixed twip positions: five vendor lines, the request address, four
 * input fields, Send, Close and a note, all starting with Italian captions. Carica then fills the
 * vendor lines and the request address from the settings and rereads the three captions in the
 * station's language, and Precompila sets brand and model. SendRequest validates the fields, mails
 * the request and, depending on the outcome, closes the window or keeps it. ApriForm5 runs this
 * sequence on a window that deletes itself when closed.
 */
#include "Form5.h"

#include "contact/Contatto.h"
#include "shell/Avvio.h"
#include "shell/Stazione.h"
#include "shell/Testi.h"
#include "shell/ui/CentraForm.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

namespace quarno {

namespace {

// Builds a word-wrapped label whose font lists families to try in order, ending with the current
// one; bold labels get at least 10 points.
QLabel* Riga(QWidget* parent, const char* nome, QRect r, bool grassetto)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(nome));
    l->setGeometry(r);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setFamilies({QStringLiteral("Calibri"), QStringLiteral("Carlito"), f.family()});
    f.setBold(grassetto);
    if (grassetto)
        f.setPointSizeF(std::max(f.pointSizeF(), 10.0));
    l->setFont(f);
    TestoChiaro(l);
    return l;
}

// With no open station database the built-in Italian caption is used; otherwise the stored
// language, or 0 when none is read, picks the caption.
QString Traduzione(Stazione& st, const char* chiave)
{
    const QString key = QLatin1String(chiave);
    if (!st.DbStazione || !st.DbStazione->isOpen())
        return DidascaliaItaliana(key, QString());
    return Didascalia(*st.DbStazione, LeggiLingua(*st.DbStazione).value_or(0), key, QString());
}

} // namespace

Form5::Form5(Stazione& st, QWidget* parent) : QWidget(parent), m_st(st)
{
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("Contatti"));
    setFixedSize(Twip(6750), Twip(6735));

    Label3 = Riga(this, "Label3", TwipRect(240, 120, 6255, 300), true);
    Label4 = Riga(this, "Label4", TwipRect(240, 420, 6255, 300), true);
    Label5 = Riga(this, "Label5", TwipRect(240, 720, 6255, 300), true);
    Label6 = Riga(this, "Label6", TwipRect(240, 1020, 6255, 300), true);
    Label11 = Riga(this, "Label11", TwipRect(240, 1320, 6255, 300), true);
    // Label7 is 900 twips wide, so Label10 starts at 240 + 900 = 1140 on the same row.
    Label7 = Riga(this, "Label7", TwipRect(240, 1620, 900, 300), true);
    Label7->setText(QStringLiteral("Mail: "));
    Label10 = Riga(this, "Label10", TwipRect(1140, 1620, 5355, 300), true);

    // Each field row has a caption 2160 twips wide at the left and a line edit from 2400, both at
    // top; the rows are 420 twips apart.
    auto campo = [this](const char* etichetta, const char* testo, const char* nome, int top) {
        Riga(this, etichetta, TwipRect(240, top, 2160, 330), false)->setText(QString::fromUtf8(testo));
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(nome));
        e->setGeometry(TwipRect(2400, top, 4095, 330));
        e->setMaxLength(255);
        return e;
    };
    Text1 = campo("Label1", "Marca", "Text1", 2100);
    Text2 = campo("Label2", "Modello", "Text2", 2520);
    Text3 = campo("Label8", "Recapito Telefonico", "Text3", 2940);
    Riga(this, "Label12", TwipRect(240, 3360, 2160, 330), false)->setText(QStringLiteral("Note"));
    Text4 = new QPlainTextEdit(this);
    Text4->setObjectName(QStringLiteral("Text4"));
    Text4->setGeometry(TwipRect(2400, 3360, 4095, 1440));
    // Tab moves the focus on to the buttons instead of typing a tab into the notes.
    Text4->setTabChangesFocus(true);

    Command1 = new QPushButton(this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(TwipRect(2400, 4980, 1935, 495));
    // Enter in the window presses Send.
    Command1->setDefault(true);
    Command2 = new QPushButton(this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setGeometry(TwipRect(4560, 4980, 1935, 495));
    Label9 = Riga(this, "Label9", TwipRect(240, 5640, 6255, 855), false);
    Label9->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    // The built-in captions, until the load reads them in the station's language.
    Command1->setText(DidascaliaItaliana(QStringLiteral("Send"), QString()));
    Command2->setText(DidascaliaItaliana(QStringLiteral("Close"), QString()));
    Label9->setText(DidascaliaItaliana(QStringLiteral("ContactF"), QString()));

    connect(Command1, &QPushButton::clicked, this, &Form5::SendRequest);
    // Close only closes; the window is then deleted only if WA_DeleteOnClose is set, as ApriForm5
    // does.
    connect(Command2, &QPushButton::clicked, this, &QWidget::close);
}

void Form5::Carica()
{
    // When there are fewer than five lines the rest stay empty, since value() gives an empty
    // string past the end.
    const QStringList righe = RigheContatto(m_st.settings.vendorContactLinesText);
    QLabel* etichette[] = {Label3, Label4, Label5, Label6, Label11};
    for (int i = 0; i < 5; ++i)
        etichette[i]->setText(righe.value(i));
    Label10->setText(IndirizzoRichieste(m_st.settings.requestMailAddress));
    Command1->setText(Traduzione(m_st, "Send"));
    Label9->setText(Traduzione(m_st, "ContactF"));
    Command2->setText(Traduzione(m_st, "Close"));
}

void Form5::Precompila(const QString& marca, const QString& modello)
{
    Text1->setText(marca);
    Text2->setText(modello);
}

void Form5::SendRequest()
{
    const RichiestaContatto r{Text1->text(), Text2->text(), Text3->text(), Text4->toPlainText()};
    // A missing field gets its message, and nothing is sent.
    if (const auto manca = ValidaRichiesta(r)) {
        m_st.dialogs.show(*manca, QString(), Dialogs::Buttons::Ok);
        return;
    }
    // InviaMail returns only when the send has finished, so a wait cursor shows in the meantime.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const EsitoMail esito = InviaMail(m_st.settings, IndirizzoRichieste(m_st.settings.requestMailAddress),
                                      kOggettoRichiesta, CorpoRichiesta(r), m_st.clock.now());
    QApplication::restoreOverrideCursor();
    switch (esito.tipo) {
    case EsitoMail::Tipo::Inviata: close(); break;
    // Without an account a retry cannot help, so the user is told and the window closes.
    case EsitoMail::Tipo::NessunAccount:
        m_st.dialogs.show(kNessunAccount, QString(), Dialogs::Buttons::Ok);
        close();
        break;
    case EsitoMail::Tipo::Errore:
        // The window stays with the fields as typed, so sending again is one press.
        m_st.dialogs.show(esito.errore, QString(), Dialogs::Buttons::Ok, Dialogs::Icon::Warning);
        break;
    }
}

Form5* ApriForm5(Stazione& st, const QString& marca, const QString& modello)
{
    auto* f = new Form5(st);
    // Set before show, so every close, including the one after a send, frees the window.
    f->setAttribute(Qt::WA_DeleteOnClose);
    f->Carica();
    f->Precompila(marca, modello);
    f->show();
    return f;
}

void Form5::paintEvent(QPaintEvent*)
{
    // DipingiSfondo paints the whole window rectangle.
    QPainter p(this);
    DipingiSfondo(p, rect());
}

} // namespace quarno
