#pragma once
// A fixed ring that one thread (the display tick) writes into and another
// (the broker's) reads from, where the writer never waits, locks,
// allocates or fails: when the ring is full, the oldest entry is written
// over. The reader finds out, from the positions, how many it lost.
//
// Each slot carries the position last written into it, odd while it is
// being written (a sequence lock per slot): the reader copies an entry and
// keeps it only if that number was the same, and even, before and after.
// The entry's bytes are atomics themselves, so the copy of an entry being
// written over is a stale copy, never undefined behaviour.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

namespace broker {

template <typename T> class Ring {
    static_assert(std::is_trivially_copyable_v<T>, "entries are copied as bytes");
    static constexpr std::size_t kWords = (sizeof(T) + 7) / 8;

public:
    explicit Ring(std::size_t capacity)
        : capacity_(capacity < 1 ? 1 : capacity), slots_(new Slot[capacity_]) {}
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    std::size_t Capacity() const noexcept { return capacity_; }

    // The writer: entry number Head(), counted from 0.
    void Push(const T& entry) noexcept {
        const std::uint64_t position = head_.load(std::memory_order_relaxed);
        Slot& slot = slots_[position % capacity_];
        std::uint64_t words[kWords] = {};
        std::memcpy(words, &entry, sizeof(T));
        slot.seq.store(2 * position + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (std::size_t i = 0; i < kWords; ++i)
            slot.words[i].store(words[i], std::memory_order_relaxed);
        slot.seq.store(2 * position + 2, std::memory_order_release);
        head_.store(position + 1, std::memory_order_release);
    }

    // Entries pushed so far. Any thread.
    std::uint64_t Head() const noexcept { return head_.load(std::memory_order_acquire); }

    // The oldest position still in the ring, given the head.
    std::uint64_t Oldest(std::uint64_t head) const noexcept {
        return head > capacity_ ? head - capacity_ : 0;
    }

    // The reader: entry number position into out. False when it is not
    // there (not yet pushed, or written over).
    bool Get(std::uint64_t position, T& out) const noexcept {
        const Slot& slot = slots_[position % capacity_];
        const std::uint64_t before = slot.seq.load(std::memory_order_acquire);
        if (before != 2 * position + 2)
            return false;
        std::uint64_t words[kWords];
        for (std::size_t i = 0; i < kWords; ++i)
            words[i] = slot.words[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.seq.load(std::memory_order_relaxed) != before)
            return false;
        std::memcpy(&out, words, sizeof(T));
        return true;
    }

private:
    struct Slot {
        std::atomic<std::uint64_t> seq{0};
        std::atomic<std::uint64_t> words[kWords];
    };

    std::size_t capacity_;
    std::unique_ptr<Slot[]> slots_;
    alignas(64) std::atomic<std::uint64_t> head_{0};
};

} // namespace broker
