#pragma once
// The level alarm's crossing detector: one latch per direction, armed
// (false) until an alarm of that direction, re-armed only once the trace is
// strictly on the other side of the threshold again. The threshold value
// itself is the only dead band.

class LevelAlarm {
public:
    // One tick: p is the trace height, b the threshold, both in percent.
    // raise() is called for each alarm, before its latch is set. Nothing runs
    // and no latch changes while the alarm is switched off.
    template <class Raise> void Check(bool alarmOn, bool rising, bool falling, int p, int b, Raise&& raise) {
        if (!alarmOn)
            return;
        if (rising) {
            if (!RiseLatch && p > b) {
                raise();
                RiseLatch = true;
            }
            if (p < b)
                RiseLatch = false;
        }
        if (falling) {
            if (!FallLatch && p < b) {
                raise();
                FallLatch = true;
            }
            if (p > b)
                FallLatch = false;
        }
    }

    bool RiseLatch = false;
    bool FallLatch = false;
};
