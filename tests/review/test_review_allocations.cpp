// The session's history takes a reading on every display tick: once it is
// made, appending (the ring wrapping, gaps, a new time base, a unit that
// changes, the clock marks) allocates nothing. Counted at operator new and
// at the C allocator (bench/AllocationCounter.cpp).

#include "AllocationCounter.h"
#include "series/LiveHistory.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(ReviewAllocations, TheHistoryTakesATicksReadingWithoutAllocating) {
    series::LiveHistory history; // an hour at the shortest time base
    ASSERT_TRUE(history.Ok());
    const long long news = bench::NewCount(), mallocs = bench::MallocCount();
    std::int64_t ns = 1'000'000'000'000;
    for (int i = 0; i < 800000; ++i) {
        if (i % 5000 == 0)
            history.MarkGap();
        if (i % 250000 == 0)
            history.ResetPace();
        ns += i % 7 == 0 ? 20'000'000 : 10'000'000;
        history.Append(ns, std::sin(i * 0.01), i % 100000 < 50000 ? "V" : "°C");
    }
    EXPECT_EQ(bench::NewCount(), news);
    EXPECT_EQ(bench::MallocCount(), mallocs);
    EXPECT_EQ(history.Readings().Size(), series::LiveHistory::kReadings);
    EXPECT_EQ(history.Appended(), 800000u);
}
