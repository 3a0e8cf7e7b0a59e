// Sampling regularity: the main window on the simulated front end, shown on
// Qt's offscreen platform, with the display switched on at the shortest time
// base (Interval 1, 10 ms). The real scope timer drives every tick; the time
// of each one is taken on the steady clock when the window's acquisition
// handler starts, so a period is the distance between two consecutive
// samples as the instrument takes them.
//
// Reports the mean period, the median, the 99th percentile and the largest
// of |period - 10 ms|, the longest gap, and the time a tick's work takes.
// The share of the machine that other processes used meanwhile is reported
// too: the targets hold for an idle machine, and a busy one delays wake-ups
// by whole scheduler slices.
// Usage: bench_sampling [TICKS [PERIODS.csv]]   (default 2000 ticks, at least
// 100; the optional file receives every tick's period and work in ms)

#include "app/MainScope.h"
#include "parport/SimulatedFrontEnd.h"
#include "platform/Application.h"
#include "platform/controls/RxSwitch.h"
#include "platform/controls/TrackBar.h"
#include "scope/Scope.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Any message or error box during the run spoils it: count them instead of
// blocking on a modal box.
class CountingSink : public tg::MessageSink {
public:
    void ShowMessage(const QString& text) override { Note("message", text); }
    void ShowError(const QString& text) override { Note("error", text); }
    int count = 0;

private:
    void Note(const char* kind, const QString& text) {
        ++count;
        std::fprintf(stderr, "%s box: %s\n", kind, qPrintable(text));
    }
};

// Busy time of the whole machine and of this process, in clock ticks.
struct CpuTimes {
    long long machineBusy = 0, machineAll = 0, self = 0;
};

CpuTimes ReadCpuTimes() {
    CpuTimes t;
    std::ifstream stat("/proc/stat");
    std::string cpu;
    long long v[8] = {};
    if (stat >> cpu && cpu == "cpu") {
        for (long long& x : v)
            stat >> x;
        // user nice system idle iowait irq softirq steal
        t.machineBusy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
        t.machineAll = t.machineBusy + v[3] + v[4];
    }
    std::ifstream self("/proc/self/stat");
    std::string line;
    std::getline(self, line);
    const auto close = line.rfind(')');
    if (close != std::string::npos) {
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::atoll(field.c_str());
            if (i == 15)
                stime = std::atoll(field.c_str());
        }
        t.self = utime + stime;
    }
    return t;
}

double Percentile(const std::vector<double>& sorted, double q) {
    // Nearest rank: the smallest value with at least q of the samples at or below it.
    const std::size_t rank = std::size_t(q * double(sorted.size()) + 0.999999);
    return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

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
    tg::SetMessageSink(&sink);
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

        const CpuTimes cpu0 = ReadCpuTimes();
        window.RxSwitch1->setStateOn(true); // as a click on the switch does
        // A run that stalls completely must not hang the benchmark.
        QTimer::singleShot((ticks + warmup) * 10 * 3 + 5000, &loop, [&] {
            std::fprintf(stderr, "stalled after %zu ticks\n", at.size());
            exitCode = 1;
            loop.quit();
        });
        loop.exec();
        const CpuTimes cpu1 = ReadCpuTimes();
        window.Scope1->OnUpdate = handler;
        if (exitCode != 0)
            return exitCode;

        std::vector<double> periods, deviation;
        for (std::size_t i = warmup + 1; i < at.size(); ++i) {
            const double p = std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count();
            periods.push_back(p);
            deviation.push_back(std::abs(p - 10.0));
        }
        double sum = 0;
        for (double p : periods)
            sum += p;
        const double mean = sum / double(periods.size());
        std::sort(deviation.begin(), deviation.end());
        std::vector<double> sortedWork(work.begin() + warmup, work.end());
        std::sort(sortedWork.begin(), sortedWork.end());
        const double longest = *std::max_element(periods.begin(), periods.end());
        const double shortest = *std::min_element(periods.begin(), periods.end());
        const double p99 = Percentile(deviation, 0.99);

        std::printf("ticks measured          %zu (after %d warm-up ticks)\n", periods.size(), warmup);
        std::printf("mean period             %.4f ms (%.3f %% off 10 ms)\n", mean,
                    100.0 * std::abs(mean - 10.0) / 10.0);
        std::printf("|period - 10 ms| median %.4f ms\n", Percentile(deviation, 0.5));
        std::printf("|period - 10 ms| p99    %.4f ms\n", p99);
        std::printf("|period - 10 ms| max    %.4f ms\n", deviation.back());
        std::printf("longest gap             %.4f ms\n", longest);
        std::printf("shortest gap            %.4f ms\n", shortest);
        std::printf("tick work median        %.4f ms (p99 %.4f ms)\n", Percentile(sortedWork, 0.5),
                    Percentile(sortedWork, 0.99));
        if (cpu1.machineAll > cpu0.machineAll) {
            const double all = double(cpu1.machineAll - cpu0.machineAll);
            std::printf("this process            %.2f %% of the machine\n",
                        100.0 * double(cpu1.self - cpu0.self) / all);
            std::printf("other processes         %.2f %% of the machine (%d cores)\n",
                        100.0 * double((cpu1.machineBusy - cpu0.machineBusy) - (cpu1.self - cpu0.self)) / all,
                        QThread::idealThreadCount());
        }
        if (argc > 2) {
            std::ofstream out(argv[2]);
            out << "tick,period_ms,work_ms\n";
            for (std::size_t i = 0; i < periods.size(); ++i)
                out << i << ',' << periods[i] << ',' << work[warmup + 1 + i] << '\n';
        }
        const bool meanOk = std::abs(mean - 10.0) <= 0.1, p99Ok = p99 <= 1.0;
        std::printf("targets: mean within 1 %%: %s; p99 <= 1 ms: %s\n", meanOk ? "met" : "MISSED",
                    p99Ok ? "met" : "MISSED");
        if (sink.count > 0) {
            std::fprintf(stderr, "%d message boxes during the run\n", sink.count);
            exitCode = 1;
        }
    }
    tg::SetMessageSink(nullptr);
    return exitCode;
}
