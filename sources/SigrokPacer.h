#pragma once
// Hands a device's blocks of samples on at its sample rate (internal to the
// libsigrok source), so that a display sees them as they were taken, not a
// jump once per block.

#include "sources/Source.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sources::sigrok {

// Sample k of the running clock is shown (1/rate) x k after the clock
// started. The clock starts with the first block and runs while samples
// wait; it starts again when it has caught up with the device. Blocks that
// arrive faster than real time are not let to pile up: the clock jumps ahead
// to keep the delay short.
class Pacer {
public:
    double rate = 0; // samples per second; 0: unknown, each block's last sample at once

    // values: the block's samples of one channel, meta: their unit and digits.
    void Add(const float* values, std::size_t n, const sources::Reading& meta, sources::SourceState& state,
             gint64 nowUs);

    // Shows the sample due now; false once it has caught up (the clock stops).
    bool Tick(sources::SourceState& state, gint64 nowUs);

    // How often Tick should run: once per sample, but not more than 100 times
    // a second (no display shows more).
    guint PeriodMs() const;

private:
    std::uint64_t Due(gint64 nowUs) const;
    void Publish(float value, std::uint64_t sequence, sources::SourceState& state);

    sources::Reading meta_;
    std::vector<float> pending_; // samples firstSeq_.. not yet shown
    std::uint64_t firstSeq_ = 1;
    std::uint64_t received_ = 0;
    std::uint64_t published_ = 0;
    bool running_ = false;
    gint64 t0_ = 0;
    std::uint64_t seq0_ = 1;
};

} // namespace sources::sigrok
