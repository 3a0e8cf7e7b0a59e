#include "sources/LatestReading.h"

#include <cstring>

namespace sources {

void LatestReading::Publish(const Reading& reading) noexcept {
    const std::uint32_t current = published_.load(std::memory_order_relaxed);
    const std::uint32_t next = current == 0 ? 1 : 0;
    Slot& slot = slots_[next];
    std::uint64_t words[kWords];
    std::memcpy(words, &reading, sizeof words);

    const std::uint64_t version = slot.version.load(std::memory_order_relaxed);
    slot.version.store(version + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (int i = 0; i < kWords; ++i)
        slot.words[i].store(words[i], std::memory_order_relaxed);
    slot.version.store(version + 2, std::memory_order_release);
    published_.store(next, std::memory_order_release);
}

bool LatestReading::Load(Reading& out) const noexcept {
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const std::uint32_t index = published_.load(std::memory_order_acquire);
        if (index == kNone)
            return false;
        const Slot& slot = slots_[index];
        const std::uint64_t before = slot.version.load(std::memory_order_acquire);
        if (before & 1)
            continue; // the writer has moved on to this slot since it was published
        std::uint64_t words[kWords];
        for (int i = 0; i < kWords; ++i)
            words[i] = slot.words[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.version.load(std::memory_order_relaxed) != before)
            continue;
        // The slot must still be the published one: a reader that took the
        // index just before a publication may find the other slot already
        // filled with a newer reading that is not published yet, and the
        // next call would then go back to the older published one.
        if (published_.load(std::memory_order_acquire) != index)
            continue;
        std::memcpy(&out, words, sizeof words);
        return true;
    }
    return false;
}

} // namespace sources
