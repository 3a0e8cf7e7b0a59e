#pragma once
// Hands another bench's readings on at the pace they were taken (internal to
// the remote source). They come from the broker in batches, one every
// 100 ms or so; shown as they arrive, the display would jump once a batch.
// Each reading is shown (published into the source's state) at
//   anchor + (its seconds - the anchor's seconds),
// the anchor being set 150 ms after the arrival of the first reading, so that
// the next batch is there before the last one has been shown. A reading
// that arrives late for its time, with nothing left to show, sets the anchor
// anew; readings that pile up more than a second ahead (a backlog sent at
// once after an outage, a publisher's clock that runs fast) are all handed
// on at once, and the pace starts again from the newest. Every reading is
// handed on once, stamped with its own place on that pace.
//
// Readings missing (a gap in the publisher's numbers, the publisher gone,
// the broker gone) are a break: once the readings before it have been shown,
// and one period after the last of them, the source is interrupted (no
// reading now, with the reason) until the next reading is shown.
//
// Plain C++ on a clock the caller gives: the remote source drives it from
// its own thread under its lock, a test with a clock of its own.

#include "broker/Subscriber.h"
#include "sources/Source.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace sources::remote {

// What the pacer tells the tick besides the reading itself: whether the
// source is interrupted now, and why, and how many interruptions began so
// far (one that ends before a tick looks is still one). The flag and the
// count are read by the tick; the reason under its lock, away from the tick.
class Interruption {
public:
    bool Now() const noexcept { return now_.load(std::memory_order_acquire); }
    std::uint64_t Begun() const noexcept { return begun_.load(std::memory_order_acquire); }
    std::string Reason() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reason_;
    }
    void Begin(const std::string& reason) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reason_ = reason;
        }
        now_.store(true, std::memory_order_release);
        begun_.fetch_add(1, std::memory_order_acq_rel);
    }
    void End() noexcept { now_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> now_{false};
    std::atomic<std::uint64_t> begun_{0};
    mutable std::mutex mutex_;
    std::string reason_;
};

class Pacer {
public:
    // Room before the anchor, and the most that may wait ahead of it.
    static constexpr std::int64_t kDelayNs = 150'000'000;
    static constexpr std::int64_t kMaxAheadNs = 1'000'000'000;
    static constexpr std::size_t kMaxWaiting = 4096;

    // A reading arrived, in order; false (and not taken) when its seconds
    // are beyond what the pace can count in nanoseconds
    // (broker::kMaxSeconds): the reader refuses those first.
    bool Add(const broker::RemoteReading& reading, std::int64_t nowNs);
    // Readings are missing after those added so far.
    void Break(const std::string& reason, std::int64_t nowNs);

    // Shows what is due at nowNs into the state and the interruption; returns
    // when the next step is due (0: nothing waits).
    std::int64_t Step(SourceState& state, Interruption& interruption, std::int64_t nowNs);

    // Readings added and not shown yet.
    std::size_t Waiting() const noexcept { return queue_.size(); }
    // More than kMaxWaiting wait: Step now hands the older on at once.
    bool Overfull() const noexcept { return queue_.size() > kMaxWaiting; }

private:
    struct Item {
        bool isBreak = false;
        broker::RemoteReading reading; // a reading
        std::uint64_t sequence = 0;    // its number here, counted from 1
        double seconds = 0;            // a break: when, in the publisher's seconds
        bool atOnce = false;           // a break with no reading before it: now
        std::string reason;
    };
    std::int64_t Due(double seconds) const noexcept {
        return anchorNs_ + std::int64_t((seconds - anchorSeconds_) * 1e9);
    }
    void Anchor(double seconds, std::int64_t atNs) noexcept {
        haveAnchor_ = true;
        anchorSeconds_ = seconds;
        anchorNs_ = atNs;
    }
    void Publish(const Item& item, SourceState& state, Interruption& interruption, std::int64_t atNs);

    std::deque<Item> queue_;
    std::size_t atOnce_ = 0; // the first so many waiting are due now
    bool haveAnchor_ = false;
    double anchorSeconds_ = 0;
    std::int64_t anchorNs_ = 0;
    // The publisher's period, from the seconds of its readings.
    PeriodEstimate period_;
    std::int64_t periodNs_ = 0;
    std::uint64_t received_ = 0; // readings added: the sequence of the latest
    bool haveShown_ = false;
    double shownSeconds_ = 0; // the last reading shown
    std::int64_t lastStampNs_ = INT64_MIN;
};

} // namespace sources::remote
