// The live history takes a reading on every display tick, which allocates
// nothing: once the ring is made, appending (with gaps marked and the pace
// changing) and reading it back touch no heap. Counted at operator new and
// at the C allocator (bench/AllocationCounter.cpp).

#include "AllocationCounter.h"
#include "series/Store.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(StoreAllocations, AppendingToTheLiveHistoryAllocatesNothing) {
    series::Store ring;
    ASSERT_TRUE(ring.MakeRing(360000)); // an hour at 100 readings a second
    const long long news = bench::NewCount(), mallocs = bench::MallocCount();
    std::int64_t ms = 0;
    double sink = 0;
    for (int i = 0; i < 1000000; ++i) {
        if (i % 5000 == 0)
            ring.MarkGap();
        if (i % 250000 == 0)
            ring.ResetPace();
        ms += i % 7 == 0 ? 20 : 10;
        ASSERT_TRUE(ring.Append(ms, std::sin(i * 0.01)));
        if (i % 10000 == 0)
            sink += ring.Stats(0, ring.Size()).mean +
                    double(ring.Crossings(0, ring.Size(), 0, series::Crossing::Both));
    }
    EXPECT_EQ(bench::NewCount(), news);
    EXPECT_EQ(bench::MallocCount(), mallocs);
    EXPECT_EQ(ring.Size(), 360000u);
    EXPECT_TRUE(std::isfinite(sink));
}
