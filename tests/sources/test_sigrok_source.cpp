// libsigrok's demo driver is a real driver with fixed periodic patterns:
// A1 is a sine of 10 V amplitude, 20 samples to the period, so the reading
// numbered n is 10 sin(2 pi (n - 1) / 20) whenever it is taken.

#include "FakePrograms.h"
#include "PseudoTerminal.h"
#include "sources/SigrokOpen.h"
#include "sources/SigrokSource.h"
#include "sources/SourceScan.h"
#include "sources/Sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

// Under AddressSanitizer: record allocation stacks with the full unwinder.
// GLib has no frame pointers, so the fast one stops at g_malloc and a leak
// could not be told apart by who called it (see tests/sanitizers/lsan.supp).
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

namespace {

using sources::Reading;

constexpr double kPi = 3.14159265358979323846;

// The demo's patterns, sample k (from 0) of a channel.
double Sine(std::uint64_t k) {
    return 10 * std::sin(2 * kPi * double(k % 20) / 20);
}
double Triangle(std::uint64_t k) {
    const int p = int(k % 20);
    return p <= 5 ? 2.0 * p : p <= 15 ? 20.0 - 2.0 * p : 2.0 * p - 40.0;
}
// Rises by 1 V a sample; where it jumps, the demo gives -10 or +10 (its
// rounding), so the test takes +10 there as -10.
double Sawtooth(std::uint64_t k) {
    return double(int((k + 10) % 20) - 10);
}
double Near(double expected, double got) {
    return std::fabs(expected) == 10 && std::fabs(got) == 10 && expected == -10 ? got : expected;
}

// Takes readings as a display tick would, until `count` different ones
// were seen; returns them.
std::vector<Reading> Readings(TSource& source, int count) {
    std::vector<Reading> seen;
    Reading r;
    EXPECT_TRUE(WaitFor([&] {
        if (source.Latest(r) && (seen.empty() || r.sequence != seen.back().sequence))
            seen.push_back(r);
        return int(seen.size()) >= count || source.Lost();
    })) << "only "
        << seen.size() << " readings";
    return seen;
}

struct Pattern {
    const char* channel;
    double (*value)(std::uint64_t);
};

void PrintTo(const Pattern& c, std::ostream* os) {
    *os << c.channel;
}

class DemoPatterns : public ::testing::TestWithParam<Pattern> {};

TEST_P(DemoPatterns, EveryReadingIsThePatternAtItsNumber) {
    auto opened = sources::OpenSource(std::string("demo:channel=") + GetParam().channel);
    ASSERT_TRUE(opened.source) << opened.error;
    EXPECT_EQ(opened.source->Kind(), sources::SourceKind::Sigrok);
    const auto readings = Readings(*opened.source, 40);
    ASSERT_GE(readings.size(), 40u);
    std::set<std::uint64_t> phases;
    for (const Reading& r : readings) {
        ASSERT_GE(r.sequence, 1u);
        EXPECT_NEAR(r.value, Near(GetParam().value(r.sequence - 1), r.value), 1e-4)
            << "reading " << r.sequence;
        EXPECT_STREQ(r.unit, "V");
        EXPECT_STREQ(r.qualifier, "DC");
        EXPECT_EQ(r.digits, 4);
        EXPECT_FALSE(r.HasRaw());
        phases.insert(r.sequence % 20);
    }
    // Handed on at the sample rate, not once per block of ten: a tick sees
    // the whole period, not the same point of it again and again.
    EXPECT_GE(phases.size(), 10u);
    EXPECT_FALSE(opened.source->Lost());
}

INSTANTIATE_TEST_SUITE_P(SigrokSource, DemoPatterns,
                         ::testing::Values(Pattern{"A1", Sine}, Pattern{"A2", Triangle},
                                           Pattern{"A3", Sawtooth}),
                         [](const auto& info) { return std::string(info.param.channel); });

TEST(SigrokSource, TheRateSetsTheSpeed) {
    // At 20 Hz two seconds hold about 40 readings; at the default 100 Hz, 200.
    auto opened = sources::OpenSource("demo:channel=A1:samplerate=20");
    ASSERT_TRUE(opened.source) << opened.error;
    Reading first, last;
    ASSERT_TRUE(WaitFor([&] { return opened.source->Latest(first); }));
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(opened.source->Latest(last));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rate = double(last.sequence - first.sequence) / seconds;
    // Wide bounds: a busy machine delays the hand-over, never the count.
    EXPECT_GT(rate, 5);
    EXPECT_LT(rate, 50);
    EXPECT_NEAR(last.value, Sine(last.sequence - 1), 1e-4);
}

struct OpenError {
    const char* name;
    const char* says;
};

void PrintTo(const OpenError& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class SigrokOpenErrors : public ::testing::TestWithParam<OpenError> {};

TEST_P(SigrokOpenErrors, SayWhy) {
    auto opened = sources::OpenSource(GetParam().name);
    EXPECT_FALSE(opened.source);
    EXPECT_EQ(opened.error.rfind(std::string("Dispositivo ") + GetParam().name + " não disponível: ", 0), 0u)
        << opened.error;
    EXPECT_NE(opened.error.find(GetParam().says), std::string::npos) << opened.error;
}

INSTANTIATE_TEST_SUITE_P(
    SigrokSource, SigrokOpenErrors,
    ::testing::Values(OpenError{"nosuchdriver", "o libsigrok não tem o driver \"nosuchdriver\""},
                      OpenError{"demo:nosuchkey=1", "não conhece a opção \"nosuchkey\""},
                      OpenError{"demo:analog_channels=two",
                                "o valor \"two\" não serve para \"analog_channels\""},
                      OpenError{"demo:channel=A9", "não há canal \"A9\" (use channel=A0, A1, A2, A3 ou A4)"},
                      OpenError{"demo:analog_channels=2:channel=A2", "(use channel=A0 ou A1)"},
                      OpenError{"demo:analog_channels=0", "não tem canal analógico"},
                      OpenError{"demo:conn=/dev/null", "não aceita conn=/dev/null"},
                      // Faster than any tick takes readings.
                      OpenError{"demo:samplerate=1000000000",
                                "a taxa de amostragem 1000000000 é alta demais; o Tensiograf mostra e grava "
                                "no máximo 100 medidas por segundo (use samplerate=100 ou menos). Escolha "
                                "outro."},
                      OpenError{"demo:samplerate=101", "a taxa de amostragem 101 é alta demais"},
                      OpenError{"demo:samplerate=1M", "a taxa de amostragem 1000000 é alta demais"},
                      // A serial meter whose port is not there.
                      OpenError{"uni-t-ut61e-ser:conn=/nonexistent/ttyUSB9", "nenhum dispositivo encontrado"},
                      OpenError{"uni-t-ut61e-ser", "diga onde ele está com conn=, como conn=/dev/ttyUSB0"}));

TEST(SigrokSource, ALongNameIsQuotedByItsBeginningAndEnd) {
    const std::string pasted(300, 'x');
    for (const std::string& name :
         {"demo:channel=" + pasted, "demo:" + pasted + "=1", "demo:analog_channels=" + pasted, pasted}) {
        auto opened = sources::OpenSource(name);
        EXPECT_FALSE(opened.source);
        EXPECT_EQ(opened.error.rfind("Dispositivo " + sources::ShortName(name) + " não disponível: ", 0), 0u)
            << opened.error;
        EXPECT_EQ(opened.error.find(pasted.substr(0, sources::kShortName)), std::string::npos)
            << opened.error;
        EXPECT_LT(opened.error.size(), 400u) << opened.error;
    }
}

TEST(SigrokSource, ASessionThatEndsIsLostOnce) {
    const std::string name = "demo:channel=A1:limit_samples=30";
    auto opened = sources::OpenSource(name);
    ASSERT_TRUE(opened.source) << opened.error;
    ASSERT_TRUE(WaitFor([&] { return opened.source->Lost(); }));
    const std::string reason = opened.source->LostReason();
    EXPECT_EQ(reason.rfind("O dispositivo " + name + " parou de enviar medidas", 0), 0u) << reason;
    Reading r;
    ASSERT_TRUE(opened.source->Latest(r)); // the last reading is kept
    EXPECT_LE(r.sequence, 30u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(opened.source->Lost());
    EXPECT_EQ(opened.source->LostReason(), reason);
    opened.source->Close();
    // Choosing it again resumes.
    auto again = sources::OpenSource(name);
    ASSERT_TRUE(again.source) << again.error;
    EXPECT_FALSE(again.source->Lost());
    EXPECT_FALSE(Readings(*again.source, 3).empty());
}

// A session that ends on its own hands on every sample it took before the
// source is lost. A tick reads Lost() first and Latest() after: once Lost()
// is true, Latest() is the last sample, which the device sent at its pace.
class SigrokEndOfSamples : public ::testing::TestWithParam<int> {};

TEST_P(SigrokEndOfSamples, TheLastSampleIsTheLatestWhenLost) {
    const int n = GetParam();
    auto opened = sources::OpenSource("demo:analog_channels=1:limit_samples=" + std::to_string(n));
    ASSERT_TRUE(opened.source) << opened.error;
    EXPECT_EQ(opened.source->PeriodNs(), 10000000); // the demo's 100 per second
    std::vector<Reading> seen;
    bool lost = false;
    Reading r;
    ASSERT_TRUE(WaitFor([&] {
        lost = opened.source->Lost();
        if (opened.source->Latest(r) && (seen.empty() || r.sequence != seen.back().sequence))
            seen.push_back(r);
        return lost;
    }));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().sequence, std::uint64_t(n));
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GT(seen[i].sequence, seen[i - 1].sequence);
        EXPECT_GE(seen[i].arrivedNs, seen[i - 1].arrivedNs);
    }
    // Shown one by one, not the block's last at once.
    EXPECT_GE(seen.size(), std::min<std::size_t>(std::size_t(n), 5));
}

INSTANTIATE_TEST_SUITE_P(SigrokSource, SigrokEndOfSamples, ::testing::Values(1, 5, 50, 200));

TEST(SigrokSource, TheHighestRateOpenedIsATicks) {
    auto opened = sources::OpenSource("demo:channel=A1:samplerate=100");
    ASSERT_TRUE(opened.source) << opened.error;
    EXPECT_EQ(opened.source->PeriodNs(), 10000000);
    EXPECT_FALSE(Readings(*opened.source, 3).empty());
}

struct RateCase {
    sources::sigrok::RateChoices choices;
    std::uint64_t highest;
};

TEST(SigrokSource, ADeviceFasterByDefaultIsSetToTheHighestRateItListsUpToTheLimit) {
    const RateCase cases[] = {
        {{{10, 50, 200, 1000}, false}, 50},
        {{{200, 10, 100, 1000}, false}, 100},
        {{{200, 1000}, false}, 0},
        {{{}, false}, 0},
        {{{1, 1000000000, 1}, true}, 100}, // the demo device's
        {{{5, 1000, 7}, true}, 96},
        {{{1, 50, 1}, true}, 50},
        {{{150, 1000, 10}, true}, 0},
        {{{20, 20, 0}, true}, 20},
        {{{1, 2}, true}, 0}, // not a range
    };
    for (const RateCase& c : cases)
        EXPECT_EQ(sources::sigrok::HighestRateUpTo(c.choices, TSigrokSource::kMaxRate), c.highest)
            << ::testing::PrintToString(c.choices.rates) << (c.choices.steps ? " in steps" : "");
}

TEST(SigrokSource, ReadingsAreStampedWhenTakenAndThePeriodIsTheRates) {
    auto opened = sources::OpenSource("demo:channel=A1:samplerate=20");
    ASSERT_TRUE(opened.source) << opened.error;
    EXPECT_EQ(opened.source->PeriodNs(), 50000000);
    const auto readings = Readings(*opened.source, 3);
    ASSERT_FALSE(readings.empty());
    const std::int64_t now = sources::MonotonicNs();
    for (const Reading& r : readings) {
        EXPECT_GT(r.arrivedNs, 0);
        EXPECT_LE(r.arrivedNs, now);
    }
    EXPECT_EQ(opened.source->SkippedInputs().count, 0u);
}

TEST(SigrokSource, TwoDevicesAtOnceAndClosedOnesStop) {
    auto a = sources::OpenSource("demo:channel=A1");
    auto b = sources::OpenSource("demo:channel=A3:samplerate=50");
    ASSERT_TRUE(a.source) << a.error;
    ASSERT_TRUE(b.source) << b.error;
    const auto ra = Readings(*a.source, 5);
    const auto rb = Readings(*b.source, 5);
    ASSERT_FALSE(ra.empty());
    ASSERT_FALSE(rb.empty());
    EXPECT_NEAR(ra.back().value, Sine(ra.back().sequence - 1), 1e-4);
    EXPECT_NEAR(rb.back().value, Near(Sawtooth(rb.back().sequence - 1), rb.back().value), 1e-4);
    EXPECT_EQ(static_cast<TSigrokSource&>(*a.source).Channel(), "A1");
    EXPECT_EQ(static_cast<TSigrokSource&>(*a.source).Device(), "Demo device");

    a.source->Close();
    Reading before, after;
    ASSERT_TRUE(a.source->Latest(before));
    const auto more = Readings(*b.source, 5); // the other one goes on
    ASSERT_TRUE(a.source->Latest(after));
    EXPECT_EQ(before.sequence, after.sequence);
    EXPECT_FALSE(a.source->Lost()); // closed is not lost
    EXPECT_GT(more.back().sequence, rb.back().sequence);
}

TEST(SigrokSource, TheScanFindsTheDemoDeviceChannelByChannel) {
    const auto found = sources::ScanSigrokDevices();
    std::vector<std::string> texts;
    for (const auto& f : found) {
        if (f.text.rfind("demo", 0) == 0) {
            texts.push_back(f.text);
            EXPECT_EQ(f.kind, sources::SourceKind::Sigrok);
            EXPECT_EQ(f.label, "Demo device, canal " + f.text.substr(f.text.size() - 2) + " (libsigrok)");
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"demo:channel=A0", "demo:channel=A1", "demo:channel=A2",
                                               "demo:channel=A3", "demo:channel=A4"}));
    // Each text opens what it names.
    auto opened = sources::OpenSource(texts.at(1));
    ASSERT_TRUE(opened.source) << opened.error;
    const auto readings = Readings(*opened.source, 3);
    ASSERT_FALSE(readings.empty());
    EXPECT_NEAR(readings.back().value, Sine(readings.back().sequence - 1), 1e-4);
    // A scan while the demo device is open (twice) lists it all the same, once.
    auto second = sources::OpenSource(texts.at(2));
    ASSERT_TRUE(second.source) << second.error;
    const auto again = sources::ScanSigrokDevices();
    EXPECT_EQ(
        std::count_if(again.begin(), again.end(), [](const auto& f) { return f.text.rfind("demo", 0) == 0; }),
        5);
    EXPECT_FALSE(opened.source->Lost());
}

