#pragma once
// Hands a device's blocks of samples on at its sample rate (internal to the
// libsigrok source), so that a display sees them as they were taken, not a
// jump once per block. Plain C++: the libsigrok thread drives it with the
// monotonic clock, a test with its own.

#include "sources/Source.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sources::sigrok {

// Sample k of the running clock is shown (1/rate) x k after the clock
// started. The clock starts with the first block and runs while samples
// wait; it starts again when it has caught up with the device. Blocks that
// arrive faster than real time are not let to pile up: the clock jumps ahead
// to keep the delay short, and the samples passed over come at once. Every
// sample is published once, stamped with its place on the clock. One
// thread.
class Pacer {
public:
    // Samples per second; 0 when the device has none: each block's last
    // sample is then shown at once, and the period is the one seen between
    // blocks.
    void setRate(double rate) noexcept { rate_ = rate > 0 ? rate : 0; }
    double Rate() const noexcept { return rate_; }

    // values: the block's samples of one channel, meta: their unit and digits.
    void Add(const float* values, std::size_t n, const sources::Reading& meta, sources::SourceState& state,
             std::int64_t nowNs);

    // Shows the sample due now; false once it has caught up (the clock stops).
    bool Tick(sources::SourceState& state, std::int64_t nowNs);

    // Whether samples wait to be shown (Tick must go on running).
    bool Waiting() const noexcept { return running_; }

    // How often Tick should run, in ms: once per sample, but not more than
    // 100 times a second (no display shows more).
    unsigned PeriodMs() const noexcept;

private:
    std::uint64_t Due(std::int64_t nowNs) const noexcept;
    void Publish(float value, std::uint64_t sequence, sources::SourceState& state, std::int64_t nowNs);

    double rate_ = 0;
    sources::Reading meta_;
    std::vector<float> pending_; // samples firstSeq_.. not yet shown
    std::uint64_t firstSeq_ = 1;
    std::uint64_t received_ = 0;
    std::uint64_t published_ = 0;
    bool running_ = false;
    std::int64_t t0_ = 0;
    std::uint64_t seq0_ = 1;
    std::int64_t lastStampNs_ = INT64_MIN;
    sources::PeriodEstimate arrivals_; // of blocks, for a device without a rate
};

} // namespace sources::sigrok
