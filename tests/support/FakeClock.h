#pragma once

#include "shell/Clock.h"

#include <QDateTime>

namespace quarno::test {

// Virtual time: a wait returns at once, having moved the clock on by its
// length and let pending events run, so procedures full of waits test fast.
class FakeClock : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 12, 16), QTime(10, 30, 0)));

    QDateTime now() const override { return m_start.addMSecs(m_ms); }
    qint64 msecs() const override { return m_ms; }
    void wait(int ms) override;

    void advance(qint64 ms) { m_ms += ms; }
    // Milliseconds spent in wait() so far.
    qint64 waited() const { return m_waited; }

private:
    QDateTime m_start;
    qint64 m_ms = 0;
    qint64 m_waited = 0;
};

} // namespace quarno::test
