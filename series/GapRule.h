#pragma once
// When two neighbouring readings are a gap: no reading came in between for
// much longer than readings came around them (a source that was lost or
// went quiet, a program that was not running). A gap is drawn as a gap and
// never bridged by a line.
//
// The step from one reading to the next is a gap when it is at least
// kGapMinMs and more than kGapFactor times the typical step around it. The
// typical step is the lower median of the kGapWindow steps before it; in a
// file, where the steps after it are known too, the larger of that and the
// lower median of the kGapWindow steps after it, so that a slower time base
// chosen while recording (10 ms, then 300 ms) is no gap but a new pace. A
// step with no steps around it is no gap: there is nothing to tell it from.

#include <algorithm>
#include <cstdint>

namespace series {

constexpr std::int64_t kGapMinMs = 50;
constexpr std::int64_t kGapFactor = 3;
constexpr int kGapWindow = 7;

// The lower median of n (at most kGapWindow) steps; -1 when n is 0.
inline std::int64_t TypicalStep(const std::int64_t* steps, int n) noexcept {
    if (n <= 0)
        return -1;
    std::int64_t s[kGapWindow];
    n = std::min(n, kGapWindow);
    std::copy(steps, steps + n, s);
    std::nth_element(s, s + (n - 1) / 2, s + n);
    return s[(n - 1) / 2];
}

// Whether step is a gap, given the typical steps before and after it (-1
// where there are none).
inline bool IsGap(std::int64_t step, std::int64_t typicalBefore, std::int64_t typicalAfter) noexcept {
    if (step < kGapMinMs)
        return false;
    const std::int64_t typical = std::max(typicalBefore, typicalAfter);
    // Compared without a product that could overflow: steps may be years.
    return typical >= 0 && typical <= step / kGapFactor && step > kGapFactor * typical;
}

} // namespace series
