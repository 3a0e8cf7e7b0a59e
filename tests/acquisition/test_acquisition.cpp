// The acquisition: what a tick gets from the source chosen, and what the user
// is told about it. A fake source stands in for a device, so that time,
// readings, skipped inputs and the loss are the test's to set.

#include "acquisition/Acquisition.h"
#include "parport/PortIO.h"
#include "parport/SimulatedFrontEnd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

namespace {
thread_local long allocations = 0;
}

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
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

namespace {

using acquisition::Notice;
using acquisition::State;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kS = 1'000'000'000;

// A source whose readings, pace, skipped inputs and loss the test sets.
class FakeSource final : public TSource {
public:
    explicit FakeSource(std::string name = "/dev/ttyFAKE") : TSource(sources::SourceKind::SerialLine, name) {}
    void Give(double value, std::int64_t atNs, int digits = 2, const char* unit = "V") {
        sources::Reading r;
        r.value = value;
        r.digits = digits;
        r.sequence = ++sequence_;
        r.arrivedNs = atNs;
        sources::SetText(r.unit, unit);
        State()->Publish(r);
    }
    void Skip(const char* why) { State()->Skip(why); }
    void Period(std::int64_t ns) { State()->periodNs.store(ns); }
    void Lose(const char* why) { State()->MarkLost(why); }
    // A remote bench's gap: interrupted until the next reading.
    void Interrupt(const std::string& why) {
        reason_ = why;
        interrupted_ = true;
        ++interruptions_;
    }
    void Resume(double value, std::int64_t atNs) {
        Give(value, atNs);
        interrupted_ = false;
    }
    bool Interrupted() const noexcept override { return interrupted_; }
    std::uint64_t Interruptions() const noexcept override { return interruptions_; }
    std::string InterruptionReason() const override { return reason_; }
    void Close() noexcept override {}

private:
    std::uint64_t sequence_ = 0;
    bool interrupted_ = false;
    std::uint64_t interruptions_ = 0;
    std::string reason_;
};

std::vector<std::string> Texts(TAcquisition& a, Notice::Kind kind) {
    std::vector<std::string> texts;
    for (const Notice& n : a.TakeNotices())
        if (n.kind == kind)
            texts.push_back(n.text);
    return texts;
}

class Acquisition : public ::testing::Test {
protected:
    Acquisition() { tg::SetPortBackend(&frontEnd); }
    ~Acquisition() override {
        port.setPort(TPortNumber::None);
        tg::SetPortBackend(nullptr);
    }
    FakeSource* Hold(std::int64_t now, std::int64_t period = 10 * kMs) {
        auto source = std::make_unique<FakeSource>();
        FakeSource* s = source.get();
        s->Period(period);
        acq.Hold(std::move(source), now);
        return s;
    }

