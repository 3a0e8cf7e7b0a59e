#include "sources/ReadingQueue.h"

namespace sources {

namespace {
constexpr std::int64_t kIntervalNs = 1'000'000'000 / ReadingQueue::kRate;
constexpr std::int64_t kBurstNs = 1'000'000'000;
} // namespace

ReadingQueue::ReadingQueue() : slots_(new Reading[kCapacity]) {}

ReadingQueue::Push ReadingQueue::Put(const Reading& reading) noexcept {
    // A stamp older than the one before (a source that stamps readings it
    // took earlier) counts as coming with it.
    const std::int64_t t = reading.arrivedNs > last_ ? reading.arrivedNs : last_;
    // Readings at the rate or slower always pass; faster ones use up the
    // second's allowance, then are refused until the pace is back.
    const std::int64_t due = due_ == INT64_MIN || due_ < t ? t : due_;
    if (due - t >= kBurstNs)
        return Push::TooFast;
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    if (w - read_.load(std::memory_order_acquire) >= kCapacity)
        return Push::Full;
    due_ = due + kIntervalNs;
    last_ = t;
    slots_[w & (kCapacity - 1)] = reading;
    written_.store(w + 1, std::memory_order_release);
    return Push::Taken;
}

bool ReadingQueue::Take(Reading& out) noexcept {
    const std::uint64_t r = read_.load(std::memory_order_relaxed);
    if (r == written_.load(std::memory_order_acquire))
        return false;
    out = slots_[r & (kCapacity - 1)];
    read_.store(r + 1, std::memory_order_release);
    return true;
}

void ReadingQueue::Drop() noexcept {
    read_.store(written_.load(std::memory_order_acquire), std::memory_order_release);
}

} // namespace sources
