#pragma once
// The component timer: a period in milliseconds, an enabled flag and a tick
// handler. It runs only while enabled, with a period above 0 and a handler
// assigned. Assigning a value equal to the current one changes nothing; any
// real change stops the timer and starts it again, so the period restarts.
// An exception escaping the handler is shown in the error box and the timer
// keeps running.

#include <QObject>
#include <QTimer>
#include <functional>

class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* owner = nullptr);

    int Interval() const { return interval_; }
    void setInterval(int ms);
    bool Enabled() const { return enabled_; }
    void setEnabled(bool on);

    // Assigning a handler counts as a change (the timer is re-armed).
    std::function<void()> OnTimer;
    void setOnTimer(std::function<void()> handler);

    // Whether ticks are being delivered.
    bool Running() const { return timer_.isActive(); }

    // Runs one tick as the timer would (handler guarded).
    void Tick();

private:
    void UpdateTimer();

    QTimer timer_;
    int interval_ = 1000;
    bool enabled_ = true;
};
