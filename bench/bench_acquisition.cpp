// The display tick of a shown main window (Qt's offscreen platform) and its
// acquisition handler Scope1Update: the scope's step, the time-base LED, one
// port read, the trace height, the voltage text, the alarm check, and the
// tick's frame, which Qt paints and flushes. Reports the median time per
// call and the heap allocations per call, counted both at operator new and
// at the C allocator. Most of a shown tick's allocations are Qt's, in its
// paint and in the text field's layout: BM_TickUnpainted runs the same ticks
// on a window that is not shown, where nothing is painted, so that the
// program's own tick code is counted alone.
//
// Besides the whole handler on the simulated front end, its pieces are timed
// one by one so that the cost and the allocations can be told apart: the
// port read, the LED toggle (a repaint), the voltage text, and the text
// field's update and its later paint. A repaint of any control paints every
// area of the window still waiting for a paint, so each call starts with
// nothing pending, as a tick does once the event loop has run.
//
// With a recording of the measurements running, the handler also records one
// CSV line per call, which the recording's writer thread puts into a file in
// the temporary folder: the difference between BM_Scope1Update and
// BM_Scope1UpdateRecording is what recording adds to a tick; BM_RecordLine
// and BM_FormatLine take it apart.

#include "AllocationCounter.h"
#include "app/MainScope.h"
#include "app/Recording.h"
#include "app/SourceOpener.h"
#include "led/ALed.h"
#include "measure/Measurement.h"
#include "parport/SimulatedFrontEnd.h"
#include "platform/Application.h"
#include "platform/Beep.h"
#include "platform/Frame.h"
#include "platform/controls/Buttons.h"
#include "platform/controls/ComboBox.h"
#include "record/RecordLine.h"
#include "scope/Scope.h"
#include "sources/Source.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kCalls = 20000;

// The simulated front end's clock: 10 ms per reading, as at Interval 1.
double g_seconds = 0;

// Alarms are counted, not heard; a message box would spoil the run.
struct Quiet : tg::Beeper, tg::MessageSink {
    void Beep() override { ++beeps; }
    void ShowMessage(const QString& text) override { Fail(text); }
    void ShowError(const QString& text) override { Fail(text); }
    static void Fail(const QString& text) {
        std::fprintf(stderr, "message during the benchmark: %s\n", qPrintable(text));
        std::abort();
    }
    long long beeps = 0;
};

// A shown main window on the simulated front end, LPT1 claimed.
struct Instrument {
    Quiet quiet;
    QTemporaryDir config;
    tg::SimulatedFrontEnd frontEnd{[] { return g_seconds; }};
    tg::ScopedPortBackend usePort{frontEnd};
    std::unique_ptr<TMainScope> window;

    explicit Instrument(bool shown = true) {
        tg::SetBeeper(&quiet);
        tg::SetMessageSink(&quiet);
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        window = std::make_unique<TMainScope>();
        if (shown) {
            window->show();
            if (!QTest::qWaitForWindowExposed(window.get()))
                std::abort();
        } else {
            // What showing does besides showing: the stored settings and
            // the port's claim.
            window->FormShow(window.get());
        }
        QCoreApplication::processEvents();
        if (window->PtParalela.BaseAddress() == 0)
            std::abort();
    }
    ~Instrument() {
        window.reset();
        tg::SetBeeper(nullptr);
        tg::SetMessageSink(nullptr);
    }
};

// Made on first use, freed before the application object.
std::unique_ptr<Instrument> g_instrument;

Instrument& Shared() {
    if (!g_instrument)
        g_instrument = std::make_unique<Instrument>();
    return *g_instrument;
}

// Runs what earlier calls left pending (the text field's paint), as the
// event loop does between ticks.
void PaintPending() {
    QCoreApplication::processEvents();
}

// Ticks after which the demo's signal has shown each of its voltage texts
// once: what a long run costs.
constexpr int kChangingWarmUp = 3000;

