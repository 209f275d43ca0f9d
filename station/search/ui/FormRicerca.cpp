/*
 * Runs the station's model search window in two variants, laid out at fixed twip positions: one
 * device (Form1) or three devices (Form3). Carica opens the catalogue and ImpostaForm fills the
 * brand and type lists. Ricerca_Click runs the search into ListView2, a click on a row puts its
 * code in vorta, and a double-click on a slot list stores that code in the shared selection m_sel.
 * Once any slot is occupied the blinking Command6 appears, and Command6_Click compiles the
 * selection, writes it through the USB board or the HID programmer and reports through
 * MostraEsito. Timer2 blinks the button, Timer1 waits for the board's verdict, Timer4 polls for a
 * programmer and Orologio drives the clock panels; m_programmazione blocks clearing and closing
 * while a write is under way.
 */
#include "FormRicerca.h"

#include "ListaRisultati.h"
#include "builder/Compilazione.h"
#include "programmer/CanaleScheda.h"
#include "programmer/ProgrammaAvr.h"
#include "programmer/ProgrammatoreHid.h"
#include "search/Catalogo.h"
#include "search/Ricerca.h"
#include "shell/Avvio.h"
#include "shell/Stazione.h"
#include "shell/Testi.h"
#include "shell/ui/CentraForm.h"
#include "usbboard/CtlUsb.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <array>

namespace quarno {

namespace {

// Highlight colour of the programming button: its starting face and one of the two phases
// Timer2_Timer alternates between.
const QColor kGiallo(255, 255, 0);

// Creates a wrapped label at a fixed geometry; the caller's alignment is always combined with
// vertical centring, and the text usually comes later from ImpostaDidascalie or from the caller.
QLabel* Etichetta(QWidget* parent, const QString& nome, QRect r, Qt::Alignment allinea = Qt::AlignLeft)
{
    auto* l = new QLabel(parent);
    l->setObjectName(nome);
    l->setGeometry(r);
    l->setAlignment(allinea | Qt::AlignVCenter);
    l->setWordWrap(true);
    return l;
}

// Creates a button at a fixed geometry; an empty caption here is filled later by
// ImpostaDidascalie.
QPushButton* Bottone(QWidget* parent, const QString& nome, const QString& testo, QRect r)
{
    auto* b = new QPushButton(testo, parent);
    b->setObjectName(nome);
    b->setGeometry(r);
    // Enter on a focused button presses that button; elsewhere it runs the search.
    b->setAutoDefault(true);
    return b;
}

// Draws a 16×16 pixmap: three pins on each side at y 4, 7 and 10, then a green rounded body over
// their inner ends.
QPixmap IconaProgrammatore()
{
    // A small chip: the programmer indicator of the status bar.
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(40, 40, 40), 1));
    for (int y = 4; y <= 11; y += 3) {
        g.drawLine(1, y, 4, y);
        g.drawLine(11, y, 14, y);
    }
    g.setBrush(QColor(30, 110, 40));
    g.drawRoundedRect(QRectF(4, 2, 7, 12), 1.5, 1.5);
    return p;
}

} // namespace