    double t = 0;
    tg::SimulatedFrontEnd frontEnd{[this] { return t; }};
    TParallelPort port;
    TAcquisition acq{port};
};

TEST_F(Acquisition, APortHeldGivesItsByteEveryTickAndOneNotHeldGivesNone) {
    port.setPort(TPortNumber::LPT1);
    ASSERT_NE(port.BaseAddress(), 0);
    acq.ChoosePort("LPT1");
    const acquisition::Sample& s = acq.Tick(0);
    EXPECT_TRUE(s.have);
    EXPECT_TRUE(s.port);
    EXPECT_TRUE(s.fresh);
    EXPECT_EQ(s.byte, frontEnd.ConverterByte(frontEnd.InputVolts(0), frontEnd.HighRange()));
    EXPECT_EQ(acq.State(), State::Live);

    // LPT2 is held by another program: the claim fails, and nothing is read
    // (no made-up 0 V, no line), and nothing more is said here (the window
    // has its message).
    port.setPort(TPortNumber::LPT2);
    ASSERT_EQ(port.BaseAddress(), 0);
    acq.ChoosePort("LPT2");
    EXPECT_FALSE(acq.Tick(kS).have);
    EXPECT_EQ(acq.State(), State::None);
    EXPECT_FALSE(acq.HasNotices());
}

TEST_F(Acquisition, APortWhoseDeviceGoesAwayGivesNoReadingAndIsToldOnce) {
    port.setPort(TPortNumber::LPT1);
    acq.ChoosePort("LPT1");
    EXPECT_TRUE(acq.Tick(0).have);
    frontEnd.setUnplugged(true);
    for (int i = 1; i < 5; ++i)
        EXPECT_FALSE(acq.Tick(i * 10 * kMs).have) << "the 0 a lost port reads is no reading";
    EXPECT_EQ(acq.State(), State::Lost);
    const auto lost = Texts(acq, Notice::Lost);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_NE(lost[0].find("LPT1"), std::string::npos);
    acq.Tick(kS);
    EXPECT_FALSE(acq.HasNotices());
}

TEST_F(Acquisition, NothingWhileOpeningOrBeforeTheFirstReading) {
    acq.BeginOpening("demo");
    EXPECT_EQ(acq.State(), State::Opening);
    EXPECT_FALSE(acq.Tick(0).have);
    FakeSource* s = Hold(0);
    EXPECT_EQ(acq.State(), State::Waiting);
    EXPECT_FALSE(acq.Tick(10 * kMs).have);
    s->Give(1.25, 15 * kMs);
    const acquisition::Sample& sample = acq.Tick(20 * kMs);
    EXPECT_TRUE(sample.have);
    EXPECT_FALSE(sample.port);
    EXPECT_EQ(sample.reading.value, 1.25);
    EXPECT_EQ(std::string(sample.shown, std::size_t(sample.shownLength)), "1.25");
    EXPECT_EQ(acq.State(), State::Live);
}

// A meter slower than the ticks is held; a source that stopped sending is no
// reading once its reading is older than max(2 s, 3 periods); it is told
// once, and everything resumes by itself.
TEST_F(Acquisition, AReadingIsHeldWhileFreshAndIsNoneOnceStale) {
    const struct {
        std::int64_t period;
        std::int64_t limit;
    } cases[] = {
        {10 * kMs, 2 * kS},  // fast: 2 s
        {400 * kMs, 2 * kS}, // faster than twice a second: at most 3 s
        {1 * kS, 3 * kS},    // a slow meter: three of its periods
        {10 * kS, 30 * kS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        EXPECT_EQ(acquisition::StaleLimitNs(c.period), c.limit);
        FakeSource* s = Hold(0, c.period);
        s->Give(3.5, 0);
        const acquisition::Sample& first = acq.Tick(1 * kMs);
        EXPECT_TRUE(first.have && first.fresh);
        const acquisition::Sample& held = acq.Tick(c.limit);
        EXPECT_TRUE(held.have) << "held up to its limit";
        EXPECT_FALSE(held.fresh);
        EXPECT_EQ(held.reading.value, 3.5);
        EXPECT_FALSE(acq.Tick(c.limit + 1).have);
        EXPECT_EQ(acq.State(), State::Stale);
        EXPECT_FALSE(acq.Tick(c.limit + 10 * kS).have);
        const auto stale = Texts(acq, Notice::Stale);
        ASSERT_EQ(stale.size(), 1u);
        EXPECT_NE(stale[0].find("/dev/ttyFAKE"), std::string::npos);
        EXPECT_FALSE(acq.HasNotices()) << "told once";

        s->Give(4.5, c.limit + 11 * kS);
        const acquisition::Sample& again = acq.Tick(c.limit + 11 * kS);
        EXPECT_TRUE(again.have);
        EXPECT_EQ(again.reading.value, 4.5);
        EXPECT_EQ(Texts(acq, Notice::Resumed).size(), 1u);
        acq.Release();
        acq.TakeNotices();
    }
}

TEST_F(Acquisition, ASourceThatNeverSendsIsToldOnceAfterItsWait) {
    // Its pace unknown: 10 s for the first reading (a board resetting).
    Hold(0, 0);
    EXPECT_FALSE(acq.Tick(acquisition::kFirstReadingNs).have);
    EXPECT_EQ(acq.State(), State::Waiting);
    EXPECT_FALSE(acq.HasNotices());
    acq.Tick(acquisition::kFirstReadingNs + 1);
    EXPECT_EQ(acq.State(), State::Stale);
    auto stale = Texts(acq, Notice::Stale);
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_NE(stale[0].find("nenhuma medida"), std::string::npos);
    acq.Release();
    // Its pace known (a meter's own rate): 2 s.
    Hold(0, 10 * kMs);
    acq.Tick(2 * kS + 1);
    EXPECT_EQ(Texts(acq, Notice::Stale).size(), 1u);
}

TEST_F(Acquisition, TheLastReadingBeforeALossIsGivenThenNone) {
    FakeSource* s = Hold(0);
    s->Give(0.18, 5 * kMs);
    EXPECT_TRUE(acq.Tick(10 * kMs).have);
    // Between two ticks the source gives its last reading and goes.
    s->Give(0.19, 12 * kMs);
    s->Lose("A porta serial /dev/ttyFAKE foi desconectada.");
    const acquisition::Sample& last = acq.Tick(20 * kMs);
    EXPECT_TRUE(last.have);
    EXPECT_EQ(last.reading.value, 0.19);
    EXPECT_EQ(acq.State(), State::Lost);
    EXPECT_FALSE(acq.Tick(30 * kMs).have) << "nothing made up after the loss";
    const auto lost = Texts(acq, Notice::Lost);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0], "A porta serial /dev/ttyFAKE foi desconectada.");
    EXPECT_FALSE(acq.Tick(40 * kMs).have);
    EXPECT_FALSE(acq.HasNotices());
}

