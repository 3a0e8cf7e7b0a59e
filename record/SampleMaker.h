#pragma once
// The broker's readings for a face that publishes without a recording of
// its own to take them from (the window): each filled by the recording's
// line code (LineFormatter::Fill), with the seconds counted from the start
// of publishing, and the alarm's crossings stamped with the line's time.
// No allocation, no lock: it runs in the display tick.

#include "broker/Payloads.h"
#include "record/RecordLine.h"
#include "sources/Reading.h"

#include <cstdint>

namespace record {

class SampleMaker {
public:
    // Seconds count from now.
    void Restart() noexcept { startNs_ = sources::MonotonicNs(); }

    // False when the reading cannot be written as a sample (LineFormatter::Fill).
    bool Make(broker::Sample& sample, std::uint8_t reading, long double textFactor, int fullScale,
              long long gain) noexcept;
    bool Make(broker::Sample& sample, const sources::Reading& reading, int fullScale,
              long long gain) noexcept;
    // A crossing of the alarm's level, upwards or downwards, counted as count.
    bool MakeAlarm(broker::AlarmEvent& alarm, bool up, long long count) noexcept;

private:
    LineFormatter formatter_;
    std::int64_t startNs_ = sources::MonotonicNs();
};

} // namespace record
