// One display tick of the scope: scroll, draw the new columns and the trace,
// and show the picture on a shown window (Qt's offscreen platform) in the
// tick's frame, painted by Qt. Reports the median time per tick and the heap
// allocations per tick, counted both at operator new and at the C allocator
// (Qt allocates most of its containers with malloc directly). The same tick
// on a hidden scope is the drawing alone, the program's own code, which
// allocates nothing; what the shown tick allocates is Qt's paint.

#include "AllocationCounter.h"
#include "platform/Application.h"
#include "platform/Frame.h"
#include "scope/Scope.h"

#include <QTest>
#include <QWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kTicks = 20000;

// A window like the main one with the scope at its place and settings.
struct ShownScope {
    QWidget window;
    TScope* scope = new TScope(&window);
    ShownScope(bool show) {
        window.resize(587, 478);
        scope->setGeometry(48, 8, 473, 200);
        scope->setBaseline(1);
        scope->setGridsize(10);
        scope->setActive(false);
        scope->setPosition(0);
        scope->setInterval(5);
        if (show) {
            window.show();
            if (!QTest::qWaitForWindowExposed(&window))
                std::abort();
            QCoreApplication::processEvents();
        }
    }
};

void RunTicks(benchmark::State& state, bool shown) {
    ShownScope s(shown);
    // A wave over the whole height, so the segments are sloped.
    std::vector<int> positions(256);
    for (std::size_t i = 0; i < positions.size(); ++i)
        positions[i] = int(50 + 49 * std::sin(double(i) * 0.1));
    std::vector<double> samples;
    samples.reserve(kTicks);
    for (int i = 0; i < 100; ++i) // warm up caches and Qt's lazily built state
        s.scope->SweepStep();

    const long long frames0 = tg::ShownFrames().shown;
    const long long news0 = bench::NewCount(), mallocs0 = bench::MallocCount();
    std::size_t k = 0;
    for (auto _ : state) {
        s.scope->setPosition(positions[k++ & 255]);
        const auto t0 = std::chrono::steady_clock::now();
        s.scope->SweepStep();
        const auto t1 = std::chrono::steady_clock::now();
        samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    const long long news = bench::NewCount() - news0, mallocs = bench::MallocCount() - mallocs0;
    const double frames = double(tg::ShownFrames().shown - frames0);

    std::sort(samples.begin(), samples.end());
    const double n = double(samples.size());
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::size_t(n * 0.99)];
    state.counters["new_per_tick"] = double(news) / n;
    state.counters["malloc_per_tick"] = double(mallocs) / n;
    // Operator new takes its memory from malloc, so "malloc" counts every
    // allocation.
    state.counters["frames_per_tick"] = frames / n;
}

void BM_ScopeTick(benchmark::State& state) {
    RunTicks(state, true);
}
// The same tick on a hidden scope: the drawing alone, without the paint.
void BM_ScopeTickDrawingOnly(benchmark::State& state) {
    RunTicks(state, false);
}

BENCHMARK(BM_ScopeTick)->Iterations(kTicks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScopeTickDrawingOnly)->Iterations(kTicks)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
