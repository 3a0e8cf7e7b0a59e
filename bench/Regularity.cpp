/*
 * Turns a series of tick times into jitter figures, with 10 ms as the fixed nominal period.
 * Callers collect time points, from their own timer or from the bare loop, pass them to
 * MeasureRegularity and hand the result to Print. Nothing is kept between calls.
 */
#include "Regularity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <sys/resource.h>
#ifdef __linux__
#include <sys/timerfd.h>
#include <unistd.h>
#endif

namespace bench {

// Adding 0.999999 before truncation rounds a fractional rank up: 150 samples at q = 0.99 give
// 148.5, so rank 149, index 148. The clamp makes q = 0 the first value.
double Percentile(const std::vector<double>& sorted, double q) {
    // Nearest rank: the smallest value with at least q of the samples at or below it.
    const std::size_t rank = std::size_t(q * double(sorted.size()) + 0.999999);
    return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

Regularity MeasureRegularity(const std::vector<Clock::time_point>& at, std::size_t first) {
    Regularity r;
    std::vector<double> deviation;
    for (std::size_t i = first + 1; i < at.size(); ++i) {
        const double p = std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count();
        r.periods.push_back(p);
        deviation.push_back(std::abs(p - 10.0));
    }
    // Fewer than two times from first on give no period; the zero figures go back before the
    // division and the percentiles, which need samples.
    if (r.periods.empty())
        return r;
    double sum = 0;
    for (double p : r.periods)
        sum += p;
    r.mean = sum / double(r.periods.size());
    // Only the deviations are sorted; periods stays in time order.
    std::sort(deviation.begin(), deviation.end());
    r.median = Percentile(deviation, 0.5);
    r.p99 = Percentile(deviation, 0.99);
    r.worst = deviation.back();
    r.longest = *std::max_element(r.periods.begin(), r.periods.end());
    r.shortest = *std::min_element(r.periods.begin(), r.periods.end());
    return r;
}

void Print(const char* what, const Regularity& r) {
    std::printf("%s\n", what);
    std::printf("  mean period             %.4f ms (%.3f %% off 10 ms)\n", r.mean,
                100.0 * std::abs(r.mean - 10.0) / 10.0);
    std::printf("  |period - 10 ms| median %.4f ms\n", r.median);
    std::printf("  |period - 10 ms| p99    %.4f ms\n", r.p99);
    std::printf("  |period - 10 ms| max    %.4f ms\n", r.worst);
    std::printf("  longest gap             %.4f ms\n", r.longest);
    std::printf("  shortest gap            %.4f ms\n", r.shortest);
}

bool BareTimerLoop(int periods, std::vector<Clock::time_point>& at) {
#ifdef __linux__
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (fd < 0)
        return false;
    itimerspec period{};
    period.it_interval.tv_nsec = 10000000;
    // A zero it_value would leave the timer disarmed, so the first expiry is set one period ahead.
    period.it_value = period.it_interval;
    bool ok = ::timerfd_settime(fd, 0, &period, nullptr) == 0;
    for (int i = 0; ok && i < periods; ++i) {
        std::uint64_t expired = 0;
        // Blocks until the next expiry. Expiries missed meanwhile are merged into one read, so a
        // late wake-up shows as one long gap.
        ok = ::read(fd, &expired, sizeof expired) == sizeof expired;
        at.push_back(Clock::now());
    }
    ::close(fd);
    return ok;
#else
    (void)periods;
    (void)at;
    return false;
#endif
}

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

} // namespace bench