// A source that knows its readings are missing (a remote bench's gap, its
// publisher gone) gives none from then on, not even the one it held, with
// its own reason told once; its next reading ends it, and it is not lost.
TEST_F(Acquisition, AnInterruptedSourceGivesNoneUntilItsNextReading) {
    FakeSource* s = Hold(0);
    s->Give(1.25, 5 * kMs);
    EXPECT_TRUE(acq.Tick(10 * kMs).have);
    EXPECT_TRUE(acq.Tick(20 * kMs).have) << "held while fresh";
    s->Interrupt("Faltam 3 medidas do instrumento em mqtt://b:1883/lab (seq 7 a 9).");
    for (std::int64_t t = 30 * kMs; t < 500 * kMs; t += 10 * kMs) {
        EXPECT_FALSE(acq.Tick(t).have) << "nothing made up at " << t;
        EXPECT_EQ(acq.State(), State::Stale);
    }
    auto told = Texts(acq, Notice::Stale);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "Faltam 3 medidas do instrumento em mqtt://b:1883/lab (seq 7 a 9). Nada é mostrado "
                       "nem gravado até que as medidas voltem.");
    EXPECT_FALSE(acq.HasNotices()) << "told once";

    s->Resume(2.5, 500 * kMs);
    const acquisition::Sample& again = acq.Tick(505 * kMs);
    EXPECT_TRUE(again.have && again.fresh);
    EXPECT_EQ(again.reading.value, 2.5);
    EXPECT_EQ(acq.State(), State::Live);
    EXPECT_EQ(Texts(acq, Notice::Resumed).size(), 1u);
    EXPECT_TRUE(acq.Tick(515 * kMs).have);

    // A second episode is told again.
    s->Interrupt("O instrumento em mqtt://b:1883/lab não está publicando.");
    EXPECT_FALSE(acq.Tick(520 * kMs).have);
    told = Texts(acq, Notice::Stale);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("não está publicando"), std::string::npos);
    EXPECT_TRUE(acq.Source()) << "interrupted is not lost";
    EXPECT_FALSE(s->Lost());
}