// Times step() per iteration and counts its allocations; between() runs
// after each step, untimed and uncounted.
void Measure(benchmark::State& state, const std::function<void()>& step,
             const std::function<void()>& between = PaintPending, int warmUp = 200) {
    std::vector<double> samples;
    samples.reserve(std::size_t(state.max_iterations));
    for (int i = 0; i < warmUp; ++i) { // warm up caches and Qt's lazily built state
        step();
        between();
    }
    const long long frames0 = tg::ShownFrames().shown;
    long long news = 0, mallocs = 0;
    for (auto _ : state) {
        const long long news0 = bench::NewCount(), mallocs0 = bench::MallocCount();
        const auto t0 = std::chrono::steady_clock::now();
        step();
        const auto t1 = std::chrono::steady_clock::now();
        news += bench::NewCount() - news0;
        mallocs += bench::MallocCount() - mallocs0;
        samples.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        state.PauseTiming();
        between();
        state.ResumeTiming();
    }
    std::sort(samples.begin(), samples.end());
    const double n = double(samples.size());
    state.counters["median_ns"] = samples[samples.size() / 2];
    state.counters["p99_ns"] = samples[std::size_t(n * 0.99)];
    // Operator new takes its memory from malloc, so "malloc" counts every
    // allocation and "new" those made by C++ code.
    state.counters["new_per_call"] = double(news) / n;
    state.counters["malloc_per_call"] = double(mallocs) / n;
    state.counters["frames_per_call"] = double(tg::ShownFrames().shown - frames0) / n;
}

// The handler as a tick runs it, inside a frame, the reading following the
// demo's signal at 10 ms a reading, measured once its texts were all shown.
void MeasureHandler(benchmark::State& state, TMainScope& w) {
    Measure(
        state,
        [&] {
            g_seconds += 0.01;
            const tg::FrameScope frame;
            w.Scope1Update(w.Scope1);
        },
        PaintPending, kChangingWarmUp);
}

// Whole display ticks as the scope's timer runs them: the scope's step, then
// Scope1Update, all shown in one frame. "steady": the same reading every
// tick; "changing": the demo's signal at 10 ms a reading, after enough ticks
// that its voltage texts have all been shown once.
void BM_Tick(benchmark::State& state) {
    TMainScope& w = *Shared().window;
    const bool changing = state.range(0) != 0;
    w.Alarme->setChecked(state.range(1) != 0);
    w.Scope1->setBaseline(50);
    const long long beeps0 = Shared().quiet.beeps;
    Measure(
        state,
        [&] {
            if (changing)
                g_seconds += 0.01;
            w.Scope1->SweepStep();
        },
        PaintPending, changing ? kChangingWarmUp : 200);
    state.counters["alarms"] = double(Shared().quiet.beeps - beeps0) / 3;
    w.Alarme->setChecked(false);
}

// Whole ticks of a window that is not shown: nothing is painted, so what is
// allocated is the program's own tick code's ("steady") and, when the
// reading changes, the text field's new layout, which is Qt's ("changing").
void BM_TickUnpainted(benchmark::State& state) {
    Instrument hidden(false);
    TMainScope& w = *hidden.window;
    const bool changing = state.range(0) != 0;
    w.Alarme->setChecked(true);
    w.Scope1->setBaseline(50);
    Measure(
        state,
        [&] {
            if (changing)
                g_seconds += 0.01;
            w.Scope1->SweepStep();
        },
        [] {}, changing ? kChangingWarmUp : 200);
    state.counters["alarms"] = double(hidden.quiet.beeps) / 3;
}

// A source other than the port, fed by hand between ticks as its own thread
// would feed it.
class FedSource final : public TSource {
public:
    FedSource() : TSource(sources::SourceKind::SerialLine, "/dev/null") {}
    void Give(double value) {
        sources::Reading r;
        r.value = value;
        r.digits = 3;
        sources::SetText(r.unit, "\u00b0C");
        r.sequence = ++sequence_;
        r.arrivedNs = sources::MonotonicNs();
        State()->Publish(r);
    }
    void Close() noexcept override {}

private:
    std::uint64_t sequence_ = 0;
};

