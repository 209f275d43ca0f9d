/*
 * Virtual clock: wait adds its length, with negative lengths counted as zero, to both counters and
 * then runs pending Qt events.
 */
#include "FakeClock.h"

#include <QCoreApplication>
#include <algorithm>

namespace quarno::test {

FakeClock::FakeClock(QDateTime start) : m_start(std::move(start)) {}

void FakeClock::wait(int ms)
{
    const qint64 passo = std::max(ms, 0);
    m_ms += passo;
    m_waited += passo;
    QCoreApplication::processEvents();
}

} // namespace quarno::test
