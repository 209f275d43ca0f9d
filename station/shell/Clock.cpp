/*
 * Real clock: system wall time, monotonic milliseconds counted from construction, and waits run
 * inside a nested event loop.
 */
#include "Clock.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace quarno {

SystemClock::SystemClock() : m_start(QDeadlineTimer::current().deadline()) {}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

qint64 SystemClock::msecs() const
{
    return QDeadlineTimer::current().deadline() - m_start;
}

void SystemClock::wait(int ms)
{
    // Zero or negative waits return at once without starting an event loop.
    if (ms <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace quarno