// The order of steps matters: every named widget must exist before ImpostaDidascalie looks it up,
// and the status bar must exist before AggiornaOrologio writes to panels 2 and 3.
FormRicerca::FormRicerca(Stazione& st, Variante variante, QWidget* parent, usb::KitFactory kitScheda)
    : QWidget(parent), m_st(st), m_variante(variante)
{
    // A supplied kit factory replaces the control's default USB access.
    ctlUsb1 = kitScheda ? new CtlUsb(std::move(kitScheda), this) : new CtlUsb(this);
    ctlUsb1->setObjectName(QStringLiteral("ctlUsb1"));
    connect(ctlUsb1, &CtlUsb::UsbConnesso, this, &FormRicerca::ctlUsb1_UsbConnesso);
    // The variant picks the object name, the title, which buttons act as contact and back, and
    // what the X buttons clear.
    const bool uno = m_variante == Variante::Form1;
    setObjectName(uno ? QStringLiteral("Form1") : QStringLiteral("Form3"));
    setWindowTitle(uno ? QStringLiteral("Quarno 1 - Ricerca Modelli") : QStringLiteral("Quarno 3 - Ricerca Modelli"));
    // All geometry is in twips and absolute, so the window cannot be resized and no layout moves
    // anything.
    setFixedSize(Twip(13455), Twip(9270));

    CreaControlli();
    // Labels that stand on the dark background; those of the slot panel are
    // black on white.
    for (QLabel* l : findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        TestoChiaro(l);
    CreaPannelloSlot();
    CreaBarraStato();
    // Italian captions first, so every widget has text before any catalogue is open; the later
    // catalogue pass only overwrites the rows it finds.
    ImpostaDidascalie(nullptr);

    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(500);
    // The Tag property holds the blink phase read and flipped by Timer2_Timer.
    Timer2->setProperty("Tag", false);
    connect(Timer2, &QTimer::timeout, this, &FormRicerca::Timer2_Timer);

    Timer4 = new QTimer(this);
    Timer4->setObjectName(QStringLiteral("Timer4"));
    Timer4->setInterval(1000);
    connect(Timer4, &QTimer::timeout, this, &FormRicerca::Timer4_Timer);

    // Ticks every 100 ms during the board's status wait; only Command6_Click starts it.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &FormRicerca::Timer1_Timer);

    Orologio = new QTimer(this);
    Orologio->setObjectName(QStringLiteral("Orologio"));
    Orologio->setInterval(1000);
    connect(Orologio, &QTimer::timeout, this, &FormRicerca::AggiornaOrologio);
    // Called once before the start so date and time show at once, not a second later.
    AggiornaOrologio();
    Orologio->start();

    connect(Ricerca, &QPushButton::clicked, this, &FormRicerca::Ricerca_Click);
    connect(ListView2, &ListaRisultati::Click, this, &FormRicerca::ListView2_Click);
    // The programming button only emits programmaRichiesto; the writing itself is done in
    // Command6_Click.
    connect(Command6, &QPushButton::clicked, this, &FormRicerca::programmaRichiesto);
    // In Form3, Command1 to Command3 are the X buttons of the three slots, so contact and back are
    // Command4 and Command5.
    QPushButton* contatto = uno ? Command2 : Command4;
    QPushButton* indietro = uno ? Command3 : Command5;
    connect(contatto, &QPushButton::clicked, this, &FormRicerca::contattoRichiesto);
    connect(indietro, &QPushButton::clicked, this, &QWidget::close);
    if (uno) {
        connect(Command1, &QPushButton::clicked, this, &FormRicerca::SvuotaPannello);
    } else {
        connect(Command1, &QPushButton::clicked, this, [this] { SvuotaSlot(0); });
        connect(Command2, &QPushButton::clicked, this, [this] { SvuotaSlot(1); });
        connect(Command3, &QPushButton::clicked, this, [this] { SvuotaSlot(2); });
    }
}

// Builds the left-hand controls and the buttons in window twips; the object names given here are
// the ones ImpostaDidascalie finds by name, so renaming one loses its caption.
void FormRicerca::CreaControlli()
{
    const bool uno = m_variante == Variante::Form1;

    Etichetta(this, uno ? QStringLiteral("Label11") : QStringLiteral("Label16"), TwipRect(240, 120, 4695, 240));
    Combo1 = new ListaCombo(ListaCombo::Stile::Semplice, this);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setGeometry(TwipRect(240, 360, 4695, 2205));
    // Brands stay sorted; each carries its catalogue id as item data, which Ricerca_Click reads
    // back.
    Combo1->setOrdinata(true);
    Combo1->setToolTip(QStringLiteral("Selezionare la marca"));
    Combo1->setEditText(QStringLiteral("Selezionare la marca"));

    Etichetta(this, QStringLiteral("Label2"), TwipRect(240, 2640, 4695, 555));
    Text1 = new QLineEdit(this);
    Text1->setObjectName(QStringLiteral("Text1"));
    // As long as the catalogue's own model fields.
    Text1->setMaxLength(255);
    Text1->setGeometry(TwipRect(240, 3240, 4695, 375));

    Etichetta(this, QStringLiteral("Label8"), TwipRect(240, 3660, 4695, 285));
    Combo2 = new ListaCombo(ListaCombo::Stile::DropDown, this);
    Combo2->setObjectName(QStringLiteral("Combo2"));
    Combo2->setGeometry(TwipRect(240, 3960, 4695, 345));
    // Shown until ImpostaForm fills the type list.
    Combo2->setEditText(QStringLiteral(" TUTTI"));

    Ricerca = Bottone(this, QStringLiteral("Ricerca"), QString(), TwipRect(6000, 360, 1695, 615));
    Ricerca->setDefault(true);

    Etichetta(this, QStringLiteral("Label9"), TwipRect(5160, 1080, 3840, 615));
    Etichetta(this, QStringLiteral("Label10"), TwipRect(5160, 1740, 3840, 615));
    Etichetta(this, QStringLiteral("Label12"), TwipRect(5160, 2400, 3840, 615));
    Etichetta(this, QStringLiteral("Label15"), TwipRect(5160, 3060, 3840, 615));

    // The list ends above the code box, so the code of one row is never
    // read over another row.
    ListView2 = new ListaRisultati(this);
    ListView2->setObjectName(QStringLiteral("ListView2"));
    ListView2->setGeometry(TwipRect(240, 4440, 9735, 2700));

    // The code box: ListView2_Click fills it and ListView1_DblClick reads it as the code to put in
    // a slot.
    vorta = new QLineEdit(this);
    vorta->setObjectName(QStringLiteral("vorta"));
    vorta->setGeometry(TwipRect(7560, 7200, 1695, 375));
    // Disabled so no code can be typed that no result row gave.
    vorta->setEnabled(false);
    vorta->setAlignment(Qt::AlignCenter);
    // Display only, yet the code must read as clearly as the list's.
    QPalette leggibile = vorta->palette();
    leggibile.setColor(QPalette::Disabled, QPalette::Text, leggibile.color(QPalette::Active, QPalette::Text));
    leggibile.setColor(QPalette::Disabled, QPalette::Base, leggibile.color(QPalette::Active, QPalette::Base));
    vorta->setPalette(leggibile);
    QFont grassetto = vorta->font();
    grassetto.setBold(true);
    vorta->setFont(grassetto);
    vorta->setToolTip(QStringLiteral("Codice del modello scelto"));

    const QRect contatto = TwipRect(10080, 5040, 3255, 735);
    const QRect indietro = TwipRect(10560, 6240, 2295, 735);
    if (uno) {
        Command2 = Bottone(this, QStringLiteral("Command2"), QString(), contatto);
        Command3 = Bottone(this, QStringLiteral("Command3"), QString(), indietro);
    } else {
        Command4 = Bottone(this, QStringLiteral("Command4"), QString(), contatto);
        Command5 = Bottone(this, QStringLiteral("Command5"), QString(), indietro);
    }

    // Progress caption: PreparaProgrammazione shows it; a failed result, the slot 0 X and
    // RipristinaFinestra hide it.
    Label1_5 = Etichetta(this, QStringLiteral("Label1_5"), TwipRect(240, 7680, 9735, 315));
    Label1_5->setText(QString());
    Label1_5->hide();

    // Its maximum is set by whoever drives it: 150 ticks for the board wait, or the maximum the
    // AVR writer reports.
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(TwipRect(240, 8040, 6735, 375));
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setValue(0);
    // The three-device window paints its progress red.
    if (!uno)
        ProgressBar1->setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: rgb(255, 0, 0); }"));

    Etichetta(this, uno ? QStringLiteral("Label7") : QStringLiteral("Label14"), TwipRect(240, 8520, 12615, 255),
              Qt::AlignHCenter);
}

