#include "series/Follower.h"

namespace series {

Follower::Follower(Recording& recording, int intervalMs) : recording_(recording) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    if (recording_.Following())
        timer_.start();
}

void Follower::Poll() {
    QString why;
    const std::size_t n = recording_.Follow(&why);
    if (n > 0 && OnGrow)
        OnGrow(n);
    if (!recording_.Following()) {
        timer_.stop();
        if (!why.isEmpty() && OnEnd)
            OnEnd(why);
    }
}

} // namespace series
