#include "Timer.h"

#include "Application.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QThread>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#ifdef __linux__
#include <sys/timerfd.h>
#include <unistd.h>
#endif

TTimer::TTimer(QObject* owner) : QObject(owner) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TTimer::Deliver);
}

TTimer::~TTimer() {
    if (alive_)
        *alive_ = false;
    delete notifier_;
#ifdef __linux__
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

void TTimer::setInterval(int ms) {
    if (ms == interval_)
        return;
    interval_ = ms;
    UpdateTimer();
}

void TTimer::setEnabled(bool on) {
    if (on == enabled_)
        return;
    enabled_ = on;
    UpdateTimer();
}

void TTimer::setOnTimer(std::function<void()> handler) {
    OnTimer = std::move(handler);
    UpdateTimer();
}

void TTimer::Tick() {
    if (!OnTimer)
        return;
    // The box opens after the tick has returned, so the timer keeps ticking
    // while it is open.
    try {
        OnTimer();
    } catch (...) {
        tg::HandleExceptionLater();
    }
}

void TTimer::UpdateTimer() {
    Stop();
    if (enabled_ && interval_ > 0 && OnTimer) {
        if (!Start())
            throw std::runtime_error("Not enough timers available");
    }
}

void TTimer::Stop() {
    running_ = false;
    timer_.stop();
#ifdef __linux__
    if (fd_ >= 0) {
        // Disarming also drops an expiry not yet read.
        const itimerspec off{};
        ::timerfd_settime(fd_, 0, &off, nullptr);
    }
#endif
}

bool TTimer::Start() {
    if (StartKernelTimer()) {
        running_ = true;
        return true;
    }
    timer_.start(interval_);
    running_ = timer_.isActive();
    return running_;
}

bool TTimer::StartKernelTimer() {
#ifdef __linux__
    // Socket notifiers need this thread's event loop, as Qt's timers do.
    if (!QAbstractEventDispatcher::instance(thread()))
        return false;
    if (fd_ < 0) {
        fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd_ < 0)
            return false;
        notifier_ = new QSocketNotifier(qintptr(fd_), QSocketNotifier::Read);
        connect(notifier_, &QSocketNotifier::activated, this, &TTimer::KernelTimerReady);
    }
    itimerspec period{};
    period.it_interval.tv_sec = interval_ / 1000;
    period.it_interval.tv_nsec = long(interval_ % 1000) * 1000000L;
    period.it_value = period.it_interval;
    return ::timerfd_settime(fd_, 0, &period, nullptr) == 0;
#else
    return false;
#endif
}

void TTimer::KernelTimerReady() {
#ifdef __linux__
    // The count of periods since the last read; however many passed, one tick.
    std::uint64_t expired = 0;
    if (::read(fd_, &expired, sizeof expired) != sizeof expired)
        return; // already disarmed or read: nothing is due
    Deliver();
#endif
}

void TTimer::Deliver() {
    if (inTick_ || !running_)
        return;
    bool alive = true;
    alive_ = &alive;
    inTick_ = true;
    Tick();
    if (!alive)
        return; // freed by its own handler
    inTick_ = false;
    alive_ = nullptr;
}
