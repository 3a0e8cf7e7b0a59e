/*
 * Checks the crossing logic of the alarm without a window, by feeding it hand-written ticks and
 * noting which of them raise. Each alarm type has its own latch: an alarm sets it, and a tick of
 * the same type on the other side of the line clears it. The latches live in the LevelAlarm
 * object, so a test that reuses one object carries state from call to call.
 */
#include "app/LevelAlarm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The input of one Check call. A tick that is not rising is a falling one, because Alarms passes
// the opposite flag as the third argument.
struct Tick {
    bool on, rising;
    int p, b;
};

// Runs the ticks and returns, per tick, whether an alarm came ('A') or not ('.').
std::string Alarms(LevelAlarm& alarm, const std::vector<Tick>& ticks) {
    std::string out;
    for (const Tick& t : ticks) {
        int raised = 0;
        alarm.Check(t.on, t.rising, !t.rising, t.p, t.b, [&] { ++raised; });
        out += raised ? 'A' : '.';
    }
    return out;
}

std::vector<Tick> Trace(bool rising, int b, std::initializer_list<int> ps) {
    std::vector<Tick> ticks;
    for (int p : ps)
        ticks.push_back({true, rising, p, b});
    return ticks;
}

// The lines at 105 and -4 are positions the spin button can reach beyond the slider ends; a trace
// from 0 to 100 never crosses them.
TEST(LevelAlarm, CrossingSequences) {
    struct Case {
        const char* name;
        std::vector<Tick> ticks;
        const char* alarms;
    } cases[] = {
        {"rising: at the line does not re-arm, below it does", Trace(true, 50, {40, 60, 60, 50, 30, 70}),
         ".A...A"},
        {"falling: never back above the line", Trace(false, 50, {60, 40, 50, 45}), ".A.."},
        {"rising: already above when switched on", Trace(true, 50, {80, 80}), "A."},
        {"rising: threshold beyond the range", Trace(true, 105, {100, 100, 0}), "..."},
        {"falling: threshold pushed below 0", Trace(false, -4, {0, 0, 0}), "..."},
        {"falling: re-armed above, then down again", Trace(false, 50, {40, 51, 49, 50, 49}), "A.A.."},
        {"rising: threshold lowered under a steady trace",
         {{true, true, 40, 50}, {true, true, 40, 35}, {true, true, 40, 35}},
         ".A."},
    };
    for (const Case& c : cases) {
        // A new object for each case, so both latches start clear and a trace already past the
        // line raises on its first tick.
        LevelAlarm alarm;
        EXPECT_EQ(Alarms(alarm, c.ticks), c.alarms) << c.name;
    }
}

TEST(LevelAlarm, SwitchingOffOrChangingTypeKeepsTheLatches) {
    LevelAlarm alarm;
    EXPECT_EQ(Alarms(alarm, Trace(true, 50, {60})), "A");
    // Off: the trace drops below and comes back; nothing runs, the latch stays.
    EXPECT_EQ(Alarms(alarm, {{false, true, 30, 50}, {false, true, 70, 50}}), "..");
    EXPECT_TRUE(alarm.RiseLatch);
    EXPECT_EQ(Alarms(alarm, Trace(true, 50, {70})), ".") << "no new alarm without going below first";

    // Falling type: the rising latch is neither used nor changed.
    EXPECT_EQ(Alarms(alarm, Trace(false, 50, {30})), "A");
    EXPECT_TRUE(alarm.RiseLatch);
    EXPECT_TRUE(alarm.FallLatch);
    // Back to rising: goes below (re-arms rising), then above.
    EXPECT_EQ(Alarms(alarm, Trace(true, 50, {30, 70})), ".A");
    EXPECT_TRUE(alarm.FallLatch) << "the falling latch waits for a falling-type tick above the line";
    EXPECT_EQ(Alarms(alarm, Trace(false, 50, {30})), ".");
}

TEST(LevelAlarm, RaiseRunsBeforeTheLatchIsSet) {
    LevelAlarm alarm;
    // Starts true, so the check also fails if the callback never runs.
    bool latchDuringRaise = true;
    alarm.Check(true, true, false, 60, 50, [&] { latchDuringRaise = alarm.RiseLatch; });
    EXPECT_FALSE(latchDuringRaise);
    EXPECT_TRUE(alarm.RiseLatch);
}

} // namespace
