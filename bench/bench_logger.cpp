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

#include "Regularity.h"
#include "parport/SimulatedFrontEnd.h"
#include "record/Logger.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using bench::Clock;
using bench::Regularity;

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
    options.file = QFile::encodeName(folder.filePath(QStringLiteral("medidas.csv")));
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
    const double cpu0 = bench::CpuSeconds();
    const auto wall0 = Clock::now();
    QCoreApplication::exec();
    const double cpu = bench::CpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const long long lines = run.Recorder().Lines();
    if (run.End(logger::kExitOk) != logger::kExitOk || exitCode != 0)
        return 1;

    const Regularity r = bench::MeasureRegularity(at, warmup);
    std::vector<double> sortedWork(work.begin() + warmup + 1, work.end());
    std::sort(sortedWork.begin(), sortedWork.end());
    std::printf("ticks measured            %zu (after %d warm-up ticks), %lld lines recorded\n",
                r.periods.size(), warmup, lines);
    bench::Print("logger (--interval 1), simulated front end, CSV into the temporary folder:", r);
    std::printf("  tick work median        %.4f ms (p99 %.4f ms)\n", bench::Percentile(sortedWork, 0.5),
                bench::Percentile(sortedWork, 0.99));
    std::printf("  CPU time                %.2f %% of one core\n", 100.0 * cpu / wall);

    std::vector<Clock::time_point> bare;
    bare.reserve(std::size_t(ticks + warmup + 1));
    if (bench::BareTimerLoop(ticks + warmup + 1, bare))
        bench::Print("bare kernel timer loop, for comparison (the machine's own jitter):",
                     bench::MeasureRegularity(bare, warmup));

    const bool meanOk = std::abs(r.mean - 10.0) <= 0.1, p99Ok = r.p99 <= 1.0;
    std::printf("targets: mean within 1 %%: %s; p99 <= 1 ms: %s\n", meanOk ? "met" : "MISSED",
                p99Ok ? "met" : "MISSED");
    return 0;
}