// libsigrok's scan in a child process: this test program serves as the
// child itself, as tensiograf --list-ports does.
TEST(SigrokScanApart, FindsTheDemoDeviceInAChild) {
    if (sources::IsSigrokScanChild())
        std::_Exit(sources::ServeSigrokScan(STDOUT_FILENO));
    const auto scan = sources::ScanSigrokDevicesApart(
        {"/proc/self/exe", "--gtest_filter=SigrokScanApart.FindsTheDemoDeviceInAChild"},
        std::chrono::seconds(60));
    EXPECT_EQ(scan.problem, "");
    std::vector<std::string> texts;
    for (const auto& f : scan.found) {
        EXPECT_EQ(f.kind, sources::SourceKind::Sigrok);
        if (f.text.rfind("demo", 0) == 0)
            texts.push_back(f.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"demo:channel=A0", "demo:channel=A1", "demo:channel=A2",
                                               "demo:channel=A3", "demo:channel=A4"}));
}

struct ApartEnd {
    const char* name;
    const char* body; // after the demo device and the start of the slowpoke driver
    const char* problem;
};

void PrintTo(const ApartEnd& c, std::ostream* os) {
    *os << c.name;
}

class SigrokScanApartEnds : public ::testing::TestWithParam<ApartEnd> {};

