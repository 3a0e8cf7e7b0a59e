#pragma once
// The latest reading of a source, written by the source's own thread and
// read by anyone (the display tick, a recorder) without locking, blocking
// or allocating.
//
// Two slots, each guarded by a version counter (a seqlock per slot): the
// writer fills the slot that is not published and then publishes it, so a
// reader always finds one whole slot, even while the writer is stopped in
// the middle of a write. A reader takes a copy only if the slot was not
// written meanwhile and is still the published one, so readings never go
// back. It retries only when the writer finished a whole new reading during
// its copy, and gives up after a few tries (keeping what it had), so a
// reader's work is bounded whatever the writer does.

#include "sources/Reading.h"

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace sources {

class LatestReading {
public:
    LatestReading() noexcept = default;
    LatestReading(const LatestReading&) = delete;
    LatestReading& operator=(const LatestReading&) = delete;

    // One writer thread at a time.
    void Publish(const Reading& reading) noexcept;

    // The latest published reading into out; false (out untouched) while
    // there is none yet, or in the rare case that the writer kept replacing
    // it during every try.
    bool Load(Reading& out) const noexcept;

private:
    static_assert(std::is_trivially_copyable_v<Reading>);
    static_assert(sizeof(Reading) % sizeof(std::uint64_t) == 0);
    static constexpr int kWords = sizeof(Reading) / sizeof(std::uint64_t);
    static constexpr std::uint32_t kNone = 2;
    static constexpr int kTries = 8;
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

    struct Slot {
        std::atomic<std::uint64_t> version{0}; // odd while being written
        std::atomic<std::uint64_t> words[kWords] = {};
    };
    Slot slots_[2];
    std::atomic<std::uint32_t> published_{kNone};
};

} // namespace sources