// Whole ticks of a window that is not shown, watching another source: a new
// reading every tick. "changing": its value goes round 16 values, so the
// text field takes a new text (Qt's layout allocates); otherwise the value
// stays, and only the program's own tick code runs: reading, height, text
// made and compared. It allocates nothing.
void BM_TickUnpaintedSource(benchmark::State& state) {
    Instrument hidden(false);
    TMainScope& w = *hidden.window;
    FedSource* fed = nullptr;
    w.SourceOpener->setOpenFunction([&fed](const std::string&) {
        auto source = std::make_unique<FedSource>();
        fed = source.get();
        return sources::OpenResult{std::move(source), {}};
    });
    w.ComboParalela->setText(QStringLiteral("/dev/null"));
    w.ComboParalelaChange(w.ComboParalela);
    if (!QTest::qWaitFor([&] { return w.Source() != nullptr; }, 20000))
        std::abort();
    const bool changing = state.range(0) != 0;
    w.Alarme->setChecked(true);
    w.Scope1->setBaseline(50);
    int k = 0;
    Measure(
        state, [&] { w.Scope1->SweepStep(); },
        [&] {
            ++k;
            fed->Give(changing ? 0.3125 * (k % 16) : 2.5);
        },
        200);
    state.counters["alarms"] = double(hidden.quiet.beeps) / 3;
}

// The whole handler, the reading following the simulated signal, inside a
// frame as the tick runs it: what it changes (the LED, the text) is shown
// when the frame closes, in one paint and one flush.
void BM_Scope1Update(benchmark::State& state) {
    TMainScope& w = *Shared().window;
    // With the alarm on, the threshold at mid-scale is crossed twice per
    // period of the signal.
    w.Alarme->setChecked(state.range(0) != 0);
    w.Scope1->setBaseline(50);
    const long long beeps0 = Shared().quiet.beeps;
    MeasureHandler(state, w);
    state.counters["alarms"] = double(Shared().quiet.beeps - beeps0) / 3;
    w.Alarme->setChecked(false);
}

// The handler and anything the event loop paints after it: the work one tick
// adds.
void BM_Scope1UpdateAndTextPaint(benchmark::State& state) {
    TMainScope& w = *Shared().window;
    Measure(
        state,
        [&] {
            g_seconds += 0.01;
            {
                const tg::FrameScope frame;
                w.Scope1Update(w.Scope1);
            }
            PaintPending();
        },
        [] {});
}

// The handler on a steady reading: the text stays, so the field is left alone.
void BM_Scope1UpdateSteadyReading(benchmark::State& state) {
    TMainScope& w = *Shared().window;
    Measure(state, [&] {
        const tg::FrameScope frame;
        w.Scope1Update(w.Scope1);
    });
}

// The port read alone: the simulated front end's signal and converter.
void BM_PortRead(benchmark::State& state) {
    TMainScope& w = *Shared().window;
    Measure(state, [&] {
        g_seconds += 0.01;
        benchmark::DoNotOptimize(w.PtParalela.Data());
    });
}

// The time-base LED's toggle: a repaint of a 16 x 16 control.
void BM_LedToggle(benchmark::State& state) {
    TMainScope& w = *Shared().window;
    Measure(state, [&] { w.Led2->setValue(!w.Led2->Value()); });
}

// The voltage text of a reading, as a QString.
void BM_VoltageText(benchmark::State& state) {
    TMainScope& w = *Shared().window;
    std::uint8_t b = 0;
    Measure(state, [&] { benchmark::DoNotOptimize(measure::VoltageText(b++, w.TextFactor, u'.')); });
}

