// One display tick of the scope: scroll, draw the new columns and the trace,
// and paint the picture onto a shown window (Qt's offscreen platform).
// Reports the median time per tick and the heap allocations per tick, counted
// both at operator new and at the C allocator (Qt allocates most of its
// containers with malloc directly).

#include "platform/Application.h"
#include "scope/Scope.h"

#include <QTest>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<long long> g_news{0};
std::atomic<long long> g_mallocs{0};

} // namespace

// Every allocation of this program goes through these.
void* operator new(std::size_t n) {
    ++g_news;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    ++g_news;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
    return operator new(n, t);
}
void* operator new(std::size_t n, std::align_val_t a) {
    ++g_news;
    void* p = nullptr;
    if (posix_memalign(&p, std::max(std::size_t(a), sizeof(void*)), n ? n : 1) == 0)
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return operator new(n, a);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

#if !defined(__SANITIZE_ADDRESS__)
// The C allocator, counted and passed on to glibc's own.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
    ++g_mallocs;
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    ++g_mallocs;
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
    ++g_mallocs;
    return __libc_realloc(p, n);
}
void* memalign(std::size_t align, std::size_t n) {
    ++g_mallocs;
    return __libc_memalign(align, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) {
    ++g_mallocs;
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, std::size_t align, std::size_t n) {
    ++g_mallocs;
    void* p = __libc_memalign(align, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) {
    __libc_free(p);
}
}
#endif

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

    const long long news0 = g_news, mallocs0 = g_mallocs;
    std::size_t k = 0;
    for (auto _ : state) {
        s.scope->setPosition(positions[k++ & 255]);
        const auto t0 = std::chrono::steady_clock::now();
        s.scope->SweepStep();
        const auto t1 = std::chrono::steady_clock::now();
        samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    const long long news = g_news - news0, mallocs = g_mallocs - mallocs0;

    std::sort(samples.begin(), samples.end());
    const double n = double(samples.size());
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::size_t(n * 0.99)];
    state.counters["new_per_tick"] = double(news) / n;
    state.counters["malloc_per_tick"] = double(mallocs) / n;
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
