#include "platform/Timer.h"
#include "support/Recorders.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Lets the event loop run for a while and returns how many ticks arrived.
int TicksDuring(TTimer& t, int ms) {
    int ticks = 0;
    t.setOnTimer([&] { ++ticks; });
    QTest::qWait(ms);
    t.setOnTimer(nullptr);
    return ticks;
}

TEST(Timer, RunsOnlyWhenEnabledWithPeriodAndHandler) {
    TTimer t;
    t.setInterval(10);
    EXPECT_TRUE(t.Enabled());
    EXPECT_FALSE(t.Running()) << "no handler yet";
    t.OnTimer = [] {};
    t.setInterval(20);
    EXPECT_TRUE(t.Running());
    t.setInterval(0);
    EXPECT_FALSE(t.Running()) << "a period of 0 never ticks";
    t.setInterval(10);
    t.setEnabled(false);
    EXPECT_FALSE(t.Running());
}

TEST(Timer, IntervalZeroNeverTicks) {
    TTimer t;
    t.setInterval(0);
    EXPECT_EQ(TicksDuring(t, 60), 0);
}

TEST(Timer, EqualValueKeepsThePeriodRunning) {
    // Re-assigning the same period must not restart it: with a 40 ms period
    // re-assigned every 10 ms, ticks still arrive.
    TTimer t;
    int ticks = 0;
    t.setInterval(40);
    t.setOnTimer([&] { ++ticks; });
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 200) {
        t.setInterval(40);
        t.setEnabled(true);
        QTest::qWait(10);
    }
    EXPECT_GE(ticks, 2);
}

TEST(Timer, ChangedValueRestartsThePeriod) {
    // Changing the period back and forth every 10 ms restarts it each time,
    // so a 40 ms period never completes.
    TTimer t;
    int ticks = 0;
    t.setInterval(40);
    t.setOnTimer([&] { ++ticks; });
    QElapsedTimer clock;
    clock.start();
    bool flip = false;
    while (clock.elapsed() < 200) {
        t.setInterval(flip ? 40 : 41);
        flip = !flip;
        QTest::qWait(10);
    }
    EXPECT_EQ(ticks, 0);
}

TEST(Timer, HandlerErrorIsShownAndTicksContinue) {
    RecordingMessages boxes;
    TTimer t;
    int ticks = 0;
    t.setInterval(10);
    t.setOnTimer([&] {
        ++ticks;
        throw std::runtime_error("falha no tique");
    });
    QTest::qWait(100);
    t.setEnabled(false);
    EXPECT_GE(ticks, 2);
    ASSERT_GE(boxes.errors.size(), 2);
    EXPECT_EQ(boxes.errors.front(), "falha no tique");
}

} // namespace
