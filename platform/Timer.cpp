#include "Timer.h"

#include "Application.h"

#include <stdexcept>

TTimer::TTimer(QObject* owner) : QObject(owner) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TTimer::Tick);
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
    if (OnTimer)
        tg::Guard(OnTimer);
}

void TTimer::UpdateTimer() {
    timer_.stop();
    if (enabled_ && interval_ > 0 && OnTimer) {
        timer_.start(interval_);
        if (!timer_.isActive())
            throw std::runtime_error("Not enough timers available");
    }
}
