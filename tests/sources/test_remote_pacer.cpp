// The remote source's pacer on a clock of its own: another bench's batches
// come out one reading at a time at the pace they were taken, a little
// after they arrive; a late reading is given room again, a backlog is
// handed on whole at once, and a break interrupts the source once
// the readings before it have been shown, until the next one.

#include "sources/RemotePacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using sources::Reading;
using sources::SourceState;
using sources::remote::Interruption;
using sources::remote::Pacer;

constexpr std::int64_t kMs = 1000000;

broker::RemoteReading Remote(int i, double seconds) {
    broker::RemoteReading r;
    r.seq = std::uint64_t(i);
    r.value = 0.5 * i;
    r.digits = 3;
    std::strcpy(r.unit, "V");
    r.seconds = seconds;
    return r;
}

// Drives the pacer every millisecond from `from` to `to`, recording each
// new reading shown and whether the source was interrupted at each step.
struct Shown {
    std::vector<Reading> shown;
    std::vector<std::int64_t> interruptedAt;
};
void Drive(Pacer& pacer, SourceState& state, Interruption& interruption, std::int64_t from, std::int64_t to,
           Shown& run) {
    for (std::int64_t t = from; t <= to; t += kMs) {
        pacer.Step(state, interruption, t);
        Reading r;
        while (state.readings.Take(r))
            run.shown.push_back(r);
        if (interruption.Now())
            run.interruptedAt.push_back(t);
    }
}

TEST(RemotePacer, BatchesComeOutAtThePaceTheyWereTakenStampedWhenShown) {
    Pacer pacer;
    SourceState state;
    Interruption interruption;
    const std::int64_t t0 = 7000 * kMs;
    Shown run;
    // Ten batches of ten readings 10 ms apart, one arriving every 100 ms.
    for (int b = 0; b < 10; ++b) {
        const std::int64_t arrival = t0 + b * 100 * kMs;
        Drive(pacer, state, interruption, arrival - 100 * kMs + kMs, arrival - kMs, run);
        for (int i = 0; i < 10; ++i)
            pacer.Add(Remote(b * 10 + i, 0.01 * (b * 10 + i)), arrival);
    }
    Drive(pacer, state, interruption, t0 + 900 * kMs, t0 + 2000 * kMs, run);
    ASSERT_EQ(run.shown.size(), 100u);
    for (std::size_t i = 0; i < run.shown.size(); ++i) {
        const Reading& r = run.shown[i];
        EXPECT_EQ(r.sequence, i + 1);
        EXPECT_EQ(r.value, 0.5 * double(i));
        EXPECT_EQ(r.digits, 3);
        EXPECT_STREQ(r.unit, "V");
        EXPECT_FALSE(r.HasRaw());
        // 150 ms after the first arrived, then 10 ms apart: no pause between batches.
        EXPECT_NEAR(double(r.arrivedNs - t0), double(Pacer::kDelayNs + std::int64_t(i) * 10 * kMs), 1.0 * kMs)
            << "reading " << i;
    }
    EXPECT_NEAR(double(state.periodNs.load()), 10.0 * kMs, 0.01 * kMs);
    EXPECT_TRUE(run.interruptedAt.empty());
    EXPECT_EQ(pacer.Waiting(), 0u);
}

TEST(RemotePacer, AReadingLateWithNothingLeftIsGivenRoomAgain) {
    Pacer pacer;
    SourceState state;
    Interruption interruption;
    const std::int64_t t0 = 1000 * kMs;
    Shown run;
    pacer.Add(Remote(0, 0.0), t0);
    Drive(pacer, state, interruption, t0, t0 + 400 * kMs, run);
    ASSERT_EQ(run.shown.size(), 1u);
    // Due 10 ms after the first, it comes 400 ms late.
    pacer.Add(Remote(1, 0.01), t0 + 400 * kMs);
    pacer.Add(Remote(2, 0.02), t0 + 400 * kMs);
    Drive(pacer, state, interruption, t0 + 400 * kMs, t0 + 700 * kMs, run);
    ASSERT_EQ(run.shown.size(), 3u);
    EXPECT_EQ(run.shown[1].arrivedNs, t0 + 400 * kMs + Pacer::kDelayNs);
    EXPECT_EQ(run.shown[2].arrivedNs, t0 + 410 * kMs + Pacer::kDelayNs);
}

