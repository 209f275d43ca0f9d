/*
 * Builds the launcher window from twip layouts. It shows built-in Italian captions until Carica
 * opens the station database and replaces them with the stored language's captions, the language
 * list and the catalogue date. Picking a language calls CambiaLingua and reloads the captions. The
 * search buttons hide the window and emit a signal, leaving the next window to the listener. The
 * update button asks for confirmation first, then passes on the catalogue date and the language.
 */
#include "Form2.h"

#include "CentraForm.h"
#include "search/Catalogo.h"
#include "shell/Avvio.h"
#include "shell/Dialogs.h"
#include "shell/Stazione.h"
#include "shell/Testi.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>

// Resources of a static library are registered by hand.
static void CaricaRisorseShell()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, so it is wrapped in this function outside
    // namespace quarno.
    Q_INIT_RESOURCE(shell);
}

namespace quarno {

namespace {

// Namespace passed to this window's own caption lookups.
const QString kNs = QStringLiteral("Form3");

// Where the picture goes: the part of the window left of the buttons and
// above the language list.
const QRect kImmagine(16, 16, 520, 460);

} // namespace

Form2::Form2(Stazione& st, QWidget* parent) : QWidget(parent), m_st(st)
{
    CaricaRisorseShell();
    // The renderer is parented to the window and is freed with it.
    m_immagine = new QSvgRenderer(QStringLiteral(":/quarno/launcher.svg"), this);

    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Quarno"));
    // 13455 by 9300 twips is 897 by 620 pixels.
    setFixedSize(Twip(13455), Twip(9300));

    auto button = [this](const char* name, QRect r) {
        auto* b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(r);
        // Captions start in Italian, so the window reads correctly even when Carica fails.
        DidascaliaPulsante(b, DidascaliaItaliana(QLatin1String(name), kNs));
        return b;
    };
    Command5 = button("Command5", TwipRect(8160, 1440, 2055, 975));
    Command1 = button("Command1", TwipRect(10440, 1440, 2055, 975));
    Command3 = button("Command3", TwipRect(8760, 7200, 4095, 615));

    Combo1 = new QComboBox(this);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setGeometry(TwipRect(1200, 7440, 3615, 390));
    Combo1->setPlaceholderText(QStringLiteral("SELECT LANGUAGE"));
    // Index -1 leaves no language selected, so the placeholder shows until the user picks one.
    Combo1->setCurrentIndex(-1);

    auto label = [this](const char* name, QRect r, Qt::Alignment align) {
        auto* l = new QLabel(DidascaliaItaliana(QLatin1String(name), kNs), this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(r);
        l->setAlignment(align | Qt::AlignVCenter);
        TestoChiaro(l);
        return l;
    };
    Label2 = label("Label2", TwipRect(7920, 7920, 4455, 375), Qt::AlignLeft);
    Label3 = label("Label3", TwipRect(11040, 7920, 1815, 375), Qt::AlignHCenter);
    // Label3 will hold the catalogue date, so its Italian caption is cleared at once.
    Label3->setText(QString());
    Label1 = label("Label1", TwipRect(120, 8640, 13215, 255), Qt::AlignHCenter);

    connect(Command5, &QPushButton::clicked, this, [this] {
        // The window is hidden, not closed: closing would run closeEvent and emit chiuso.
        hide();
        emit ricerca1Richiesta();
    });
    connect(Command1, &QPushButton::clicked, this, [this] {
        hide();
        emit ricerca3Richiesta();
    });
    connect(Command3, &QPushButton::clicked, this, &Form2::Command3_Click);
    // activated is emitted only on a user's choice, not on the clear, addItem and setCurrentIndex
    // calls in Carica.
    connect(Combo1, &QComboBox::activated, this, &Form2::Combo1_Click);
}

bool Form2::Carica()
{
    CentraForm(this);
    if (!ApriDatabase(m_st, m_st.dataFolder()))
        return false;
    // Settings are read only once the database has opened.
    LeggiImpostazioni(m_st);

    // Cleared first, so a second Carica does not list languages twice; each item keeps its
    // language id as data for Combo1_Click.
    Combo1->clear();
    if (const auto lingue = ListaLingue(*m_st.DbStazione))
        for (const VoceLista& v : *lingue)
            Combo1->addItem(v.testo, v.id);
    Combo1->setCurrentIndex(-1);
    ImpostaDidascalie();
    return true;
}

void Form2::ImpostaDidascalie()
{
    // Without a database there is nothing to look up, and the current captions stay.
    if (!m_st.DbStazione)
        return;
    auto& db = *m_st.DbStazione;
    // 0 is passed as the language when none is stored.
    const int lingua = LeggiLingua(db).value_or(0);
    DidascaliaPulsante(Command3, Didascalia(db, lingua, QStringLiteral("Command3"), kNs));
    DidascaliaPulsante(Command5, Didascalia(db, lingua, QStringLiteral("Command5"), kNs));
    DidascaliaPulsante(Command1, Didascalia(db, lingua, QStringLiteral("Command1"), kNs));
    Label2->setText(Didascalia(db, lingua, QStringLiteral("Label2"), kNs));
    Label1->setText(Didascalia(db, lingua, QStringLiteral("Label1"), kNs));
    Label3->setText(LeggiDataCatalogo(db).value_or(QString()));
}

void Form2::Combo1_Click(int index)
{
    if (index < 0)
        return;
    bool ok = false;
    // The ok flag rejects an item whose data is not a number.
    const int lingua = Combo1->itemData(index).toInt(&ok);
    if (!ok || !CambiaLingua(m_st, lingua))
        return;
    // A failed CambiaLingua returns above and leaves the window as it was.
    repaint();
    ImpostaDidascalie();
}

void Form2::Command3_Click()
{
    // Without a catalogue the question is Italian and the update has no date
    // to compare with: it installs whatever the server holds, which is how a
    // broken catalogue gets repaired.
    const auto lingua = m_st.DbStazione ? LeggiLingua(*m_st.DbStazione) : std::nullopt;
    // The question is looked up under namespace Form2, not kNs.
    const QString domanda = m_st.DbStazione ? Didascalia(*m_st.DbStazione, lingua.value_or(0),
                                                         QStringLiteral("MsgBoxAgg"), QStringLiteral("Form2"))
                                            : DidascaliaItaliana(QStringLiteral("MsgBoxAgg"), QStringLiteral("Form2"));
    if (m_st.dialogs.show(domanda, {}, Dialogs::Buttons::YesNo) != Dialogs::Answer::Yes)
        return;
    const QString data = m_st.DbStazione ? LeggiDataCatalogo(*m_st.DbStazione).value_or(QString()) : QString();
    emit aggiornamentoRichiesto(data, lingua.value_or(-1));
}

void Form2::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    DipingiSfondo(p, rect());
    p.setRenderHint(QPainter::Antialiasing);
    // The picture is scaled into kImmagine. Its right edge at 536 px stays left of the buttons at
    // Twip(8160) = 544, and its bottom at 476 px stays above the list at Twip(7440) = 496.
    m_immagine->render(&p, kImmagine);
}

void Form2::closeEvent(QCloseEvent* event)
{
    // The close is always accepted; what follows depends on the slot connected to chiuso.
    event->accept();
    emit chiuso();
}

} // namespace quarno