// Builds the white slot panel Picture1 with one list per slot, the slots' X buttons and the
// programming button; Form1 has one slot, Form3 three.
void FormRicerca::CreaPannelloSlot()
{
    const bool uno = m_variante == Variante::Form1;
    // Positions inside the panel: window twips less the panel's origin.
    constexpr int x0 = 9120;
    constexpr int y0 = 120;
    // Example: dentro(10080, 2160, ...) gives TwipRect(960, 2040, ...), a place inside Picture1.
    auto dentro = [](int left, int top, int w, int h) { return TwipRect(left - x0, top - y0, w, h); };

    Picture1 = new QFrame(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setGeometry(TwipRect(x0, y0, 3855, 3975));
    Picture1->setFrameShape(QFrame::Box);
    QPalette bianco = Picture1->palette();
    bianco.setColor(QPalette::Window, Qt::white);
    bianco.setColor(QPalette::WindowText, Qt::black);
    Picture1->setPalette(bianco);
    Picture1->setAutoFillBackground(true);

    auto titolo = Etichetta(Picture1, uno ? QStringLiteral("Label6") : QStringLiteral("Label13"),
                            dentro(9240, 240, 3615, 375), Qt::AlignHCenter);
    QFont grassetto = titolo->font();
    grassetto.setBold(true);
    titolo->setFont(grassetto);
    Etichetta(Picture1, QStringLiteral("Label3"), dentro(9240, 600, 3615, 300), Qt::AlignHCenter);
    Etichetta(Picture1, QStringLiteral("Label4"), dentro(9240, 900, 3615, 300), Qt::AlignHCenter);

    // Each slot list keeps its index in the "slot" property read by eventFilter; the ListView1
    // index and the slot number are the same.
    auto slot = [this](int i, QRect r) {
        auto* l = new QListWidget(Picture1);
        l->setObjectName(QStringLiteral("ListView1_%1").arg(i));
        l->setGeometry(r);
        l->setEditTriggers(QAbstractItemView::NoEditTriggers);
        l->setProperty("slot", i);
        // Double-clicks count anywhere in the list, also where no entry is.
        l->viewport()->setProperty("slot", i);
        l->viewport()->installEventFilter(this);
        ListView1[static_cast<std::size_t>(i)] = l;
    };
    // Every X button is a plain "X" Bottone inside the panel.
    auto x = [this](const QString& nome, QRect r) { return Bottone(Picture1, nome, QStringLiteral("X"), r); };

    if (uno) {
        Etichetta(Picture1, QStringLiteral("Label5"), dentro(10080, 1800, 1695, 300), Qt::AlignHCenter)
            ->setText(QStringLiteral("TV - VCR - DVD"));
        slot(0, dentro(10080, 2160, 1695, 495));
        // Given panel-relative already, so it skips dentro.
        Command1 = x(QStringLiteral("Command1"), QRect(Twip(2760), Twip(2040), Twip(375), Twip(495)));
        Command6 = Bottone(Picture1, QStringLiteral("Command6"), QString(), dentro(9600, 2880, 2895, 975));
    } else {
        const std::array<QString, 3> nomi = {QStringLiteral("Label5"), QStringLiteral("Label7"),
                                             QStringLiteral("Label11")};
        const std::array<QString, 3> testi = {QStringLiteral("TV"), QStringLiteral("DVD-DTT"),
                                              QStringLiteral("SKY-SAT")};
        const std::array<QPushButton**, 3> bottoni = {&Command1, &Command2, &Command3};
        for (int i = 0; i < 3; ++i) {
            // Rows at 1200, 1800 and 2400 twips, one per device, each with its label, list and X
            // side by side.
            const int top = 1200 + 600 * i;
            const auto k = static_cast<std::size_t>(i);
            Etichetta(Picture1, nomi[k], dentro(9840, top, 900, 495), Qt::AlignRight)->setText(testi[k]);
            slot(i, dentro(10800, top, 1455, 495));
            *bottoni[k] = x(QStringLiteral("Command%1").arg(i + 1), dentro(12300, top, 375, 495));
        }
        // In Form3, Label6 is a small caption at 0.75 of the font size; the bold title is Label13.
        auto* gruppo = Etichetta(Picture1, QStringLiteral("Label6"), dentro(9240, 1800, 600, 495));
        gruppo->setText(QStringLiteral("TV-VCR-DVD"));
        QFont piccolo = gruppo->font();
        piccolo.setPointSizeF(piccolo.pointSizeF() * 0.75);
        gruppo->setFont(piccolo);
        Command6 = Bottone(Picture1, QStringLiteral("Command6"), QString(), dentro(9720, 3000, 2895, 975));
    }
    // Shared by both variants: bold at 1.4 times the size, a yellow face, and hidden until
    // ListView1_DblClick finds an occupied slot.
    QFont forte = Command6->font();
    forte.setBold(true);
    forte.setPointSizeF(forte.pointSizeF() * 1.4);
    Command6->setFont(forte);
    Command6->setAutoFillBackground(true);
    ColoraCommand6(kGiallo);
    Command6->hide();
}

void FormRicerca::CreaBarraStato()
{
    // A plain child rather than a main window's bar, so it is placed by hand along the bottom edge
    // at its preferred height.
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    // A status bar looks like one, whatever the window's colours.
    StatusBar1->setPalette(QApplication::palette(StatusBar1));
    StatusBar1->setAutoFillBackground(true);
    const int alto = StatusBar1->sizeHint().height();
    StatusBar1->setGeometry(0, height() - alto, width(), alto);
    // Panel1 stretches and carries the messages; panels 2 to 4 sit on the right for the date, the
    // time and the programmer icon.
    for (int n = 1; n <= 4; ++n) {
        auto* p = new QLabel(StatusBar1);
        p->setObjectName(QStringLiteral("Panel%1").arg(n));
        m_pannelli[static_cast<std::size_t>(n - 1)] = p;
        if (n == 1)
            StatusBar1->addWidget(p, 1);
        else
            StatusBar1->addPermanentWidget(p);
    }
    Pannello(4)->setPixmap(IconaProgrammatore());
    Pannello(4)->setToolTip(QStringLiteral("Programmatore collegato"));
}

// Panels are numbered from 1; any n outside 1 to 4 gives null, and every caller here passes 1 to
// 4.
QLabel* FormRicerca::Pannello(int n) const
{
    return n >= 1 && n <= 4 ? m_pannelli[static_cast<std::size_t>(n - 1)] : nullptr;
}

// Caption namespace for rows without one of their own; Form3 reads its captions from Form12.
QString FormRicerca::spazioNomi() const
{
    return m_variante == Variante::Form1 ? QStringLiteral("Form1") : QStringLiteral("Form12");
}

// Returns false and emits fineProgramma when the search database cannot be opened; then the
// selection, the lists and Timer4 are left untouched.
bool FormRicerca::Carica()
{
    CentraForm(this);
    Pannello(4)->hide();
    if (!ApriDatabaseRicerca(m_st, m_st.dataFolder(), m_variante == Variante::Form1)) {
        emit fineProgramma();
        return false;
    }
    if (m_variante == Variante::Form3)
        emit controllaStrutturaRom();
    // The selection is cleared so a load starts with every slot free.
    m_sel.Svuota();
    ImpostaForm();
    Timer4->start(1000);
    return true;
}

void FormRicerca::ImpostaForm()
{
    QString data;
    if (m_st.DbStazione && m_st.DbStazione->isOpen())
        data = LeggiDataCatalogo(*m_st.DbStazione).value_or(QString());
    // Panel 1 shows the title, a text of the language block and the catalogue date, or no date
    // when the station database is closed.
    Pannello(1)->setText(windowTitle() + CaricaTesto(m_st.BloccoLingua + 410) + data);

    // From here a failing query leaves its list or caption as designed.
    if (!m_st.DbCatalogo || !m_st.DbCatalogo->isOpen())
        return;
    auto& db = *m_st.DbCatalogo;
    QStringList errori;
    // A failing query leaves its combo with what it held before (the design-time prompt on the
    // first load) and adds one line to the errors.
    if (const auto marche = ListaMarche(db)) {
        Combo1->clear();
        for (const auto& v : *marche)
            Combo1->addItem(v.testo, v.id);
    } else {
        errori << QStringLiteral("Elenco delle marche non leggibile da %1: %2").arg(db.path(), db.lastError());
    }
    if (const auto tipi = ListaTipi(db)) {
        Combo2->clear();
        for (const auto& v : *tipi)
            Combo2->addItem(v.testo, v.id);
    } else {
        errori << QStringLiteral("Elenco dei tipi non leggibile da %1: %2").arg(db.path(), db.lastError());
    }
    // Empty only when both lists were read; Ricerca_Click refuses to search while it is not.
    m_erroreElenchi = errori.join(kACapo);
    if (Combo1->count() > 0)
        Combo1->setCurrentIndex(0);
    if (Combo2->count() > 0)
        Combo2->setCurrentIndex(0);
    ImpostaDidascalie(&db);
}

void FormRicerca::ImpostaDidascalie(db::Connection* db)
{
    // One row per caption, in the order they are set; a column per window.
    // A null namespace is the window's own (Form1 or Form12).
    struct Voce {
        const char* form1;
        const char* form3;
        const char* chiave;
        const char* spazio;
    };
    static const Voce voci[] = {
        {"Label11", "Label16", "Label1", nullptr},      {"Label2", "Label2", "Label2", nullptr},
        {"Label8", "Label8", "Label8", nullptr},        {"Ricerca", "Ricerca", "Ricerca", nullptr},
        {"Label9", "Label9", "Label9", nullptr},        {"Label10", "Label10", "Label10", nullptr},
        {"Label12", "Label12", "Label12", nullptr},     {"Label3", "Label3", "Label3", nullptr},
        {"Label4", "Label4", "Label4", nullptr},        {"Label6", "Label13", "Label6", nullptr},
        {"Command6", "Command6", "Programma", nullptr}, {"Label7", "Label14", "Label7", nullptr},
        {"Label15", "Label15", "Label15", nullptr},     {"Command2", "Command4", "ContactMM", "Form2"},
        {"Command3", "Command5", "Back", "Form2"},
    };

    const bool uno = m_variante == Variante::Form1;
    // Language 0 when no catalogue is given or none can be read.
    const int lingua = db ? LeggiLingua(*db).value_or(0) : 0;
    for (const Voce& v : voci) {
        const QString chiave = QLatin1String(v.chiave);
        const QString spazio = v.spazio ? QString::fromLatin1(v.spazio) : spazioNomi();
        // Without a catalogue, and for a row it lacks, the Italian caption.
        QString frase = DidascaliaItaliana(chiave, spazio);
        if (db) {
            const auto trovata = CercaDidascalia(*db, lingua, chiave, spazio);
            // A row the catalogue lacks keeps the text already on its widget, which is the Italian
            // one set by the constructor.
            if (!trovata)
                continue;
            frase = *trovata;
        }
        // Looked up by the variant's column name; a missing widget, or one that is neither a label
        // nor a button, is left untouched.
        QWidget* w = findChild<QWidget*>(QLatin1String(uno ? v.form1 : v.form3));
        if (auto* l = qobject_cast<QLabel*>(w))
            l->setText(frase);
        else if (auto* b = qobject_cast<QPushButton*>(w))
            DidascaliaPulsante(b, frase);
    }
}

// Reads the choices into InputRicerca, runs EseguiRicerca and acts on the kind of result: a
// prompt, no rows, an error, or rows for ListView2.
void FormRicerca::Ricerca_Click()
{
    if (!m_st.DbCatalogo || !m_st.DbCatalogo->isOpen()) {
        m_st.dialogs.show(CaricaTesto(m_st.BloccoLingua + 123), QString(), Dialogs::Buttons::Ok);
        return;
    }
    auto& db = *m_st.DbCatalogo;
    // An empty list is not the user's doing: say why instead of asking to
    // choose from it.
    if (!m_erroreElenchi.isEmpty()) {
        m_st.dialogs.show(m_erroreElenchi, QString(), Dialogs::Buttons::Ok, Dialogs::Icon::Warning);
        return;
    }
    InputRicerca in;
    // With no current item the index is -1, itemData gives an invalid variant, and the id becomes
    // 0.
    in.marcaScelta = Combo1->currentIndex() >= 0;
    in.idMarca = Combo1->itemData(Combo1->currentIndex()).toLongLong();
    in.testoMarca = Combo1->editText();
    in.tipoScelto = Combo2->currentIndex() >= 0;
    in.idTipo = Combo2->itemData(Combo2->currentIndex()).toLongLong();
    in.modello = Text1->text();

    EsitoRicerca esito = EseguiRicerca(db, in);
    // The list is emptied once both lists are chosen, before the statement
    // runs; the two "choose" prompts leave it as it was.
    if (esito.caso >= 0 || esito.tipo == EsitoRicerca::Tipo::Errore)
        ListView2->modello()->Svuota();

    switch (esito.tipo) {
    case EsitoRicerca::Tipo::Richiesta: {
        const int lingua = LeggiLingua(db).value_or(0);
        m_st.dialogs.show(Didascalia(db, lingua, esito.chiave, esito.spazioNomi), QString(), Dialogs::Buttons::Ok);
        break;
    }
    // Brand and model are kept in m_nonTrovato, presumably for the contact request; a search that
    // finds rows clears them.
    case EsitoRicerca::Tipo::NessunRecord:
        // "All brands" is no brand to ask for.
        m_nonTrovato = {in.idMarca != 0 ? in.testoMarca : QString(), in.modello};
        m_st.dialogs.show(kNoRecord, QString(), Dialogs::Buttons::Ok);
        break;
    case EsitoRicerca::Tipo::Errore:
        m_st.dialogs.show(QStringLiteral("Ricerca non riuscita nel catalogo %1: %2").arg(db.path(), esito.errore),
                          QString(), Dialogs::Buttons::Ok, Dialogs::Icon::Warning);
        break;
    case EsitoRicerca::Tipo::Righe:
        m_nonTrovato = {};
        // The rows are moved into the model, so esito.righe is empty after this.
        ListView2->modello()->Imposta(std::move(esito.righe));
        break;
    }
}

// Shows the Quarno code of the selected row; with no row selected, or one the model does not
// return, the box stays empty.
void FormRicerca::ListView2_Click()
{
    vorta->clear();
    if (const RigaRisultato* r = ListView2->modello()->Riga(ListView2->RigaSelezionata()))
        vorta->setText(r->quarno);
}

// Puts the code in vorta into the double-clicked slot: CambiaSlot updates m_sel and returns the
// lines for that slot's list. A slot outside the panel is ignored.
void FormRicerca::ListView1_DblClick(int slot)
{
    if (slot < 0 || slot >= numeroSlot())
        return;
    QListWidget* lista = ListView1[static_cast<std::size_t>(slot)];
    lista->clear();
    lista->addItems(CambiaSlot(m_sel, slot, vorta->text()));

    // The button is hidden and the blink stopped first; both come back only if some slot is still
    // occupied.
    Command6->hide();
    Timer2->stop();
    if (PrimoSlotOccupato(m_sel) >= 0) {
        Command6->show();
        Timer2->setInterval(500);
        // The first tick after a change paints the button face.
        Timer2->setProperty("Tag", false);
        Timer2->start();
    }
}

// Form1's X button: ignored while a remote is being written.
void FormRicerca::SvuotaPannello()
{
    if (m_programmazione)
        return;
    Label1_5->hide();
    Command6->hide();
    Timer2->stop();
    // Form1 shows only slot 0's list, yet every slot of the selection is freed.
    ListView1[0]->clear();
    // The codes stay; only the flags say what is selected.
    for (int i = 0; i < ModelSelection::kSlot; ++i)
        LiberaSlot(m_sel, i);
}

// Form3's X buttons, which pass slot 0, 1 or 2; the caller must pass a slot of the panel, as there
// is no range check. Ignored while a remote is being written.
void FormRicerca::SvuotaSlot(int slot)
{
    if (m_programmazione)
        return;
    // Only the X beside TV touches the programming button: after the others
    // it blinks on until the next double-click.
    if (slot == 0) {
        Label1_5->hide();
        Command6->hide();
        Timer2->stop();
    }
    ListView1[static_cast<std::size_t>(slot)]->clear();
    LiberaSlot(m_sel, slot);
}

// Only the Button role changes; Command6 fills its own background, so the colour shows.
void FormRicerca::ColoraCommand6(const QColor& colore)
{
    QPalette p = Command6->palette();
    p.setColor(QPalette::Button, colore);
    Command6->setPalette(p);
}

// A false Tag paints the platform's button colour and a true one yellow, and the Tag flips on
// every tick, so at 500 ms the face changes twice a second.
void FormRicerca::Timer2_Timer()
{
    const bool giallo = Timer2->property("Tag").toBool();
    ColoraCommand6(giallo ? kGiallo : QApplication::palette(Command6).color(QPalette::Active, QPalette::Button));
    Timer2->setProperty("Tag", !giallo);
}

// Every second: the icon shows while the USB board or the HID presence check reports a device, and
// a denied access is reported once.
void FormRicerca::Timer4_Timer()
{
    const bool presente = ctlUsb1->StatoConnessione() || (m_st.presenza && m_st.presenza->present());
    QLabel* indicatore = Pannello(4);
    // isHidden equal to presente means the icon shows the wrong state, so it is only touched on a
    // change.
    if (indicatore->isHidden() == presente)
        indicatore->setVisible(presente);
    // A programmer that is plugged in but that this user may not open: said
    // once, in the status bar, not in a box every second.
    const bool negato =
        ctlUsb1->RisultatoInterfaccia() == usb::ErrorAccess ||
        (!presente && m_st.programmatoreHid && m_st.programmatoreHid->ultimoStato() == HidStatus::PermissionDenied);
    if (negato && !m_accessoNegatoDetto) {
        m_accessoNegatoDetto = true;
        Pannello(1)->setText(kAccessoNegato);
    }
}

// The control's own signal shows or hides the icon at once, between Timer4 ticks.
void FormRicerca::ctlUsb1_UsbConnesso(bool connesso)
{
    Pannello(4)->setVisible(connesso);
}

void FormRicerca::AggiornaOrologio()
{
    // One reading of the station's clock, so both panels show the same instant.
    const QDateTime adesso = m_st.clock.now();
    Pannello(2)->setText(adesso.toString(QStringLiteral("dd/MM/yyyy")));
    Pannello(3)->setText(adesso.toString(QStringLiteral("hh:mm:ss")));
}

// Only slot lists and their viewports carry "slot"; a double-click there is consumed, so the list
// itself never sees it.
bool FormRicerca::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        const QVariant slot = watched->property("slot");
        if (slot.isValid()) {
            ListView1_DblClick(slot.toInt());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FormRicerca::keyPressEvent(QKeyEvent* event)
{
    // Ricerca is the default button: Enter anywhere a control does not take it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Ricerca->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

namespace {

// The board's status wait: the first read on the tick that takes the bar to
// its maximum less 2; a board that never answers is given up after this many
// more ticks.
constexpr int kMassimoAttesa = 150;
// At 100 ms per tick, the first read comes on tick 149, about 15 s after the start, and a product
// 1 board that stays silent is given up on tick 248.
constexpr int kTentativiStato = 100;

// Path of a file in the ROM folder of the given data folder.
QString Roms(const QString& dati, const char* file)
{
    return percorsi::CartellaRoms(dati) + QLatin1Char('/') + QLatin1String(file);
}

// The image test of boards 0, 1 and 2: the station never writes their image
// files, so the test finds them missing.
int TestImmagine(const QString& path)
{
    return EsisteFileDb(path) ? 0 : kImmagineMancante;
}

} // namespace

// Stops the blink on the plain face, disables the button against a second press and shows the
// progress caption.
void FormRicerca::PreparaProgrammazione()
{
    Timer2->stop();
    ColoraCommand6(QApplication::palette(Command6).color(QPalette::Active, QPalette::Button));
    Command6->setEnabled(false);
    Label1_5->setText(CaricaTesto(m_st.BloccoLingua + 405));
    Label1_5->show();
}

// Restarts the blink from the plain face after a failed or refused attempt; whether the button is
// shown is left as it is.
void FormRicerca::RiavviaLampeggio()
{
    Timer2->setProperty("Tag", false);
    Timer2->start(500);
}

// Compiles the selection into the data folder and writes it: through the USB board when it is
// connected, choosing by product id, otherwise through the HID programmer. m_programmazione holds
// from the start of the write to its result and blocks the X buttons, a second press and closing.
// Every path after the compile cleans the folders.
void FormRicerca::Command6_Click()
{
    if (m_programmazione)
        return;
    const QString dati = m_st.dataFolder();
    // Form3 refuses a data folder containing a space, before anything is compiled.
    if (m_variante == Variante::Form3 && dati.contains(QLatin1Char(' '))) {
        m_st.Messaggio(433, {QStringLiteral("|1"), kACapo});
        return;
    }
    m_motivo.clear();
    QString errore;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool compilato = CompilaTelecomando(m_st, m_sel, dati, errore);
    QApplication::restoreOverrideCursor();
    // A failed compile is not a write: the flag is still clear, so only the message, a new blink
    // and the cleanup follow.
    if (!compilato) {
        m_st.dialogs.show(errore, CaricaTesto(m_st.BloccoLingua + 407), Dialogs::Buttons::Ok,
                          Dialogs::Icon::Information);
        RiavviaLampeggio();
        PulisciCartelle(dati);
        return;
    }

    m_programmazione = true;
    if (ctlUsb1->StatoConnessione()) {
        PreparaProgrammazione();
        // The full product id: 256 is not board 0.
        const quint16 prodotto = CtlUsb::IdProdotto();
        // Products 0 and 1: only the image file is checked here; when it is present, MostraEsito
        // gets 0 and shows nothing, and Timer1 then waits for the board's answer.
        if (prodotto == 0 || prodotto == 1) {
            ProgressBar1->setMaximum(kMassimoAttesa);
            ProgressBar1->setValue(0);
            MostraEsito(TestImmagine(Roms(dati, "Current.hex")));
            // The board's verdict follows on the timer.
            m_programmazione = true;
            Timer1->start();
        } else if (prodotto == 100) {
            CanaleScheda canale(*ctlUsb1);
            ScriviTelecomando(canale, dati);
        } else if (prodotto == 2) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            const int codice = TestImmagine(Roms(dati, "Default.s19"));
            QApplication::restoreOverrideCursor();
            m_programmazione = false;
            MostraEsito(codice);
        } else {
            // A board the station has no procedure for: nothing is sent and
            // the button stays disabled.
            m_programmazione = false;
        }
        PulisciCartelle(dati);
        return;
    }
    // No board and no HID programmer: a message, then the button blinks again for another try.
    if (!m_st.programmatoreHid || !m_st.programmatoreHid->ProgrammatoreHidPresente()) {
        m_programmazione = false;
        m_st.Messaggio(406);
        RiavviaLampeggio();
        PulisciCartelle(dati);
        return;
    }
    PreparaProgrammazione();
    CanaleHid canale(*m_st.programmatoreHid);
    ScriviTelecomando(canale, dati);
    PulisciCartelle(dati);
}

// Writes Default.a90 over the given channel with ProgrammaAvr while the callback drives the
// progress bar; the whole write runs inside this call, under the wait cursor, and ends by showing
// the result.
void FormRicerca::ScriviTelecomando(CanaleAvr& canale, const QString& dati)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ContestoAvr contesto{canale, m_st.clock, [this](int valore, int massimo) {
                             ProgressBar1->setMaximum(massimo);
                             // Clamped, so a value past the reported maximum never overfills the
                             // bar.
                             ProgressBar1->setValue(std::min(valore, massimo));
                         }};
    const int codice = ProgrammaAvr(Roms(dati, "Default.a90"), contesto, &m_motivo);
    QApplication::restoreOverrideCursor();
    m_programmazione = false;
    // Why the image could not be written stands beside the result.
    if (!m_motivo.isEmpty())
        Pannello(1)->setText(m_motivo);
    // Full on success, just before MostraEsito resets the bar to 0.
    if (codice == kProgrammazioneRiuscita)
        ProgressBar1->setValue(ProgressBar1->maximum());
    MostraEsito(codice);
}

// Asks the board for its status with micro command 13, then reads a 5-byte reply within 2000 ms.
// Returns the first nonzero status. codice is set only when both steps succeed, from the low two
// bits of the first byte: 1 means success, anything else a failed verify.
int FormRicerca::LeggiStatoScheda(int& codice)
{
    qint32 stato = 0;
    ctlUsb1->ComandoMicro(stato, 13, 0);
    if (stato != 0)
        return stato;
    std::array<std::uint8_t, 5> risposta{};
    quint32 letti = 0;
    stato = ctlUsb1->LeggiUSB(ctlUsb1->GetHandle(), risposta, letti, 2000);
    if (stato == 0)
        codice = (risposta[0] & 3) == 1 ? kProgrammazioneRiuscita : kVerificaFallita;
    return stato;
}

void FormRicerca::Timer1_Timer()
{
    // The bar advances on every tick, stopping at its maximum of 150.
    ProgressBar1->setValue(std::min(ProgressBar1->value() + 1, ProgressBar1->maximum()));
    // A negative count is taken as zero, so counting always starts from 1.
    m_tickAttesa = std::max(m_tickAttesa, 0) + 1;
    if (m_tickAttesa <= kMassimoAttesa - 2)
        return;
    const quint16 prodotto = CtlUsb::IdProdotto();
    int codice = kConnessioneFallita;
    if (prodotto == 0) {
        // Product 0 gets a single read; a failed command or read leaves kConnessioneFallita.
        if (ctlUsb1->StatoConnessione() && LeggiStatoScheda(codice) != 0)
            codice = kConnessioneFallita;
    } else if (prodotto == 1) {
        std::array<std::uint8_t, 5> risposta{};
        quint32 letti = 0;
        const bool letto = ctlUsb1->StatoConnessione() &&
                           ctlUsb1->LeggiUSB(ctlUsb1->GetHandle(), risposta, letti, 5) == 0 && letti == 5;
        if (letto) {
            codice = (risposta[0] & 3) == 1 ? kProgrammazioneRiuscita : kVerificaFallita;
        } else if (m_tickAttesa < kMassimoAttesa - 2 + kTentativiStato) {
            // Tried again on the next tick; a board that never answers is
            // given up with code 4 instead of being waited for for ever.
            return;
        }
    } else {
        return;
    }
    // Reached with a verdict: the count is reset for the next write and the button enabled again.
    Timer1->stop();
    m_tickAttesa = 0;
    m_programmazione = false;
    Command6->setEnabled(true);
    MostraEsito(codice);
}

// Maps a result code to a message of the language block and shows it with the code in brackets;
// code 0 and unknown codes show nothing. Success resets the window for a new remote, and any other
// shown code restarts the blink.
void FormRicerca::MostraEsito(int codice)
{
    Timer1->stop();
    // A nonzero code ends the attempt, so the button can be pressed again.
    if (codice != 0)
        Command6->setEnabled(true);
    int testo = 0;
    switch (codice) {
    case kImmagineMancante: testo = 418; break;
    case kConnessioneFallita: testo = 417; break;
    case kAbilitazione1Fallita:
    case kCancellazioneFallita:
    case kAbilitazione2Fallita:
    case kScritturaFallita:
    case kAbilitazione3Fallita: testo = 419; break;
    case kVerificaFallita:
    case kFuseFallite: testo = 420; break;
    case kProgrammazioneRiuscita: testo = 421; break;
    default: break;
    }
    if (testo != 0) {
        m_st.dialogs.show(CaricaTesto(m_st.BloccoLingua + testo) + QStringLiteral(" (%1)").arg(codice),
                          m_st.TitoloMessaggi, Dialogs::Buttons::Ok);
        if (codice == kProgrammazioneRiuscita) {
            RipristinaFinestra();
        } else {
            RiavviaLampeggio();
            Label1_5->hide();
        }
    }
    // The bar always ends empty, whatever the code.
    ProgressBar1->setValue(0);
}

// Puts the window back to the start of a search: slot lists, results, code box and model text are
// cleared, the first brand and type are chosen, every slot of the selection is freed, and the
// programming button is hidden.
void FormRicerca::RipristinaFinestra()
{
    Label1_5->hide();
    Command6->hide();
    Timer2->stop();
    for (int i = 0; i < numeroSlot(); ++i)
        ListView1[static_cast<std::size_t>(i)]->clear();
    ListView2->modello()->Svuota();
    if (Combo1->count() > 0)
        Combo1->setCurrentIndex(0);
    if (Combo2->count() > 0)
        Combo2->setCurrentIndex(0);
    Text1->clear();
    vorta->clear();
    for (int i = 0; i < ModelSelection::kSlot; ++i)
        LiberaSlot(m_sel, i);
}

void FormRicerca::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // DipingiSfondo fills the whole window, and the controls draw over it.
    DipingiSfondo(p, rect());
}

void FormRicerca::changeEvent(QEvent* event)
{
    // Activated without a driver handle: the control opens its session.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && hDrvr == 0)
        ctlUsb1->Initialize(hDrvr);
    QWidget::changeEvent(event);
}

void FormRicerca::closeEvent(QCloseEvent* event)
{
    // Nothing is freed or let go while a remote is being written.
    if (m_programmazione) {
        event->ignore();
        return;
    }
    // The driver session opened in changeEvent is ended and hDrvr is zeroed, so a later activation
    // would open a new one.
    if (hDrvr != 0) {
        ctlUsb1->Termina(hDrvr);
        hDrvr = 0;
    }
    Timer2->stop();
    Timer4->stop();
    Orologio->stop();
    event->accept();
    // Emitted only when the close is accepted.
    emit chiuso();
}

} // namespace quarno
