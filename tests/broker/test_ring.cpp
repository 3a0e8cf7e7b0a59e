// The ring between the tick and the publisher's thread: the writer never
// waits and writes over the oldest; the reader gets every entry whole or
// knows it lost it.

#include "broker/Ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct Entry {
    std::uint64_t position;
    char text[100];
    std::uint64_t check; // position * 3 + 1, written last
};

Entry Make(std::uint64_t p) {
    Entry e{};
    e.position = p;
    for (std::size_t i = 0; i < sizeof e.text; ++i)
        e.text[i] = char('a' + (p + i) % 26);
    e.check = p * 3 + 1;
    return e;
}

bool Whole(const Entry& e) {
    if (e.check != e.position * 3 + 1)
        return false;
    for (std::size_t i = 0; i < sizeof e.text; ++i)
        if (e.text[i] != char('a' + (e.position + i) % 26))
            return false;
    return true;
}

TEST(BrokerRing, PastItsSizeTheOldestAreWrittenOver) {
    broker::Ring<Entry> ring(4);
    Entry e;
    EXPECT_FALSE(ring.Get(0, e));
    for (std::uint64_t p = 0; p < 10; ++p)
        ring.Push(Make(p));
    EXPECT_EQ(ring.Head(), 10u);
    EXPECT_EQ(ring.Oldest(ring.Head()), 6u);
    for (std::uint64_t p = 0; p < 6; ++p)
        EXPECT_FALSE(ring.Get(p, e)) << p;
    for (std::uint64_t p = 6; p < 10; ++p) {
        ASSERT_TRUE(ring.Get(p, e)) << p;
        EXPECT_EQ(e.position, p);
        EXPECT_TRUE(Whole(e));
    }
    EXPECT_FALSE(ring.Get(10, e));
}

// A writer far faster than the reader, on a small ring: whatever the reader
// takes is a whole entry at its own position, and it never takes one twice
// or out of order.
TEST(BrokerRing, AReaderNeverTakesAHalfWrittenEntry) {
    broker::Ring<Entry> ring(64);
    constexpr std::uint64_t kEntries = 400000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint64_t p = 0; p < kEntries; ++p)
            ring.Push(Make(p));
        done = true;
    });
    std::uint64_t next = 0, taken = 0, lost = 0, torn = 0;
    while (!done.load() || next < ring.Head()) {
        const std::uint64_t head = ring.Head();
        const std::uint64_t oldest = ring.Oldest(head);
        if (next < oldest) {
            lost += oldest - next;
            next = oldest;
        }
        if (next >= head)
            continue;
        Entry e;
        if (!ring.Get(next, e))
            continue; // written over meanwhile: counted as lost above next time
        if (e.position != next || !Whole(e))
            ++torn;
        ++taken;
        ++next;
    }
    writer.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(taken + lost, kEntries);
    EXPECT_GT(taken, 0u);
}

} // namespace
