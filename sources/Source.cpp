/*
 * Keeps the state a source's thread shares with its readers: the period seen between arrivals, the
 * readings published and the single change to lost. A reading becomes the latest only when the
 * queue took it; otherwise it is counted as skipped, with the reason.
 */
#include "sources/Source.h"

namespace sources {

std::int64_t PeriodEstimate::Arrived(std::int64_t nowNs) noexcept {
    if (haveLast_ && nowNs > last_) {
        intervals_[next_] = nowNs - last_;
        next_ = (next_ + 1) % kIntervals;
        if (count_ < kIntervals)
            ++count_;
    }
    last_ = nowNs;
    haveLast_ = true;
    // Intervals of 10, 10 and 35 ms give 35 until the 35 is overwritten, eight intervals later.
    std::int64_t longest = 0;
    for (int i = 0; i < count_; ++i)
        longest = intervals_[i] > longest ? intervals_[i] : longest;
    return longest;
}

void SourceState::Publish(const Reading& reading) noexcept {
    switch (readings.Put(reading)) {
    case ReadingQueue::Push::Taken:
        latest.Publish(reading);
        break;
    case ReadingQueue::Push::TooFast:
        Skip(ReadingQueue::kTooFastReason);
        break;
    case ReadingQueue::Push::Full:
        Skip(ReadingQueue::kUnreadReason);
        break;
    }
}

void SourceState::MarkLost(const char* reason) noexcept {
    int expected = 0;
    // Only one caller gets past this. It writes the reason before storing kLost, so a reader who
    // sees Lost() also sees the finished text.
    if (!lost_.compare_exchange_strong(expected, kMarking, std::memory_order_acq_rel))
        return;
    try {
        reason_ = reason ? reason : "";
    } catch (...) {
        // Out of memory: lost without a reason is still lost.
    }
    lost_.store(kLost, std::memory_order_release);
}

} // namespace sources

std::string TSource::LostReason() const {
    return Lost() ? state_->Reason() : std::string();
}
