// The review's benchmark on a day's recording (make_day_recording), or on
// several files or a folder shown as one (make_year_recordings' year of
// daily files): the time until the whole trace is on the screen (the files
// read, from their indexes when they have them, and the first paint) and
// the memory of the program's own (RssAnon) then; the view's paint (its layout from the pyramid, then the drawing) for a plot
// 1200 pixels wide at every zoom from the whole day down to single
// readings, at random places; the figures between two cursors over random
// spans; and the memory the session's history takes for an hour of
// readings. Each figure is printed with its CPU time beside its wall time
// (which on a busy machine counts other programs' turns too) and its goal;
// nothing is asserted.
//
//   bench_review FILE|FOLDER [ROUNDS]      (Qt's offscreen platform unless set)

#include "review/Figures.h"
#include "review/FilesTrace.h"
#include "series/Index.h"
#include "series/RecordingList.h"
#include "series/LiveHistory.h"
#include "review/TraceView.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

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

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double Worst(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

void Row(const char* what, double worst, double cpu, double median, double goal) {
    std::printf("%-44s %8.3f %8.3f %8.3f ms (goal <= %g ms)%s\n", what, worst, cpu, median, goal,
                cpu <= goal ? "" : "  ** over the goal **");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "uso: %s ARQUIVO [RODADAS]\n", argv[0]);
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;

    // The session's history: the memory an hour of readings takes.
    {
        const std::size_t before = RssAnon();
        series::LiveHistory history;
        const std::size_t made = RssAnon();
        std::int64_t ns = 1'000'000'000'000;
        for (std::size_t i = 0; i < series::LiveHistory::kReadings; ++i, ns += 10'000'000)
            history.Append(ns, 2.5 + std::sin(double(i) * 0.01), "V");
        const std::size_t full = RssAnon();
        std::printf("%-44s %8.2f MB when made, %.2f MB with an hour of readings (goal <= 5 MB)\n",
                    "the session's history (RssAnon grown)", double(made - before) / 1048576.0,
                    double(full - before) / 1048576.0);
    }

    // Opened as the review window opens it: each file from its index when
    // that holds, then the whole trace painted once.
    const std::size_t beforeOpen = RssAnon();
    const auto o0 = Clock::now();
    const double oc0 = CpuMs();
    series::Recording::Options options;
    options.indexFolder = series::Index::DefaultFolder();
    std::unique_ptr<review::Trace> held;
    const QList<QByteArray> names{QByteArray(argv[1])};
    if (series::ManyRecordings(names)) {
        const series::RecordingFiles found = series::FindRecordings(names);
        std::vector<std::unique_ptr<series::Recording>> files;
        for (const QByteArray& path : found.files) {
            QString error;
            if (auto r = series::Recording::Open(path, options, &error))
                files.push_back(std::move(r));
            else
                std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        }
        if (files.empty())
            return 1;
        held = std::make_unique<review::FilesTrace>(std::move(files));
    } else {
        QString error;
        auto recording = series::Recording::Open(names.front(), options, &error);
        if (!recording) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            return 1;
        }
        held = std::make_unique<review::FileTrace>(std::move(recording));
    }
    const review::Trace& trace = *held;
    review::TTraceView view;
    const QRectF probe = view.PlotRect(QSizeF(1600, 600));
    view.resize(int(1200 + 1600 - probe.width()), 600);
    view.setTrace(&trace);
    {
        QImage first(view.size(), QImage::Format_RGB32);
        view.render(&first);
    }
    const double openMs = std::chrono::duration<double, std::milli>(Clock::now() - o0).count();
    const double openCpu = CpuMs() - oc0;
    std::printf("%s: %zu readings, a plot of %g pixels\n", argv[1], trace.Size(), view.PlotRect().width());
    std::printf("%-44s %8.1f ms (CPU %.1f ms of this thread)\n", "opened and the whole trace painted", openMs,
                openCpu);
    std::printf("%-44s %8.1f MB (program %.1f MB)\n", "RssAnon grown by the opening",
                double(RssAnon() - beforeOpen) / 1048576.0, double(RssAnon()) / 1048576.0);
    std::printf("%-44s %8s %8s %8s\n", "", "worst", "CPU", "median");

    // The paint at every zoom, at random places: a halving of the span each
    // level, from the whole day to 20 ms.
    std::mt19937 random(1);
    const double first = double(trace.TimeMs(0)), last = double(trace.TimeMs(trace.Size() - 1));
    QImage image(view.size(), QImage::Format_RGB32);
    for (double length = last - first; length >= review::kMinSpanMs; length /= 4) {
        std::vector<double> wall, cpu;
        bool points = false;
        for (int r = 0; r < std::max(5, rounds / 10); ++r) {
            const double t0 =
                first + std::uniform_real_distribution<double>(0, last - first - length)(random);
            view.setView(review::Span{t0, t0 + length});
            const double c0 = CpuMs();
            const auto w0 = Clock::now();
            view.render(&image); // the widget's own paint, into a picture
            wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - w0).count());
            cpu.push_back(CpuMs() - c0);
            points = points || view.DrewPoints();
        }
        char what[96];
        if (length >= 10000)
            std::snprintf(what, sizeof what, "paint %.0f s across%s", length / 1000,
                          points ? " (points)" : "");
        else
            std::snprintf(what, sizeof what, "paint %.0f ms across%s", length, points ? " (points)" : "");
        Row(what, Worst(wall), Worst(cpu), Median(wall), 8);
    }

    // The figures between two cursors over random spans.
    std::vector<double> wall, cpu;
    std::uniform_int_distribution<std::size_t> pick(0, trace.Size() - 1);
    double sink = 0;
    for (int r = 0; r < rounds * 10; ++r) {
        const std::size_t a = r == 0 ? 0 : pick(random), b = r == 0 ? trace.Size() - 1 : pick(random);
        const review::Cursor ca{true, trace.TimeMs(a)}, cb{true, trace.TimeMs(b)};
        const double c0 = CpuMs();
        const auto w0 = Clock::now();
        const review::Figures f =
            review::Measure(trace, ca, cb, review::Threshold{2.5, series::Crossing::Both});
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - w0).count());
        cpu.push_back(CpuMs() - c0);
        sink += f.stats.mean + double(f.crossings);
    }
    Row("figures between the cursors, crossings too", Worst(wall), Worst(cpu), Median(wall), 5);
    std::printf("(checksum %g)\n", sink);
    return 0;
}