// The text field taking a new text (the reading changed); its paint comes later.
void BM_DisplaySetText(benchmark::State& state) {
    TMainScope& w = *Shared().window;
    const QString texts[2] = {QStringLiteral("2.55V"), QStringLiteral("2.57V")};
    int k = 0;
    Measure(state, [&] { w.Display->setText(texts[k++ & 1]); });
}

// The text field's paint after a new text.
void BM_DisplayPaint(benchmark::State& state) {
    TMainScope& w = *Shared().window;
    const QString texts[2] = {QStringLiteral("2.55V"), QStringLiteral("2.57V")};
    int k = 0;
    Measure(state, PaintPending, [&] { w.Display->setText(texts[k++ & 1]); });
}

// The whole handler while the measurements are recorded into a file, over
// the same stretch of the signal as BM_Scope1Update without the alarm, in a
// frame as the tick runs it.
void BM_Scope1UpdateRecording(benchmark::State& state) {
    TMainScope& w = *Shared().window;
    g_seconds = 0;
    QTemporaryDir folder;
    if (!w.Recording->Start(folder.filePath(QStringLiteral("medidas.csv"))))
        std::abort();
    MeasureHandler(state, w);
    state.counters["lines"] = double(w.Recording->Recorder().Lines());
    w.Recording->Stop();
}

// One recorded line alone: the clocks, the formatting and the hand-over to
// the writer thread.
void BM_RecordLine(benchmark::State& state) {
    QTemporaryDir folder;
    TRecorder recorder;
    if (!recorder.Start(folder.filePath(QStringLiteral("medidas.csv")), true))
        std::abort();
    std::uint8_t b = 0;
    Measure(
        state, [&] { recorder.Record(b++, measure::kRange5.textFactor, 5, 1); }, [] {});
    // Fewer than the calls when the writer fell a whole ring behind.
    state.counters["lines"] = double(recorder.Lines());
    recorder.Stop();
}

// The formatting of a line into its buffer, without the clocks and the write.
void BM_FormatLine(benchmark::State& state) {
    record::LineFormatter formatter;
    char line[record::kMaxLine];
    timespec wall{1714669387, 0};
    std::int64_t elapsed = 0;
    std::uint8_t b = 0;
    Measure(
        state,
        [&] {
            wall.tv_nsec = (wall.tv_nsec + 10000000) % 1000000000;
            wall.tv_sec += wall.tv_nsec == 0;
            elapsed += 10000000;
            benchmark::DoNotOptimize(
                formatter.Format(line, wall, elapsed, b++, measure::kRange5.textFactor, 5, 1));
        },
        [] {});
}

// First, before the shown window exists.
BENCHMARK(BM_TickUnpainted)->ArgName("changing")->Arg(0)->Arg(1)->Iterations(kCalls);
BENCHMARK(BM_TickUnpaintedSource)->ArgName("changing")->Arg(0)->Arg(1)->Iterations(kCalls);
BENCHMARK(BM_Tick)
    ->ArgNames({"changing", "alarm"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(kCalls);
BENCHMARK(BM_Scope1Update)->ArgName("alarm")->Arg(0)->Arg(1)->Iterations(kCalls);
BENCHMARK(BM_Scope1UpdateRecording)->Iterations(kCalls);
BENCHMARK(BM_RecordLine)->Iterations(kCalls);
BENCHMARK(BM_FormatLine)->Iterations(kCalls);
BENCHMARK(BM_Scope1UpdateAndTextPaint)->Iterations(kCalls);
BENCHMARK(BM_Scope1UpdateSteadyReading)->Iterations(kCalls);
BENCHMARK(BM_PortRead)->Iterations(kCalls);
BENCHMARK(BM_LedToggle)->Iterations(kCalls);
BENCHMARK(BM_VoltageText)->Iterations(kCalls);
BENCHMARK(BM_DisplaySetText)->Iterations(kCalls);
BENCHMARK(BM_DisplayPaint)->Iterations(kCalls);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    tg::SetApplicationTitle(QStringLiteral("Tensiograf"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_instrument.reset();
    return 0;
}