// A backlog (five seconds of readings at once, as a publisher sends its
// queue after an outage) is handed on whole, in order, each reading once:
// what is more than a second behind at once, the rest at its pace.
TEST(RemotePacer, ABacklogIsHandedOnWholeInOrder) {
    Pacer pacer;
    SourceState state;
    Interruption interruption;
    const std::int64_t t0 = 1000 * kMs;
    for (int i = 0; i < 500; ++i)
        pacer.Add(Remote(i, 0.01 * i), t0);
    Shown run;
    Drive(pacer, state, interruption, t0, t0 + 3000 * kMs, run);
    ASSERT_EQ(run.shown.size(), 500u);
    for (std::size_t i = 0; i < run.shown.size(); ++i) {
        EXPECT_EQ(run.shown[i].sequence, i + 1);
        EXPECT_EQ(run.shown[i].value, 0.5 * double(i));
        if (i > 0) {
            EXPECT_GE(run.shown[i].arrivedNs, run.shown[i - 1].arrivedNs) << i;
        }
        EXPECT_LE(run.shown[i].arrivedNs, t0 + Pacer::kDelayNs + Pacer::kMaxAheadNs) << i;
    }
    EXPECT_TRUE(run.interruptedAt.empty());
    EXPECT_EQ(pacer.Waiting(), 0u);
}

TEST(RemotePacer, ABreakInterruptsOncePastTheReadingsBeforeItUntilTheNextOne) {
    Pacer pacer;
    SourceState state;
    Interruption interruption;
    const std::int64_t t0 = 1000 * kMs;
    for (int i = 0; i < 10; ++i)
        pacer.Add(Remote(i, 0.01 * i), t0);
    pacer.Break("Faltam 5 medidas.", t0);
    Shown run;
    Drive(pacer, state, interruption, t0, t0 + 400 * kMs, run);
    ASSERT_EQ(run.shown.size(), 10u) << "the readings before the gap are all shown";
    ASSERT_FALSE(run.interruptedAt.empty());
    // One period after the last reading before it.
    EXPECT_EQ(run.interruptedAt.front(), run.shown.back().arrivedNs + 10 * kMs);
    EXPECT_EQ(interruption.Reason(), "Faltam 5 medidas.");
    // The readings after the gap end it, shown with room again.
    const std::int64_t t1 = t0 + 400 * kMs;
    for (int i = 15; i < 20; ++i)
        pacer.Add(Remote(i, 0.01 * i), t1);
    run.interruptedAt.clear();
    Drive(pacer, state, interruption, t1, t1 + 400 * kMs, run);
    ASSERT_EQ(run.shown.size(), 15u);
    EXPECT_EQ(run.shown[10].value, 0.5 * 15);
    EXPECT_EQ(run.shown[10].arrivedNs, t1 + Pacer::kDelayNs);
    ASSERT_FALSE(run.interruptedAt.empty());
    EXPECT_EQ(run.interruptedAt.back(), t1 + Pacer::kDelayNs - kMs) << "ended by the next reading shown";
    EXPECT_FALSE(interruption.Now());
}

TEST(RemotePacer, ABreakWithNothingBeforeItInterruptsAtOnce) {
    Pacer pacer;
    SourceState state;
    Interruption interruption;
    pacer.Break("O instrumento não está publicando.", 5 * kMs);
    Shown run;
    Drive(pacer, state, interruption, 5 * kMs, 5 * kMs, run);
    EXPECT_TRUE(interruption.Now());
    EXPECT_TRUE(run.shown.empty());
}

