/*
 * Stamps broker samples and alarm events with the present time. A sample takes its date from the
 * wall clock and its elapsed time from the monotonic one, so setting the system clock does not
 * disturb the seconds counted since Restart.
 */
#include "record/SampleMaker.h"

#include <ctime>

namespace record {
namespace {

timespec Wall() noexcept {
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    return wall;
}

} // namespace

bool SampleMaker::Make(broker::Sample& sample, std::uint8_t reading, long double textFactor, int fullScale,
                       long long gain) noexcept {
    const timespec wall = Wall();
    return formatter_.Fill(sample, wall, sources::MonotonicNs() - startNs_, reading, textFactor, fullScale,
                           gain);
}

bool SampleMaker::Make(broker::Sample& sample, const sources::Reading& reading, int fullScale,
                       long long gain) noexcept {
    const timespec wall = Wall();
    return formatter_.Fill(sample, wall, sources::MonotonicNs() - startNs_, reading, fullScale, gain);
}

bool SampleMaker::MakeAlarm(broker::AlarmEvent& alarm, bool up, long long count) noexcept {
    alarm.up = up ? 1 : 0;
    alarm.count = count;
    // When the time text cannot be made, the result is false although up and count are already
    // set.
    return formatter_.WallTime(alarm.time, Wall()) > 0;
}

} // namespace record
