#pragma once

// The station's one source of time: the status bar's date and time, the
// programming procedure's waits and its time-outs. Tests use a fake that
// advances virtual time, so procedures full of waits run at once.

#include <QDateTime>

namespace quarno {

class Clock {
public:
    virtual ~Clock() = default;

    // Local date and time.
    virtual QDateTime now() const = 0;
    // Milliseconds on a monotonic count, for time-outs.
    virtual qint64 msecs() const = 0;
    // Waits ms milliseconds while the event loop runs (the station's
    // Attendi): windows repaint and timers fire meanwhile.
    virtual void wait(int ms) = 0;
};

// The real clock.
class SystemClock : public Clock {
public:
    SystemClock();
    QDateTime now() const override;
    qint64 msecs() const override;
    void wait(int ms) override;

private:
    qint64 m_start;
};

} // namespace quarno