// A reading published before the interruption, not yet taken, is given;
// an interruption before any reading is told at once, not after the wait
// for a first reading.
TEST_F(Acquisition, AnInterruptionTakesWhatCameBeforeItAndNeedsNoWait) {
    FakeSource* s = Hold(0);
    s->Interrupt("O instrumento em mqtt://b:1883/lab não está publicando.");
    EXPECT_FALSE(acq.Tick(1 * kMs).have);
    EXPECT_EQ(acq.State(), State::Stale);
    EXPECT_EQ(Texts(acq, Notice::Stale).size(), 1u);
    s->Resume(3.0, 100 * kMs);
    s->Interrupt("gone again");
    const acquisition::Sample& fresh = acq.Tick(101 * kMs);
    EXPECT_TRUE(fresh.have) << "a fresh reading is given even with the interruption";
    EXPECT_EQ(fresh.reading.value, 3.0);
    EXPECT_FALSE(acq.Tick(111 * kMs).have);
}

TEST_F(Acquisition, SkippedInputsAreToldOncePerEpisodeWithTheirCountAndReason) {
    FakeSource* s = Hold(0);
    s->Give(1, 0);
    acq.Tick(1 * kMs);
    // A few lines skipped, then a reading again: told once, all of them.
    s->Skip("sem número");
    s->Skip("número malformado");
    acq.Tick(10 * kMs);
    EXPECT_FALSE(acq.HasNotices()) << "the episode is still on";
    s->Skip("sem número");
    s->Give(2, 25 * kMs);
    acq.Tick(30 * kMs);
    auto skipped = Texts(acq, Notice::Skipped);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0], "/dev/ttyFAKE: 3 linhas ignoradas: sem número.");

    // Every line skipped from now on: told once it has gone on for 2 s, but
    // no sooner than 10 s after the last notice, and then every 10 s, each
    // with the count since the one before.
    std::int64_t now = 40 * kMs;
    int told = 0;
    std::uint64_t total = 0;
    for (; now < 40 * kMs + 25 * kS; now += 10 * kMs) {
        s->Skip("caracteres de controle");
        ++total;
        acq.Tick(now);
        for (const std::string& text : Texts(acq, Notice::Skipped)) {
            ++told;
            EXPECT_EQ(text, "/dev/ttyFAKE: " + std::to_string(total) +
                                " linhas ignoradas: caracteres de controle.");
            total = 0;
            EXPECT_GE(now, told * 10 * kS + 30 * kMs);
            EXPECT_LT(now, told * 10 * kS + 50 * kMs);
        }
    }
    EXPECT_EQ(told, 2); // 10 s and 20 s after the notice above
    // Whatever was not told yet is told when the source goes.
    s->Skip("sem número");
    acq.Release();
    skipped = Texts(acq, Notice::Skipped);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].find("/dev/ttyFAKE: "), 0u);
    EXPECT_NE(skipped[0].find("sem número"), std::string::npos);
}

TEST_F(Acquisition, OneLineSkippedIsSaidInTheSingular) {
    FakeSource* s = Hold(0);
    s->Skip("linha longa demais");
    s->Give(1, 1 * kMs);
    acq.Tick(2 * kMs);
    acq.Tick(3 * kMs);
    const auto skipped = Texts(acq, Notice::Skipped);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0], "/dev/ttyFAKE: 1 linha ignorada: linha longa demais.");
}

TEST_F(Acquisition, AReadingIsShownAsTheFieldHoldsIt) {
    FakeSource* s = Hold(0);
    s->Give(-12.3456, 0, 4);
    const acquisition::Sample& a = acq.Tick(1 * kMs);
    EXPECT_EQ(std::string(a.shown, std::size_t(a.shownLength)), "-12.35");
    s->Give(21.375, 2 * kMs, 3, "\u00b0C");
    const acquisition::Sample& b = acq.Tick(3 * kMs);
    EXPECT_EQ(std::string(b.shown, std::size_t(b.shownLength)), "21.38");
}

