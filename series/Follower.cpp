#include "series/Follower.h"

namespace series {

Follower::Follower(Recording& recording, int intervalMs) : recording_(recording) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    if (recording_.Following())
        timer_.start();
}

Follower::~Follower() {
    cancel_ = true;
    if (thread_.joinable())
        thread_.join();
    // What it handed back and is still queued goes with context_.
}

void Follower::Poll() {
    if (thread_.joinable() || !recording_.Following())
        return;
    try {
        thread_ = std::thread([this] {
            auto lines = std::shared_ptr<Recording::NewLines>(recording_.ReadNew(&cancel_));
            QMetaObject::invokeMethod(
                &context_,
                [this, lines] {
                    // The thread has ended before its lines are looked at.
                    thread_.join();
                    Took(std::make_unique<Recording::NewLines>(std::move(*lines)));
                },
                Qt::QueuedConnection);
        });
    } catch (...) {
        // No thread now: the next tick tries again.
    }
}

void Follower::Took(std::unique_ptr<Recording::NewLines> lines) {
    QString why;
    const std::size_t n = recording_.TakeNew(std::move(lines), &why);
    if (n > 0 && OnGrow)
        OnGrow(n);
    if (!recording_.Following()) {
        timer_.stop();
        if (!why.isEmpty() && OnEnd)
            OnEnd(why);
    } else if (recording_.MoreToRead()) {
        Poll(); // the rest of a large append, at once
    }
}

} // namespace series
