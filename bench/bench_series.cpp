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

void Row(const char* what, double value, const char* unit, double goal) {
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
    std::vector<double> open, overview;
    std::unique_ptr<series::Recording> recording;
    std::size_t before = 0, peak = 0, after = 0;
    std::vector<series::Column> columns(1200);
    for (int r = 0; r < rounds; ++r) {
        recording.reset();
        before = RssAnon();
        PeakMemory sampler;
        const auto t0 = Clock::now();
        QString error;
        recording = series::Recording::Open(path, {}, &error);
        const auto t1 = Clock::now();
        if (!recording) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            return 1;
        }
        const series::Store& s = recording->Readings();
        s.Columns(double(s.TimeMs(0)), double(s.TimeMs(s.Size() - 1)), 1200, columns.data());
        const auto t2 = Clock::now();
        peak = sampler.Stop();
        after = RssAnon();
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
    Row("store: bytes per reading (readings + pyramid)", double(store.Bytes()) / double(n), "B", 16);
    Row("RssAnon grown by opening, per reading", double(after - before) / double(n), "B", 16);
    Row("peak RssAnon of this program while opening", double(peak) / 1048576.0, "MB", 180);

    // Statistics over random spans.
    std::mt19937_64 random(42);
    const std::int64_t t0 = store.TimeMs(0), t1 = store.TimeMs(n - 1);
    std::uniform_int_distribution<std::int64_t> at(t0, t1);
    std::vector<double> stats, crossings;
    std::size_t sink = 0;
    for (int k = 0; k < 2000; ++k) {
        std::int64_t a = at(random), b = at(random);
        if (a > b)
            std::swap(a, b);
        const auto c0 = Clock::now();
        const series::Statistics st = store.StatsBetween(a, b);
        const auto c1 = Clock::now();
        sink += st.count;
        const std::size_t i = store.LowerBound(a), j = store.UpperBound(b);
        const auto c2 = Clock::now();
        sink += store.Crossings(i, j, 2.5, series::Crossing::Both);
        const auto c3 = Clock::now();
        stats.push_back(Seconds(c0, c1) * 1e3);
        crossings.push_back(Seconds(c2, c3) * 1e3);
    }
    const auto whole0 = Clock::now();
    const series::Statistics all = store.StatsBetween(t0, t1);
    const auto whole1 = Clock::now();
    Row("statistics over a random span (worst of 2000)", *std::max_element(stats.begin(), stats.end()), "ms",
        5);
    Row("statistics over the whole file", Seconds(whole0, whole1) * 1e3, "ms", 5);
    Row("crossings of 2.5 V over a random span (worst)",
        *std::max_element(crossings.begin(), crossings.end()), "ms", 5);
    std::printf("%-48s %10.3f ms\n", "crossings over a random span (median)", Median(crossings));

    // Draw queries at every zoom, from the whole file down to a second.
    std::vector<series::Point> points(2 * 1200 + 2);
    for (double span = double(t1 - t0); span >= 1000; span /= 4) {
        std::uniform_real_distribution<double> start(double(t0), double(t1) - span);
        std::vector<double> times;
        bool asPoints = false;
        for (int k = 0; k < 200; ++k) {
            const double a = start(random);
            const auto q0 = Clock::now();
            const std::size_t p = store.Points(a, a + span, points.size(), points.data());
            if (p > points.size())
                store.Columns(a, a + span, 1200, columns.data());
            else
                asPoints = true;
            const auto q1 = Clock::now();
            times.push_back(Seconds(q0, q1) * 1e3);
        }
        char what[96];
        std::snprintf(what, sizeof what, "draw query, %.0f s in 1200 columns%s (worst)", span / 1000,
                      asPoints ? " or points" : "");
        Row(what, *std::max_element(times.begin(), times.end()), "ms", 8);
    }
    std::printf("(whole file: count=%zu mean=%.6f max=%g; checksum %zu)\n", all.count, all.mean, all.max,
                sink);
    return 0;
}
