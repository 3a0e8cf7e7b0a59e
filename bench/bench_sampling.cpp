// Sampling regularity: the main window on the simulated front end, shown on
// Qt's offscreen platform, with the display switched on at the shortest time
// base (Interval 1, 10 ms). The real scope timer drives every tick; the time
// of each one is taken on the steady clock when the window's acquisition
// handler starts, so a period is the distance between two consecutive
// samples as the instrument takes them.
//
// Reports the mean period, the median, the 99th percentile and the largest
// of |period - 10 ms|, the longest gap, the time a tick's work takes and the
// process's CPU time. For comparison the same figures are taken from a bare
// loop that only waits on a kernel timer for as many 10 ms periods: that is
// the machine's own wake-up jitter, which no program on it can beat (on a
// virtual machine it follows the load of the host).
// Usage: bench_sampling [TICKS [PERIODS.csv]]   (default 2000 ticks, at least
// 100; the optional file receives every tick's period and work in ms)

#include "Regularity.h"
#include "app/MainScope.h"
#include "parport/SimulatedFrontEnd.h"
#include "platform/Application.h"
#include "platform/controls/RxSwitch.h"
#include "platform/controls/TrackBar.h"
#include "scope/Scope.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

using bench::Clock;
using bench::Regularity;

// Any message or error box during the run spoils it: count them instead of
// blocking on a modal box.
class CountingSink : public tg::MessageSink {
public:
    CountingSink() { tg::SetMessageSink(this); }
    ~CountingSink() override { tg::SetMessageSink(nullptr); }
    void ShowMessage(const QString& text) override { Note("message", text); }
    void ShowError(const QString& text) override { Note("error", text); }
    int count = 0;

private:
    void Note(const char* kind, const QString& text) {
        ++count;
        std::fprintf(stderr, "%s box: %s\n", kind, qPrintable(text));
    }
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    if (!config.isValid())
        return 2;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());

    int ticks = 2000;
    if (argc > 1)
        ticks = std::max(100, std::atoi(argv[1]));

    TApplication app(argc, argv);
    tg::SetApplicationTitle(QStringLiteral("Tensiograf"));
    CountingSink sink;
    tg::SimulatedFrontEnd frontEnd;
    tg::ScopedPortBackend usePort(frontEnd);

    int exitCode = 0;
    {
        TMainScope window;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            std::fprintf(stderr, "the window was not shown\n");
            return 2;
        }
        if (window.Tempo->Position() != 1 || window.Scope1->Interval() != 1) {
            std::fprintf(stderr, "the time base is not 1 at start-up\n");
            return 2;
        }

        // The first ticks pay for lazily built state (fonts, the backing
        // store): they are taken but left out.
        const int warmup = 50;
        std::vector<Clock::time_point> at;
        std::vector<double> work; // ms a whole tick took, handler included
        at.reserve(std::size_t(ticks + warmup + 1));
        work.reserve(std::size_t(ticks + warmup + 1));
        QEventLoop loop;
        const TNotifyEvent handler = window.Scope1->OnUpdate;
        window.Scope1->OnUpdate = [&](QObject* sender) {
            at.push_back(Clock::now());
            Fire(handler, sender);
            work.push_back(std::chrono::duration<double, std::milli>(Clock::now() - at.back()).count());
            if (int(at.size()) == ticks + warmup + 1) {
                window.RxSwitch1->setStateOn(false);
                loop.quit();
            }
        };

        const double cpu0 = bench::CpuSeconds();
        const auto wall0 = Clock::now();
        window.RxSwitch1->setStateOn(true); // as a click on the switch does
        // A run that stalls completely must not hang the benchmark.
        QTimer::singleShot((ticks + warmup) * 10 * 3 + 5000, &loop, [&] {
            std::fprintf(stderr, "stalled after %zu ticks\n", at.size());
            exitCode = 1;
            loop.quit();
        });
        loop.exec();
        const double cpu = bench::CpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        window.Scope1->OnUpdate = handler;
        if (exitCode != 0)
            return exitCode;

        const Regularity r = bench::MeasureRegularity(at, warmup);
        std::vector<double> sortedWork(work.begin() + warmup + 1, work.end());
        std::sort(sortedWork.begin(), sortedWork.end());

        std::printf("ticks measured            %zu (after %d warm-up ticks)\n", r.periods.size(), warmup);
        bench::Print("scope timer, main window on the simulated front end:", r);
        std::printf("  tick work median        %.4f ms (p99 %.4f ms)\n", bench::Percentile(sortedWork, 0.5),
                    bench::Percentile(sortedWork, 0.99));
        std::printf("  CPU time                %.2f %% of one core\n", 100.0 * cpu / wall);
        if (argc > 2) {
            std::ofstream out(argv[2]);
            out << "tick,period_ms,work_ms\n";
            for (std::size_t i = 0; i < r.periods.size(); ++i)
                out << i << ',' << r.periods[i] << ',' << work[std::size_t(warmup) + 1 + i] << '\n';
        }

        std::vector<Clock::time_point> bare;
        bare.reserve(std::size_t(ticks + warmup + 1));
        if (bench::BareTimerLoop(ticks + warmup + 1, bare))
            bench::Print("bare kernel timer loop, for comparison (the machine's own jitter):",
                  bench::MeasureRegularity(bare, warmup));

        const double mean = r.mean, p99 = r.p99;
        const bool meanOk = std::abs(mean - 10.0) <= 0.1, p99Ok = p99 <= 1.0;
        std::printf("targets: mean within 1 %%: %s; p99 <= 1 ms: %s\n", meanOk ? "met" : "MISSED",
                    p99Ok ? "met" : "MISSED");
        if (sink.count > 0) {
            std::fprintf(stderr, "%d message boxes during the run\n", sink.count);
            exitCode = 1;
        }
    }
    return exitCode;
}