TEST_F(Acquisition, ATickAllocatesNothing) {
    FakeSource* s = Hold(0);
    for (int i = 0; i < 5; ++i) {
        s->Give(i * 1.5, i * 10 * kMs);
        const long before = allocations;
        acq.Tick(i * 10 * kMs + 1);
        EXPECT_EQ(allocations, before);
    }
    s->Interrupt("gap");
    const long beforeInterrupted = allocations;
    acq.Tick(60 * kMs);
    acq.Tick(70 * kMs);
    EXPECT_EQ(allocations, beforeInterrupted) << "an interruption only sets flags";
    s->Skip("sem número");
    s->Lose("gone");
    const long before = allocations;
    acq.Tick(100 * kS);
    acq.Tick(200 * kS);
    EXPECT_EQ(allocations, before) << "stale, lost and skipped only set flags";
    port.setPort(TPortNumber::LPT1);
    acq.ChoosePort("LPT1");
    const long beforePort = allocations;
    acq.Tick(300 * kS);
    EXPECT_EQ(allocations, beforePort);
}

} // namespace

namespace {

// A sink that keeps what it was handed.
class Collect final : public acquisition::Sink {
public:
    void Take(const acquisition::Taken& t) noexcept override {
        if (count < kRoom)
            taken[count] = t;
        ++count;
    }
    void Missing(std::int64_t) noexcept override { ++missing; }
    static constexpr int kRoom = 4096;
    std::vector<acquisition::Taken> taken = std::vector<acquisition::Taken>(kRoom);
    int count = 0;
    int missing = 0;
};

// Each reading a source gives reaches every sink once, in the order taken
// and with its own time, however it falls against the ticks: several between
// two ticks, or one held over many.
TEST_F(Acquisition, EveryReadingReachesTheSinksOnceInOrder) {
    Collect a, b;
    acq.AddSink(&a);
    acq.AddSink(&b);
    FakeSource* s = Hold(0);
    // 50 readings between two ticks (a 5 kHz burst), then one every
    // 500 ms over 100 ticks of 10 ms.
    for (int i = 0; i < 50; ++i)
        s->Give(i, 1 * kMs + i * 200'000);
    EXPECT_TRUE(acq.Tick(12 * kMs).have);
    EXPECT_EQ(acq.Last().reading.value, 49); // the display shows the latest
    std::int64_t now = 12 * kMs;
    for (int k = 0; k < 100; ++k) {
        now += 10 * kMs;
        if (k % 50 == 0)
            s->Give(100 + k, now - 3 * kMs);
        acq.Tick(now);
    }
    for (const Collect* c : {&a, &b}) {
        ASSERT_EQ(c->count, 52);
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(c->taken[std::size_t(i)].reading.value, i);
            EXPECT_EQ(c->taken[std::size_t(i)].reading.arrivedNs, 1 * kMs + i * 200'000);
        }
        EXPECT_EQ(c->taken[50].reading.value, 100);
        EXPECT_EQ(c->taken[51].reading.value, 150);
    }
    EXPECT_EQ(acq.Readings(), 52u);
    acq.RemoveSink(&b);
    s->Give(7, now + 1 * kMs);
    acq.Tick(now + 2 * kMs);
    EXPECT_EQ(a.count, 53);
    EXPECT_EQ(b.count, 52);
}

// The port gives one reading per tick; a tick without a reading is told to
// the sinks as such.
TEST_F(Acquisition, ThePortGivesOneReadingPerTickAndNoneIsMissing) {
    Collect c;
    acq.AddSink(&c);
    acq.Tick(0); // nothing chosen
    EXPECT_EQ(c.missing, 1);
    port.setPort(TPortNumber::LPT1);
    acq.ChoosePort("LPT1");
    for (int k = 1; k <= 5; ++k)
        acq.Tick(k * 10 * kMs);
    ASSERT_EQ(c.count, 5);
    EXPECT_TRUE(c.taken[4].port);
    EXPECT_EQ(c.taken[4].reading.arrivedNs, 50 * kMs);
    EXPECT_EQ(c.missing, 1);
}

// Up to 1000 readings a second nothing is dropped; beyond (after a second's
// burst), readings are refused at the source, counted and told once as
// skipped with the reason.
TEST_F(Acquisition, ReadingsBeyondAThousandASecondAreToldAsSkipped) {
    Collect c;
    acq.AddSink(&c);
    FakeSource* s = Hold(0, 1 * kMs);
    std::int64_t now = 0;
    // Two seconds at exactly 1000 a second: all taken.
    for (int i = 0; i < 2000; ++i) {
        s->Give(i, now);
        now += 1 * kMs;
        if (i % 10 == 9)
            acq.Tick(now);
    }
    EXPECT_EQ(c.count, 2000);
    EXPECT_TRUE(acq.TakeNotices().empty());
    // Then 3000 in 1 s: a second's allowance ahead is taken, the rest refused.
    const int before = c.count;
    for (int i = 0; i < 3000; ++i) {
        s->Give(i, now + i * (kS / 3000));
        if (i % 30 == 29)
            acq.Tick(now + i * (kS / 3000));
    }
    const int taken = c.count - before;
    EXPECT_GE(taken, 1900);
    EXPECT_LT(taken, 2100);
    acq.Tick(now + 4 * kS);
    const std::vector<std::string> told = Texts(acq, Notice::Skipped);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(std::to_string(3000 - taken) + " linhas ignoradas: mais de 1000 medidas por segundo"),
              std::string::npos)
        << told[0];
}

// Readings that came while the ticks stopped (the display was off) are
// dropped when they start again, without a word.
TEST_F(Acquisition, ReadingsQueuedWhileTicksStoppedAreDropped) {
    Collect c;
    acq.AddSink(&c);
    FakeSource* s = Hold(0, 1 * kMs);
    for (int i = 0; i < 5000; ++i)
        s->Give(i, i * kMs);
    acq.DropQueued();
    s->Give(9, 5001 * kMs);
    acq.Tick(5002 * kMs);
    ASSERT_EQ(c.count, 1);
    EXPECT_EQ(c.taken[0].reading.value, 9);
    EXPECT_TRUE(Texts(acq, Notice::Skipped).empty());
}

// Handing readings on allocates nothing, whatever their number.
TEST_F(Acquisition, HandingReadingsOnAllocatesNothing) {
    Collect c;
    acq.AddSink(&c);
    FakeSource* s = Hold(0);
    acq.Tick(1 * kMs);
    const long before = allocations;
    for (int k = 0; k < 100; ++k) {
        for (int i = 0; i < 10; ++i)
            s->Give(i, k * 10 * kMs + i * kMs);
        acq.Tick(k * 10 * kMs + 10 * kMs);
    }
    EXPECT_EQ(allocations, before);
    EXPECT_EQ(c.count, 1000);
}

// A gap that began and ended between two ticks (a remote bench's readings
// missing for a moment; the window may tick every 300 ms) is still told,
// with the readings after it, which are shown and handed on.
TEST_F(Acquisition, AnInterruptionOverBetweenTwoTicksIsStillTold) {
    Collect c;
    acq.AddSink(&c);
    FakeSource* s = Hold(0);
    s->Give(1, 1 * kMs);
    acq.Tick(2 * kMs);
    EXPECT_TRUE(acq.TakeNotices().empty());
    s->Interrupt("Faltam 5 medidas de lab/b1.");
    s->Resume(2, 100 * kMs);
    EXPECT_TRUE(acq.Tick(300 * kMs).have);
    EXPECT_EQ(acq.Last().reading.value, 2);
    const std::vector<Notice> told = acq.TakeNotices();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].kind, Notice::Stale);
    EXPECT_EQ(told[0].text.find("Faltam 5 medidas de lab/b1."), 0u) << told[0].text;
    EXPECT_EQ(told[1].kind, Notice::Resumed);
    EXPECT_EQ(c.count, 2);
    acq.Tick(310 * kMs);
    EXPECT_TRUE(acq.TakeNotices().empty()) << "told once";
}

} // namespace
