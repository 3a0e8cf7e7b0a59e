#include "platform/Timer.h"
#include "support/Recorders.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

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

TEST(Timer, TicksGoOnWhileTheErrorBoxIsOpen) {
    RecordingMessages boxes;
    TTimer t;
    int ticks = 0, ticksWhileOpen = 0;
    boxes.onError = [&](const QString&) {
        const int before = ticks;
        QTest::qWait(150); // the box's own event loop
        ticksWhileOpen = ticks - before;
    };
    t.setInterval(10);
    t.setOnTimer([&] {
        if (++ticks == 1)
            throw std::runtime_error("primeiro tique");
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticksWhileOpen > 0; }, 3000));
    t.setEnabled(false);
    EXPECT_GT(ticksWhileOpen, 3);
    EXPECT_EQ(boxes.errors, QStringList({"primeiro tique"}));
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

TEST(Timer, LateTickIsNotMadeUpWithABurst) {
    // The first tick holds the thread for five periods; the missed periods
    // are dropped, so at most one more tick is due right after it.
    TTimer t;
    int ticks = 0;
    t.setInterval(10);
    t.setOnTimer([&] {
        if (++ticks == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(55));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 1; }, 5000));
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_LE(ticks, 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 4; }, 5000)) << "and then it ticks on";
}

TEST(Timer, NestedEventLoopInTheHandlerDoesNotReenterIt) {
    // A modal box opened from the handler runs a nested event loop; the timer
    // must not run its own handler again inside it.
    TTimer t;
    int ticks = 0, depth = 0, deepest = 0;
    t.setInterval(5);
    t.setOnTimer([&] {
        ++ticks;
        deepest = std::max(deepest, ++depth);
        if (ticks == 1) {
            QEventLoop box;
            QTimer::singleShot(60, &box, &QEventLoop::quit);
            box.exec();
        }
        --depth;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 5000));
    t.setEnabled(false);
    EXPECT_EQ(deepest, 1);
}

TEST(Timer, HandlerMayFreeItsOwnTimer) {
    auto* t = new TTimer;
    bool freed = false;
    t->setInterval(5);
    t->setOnTimer([&] {
        freed = true;
        delete t; // frees this handler too: nothing of it may be touched after
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return freed; }, 5000));
    QTest::qWait(30); // nothing of the freed timer may run afterwards
}

} // namespace
