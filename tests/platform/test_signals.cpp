// SIGTERM, SIGINT and SIGHUP reach the program as a call on the event loop;
// a second one while the first is being handled ends the process at once.

#include "platform/Signals.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

namespace {

TEST(Signals, EachEndingSignalIsDeliveredOnTheEventLoop) {
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signo);
        QObject context;
        int got = 0;
        ASSERT_TRUE(tg::EndOnSignals(&context, [&got](int s) { got = s; }));
        ASSERT_EQ(::raise(signo), 0);
        EXPECT_EQ(got, 0) << "not from inside the signal handler";
        EXPECT_TRUE(QTest::qWaitFor([&] { return got != 0; }, 2000));
        EXPECT_EQ(got, signo);
        tg::StopEndingOnSignals();
    }
}

TEST(Signals, NothingIsCalledOnceTheContextIsGone) {
    auto context = std::make_unique<QObject>();
    int calls = 0;
    ASSERT_TRUE(tg::EndOnSignals(context.get(), [&calls](int) { ++calls; }));
    context.reset();
    ASSERT_EQ(::raise(SIGHUP), 0);
    QTest::qWait(50);
    EXPECT_EQ(calls, 0);
    tg::StopEndingOnSignals();
}

TEST(Signals, ASignalIgnoredAtStartStaysIgnored) {
    // Started under nohup: SIGHUP was ignored before the program ran.
    ::signal(SIGHUP, SIG_IGN);
    QObject context;
    int got = 0;
    ASSERT_TRUE(tg::EndOnSignals(&context, [&got](int s) { got = s; }));
    ASSERT_EQ(::raise(SIGHUP), 0);
    QTest::qWait(50);
    EXPECT_EQ(got, 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return got == SIGTERM; }, 2000)) << "the others still end it";
    tg::StopEndingOnSignals();
    struct sigaction now = {};
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN) << "left as it was found";
    ::signal(SIGHUP, SIG_DFL);
}

TEST(SignalsDeathTest, ASecondSignalWhileClosingEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QObject context;
            // The first signal's handler is still at work (a slow save) when
            // the second comes.
            tg::EndOnSignals(&context, [](int) { ::raise(SIGINT); });
            ::raise(SIGTERM);
            QTest::qWait(2000);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "");
    EXPECT_EXIT(
        {
            QObject context;
            tg::EndOnSignals(&context, [](int) {});
            ::raise(SIGTERM); // delivered later, never handled here
            ::raise(SIGTERM);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

} // namespace
