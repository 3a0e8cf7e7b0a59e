#pragma once
// Figures of a sampling timer's regularity, shared by the benchmarks that
// measure the window's sampling and the logger's: the periods between the
// times the ticks started, their deviation from 10 ms, and a bare loop on a
// kernel timer for comparison (the machine's own wake-up jitter).

#include <chrono>
#include <cstddef>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

struct Regularity {
    double mean = 0, median = 0, p99 = 0, worst = 0, longest = 0, shortest = 0;
    std::vector<double> periods; // ms
};

// The nearest-rank percentile q (0..1) of sorted, non-empty samples.
double Percentile(const std::vector<double>& sorted, double q);

// Figures of the periods between consecutive times, from index first on.
Regularity MeasureRegularity(const std::vector<Clock::time_point>& at, std::size_t first);

// Prints the figures under a heading.
void Print(const char* what, const Regularity& r);

// The bare loop: a kernel timer of 10 ms and a blocking wait, nothing else.
// Appends the time of each wake-up; false where there is no such timer.
bool BareTimerLoop(int periods, std::vector<Clock::time_point>& at);

// The process's CPU time so far, user and system, in seconds.
double CpuSeconds();

} // namespace bench
