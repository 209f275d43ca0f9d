/*
 * Base window for a long, blocking update run: the constructor lays out the heading, the progress
 * box and bar, the hidden retry button and text boxes in twips, and wires both the one-shot timer
 * and the button to Avvia. Avvia guards against re-entry with m_inCorso, runs the subclass's
 * Esegui under a wait cursor and then closes the window if Chiudi was asked for meanwhile.
 * closeEvent refuses to close during a run and emits chiuso only for closes that Chiudi did not
 * plan.
 */
#include "FinestraAggiornamento.h"

#include "ftpclient/ui/FloodView.h"
#include "shell/ui/CentraForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace quarno {

FinestraAggiornamento::FinestraAggiornamento(const QString& caption, QSize twips, QWidget* parent) : QWidget(parent)
{
    setWindowTitle(caption);
    setFixedSize(Twip(twips.width()), Twip(twips.height()));

    lblRarProc = new QLabel(QStringLiteral("Updating....."), this);
    lblRarProc->setObjectName(QStringLiteral("lblRarProc"));
    // Geometry is in twips: x 240 and width twips.width() - 480 leave a 240-twip margin on both
    // sides.
    lblRarProc->setGeometry(TwipRect(240, 360, twips.width() - 480, 495));
    lblRarProc->setAlignment(Qt::AlignCenter);
    QFont titolo(QStringLiteral("Calibri"));
    titolo.setPointSizeF(14.25);
    titolo.setBold(true);
    lblRarProc->setFont(titolo);
    TestoChiaro(lblRarProc);

    m_flood = std::make_unique<ftp::FloodView>(this);
    m_flood->tbFlood()->setGeometry(TwipRect(240, 1200, twips.width() - 480, 465));
    m_flood->ProgressBar1()->setGeometry(TwipRect(240, 1860, twips.width() - 480, 330));

    Command1 = new QPushButton(QStringLiteral("Command1"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    // Centred across: with a 6720-twip window the button starts at (6720 - 2640) / 2 = 2040.
    Command1->setGeometry(TwipRect((twips.width() - 2640) / 2, 2760, 2640, 555));
    QFont pulsante(QStringLiteral("Calibri"));
    pulsante.setPointSizeF(11.25);
    pulsante.setBold(true);
    Command1->setFont(pulsante);
    // Stays hidden until a subclass offers a retry.
    Command1->hide();
    connect(Command1, &QPushButton::clicked, this, &FinestraAggiornamento::Avvia);

    // Part of the window's set of controls; never shown.
    Text1 = new QLineEdit(this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->hide();
    Text2 = new QLineEdit(this);
    Text2->setObjectName(QStringLiteral("Text2"));
    Text2->hide();

    Timer1 = new QTimer(this);
    Timer1->setSingleShot(true);
    // The button is hidden before the run, so a retry is only offered again if the procedure shows
    // it.
    connect(Timer1, &QTimer::timeout, this, [this] {
        Command1->hide();
        Timer1->stop();
        Avvia();
    });
}

FinestraAggiornamento::~FinestraAggiornamento() = default;

void FinestraAggiornamento::AvviaTimer()
{
    Timer1->setInterval(200);
    Timer1->start();
    // The frame is centred across the screen and its top placed at one third of the spare height;
    // without a screen the window stays where it is.
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - frameGeometry().width()) / 2,
             area.y() + (area.height() - frameGeometry().height()) / 3);
    }
}

void FinestraAggiornamento::Avvia()
{
    // Stops a timer tick and a click, or a click delivered during processEvents, from starting a
    // second run.
    if (m_inCorso)
        return;
    m_inCorso = true;
    Command1->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Esegui();
    QApplication::restoreOverrideCursor();
    // Clicks made while the procedure blocked the window reach the disabled
    // button here and are dropped, so they never start a second run.
    QCoreApplication::processEvents();
    Command1->setEnabled(true);
    m_inCorso = false;
    // Chiudi called during the run only set the flag; the close happens here, after m_inCorso is
    // cleared, so closeEvent accepts it.
    if (m_uscitaPrevista)
        close();
}

void FinestraAggiornamento::Chiudi()
{
    // Closed once the run is over: a window must not go while it runs.
    m_uscitaPrevista = true;
    if (!m_inCorso)
        close();
}

void FinestraAggiornamento::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    DipingiSfondo(p, rect());
}

void FinestraAggiornamento::closeEvent(QCloseEvent* event)
{
    // Any close request during a run is refused, whether it comes from the user or from code.
    if (m_inCorso) {
        event->ignore();
        return;
    }
    event->accept();
    // Only a close not requested through Chiudi is reported as chiuso.
    if (!m_uscitaPrevista)
        emit chiuso();
}

} // namespace quarno
