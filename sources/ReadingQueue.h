#pragma once
// Every reading of a source, in the order taken, from the source's own
// thread (one writer) to the acquisition (one reader), without a lock, a
// wait or an allocation on either side.
//
// A source may give at most kRate readings a second, with bursts of up to
// a second's worth (a serial line's lines that the system held back arrive
// together); what goes beyond is refused, and the source counts it as
// skipped with kTooFastReason. A reader that does not take them for
// kCapacity readings (several seconds at the highest rate) finds the newest
// refused the same way (kUnreadReason): nothing already queued is ever
// overwritten.

#include "sources/Reading.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sources {

class ReadingQueue {
public:
    static constexpr std::size_t kCapacity = 4096;
    static constexpr std::int64_t kRate = 1000;
    static constexpr const char* kTooFastReason = "mais de 1000 medidas por segundo";
    static constexpr const char* kUnreadReason = "medidas não lidas a tempo";

    enum class Push { Taken, TooFast, Full };

    ReadingQueue();
    ReadingQueue(const ReadingQueue&) = delete;
    ReadingQueue& operator=(const ReadingQueue&) = delete;

    // The writer's side: the reading is queued unless its source is over
    // the rate (by the reading's own arrivedNs) or the reader fell behind.
    Push Put(const Reading& reading) noexcept;

    // The reader's side: the oldest reading not taken yet; false when none.
    bool Take(Reading& out) noexcept;
    // Drops every reading queued now (those that come after are kept).
    void Drop() noexcept;

private:
    static_assert((kCapacity & (kCapacity - 1)) == 0);
    std::unique_ptr<Reading[]> slots_;
    // The writer's pace: the theoretical time its next reading may come
    // (a cell-rate rule: one reading per ms, a second's worth ahead at most).
    std::int64_t due_ = INT64_MIN;
    std::int64_t last_ = INT64_MIN;
    alignas(64) std::atomic<std::uint64_t> written_{0};
    alignas(64) std::atomic<std::uint64_t> read_{0};
};

} // namespace sources
