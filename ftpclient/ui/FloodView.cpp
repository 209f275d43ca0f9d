#include "FloodView.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cfenv>
#include <climits>
#include <cmath>

namespace quarno::ftp {

namespace {

constexpr QSize kDefaultBox(400, 20);

// Halves to even, as the box has always rounded its percentage.
int RoundPercent(double value)
{
    const int old = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(value);
    std::fesetround(old);
    return static_cast<int>(r);
}

} // namespace

void FloodBox::setImage(const QImage& image)
{
    m_image = image;
    // Drawn now: while a transfer runs the event loop does not, and this is
    // the only screen update the window gets.
    repaint();
}

void FloodBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(rect(), m_image);
}

void FloodBox::resizeEvent(QResizeEvent*)
{
    emit resized();
}

FloodView::FloodView(QWidget* parent) : QObject(parent), m_box(new FloodBox(parent)), m_bar(new QProgressBar(parent))
{
    m_box->setObjectName(QStringLiteral("tbFlood"));
    m_bar->setObjectName(QStringLiteral("ProgressBar1"));
    m_box->resize(kDefaultBox);
    m_bar->setRange(0, 1);
    m_bar->setValue(0);
    m_font = QFont(QStringLiteral("Calibri"));
    m_font.setStyleHint(QFont::SansSerif);
    m_font.setPointSize(9);
    // Plain pixels: the not-XOR bar turns text exactly white, never a fringe.
    m_font.setStyleStrategy(QFont::NoAntialias);
    m_drawing.foreground = transferColour();
    connect(m_box, &FloodBox::resized, this, &FloodView::render);
    render();
}

FloodView::~FloodView()
{
    // With a parent, the window owns both widgets.
    if (!parent()) {
        delete m_box;
        delete m_bar;
    }
}

void FloodView::render()
{
    const QSize size = m_box->size().isEmpty() ? kDefaultBox : m_box->size();
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font = m_font;
    QFontMetrics metrics(font);
    // The text must fit the box: a short box gets a smaller font.
    while (metrics.height() > size.height() && font.pixelSize() != 6) {
        font.setPixelSize(std::max(6, std::min(metrics.height(), size.height()) - 1));
        metrics = QFontMetrics(font);
    }
    const double unit = m_drawing.scaleWidth > 0 ? size.width() / m_drawing.scaleWidth : 1.0;
    if (!m_drawing.text.isEmpty()) {
        p.setFont(font);
        p.setPen(m_drawing.foreground);
        const int x = static_cast<int>(2 * unit);
        const int y = (size.height() - metrics.height()) / 2;
        // A long path gives way in the middle, so the percentage or the
        // outcome at the end of the line always shows.
        p.drawText(QPoint(x, y + metrics.ascent()),
                   metrics.elidedText(m_drawing.text, Qt::ElideMiddle, std::max(0, size.width() - x - 2)));
    }
    if (m_drawing.bar > 0 || m_drawing.fullBar) {
        p.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
        const int width = m_drawing.fullBar ? size.width() : static_cast<int>(std::lround(m_drawing.bar * unit));
        p.fillRect(QRect(0, 0, width, size.height()), m_drawing.foreground);
    }
    p.end();
    m_image = image;
    m_box->setImage(m_image);
}

void FloodView::setBarMaximum(double total)
{
    // QProgressBar counts in int: a large file is shown in steps.
    m_barDivisor = total > INT_MAX / 2 ? std::ceil(total / 1000000.0) : 1;
    m_bar->setRange(0, total > 0 ? static_cast<int>(std::ceil(total / m_barDivisor)) : 1);
}

void FloodView::FloodDisplay(double total, const QString& message)
{
    m_total = total;
    m_message = message;
    m_full = false;
    m_scaleWidth = total;
    m_drawing = {QString(), transferColour(), total > 0 ? total : 0, 0, false};
    setBarMaximum(total);
    m_bar->setValue(0);
    render();
}

void FloodView::FloodUpdateTextPC(double total, double& progress)
{
    if (progress > total)
        return;
    if (m_scaleWidth > 0 && static_cast<float>(progress) > m_scaleWidth)
        progress = m_scaleWidth;
    m_scaleWidth = total;
    int percent = 100;
    if (total > 0) {
        m_drawing.scaleWidth = total;
        m_drawing.bar = progress;
        m_drawing.fullBar = false;
        percent = RoundPercent(progress / total * 100.0);
    } else {
        // Nothing to wait for: an empty file is complete at once.
        m_drawing.scaleWidth = 0;
        m_drawing.fullBar = true;
        m_full = true;
    }
    m_drawing.foreground = transferColour();
    m_drawing.text = QStringLiteral("%1 %2%").arg(m_message).arg(percent);
    render();
}

void FloodView::FloodShowTransferResult(bool success, const QString& file)
{
    m_drawing = {success ? QStringLiteral("Transfer of %1 completed successfully.").arg(file)
                         : QStringLiteral("Transfer of %1 failed.").arg(file),
                 success ? successColour() : failureColour(), 0, 0, true};
    render();
}

void FloodView::FloodShowConnectAction(const QString& message)
{
    m_drawing = {message, transferColour(), 0, 0, false};
    render();
}

void FloodView::ProgressBarValue(double value)
{
    if (m_full) {
        m_bar->setValue(m_bar->maximum());
        return;
    }
    const int v = static_cast<int>(std::lround(value / m_barDivisor));
    m_bar->setValue(std::clamp(v, m_bar->minimum(), m_bar->maximum()));
}

} // namespace quarno::ftp
