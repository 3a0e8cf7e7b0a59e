// The hand-over of the latest reading from a source's thread to the tick:
// a reader never sees a reading made of two writes.

#include "sources/LatestReading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using sources::LatestReading;
using sources::Reading;

TEST(LatestReading, NothingBeforeTheFirstReading) {
    LatestReading latest;
    Reading r;
    r.value = 42;
    EXPECT_FALSE(latest.Load(r));
    EXPECT_EQ(r.value, 42); // untouched
}

TEST(LatestReading, GivesTheLastPublished) {
    LatestReading latest;
    for (int i = 1; i <= 5; ++i) {
        Reading r;
        r.value = i * 1.5;
        r.sequence = std::uint64_t(i);
        sources::SetText(r.unit, i % 2 ? "V" : "\u00b0C");
        latest.Publish(r);
    }
    Reading out;
    ASSERT_TRUE(latest.Load(out));
    EXPECT_EQ(out.value, 7.5);
    EXPECT_EQ(out.sequence, 5u);
    EXPECT_STREQ(out.unit, "V");
}

// Every field of a reading written together is derived from its sequence, so
// a torn copy shows as a mismatch. A writer as fast as it can go against a
// reader: each reading read must be whole, and sequences never go back.
TEST(LatestReading, AReaderNeverSeesATornReading) {
    LatestReading latest;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (std::uint64_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
            Reading r;
            r.sequence = n;
            r.value = double(n) * 0.25;
            r.raw = std::int64_t(n * 3);
            r.digits = int(n % 10);
            std::memset(r.qualifier, 'a' + int(n % 26), sizeof r.qualifier - 1);
            r.qualifier[sizeof r.qualifier - 1] = '\0';
            latest.Publish(r);
        }
    });
    std::uint64_t last = 0, loads = 0;
    for (int i = 0; i < 2000000 && loads < 200000; ++i) {
        Reading r;
        if (!latest.Load(r))
            continue;
        ++loads;
        ASSERT_EQ(r.value, double(r.sequence) * 0.25);
        ASSERT_EQ(r.raw, std::int64_t(r.sequence * 3));
        ASSERT_EQ(r.digits, int(r.sequence % 10));
        ASSERT_EQ(r.qualifier[0], char('a' + int(r.sequence % 26)));
        ASSERT_EQ(r.qualifier[sizeof r.qualifier - 2], r.qualifier[0]);
        ASSERT_GE(r.sequence, last);
        last = r.sequence;
    }
    stop = true;
    writer.join();
    EXPECT_GT(loads, 0u);
}

TEST(SetText, CutsAtAWholeCharacter) {
    char field[4];
    sources::SetText(field, "\u00b0C"); // 3 bytes: fits
    EXPECT_STREQ(field, "\u00b0C");
    sources::SetText(field, "ab\u00b0"); // "ab" + 2 bytes: the degree sign does not fit whole
    EXPECT_STREQ(field, "ab");
    sources::SetText(field, nullptr);
    EXPECT_STREQ(field, "");
}

} // namespace
