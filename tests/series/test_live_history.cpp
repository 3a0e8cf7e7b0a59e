// This session's history: labels from the wall clock, and the unit of
// every reading it holds, however often the unit changed.

#include "series/LiveHistory.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using series::LiveHistory;

constexpr std::int64_t kStepNs = 10'000'000;

TEST(LiveHistory, LabelsComeFromTheWallClockAndUnitsWhereTheyChange) {
    LiveHistory history(100);
    ASSERT_TRUE(history.Ok());
    timespec before{}, after{};
    ::clock_gettime(CLOCK_REALTIME, &before);
    timespec mono{};
    ::clock_gettime(CLOCK_MONOTONIC, &mono);
    const std::int64_t now = std::int64_t(mono.tv_sec) * 1000000000 + mono.tv_nsec;
    const char* units[] = {"V", "V", "°C", "°C", "°C", "V", "mA"};
    for (int i = 0; i < 7; ++i)
        history.Append(now + std::int64_t(i) * kStepNs, i, units[i]);
    ::clock_gettime(CLOCK_REALTIME, &after);
    const std::int64_t lo = std::int64_t(before.tv_sec) * 1000 + before.tv_nsec / 1000000 - 1;
    const std::int64_t hi = std::int64_t(after.tv_sec) * 1000 + after.tv_nsec / 1000000 + 60 + 1;
    for (std::size_t i = 0; i < 7; ++i) {
        const series::WallTime w = history.Wall(i);
        EXPECT_GE(w.utcMs, lo + std::int64_t(i) * 10 - 1);
        EXPECT_LE(w.utcMs, hi);
        std::time_t seconds = std::time_t(w.utcMs / 1000);
        std::tm local{};
        localtime_r(&seconds, &local);
        EXPECT_EQ(w.offsetSeconds, local.tm_gmtoff);
        EXPECT_EQ(history.Unit(i), QString::fromUtf8(units[i]));
    }
    EXPECT_EQ(history.Units(0, 7), (QStringList{"V", "°C", "mA"}));
    EXPECT_EQ(history.Units(2, 5), QStringList{"°C"});
    EXPECT_EQ(history.Units(4, 6), (QStringList{"°C", "V"}));

    // A recording noted now has the next reading as its first.
    history.NoteRecording("/tmp/x.csv", now);
    EXPECT_EQ(history.Recording().firstReading, 7u);
    EXPECT_EQ(history.Recording().serial, 1u);
}

TEST(LiveHistory, EveryReadingHeldKeepsItsUnitHoweverOftenItChanged) {
    // A unit change at every reading, many more than a small table holds,
    // and a ring that has forgotten its first readings.
    constexpr std::size_t kRing = 300, kTotal = 1000;
    LiveHistory history(kRing);
    ASSERT_TRUE(history.Ok());
    const char* units[] = {"V", "°C", "mA", "Hz", "Ω"};
    auto unitOf = [&](std::uint64_t n) { return QString::fromUtf8(units[(n * 7 + n / 3) % 5]); };
    for (std::uint64_t n = 0; n < kTotal; ++n)
        history.Append(std::int64_t(1'000'000'000'000 + n * kStepNs), double(n),
                       unitOf(n).toUtf8().constData());
    ASSERT_EQ(history.Readings().Size(), kRing);
    for (std::size_t i = 0; i < kRing; ++i)
        ASSERT_EQ(history.Unit(i), unitOf(history.FirstHeld() + i)) << i;
    EXPECT_EQ(history.Units(0, 1), QStringList{unitOf(history.FirstHeld())});
    EXPECT_EQ(history.Units(kRing - 1, kRing), QStringList{unitOf(kTotal - 1)});
    EXPECT_EQ(history.Units(10, 12),
              (QStringList{unitOf(history.FirstHeld() + 10), unitOf(history.FirstHeld() + 11)}));
}

} // namespace
