// The series benchmark on a day's recording (make_day_recording): opening
// and indexing it into the store, the first overview, the memory it takes,
// statistics over spans and draw queries for 1200 columns at every zoom.
// Times are of a warm cache: the file is read once before anything is
// timed. Prints each figure beside its goal; it asserts nothing.
//
//   bench_series FILE [ROUNDS]

#include "series/Recording.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The CPU time of all this process's threads, in s.
double ProcessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// This thread's CPU time in ms: what a query costs, without the time the
// machine gave to other programs meanwhile.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// This process's anonymous resident memory (heap and the like, not the
// file's pages), in bytes.
std::size_t RssAnon() {
    std::ifstream status("/proc/self/status");
    std::string key;
    std::size_t kb = 0;
    while (status >> key) {
        if (key == "RssAnon:") {
            status >> kb;
            return kb * 1024;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

// The highest RssAnon while it lives, sampled every 2 ms.
class PeakMemory {
public:
    PeakMemory()
        : thread_([this] {
              while (!stop_) {
                  peak_ = std::max(peak_.load(), RssAnon());
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    ~PeakMemory() { Stop(); }
    std::size_t Stop() {
        if (!stop_.exchange(true))
            thread_.join();
        return std::max(peak_.load(), RssAnon());
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> peak_{0};
    std::thread thread_;
};

void WarmCache(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return;
    static char buf[1 << 20];
    while (std::fread(buf, 1, sizeof buf, f) > 0) {
    }
    std::fclose(f);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A figure beside its goal; a goal below 0 is none.
void Row(const char* what, double value, const char* unit, double goal) {
    if (goal < 0) {
        std::printf("%-48s %10.3f %s\n", what, value, unit);
        return;
    }
    std::printf("%-48s %10.3f %-3s (goal <= %g %s)%s\n", what, value, unit, goal, unit,
                value <= goal ? "" : "  ** over the goal **");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "uso: %s ARQUIVO [RODADAS]\n", argv[0]);
        return 2;
    }
    const QByteArray path(argv[1]);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    WarmCache(argv[1]);

    // Opening and indexing, and the first overview: the whole file in 1200
    // columns, as the review window first draws it.
    std::vector<double> open, overview, cpu;
    std::unique_ptr<series::Recording> recording;
    std::size_t before = 0, peak = 0, after = 0;
    std::vector<series::Column> columns(1200);
    for (int r = 0; r < rounds; ++r) {
        recording.reset();
        // The memory, in the first round: a fresh process.
        const std::size_t was = RssAnon();
        PeakMemory sampler;
        const auto t0 = Clock::now();
        const double c0 = ProcessCpu();
        QString error;
        recording = series::Recording::Open(path, {}, &error);
        const auto t1 = Clock::now();
        cpu.push_back(ProcessCpu() - c0);
        if (!recording) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            return 1;
        }
        const series::Store& s = recording->Readings();
        s.Columns(double(s.TimeMs(0)), double(s.TimeMs(s.Size() - 1)), 1200, columns.data());
        const auto t2 = Clock::now();
        if (r == 0) {
            before = was;
            peak = sampler.Stop();
            after = RssAnon();
        }
        open.push_back(Seconds(t0, t1));
        overview.push_back(Seconds(t0, t2));
    }
    const series::Store& store = recording->Readings();
    const std::size_t n = store.Size();
    std::printf("%s: %zu readings, %llu lines skipped, %zu runs, threads %u\n", argv[1], n,
                (unsigned long long)recording->Skipped(), recording->Runs(),
                std::thread::hardware_concurrency());
    Row("index the whole file into the store (median)", Median(open), "s", 2.0);
    Row("first overview ready (median)", Median(overview), "s", 1.0);
    Row("  CPU time of the indexing, all threads (median)", Median(cpu), "s", -1);
    Row("store: bytes per reading (readings + pyramid)", double(store.Bytes()) / double(n), "B", 16);
    Row("RssAnon grown by opening it, per reading", double(after - before) / double(n), "B", 16);
    Row("peak RssAnon of this program while opening", double(peak) / 1048576.0, "MB", 180);

    // Statistics over random spans: the wall time of each, and the CPU time
    // it took (the same unless the machine was busy with other programs).
    std::mt19937_64 random(42);
    const std::int64_t t0 = store.TimeMs(0), t1 = store.TimeMs(n - 1);
    std::uniform_int_distribution<std::int64_t> at(t0, t1);
    std::vector<double> stats, statsCpu, crossings, crossingsCpu;
    std::size_t sink = 0;
    for (int k = 0; k < 2000; ++k) {
        std::int64_t a = at(random), b = at(random);
        if (a > b)
            std::swap(a, b);
        if (k == 0) {
            a = t0;
            b = t1;
        }
        const auto c0 = Clock::now();
        const double u0 = CpuMs();
        const series::Statistics st = store.StatsBetween(a, b);
        const double u1 = CpuMs();
        const auto c1 = Clock::now();
        sink += st.count;
        const std::size_t i = store.LowerBound(a), j = store.UpperBound(b);
        const auto c2 = Clock::now();
        const double u2 = CpuMs();
        sink += store.Crossings(i, j, 2.5, series::Crossing::Both);
        const double u3 = CpuMs();
        const auto c3 = Clock::now();
        stats.push_back(Seconds(c0, c1) * 1e3);
        statsCpu.push_back(u1 - u0);
        crossings.push_back(Seconds(c2, c3) * 1e3);
        crossingsCpu.push_back(u3 - u2);
    }
    auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    Row("statistics of a span, the whole day and 1999 random", worst(stats), "ms", 5);
    Row("  the same, CPU time", worst(statsCpu), "ms", 5);
    Row("  median", Median(stats), "ms", 5);
    Row("crossings of 2.5 V over the same spans (worst)", worst(crossings), "ms", 5);
    Row("  the same, CPU time", worst(crossingsCpu), "ms", 5);
    Row("  median", Median(crossings), "ms", 5);
    Row("  over the whole day", crossings[0], "ms", 5);

    // Draw queries at every zoom, from the whole file down to a second: as
    // the review window asks, points when there are few enough readings,
    // else 1200 columns.
    std::vector<series::Point> points(2 * 1200 + 2);
    for (double span = double(t1 - t0); span >= 1000; span /= 4) {
        std::uniform_real_distribution<double> start(double(t0), double(t1) - span);
        std::vector<double> times, cpu;
        bool asPoints = false;
        for (int k = 0; k < 200; ++k) {
            const double a = start(random);
            const auto q0 = Clock::now();
            const double u0 = CpuMs();
            const std::size_t p = store.Points(a, a + span, points.size(), points.data());
            if (p > points.size())
                store.Columns(a, a + span, 1200, columns.data());
            else
                asPoints = true;
            cpu.push_back(CpuMs() - u0);
            times.push_back(Seconds(q0, Clock::now()) * 1e3);
        }
        char what[96];
        std::snprintf(what, sizeof what, "draw %.0f s (%s), worst/CPU/median", span / 1000,
                      asPoints ? "points" : "1200 columns");
        std::printf("%-48s %7.3f %7.3f %7.3f ms (goal <= 8 ms)%s\n", what, worst(times), worst(cpu),
                    Median(times), worst(cpu) <= 8 ? "" : "  ** over the goal **");
    }
    const series::Statistics all = store.StatsBetween(t0, t1);
    std::printf("(whole file: count=%zu mean=%.6f max=%g; checksum %zu)\n", all.count, all.mean, all.max,
                sink);
    return 0;
}