TEST_P(SigrokScanApartEnds, WhatWasFoundBeforeIsKeptAndTheDriverNamed) {
    FakePrograms programs;
    const std::string path = programs.Script(
        "fake", std::string("[ \"$TG_LIBSIGROK_SCAN_CHILD\" = 1 ] || exit 7\n"
                            "printf 'driver\\tdemo\\nfound\\tdemo:channel=A1\\tDemo device, canal A1 "
                            "(libsigrok)\\n'\n"
                            "printf 'some noise\\ndriver\\tslowpoke\\n'\n") +
                    GetParam().body);
    const auto scan = sources::ScanSigrokDevicesApart({path, "--list-ports"}, std::chrono::milliseconds(300));
    ASSERT_EQ(scan.found.size(), 1u);
    EXPECT_EQ(scan.found[0].text, "demo:channel=A1");
    EXPECT_EQ(scan.found[0].label, "Demo device, canal A1 (libsigrok)");
    EXPECT_EQ(scan.problem, GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    SigrokSource, SigrokScanApartEnds,
    ::testing::Values(ApartEnd{"hangs", "exec sleep 60",
                               "a busca de aparelhos do libsigrok não terminou em 300 ms (no driver "
                               "\"slowpoke\") e foi interrompida; a lista traz o que ela achou antes"},
                      ApartEnd{
                          "crashes", "kill -SEGV $$",
                          "a busca de aparelhos do libsigrok caiu com SIGSEGV (no driver \"slowpoke\"); a "
                          "lista traz o que ela achou antes"},
                      ApartEnd{"stops", "exit 0",
                               "a busca de aparelhos do libsigrok terminou antes do fim (no driver "
                               "\"slowpoke\"); a lista traz o que ela achou antes"},
                      ApartEnd{"ends", "echo done", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// libsigrok's scan in this process, as the scanning child runs it.
std::vector<sources::FoundSource> ScanHere() {
    return sources::ScanSigrokDevices();
}

TEST(SigrokSource, OpensWhileAScanRuns) {
    TSourceScan scan;
    scan.Start([](const std::vector<sources::FoundSource>&) {}, ScanHere);
    auto opened = sources::OpenSource("demo:channel=A1");
    ASSERT_TRUE(opened.source) << opened.error;
    EXPECT_TRUE(WaitFor([&] { return scan.Done(); }));
}

// The program may end with a scan running and a device open: it ends, at
// once and without a fault. Run in a child process of its own.
TEST(SigrokSource, EndingTheProgramWithAScanAndASessionRunning) {
    if (std::getenv("TG_SIGROK_EXIT_CHILD")) {
        static TSourceScan* scan = new TSourceScan; // still running at exit
        scan->Start([](const std::vector<sources::FoundSource>&) {}, ScanHere);
        auto opened = sources::OpenSource("demo:channel=A1");
        if (!opened.source)
            std::_Exit(3);
        static TSource* keep = opened.source.release(); // never closed
        Reading r;
        while (!keep->Latest(r))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::exit(0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("TG_SIGROK_EXIT_CHILD", "1", 1);
        ::execl("/proc/self/exe", "test_sources",
                "--gtest_filter=SigrokSource.EndingTheProgramWithAScanAndASessionRunning", nullptr);
        std::_Exit(4);
    }
    int status = 0;
    ASSERT_TRUE(
        WaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(60)))
        << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
