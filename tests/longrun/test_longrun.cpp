// A million display ticks (10 ms each, about 2 h 47 min of signal) through
// the whole acquisition path of a shown main window on the simulated front
// end, with the level alarm on and the threshold in the middle of the
// signal's swing: no message or error box, every alarm accounted for by the
// signal's crossings, and no memory growth once warmed up.
//
// TENSIOGRAF_LONGRUN_TICKS sets another tick count; the memory bound is kept
// for runs of a million ticks or more.

#include "app/MainScope.h"
#include "parport/SimulatedFrontEnd.h"
#include "platform/controls/Buttons.h"
#include "platform/controls/Label.h"
#include "platform/controls/RxSlider.h"
#include "series/LiveHistory.h"
#include "scope/Scope.h"
#include "support/Recorders.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

constexpr long kFullRun = 1000000;

// The run's tick count; 0 for a setting that is not a positive count.
long TickCount() {
    if (const char* env = std::getenv("TENSIOGRAF_LONGRUN_TICKS")) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        return end != env && *end == '\0' && n > 0 ? n : 0;
    }
    return kFullRun;
}

// Resident memory of this process in kB, or -1 where it cannot be read.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = -1;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

TEST(LongRun, MillionTicksWithTheAlarmOn) {
    const long ticks = TickCount();
    ASSERT_GT(ticks, 0) << "TENSIOGRAF_LONGRUN_TICKS is not a positive count: "
                        << std::getenv("TENSIOGRAF_LONGRUN_TICKS");
    // Warm-up: glyphs, backing store and the allocator's pools settle first.
    // The display's history is memory of a fixed size that fills during its
    // first hour of readings; in a full run, growth is measured after that.
    const long warmup = std::min<long>(20000, ticks / 10);
    const long historyFull = long(series::LiveHistory::kReadings) + warmup;
    constexpr int kThreshold = 50;

    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    RecordingMessages boxes;
    CountingBeeper beeps;
    double seconds = 0;
    tg::SimulatedFrontEnd frontEnd([&] { return seconds; });
    tg::ScopedPortBackend usePort(frontEnd);

    auto window = std::make_unique<TMainScope>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(frontEnd.Lpt1Held());
    ASSERT_TRUE(window->Radio5->Checked());
    ASSERT_FALSE(frontEnd.HighRange());
    ASSERT_TRUE(window->RadioSubida->Checked());
    window->Barraalt->setValue(kThreshold);
    ASSERT_EQ(window->Scope1->Baseline(), kThreshold);
    window->Alarme->setChecked(true);

    // Rising alarms counted from the signal alone: the trace heights of the
    // converter's bytes (0-5 V range, gain 1: floor(b * 100 / 255)), with
    // ticks on the threshold itself skipped, go from below it to above it;
    // the first tick off the threshold counts when it is above.
    long crossings = 0, wrongHeights = 0;
    int side = 0; // -1 below, +1 above, 0 not yet seen off the threshold
    long rssAfterWarmup = -1, rssHistoryFull = -1;
    for (long i = 0; i < ticks; ++i) {
        seconds = double(i) * 0.01;
        window->Scope1->SweepStep();

        const int b = frontEnd.ConverterByte(frontEnd.InputVolts(seconds), false);
        const int height = b * 100 / 255;
        if (window->Scope1->Position() != height && ++wrongHeights <= 5)
            ADD_FAILURE() << "tick " << i << ": byte " << b << " drawn at " << window->Scope1->Position()
                          << " %, expected " << height << " %";
        if (height != kThreshold) {
            const int now = height > kThreshold ? 1 : -1;
            if (now == 1 && side != 1)
                ++crossings;
            side = now;
        }

        // The event loop's turn, once per 100 ticks (a second of the display).
        if (i % 100 == 99)
            QCoreApplication::processEvents();
        if (i + 1 == warmup)
            rssAfterWarmup = ResidentKb();
        if (i + 1 == historyFull)
            rssHistoryFull = ResidentKb();
    }
    QCoreApplication::processEvents();
    const long rssAtEnd = ResidentKb();

    EXPECT_EQ(wrongHeights, 0);
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join(u'\n').toStdString();
    EXPECT_TRUE(boxes.messages.isEmpty()) << boxes.messages.join(u'\n').toStdString();
    // The signal swings over 16..83 % once per 6.4 s (640 ticks), so the
    // middle is crossed upwards at least that often.
    EXPECT_GE(crossings, ticks / 1000);
    EXPECT_EQ(window->AlarmCount, crossings);
    EXPECT_EQ(window->labelAlarme->Caption(), QString::number(crossings));
    EXPECT_EQ(beeps.count, 3 * crossings);

    std::printf("%ld ticks, %ld alarms; resident %ld kB after warm-up, %ld kB with an hour of history, "
                "%ld kB at the end\n",
                ticks, crossings, rssAfterWarmup, rssHistoryFull, rssAtEnd);
    if (ticks >= kFullRun) {
        ASSERT_GT(rssAfterWarmup, 0);
        ASSERT_GT(rssHistoryFull, 0);
        EXPECT_LE(rssHistoryFull - rssAfterWarmup, 5 * 1024) << "an hour of history took more than 5 MB";
        EXPECT_LE(rssAtEnd - rssHistoryFull, 1024) << "resident memory grew by more than 1 MB once the history was full";
    }
}

} // namespace
