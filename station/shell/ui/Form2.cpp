#include "Form2.h"

#include "CentraForm.h"
#include "shell/Avvio.h"
#include "shell/Stazione.h"
#include "shell/Testi.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace quarno {

Form2::Form2(Stazione& st, QWidget* parent) : QWidget(parent), m_st(st)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Quarno"));
    setFixedSize(Twip(13455), Twip(9300));
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("#Form2 { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                                 "stop:0 #1d3b5c, stop:1 #0b1a2a); }"
                                 "#Form2 QLabel { color: white; }"));

    auto button = [this](const char* name, QRect r) {
        auto* b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        b->setText(QLatin1String(name));
        b->setGeometry(r);
        return b;
    };
    Command5 = button("Command5", TwipRect(8160, 1440, 2055, 975));
    Command1 = button("Command1", TwipRect(10440, 1440, 2055, 975));
    Command3 = button("Command3", TwipRect(8760, 7200, 4095, 615));
    // The update window is not part of this program yet.
    Command3->setEnabled(false);

    Combo1 = new QComboBox(this);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setGeometry(TwipRect(1200, 7440, 3615, 390));
    Combo1->setPlaceholderText(QStringLiteral("SELECT LANGUAGE"));
    Combo1->setCurrentIndex(-1);

    auto label = [this](const char* name, QRect r, Qt::Alignment align) {
        auto* l = new QLabel(QLatin1String(name), this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(r);
        l->setAlignment(align | Qt::AlignVCenter);
        return l;
    };
    Label2 = label("Label2", TwipRect(7920, 7920, 4455, 375), Qt::AlignLeft);
    Label3 = label("Label3", TwipRect(11040, 7920, 1815, 375), Qt::AlignHCenter);
    Label3->setText(QString());
    Label1 = label("Label1", TwipRect(120, 8640, 13215, 255), Qt::AlignHCenter);

    connect(Command5, &QPushButton::clicked, this, [this] {
        hide();
        if (apriRicerca1)
            apriRicerca1();
    });
    connect(Command1, &QPushButton::clicked, this, [this] {
        hide();
        if (apriRicerca3)
            apriRicerca3();
    });
    connect(Combo1, &QComboBox::activated, this, &Form2::Combo1_Click);
}

bool Form2::Carica()
{
    CentraForm(this);
    if (!ApriDatabase(m_st, m_st.dataFolder()))
        return false;
    LeggiImpostazioni(m_st);

    Combo1->clear();
    auto rs = m_st.DbStazione->OpenRecordset(QStringLiteral("select Lingua,IDL from Lingue"));
    for (; rs.ok() && !rs.Eof(); rs.MoveNext())
        Combo1->addItem(rs.Text(QStringLiteral("Lingua")), rs.Value(QStringLiteral("IDL")));
    Combo1->setCurrentIndex(-1);
    ImpostaDidascalie();
    return true;
}

void Form2::ImpostaDidascalie()
{
    if (!m_st.DbStazione)
        return;
    auto& db = *m_st.DbStazione;
    const int lingua = LeggiLingua(db).value_or(0);
    const QString ns = QStringLiteral("Form3");
    DidascaliaPulsante(Command3, Didascalia(db, lingua, QStringLiteral("Command3"), ns));
    DidascaliaPulsante(Command5, Didascalia(db, lingua, QStringLiteral("Command5"), ns));
    DidascaliaPulsante(Command1, Didascalia(db, lingua, QStringLiteral("Command1"), ns));
    Label2->setText(Didascalia(db, lingua, QStringLiteral("Label2"), ns));
    Label1->setText(Didascalia(db, lingua, QStringLiteral("Label1"), ns));
    Label3->setText(LeggiDataCatalogo(db).value_or(QString()));
}

void Form2::Combo1_Click(int index)
{
    if (index < 0)
        return;
    bool ok = false;
    const int lingua = Combo1->itemData(index).toInt(&ok);
    if (!ok || !CambiaLingua(m_st, lingua))
        return;
    repaint();
    ImpostaDidascalie();
}

void Form2::closeEvent(QCloseEvent* event)
{
    event->accept();
    emit chiuso();
}

} // namespace quarno
