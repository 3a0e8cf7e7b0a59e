// Sampling regularity of the logger (tensiograf --record, no window) at the
// shortest time base (--interval 1, 10 ms), measured as bench_sampling
// measures the window's: on the simulated front end, under a plain
// QCoreApplication, writing its CSV into a file in the temporary folder; the
// time of each tick is taken on the steady clock when its handler starts.
//
// Reports the mean period, the median, the 99th percentile and the largest
// of |period - 10 ms|, the longest and the shortest gap, the time a tick's
// work takes and the process's CPU time, next to the same figures of a bare
// loop that only waits on a kernel timer (the machine's own jitter).
// Usage: bench_logger [TICKS]   (default 2000, at least 100)

#include "app/Logger.h"
#include "parport/SimulatedFrontEnd.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Percentile(const std::vector<double>& sorted, double q) {
    const std::size_t rank = std::size_t(q * double(sorted.size()) + 0.999999);
    return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

struct Regularity {
    double mean = 0, median = 0, p99 = 0, worst = 0, longest = 0, shortest = 0;
    std::size_t periods = 0;
};

Regularity Measure(const std::vector<Clock::time_point>& at, std::size_t first) {
    Regularity r;
    std::vector<double> periods, deviation;
    for (std::size_t i = first + 1; i < at.size(); ++i) {
        const double p = std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count();
        periods.push_back(p);
        deviation.push_back(std::abs(p - 10.0));
    }
    double sum = 0;
    for (double p : periods)
        sum += p;
    r.periods = periods.size();
    r.mean = sum / double(periods.size());
    std::sort(deviation.begin(), deviation.end());
    r.median = Percentile(deviation, 0.5);
    r.p99 = Percentile(deviation, 0.99);
    r.worst = deviation.back();
    r.longest = *std::max_element(periods.begin(), periods.end());
    r.shortest = *std::min_element(periods.begin(), periods.end());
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
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (fd < 0)
        return false;
    itimerspec period{};
    period.it_interval.tv_nsec = 10000000;
    period.it_value = period.it_interval;
    bool ok = ::timerfd_settime(fd, 0, &period, nullptr) == 0;
    for (int i = 0; ok && i < periods; ++i) {
        std::uint64_t expired = 0;
        ok = ::read(fd, &expired, sizeof expired) == sizeof expired;
        at.push_back(Clock::now());
    }
    ::close(fd);
    return ok;
}

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

} // namespace

int main(int argc, char** argv) {
    int ticks = 2000;
    if (argc > 1)
        ticks = std::max(100, std::atoi(argv[1]));
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 2;
    tg::SimulatedFrontEnd frontEnd;
    tg::ScopedPortBackend usePort(frontEnd);

    logger::Options options;
    options.file = folder.filePath(QStringLiteral("medidas.csv"));
    options.interval = 1;
    TLogger run(options);
    if (run.Start() != logger::kExitOk)
        return 2;

    const int warmup = 50;
    std::vector<Clock::time_point> at;
    std::vector<double> work;
    at.reserve(std::size_t(ticks + warmup + 1));
    work.reserve(std::size_t(ticks + warmup + 1));
    int exitCode = 0;
    run.Timer.setOnTimer([&] {
        at.push_back(Clock::now());
        run.Tick();
        work.push_back(std::chrono::duration<double, std::milli>(Clock::now() - at.back()).count());
        if (int(at.size()) == ticks + warmup + 1)
            QCoreApplication::exit(0);
    });
    QTimer::singleShot((ticks + warmup) * 10 * 3 + 5000, &app, [&] {
        std::fprintf(stderr, "stalled after %zu ticks\n", at.size());
        exitCode = 1;
        QCoreApplication::exit(1);
    });
    const double cpu0 = CpuSeconds();
    const auto wall0 = Clock::now();
    QCoreApplication::exec();
    const double cpu = CpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const long long lines = run.Recorder().Lines();
    if (run.End(logger::kExitOk) != logger::kExitOk || exitCode != 0)
        return 1;

    const Regularity r = Measure(at, warmup);
    std::vector<double> sortedWork(work.begin() + warmup + 1, work.end());
    std::sort(sortedWork.begin(), sortedWork.end());
    std::printf("ticks measured            %zu (after %d warm-up ticks), %lld lines recorded\n", r.periods,
                warmup, lines);
    Print("logger (--interval 1), simulated front end, CSV into the temporary folder:", r);
    std::printf("  tick work median        %.4f ms (p99 %.4f ms)\n", Percentile(sortedWork, 0.5),
                Percentile(sortedWork, 0.99));
    std::printf("  CPU time                %.2f %% of one core\n", 100.0 * cpu / wall);

    std::vector<Clock::time_point> bare;
    bare.reserve(std::size_t(ticks + warmup + 1));
    if (BareTimerLoop(ticks + warmup + 1, bare))
        Print("bare kernel timer loop, for comparison (the machine's own jitter):", Measure(bare, warmup));

    const bool meanOk = std::abs(r.mean - 10.0) <= 0.1, p99Ok = r.p99 <= 1.0;
    std::printf("targets: mean within 1 %%: %s; p99 <= 1 ms: %s\n", meanOk ? "met" : "MISSED",
                p99Ok ? "met" : "MISSED");
    return 0;
}
