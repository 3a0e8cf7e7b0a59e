#include "sources/RemotePacer.h"

#include <cmath>
#include <utility>

namespace sources::remote {

bool Pacer::Add(const broker::RemoteReading& reading, std::int64_t nowNs) {
    // Two such seconds apart, times 1e9, still fit the nanoseconds' 63 bits.
    if (!(std::fabs(reading.seconds) <= broker::kMaxSeconds))
        return false;
    if (queue_.size() >= kMaxWaiting) {
        atOnce_ = queue_.size();
        Anchor(reading.seconds, nowNs + kDelayNs);
    }
    Item item;
    item.reading = reading;
    item.sequence = ++received_;
    periodNs_ = period_.Arrived(std::int64_t(reading.seconds * 1e9));
    if (haveAnchor_) {
        const std::int64_t due = Due(reading.seconds);
        if (queue_.empty() && due < nowNs) {
            // Late, with nothing left to show: shown with room again.
            haveAnchor_ = false;
        } else if (due - nowNs > kMaxAheadNs) {
            // Too far behind the publisher: what waits is due at once, and
            // the pace starts again from this reading.
            Anchor(reading.seconds, nowNs + kDelayNs);
        }
    }
    if (!haveAnchor_)
        Anchor(reading.seconds, nowNs + kDelayNs);
    queue_.push_back(std::move(item));
    return true;
}

void Pacer::Break(const std::string& reason, std::int64_t nowNs) {
    (void)nowNs;
    Item item;
    item.isBreak = true;
    item.reason = reason;
    // One period after the last reading before it, when the next was due.
    const double period = double(periodNs_) * 1e-9;
    const Item* last = nullptr;
    for (auto it = queue_.rbegin(); it != queue_.rend() && !last; ++it)
        if (!it->isBreak)
            last = &*it;
    if (last)
        item.seconds = last->reading.seconds + period;
    else if (haveShown_ && haveAnchor_)
        item.seconds = shownSeconds_ + period;
    else
        item.atOnce = true;
    queue_.push_back(std::move(item));
}

std::int64_t Pacer::Step(SourceState& state, Interruption& interruption, std::int64_t nowNs) {
    while (!queue_.empty()) {
        Item& front = queue_.front();
        const bool atOnce = atOnce_ > 0;
        if (atOnce)
            --atOnce_;
        if (!front.isBreak) {
            if (!haveAnchor_)
                Anchor(front.reading.seconds, nowNs + kDelayNs);
            const std::int64_t due = atOnce ? nowNs : Due(front.reading.seconds);
            if (due > nowNs)
                break;
            // Every reading due, each once, at its own place on the pace
            // (never after now, never before the one before it).
            std::int64_t at = due < nowNs ? due : nowNs;
            if (at < lastStampNs_)
                at = lastStampNs_ < nowNs ? lastStampNs_ : nowNs;
            Publish(front, state, interruption, at);
            queue_.pop_front();
            continue;
        }
        if (!atOnce && !front.atOnce && haveAnchor_ && Due(front.seconds) > nowNs)
            break;
        interruption.Begin(front.reason);
        // What comes after a break is shown with room again.
        haveAnchor_ = false;
        haveShown_ = false;
        queue_.pop_front();
    }
    if (queue_.empty())
        return 0;
    const Item& next = queue_.front();
    if (next.isBreak)
        return next.atOnce || !haveAnchor_ ? nowNs : Due(next.seconds);
    return Due(next.reading.seconds);
}

void Pacer::Publish(const Item& item, SourceState& state, Interruption& interruption, std::int64_t atNs) {
    const broker::RemoteReading& r = item.reading;
    Reading out;
    out.value = r.value;
    out.digits = r.digits;
    out.sequence = item.sequence;
    out.arrivedNs = atNs;
    lastStampNs_ = atNs;
    SetText(out.unit, r.unit);
    // Recorded as the publisher wrote them: both fit their fields whole.
    SetText(out.qualifier, r.qualifiers);
    SetText(out.text, r.text);
    if (periodNs_ > 0)
        state.periodNs.store(periodNs_, std::memory_order_relaxed);
    state.Publish(out);
    // Ended after the reading is there: a tick that saw the interruption
    // finds the reading that ends it.
    interruption.End();
    haveShown_ = true;
    shownSeconds_ = r.seconds;
}

} // namespace sources::remote
