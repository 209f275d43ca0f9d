/*
 * Turns FTP transfer callbacks into text lines passed to a sink, printing a progress percentage
 * only when it has risen by ten or more, or reached 100.
 */
#include "LineProgressView.h"

#include <cfenv>
#include <cmath>

namespace quarno::ftp {

LineProgressView::LineProgressView(std::function<void(const QString&)> sink) : m_sink(std::move(sink)) {}

void LineProgressView::FloodDisplay(double total, const QString& message)
{
    m_message = message;
    // -1 makes the next update print whatever percentage it has.
    m_lastPercent = -1;
}

void LineProgressView::FloodUpdateTextPC(double total, double& progress)
{
    if (progress > total)
        return;
    // A total of zero or less counts as done. The rounding mode is set to round-to-nearest and
    // then restored, so 12.5 gives 12.
    int percent = 100;
    if (total > 0) {
        const int old = std::fegetround();
        std::fesetround(FE_TONEAREST);
        percent = static_cast<int>(std::nearbyint(progress / total * 100.0));
        std::fesetround(old);
    }
    // A line every ten per cent keeps a log readable on a slow link.
    if (m_lastPercent < 0 || percent - m_lastPercent >= 10 || (percent == 100 && m_lastPercent != 100)) {
        m_lastPercent = percent;
        m_sink(QStringLiteral("%1 %2%").arg(m_message).arg(percent));
    }
}

void LineProgressView::FloodShowTransferResult(bool success, const QString& file)
{
    m_sink(success ? QStringLiteral("Transfer of %1 completed successfully.").arg(file)
                   : QStringLiteral("Transfer of %1 failed.").arg(file));
}

void LineProgressView::FloodShowConnectAction(const QString& message)
{
    m_sink(message);
}

// Does nothing, so bar values produce no output.
void LineProgressView::ProgressBarValue(double) {}

} // namespace quarno::ftp