TEST(RemotePacer, APublisherStartedAgainIsShownFromItsFirstReading) {
    Pacer pacer;
    SourceState state;
    Interruption interruption;
    const std::int64_t t0 = 1000 * kMs;
    Shown run;
    for (int i = 0; i < 100; ++i)
        pacer.Add(Remote(i, 300.0 + 0.01 * i), t0);
    pacer.Break("O instrumento não está publicando.", t0);
    Drive(pacer, state, interruption, t0, t0 + 1500 * kMs, run);
    ASSERT_TRUE(interruption.Now());
    // Its new run counts its seconds from 0 again.
    const std::int64_t t1 = t0 + 1500 * kMs;
    for (int i = 0; i < 5; ++i)
        pacer.Add(Remote(i, 0.01 * i), t1);
    const std::size_t before = run.shown.size();
    Drive(pacer, state, interruption, t1, t1 + 300 * kMs, run);
    ASSERT_EQ(run.shown.size(), before + 5);
    EXPECT_EQ(run.shown[before].arrivedNs, t1 + Pacer::kDelayNs);
    EXPECT_FALSE(interruption.Now());
}

// The published texts are handed on whole: the value as written (its
// digits are the text's own) and the qualifiers.
TEST(RemotePacer, TheValuesTextAndQualifiersAreHandedOnAsPublished) {
    Pacer pacer;
    SourceState state;
    Interruption interruption;
    broker::RemoteReading r = Remote(0, 0.0);
    std::strcpy(r.text, "1e-30");
    r.value = 1e-30;
    r.digits = 30;
    std::strcpy(r.qualifiers, "AC RMS");
    pacer.Add(r, 0);
    Shown run;
    Drive(pacer, state, interruption, 0, 200 * kMs, run);
    ASSERT_EQ(run.shown.size(), 1u);
    EXPECT_STREQ(run.shown[0].text, "1e-30");
    EXPECT_STREQ(run.shown[0].qualifier, "AC RMS");
    EXPECT_EQ(run.shown[0].digits, 30);
}

// Seconds the pace cannot count in nanoseconds (a forged message's 1e300)
// are refused, not converted; the next readings are shown as usual.
TEST(RemotePacer, SecondsBeyondTheTimeLineAreRefused) {
    const double beyond[] = {1e300, -1e300, broker::kMaxSeconds * 1.5, std::nan(""),
                             std::numeric_limits<double>::infinity()};
    for (double seconds : beyond) {
        SCOPED_TRACE(seconds);
        Pacer pacer;
        SourceState state;
        Interruption interruption;
        EXPECT_TRUE(pacer.Add(Remote(0, 10.0), 0));
        EXPECT_FALSE(pacer.Add(Remote(1, seconds), 0));
        EXPECT_TRUE(pacer.Add(Remote(2, 10.01), 0));
        Shown run;
        Drive(pacer, state, interruption, 0, 300 * kMs, run);
        ASSERT_EQ(run.shown.size(), 2u);
        EXPECT_EQ(run.shown[1].value, 1.0);
        EXPECT_NEAR(double(run.shown[1].arrivedNs - run.shown[0].arrivedNs), 10.0 * kMs, 1000.0);
    }
}

// Readings whose seconds hardly move (a publisher claiming 10,000 a
// second) wait at most kMaxWaiting at a time: the older are then handed on
// at once, in order, and what the source cannot take at that rate is
// counted as skipped; none is lost without a count.
TEST(RemotePacer, TheReadingsWaitingAreBoundedByCount) {
    Pacer pacer;
    SourceState state;
    Interruption interruption;
    const std::int64_t t0 = 1000 * kMs;
    Shown run;
    const int n = 10000;
    std::size_t most = 0;
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(pacer.Add(Remote(i, 0.0001 * i), t0));
        // As the remote source does, under its lock.
        if (pacer.Overfull())
            pacer.Step(state, interruption, t0);
        most = std::max(most, pacer.Waiting());
    }
    EXPECT_LE(most, Pacer::kMaxWaiting + 1);
    Drive(pacer, state, interruption, t0, t0 + 3000 * kMs, run);
    for (std::size_t i = 1; i < run.shown.size(); ++i)
        ASSERT_GT(run.shown[i].value, run.shown[i - 1].value) << i;
    EXPECT_GT(run.shown.size(), 0u);
    EXPECT_EQ(run.shown.size() + state.skipped.load(), std::size_t(n));
    EXPECT_EQ(pacer.Waiting(), 0u);
}

} // namespace

