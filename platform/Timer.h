#pragma once
// The component timer: a period in milliseconds, an enabled flag and a tick
// handler. It runs only while enabled, with a period above 0 and a handler
// assigned. Assigning a value equal to the current one changes nothing; any
// real change stops the timer and starts it again, so the period restarts.
// An exception escaping the handler is shown in the error box once the tick
// has returned, and the timer keeps running, also while the box is open.
//
// Ticks come on a steady grid of whole periods from the start. Qt's own
// timers wake the event loop only to the millisecond (a wait is rounded up),
// so a 10 ms period would wander by up to a millisecond from tick to tick;
// on Linux the timer therefore runs on a kernel timer descriptor watched by
// the event loop, which wakes it to the microsecond. A late tick is not made
// up with a burst: missed periods are dropped, as Qt's timers do. While the
// handler runs (a modal box opened inside it) the timer does not tick again.

#include <QObject>
#include <QTimer>
#include <functional>

class QSocketNotifier;

class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* owner = nullptr);
    ~TTimer() override;

    int Interval() const { return interval_; }
    void setInterval(int ms);
    bool Enabled() const { return enabled_; }
    void setEnabled(bool on);

    // Assigning a handler counts as a change (the timer is re-armed).
    std::function<void()> OnTimer;
    void setOnTimer(std::function<void()> handler);

    // Whether ticks are being delivered.
    bool Running() const { return running_; }

    // Runs one tick as the timer would (handler guarded).
    void Tick();

private:
    void UpdateTimer();
    void Stop();
    // Starts ticking every interval_ ms from now; false when no timer could
    // be had.
    bool Start();
    bool StartKernelTimer();
    void KernelTimerReady();
    void Deliver();

    QTimer timer_; // where no kernel timer descriptor can be had
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    bool running_ = false;
    bool inTick_ = false;
    // Cleared when the timer is freed from inside its own handler.
    bool* alive_ = nullptr;
    int interval_ = 1000;
    bool enabled_ = true;
};
