// The pacer on a clock of its own: a device's blocks of samples come out one
// sample at a time at the device's rate, stamped with when they came out,
// and a device without a rate has its period taken from its blocks.

#include "sources/SigrokPacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sources::Reading;
using sources::SourceState;
using sources::sigrok::Pacer;

constexpr std::int64_t kMs = 1000000;

Reading Meta() {
    Reading meta;
    sources::SetText(meta.unit, "V");
    meta.digits = 3;
    return meta;
}

std::vector<float> Ramp(int from, int count) {
    std::vector<float> v;
    for (int i = 0; i < count; ++i)
        v.push_back(float(from + i));
    return v;
}

TEST(SigrokPacer, ABlockComesOutOneSampleAPeriodStampedWhenShown) {
    Pacer pacer;
    pacer.setRate(100);
    EXPECT_EQ(pacer.PeriodMs(), 10u);
    SourceState state;
    const std::int64_t t0 = 5000 * kMs;
    const auto block = Ramp(1, 10);
    pacer.Add(block.data(), block.size(), Meta(), state, t0);
    std::vector<Reading> shown;
    for (std::int64_t t = t0; t <= t0 + 200 * kMs; t += kMs) {
        pacer.Tick(state, t);
        Reading r;
        if (state.latest.Load(r) && (shown.empty() || r.sequence != shown.back().sequence))
            shown.push_back(r);
    }
    ASSERT_EQ(shown.size(), 10u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].sequence, i + 1);
        EXPECT_EQ(shown[i].value, double(i + 1));
        EXPECT_EQ(shown[i].arrivedNs, t0 + std::int64_t(i) * 10 * kMs) << "sample " << i + 1;
        EXPECT_STREQ(shown[i].unit, "V");
        EXPECT_EQ(shown[i].digits, 3);
    }
    EXPECT_FALSE(pacer.Waiting());
}

TEST(SigrokPacer, TicksThatComeLateSkipToTheSampleDueAndTheLastIsNeverSkipped) {
    Pacer pacer;
    pacer.setRate(100);
    SourceState state;
    const auto block = Ramp(1, 10);
    pacer.Add(block.data(), block.size(), Meta(), state, 0);
    Reading r;
    ASSERT_TRUE(state.latest.Load(r));
    EXPECT_EQ(r.sequence, 1u);
    EXPECT_TRUE(pacer.Tick(state, 35 * kMs)); // three periods late
    ASSERT_TRUE(state.latest.Load(r));
    EXPECT_EQ(r.sequence, 4u);
    EXPECT_EQ(r.value, 4.0);
    EXPECT_FALSE(pacer.Tick(state, 10 * 1000 * kMs)); // long after: the last, and done
    ASSERT_TRUE(state.latest.Load(r));
    EXPECT_EQ(r.sequence, 10u);
    EXPECT_EQ(r.value, 10.0);
    EXPECT_FALSE(pacer.Waiting());
}

TEST(SigrokPacer, BlocksFasterThanRealTimeAreShownHalfASecondBehindAtMost) {
    Pacer pacer;
    pacer.setRate(100);
    SourceState state;
    for (int b = 0; b < 100; ++b) {
        const auto block = Ramp(1 + 10 * b, 10);
        pacer.Add(block.data(), block.size(), Meta(), state, b * kMs); // 1000 samples in 0.1 s
    }
    Reading r;
    ASSERT_TRUE(state.latest.Load(r));
    EXPECT_GE(r.sequence, 1000u - 50u);
    EXPECT_EQ(r.value, double(r.sequence));
    EXPECT_FALSE(pacer.Tick(state, 2000 * kMs));
    ASSERT_TRUE(state.latest.Load(r));
    EXPECT_EQ(r.sequence, 1000u);
}

TEST(SigrokPacer, WithoutARateEachBlocksLastSampleAtOnceAndThePeriodSeen) {
    Pacer pacer;
    SourceState state;
    // A meter sending a reading every 250 ms, one late by 100 ms: the
    // period told is the longest of the last few.
    const std::int64_t at[] = {0, 250, 500, 850, 1100};
    std::uint64_t sequence = 0;
    for (std::int64_t ms : at) {
        const auto block = Ramp(int(sequence) + 1, 2);
        sequence += 2;
        pacer.Add(block.data(), block.size(), Meta(), state, ms * kMs);
        Reading r;
        ASSERT_TRUE(state.latest.Load(r));
        EXPECT_EQ(r.sequence, sequence);
        EXPECT_EQ(r.value, double(sequence));
        EXPECT_EQ(r.arrivedNs, ms * kMs);
        EXPECT_FALSE(pacer.Waiting());
    }
    EXPECT_EQ(state.periodNs.load(), 350 * kMs);
}

} // namespace
