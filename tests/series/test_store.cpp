// The store: what its pyramid answers (statistics, crossings, columns,
// lookups) equals a plain pass over the readings, on random data with
// overloads, invalid readings and gaps, in a growing store and in a ring
// that has wrapped many times; the live gap rule.

#include "Exact.h"
#include "app/LevelAlarm.h"
#include "series/Store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using series::Column;
using series::Crossing;
using series::Statistics;
using series::Store;
using testing_series::ExactMean;
using testing_series::ExactSum;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Reading {
    std::int64_t ms;
    double value;
    bool gap; // a gap before it
};

// Readings as a meter gives them: values of a few decimals wandering over
// a few decades, now and then an overload or an invalid one, times a
// regular step apart with some jitter, and gaps marked by the caller.
std::vector<Reading> RandomReadings(std::size_t n, std::mt19937_64& random, double invalidShare = 0.01) {
    std::vector<Reading> r;
    std::uniform_real_distribution<double> u(0, 1);
    std::normal_distribution<double> walk(0, 3);
    double level = 0;
    std::int64_t ms = 1000;
    for (std::size_t i = 0; i < n; ++i) {
        level += walk(random);
        double v = std::round(level * 1000) / 1000; // three decimals, as a meter writes them
        const double pick = u(random);
        if (pick < invalidShare / 3)
            v = kNaN;
        else if (pick < invalidShare * 2 / 3)
            v = kInf;
        else if (pick < invalidShare)
            v = -kInf;
        const bool gap = i > 0 && u(random) < 0.01;
        ms += 10; // a steady step: the rule itself marks no gap
        r.push_back({ms, v, gap});
    }
    return r;
}

void Fill(Store& store, const std::vector<Reading>& readings) {
    for (const Reading& r : readings) {
        if (r.gap)
            store.MarkGap();
        ASSERT_TRUE(store.Append(r.ms, r.value));
    }
}

Statistics Brute(const std::vector<Reading>& r, std::size_t first, std::size_t end) {
    Statistics s;
    std::vector<double> values, squares;
    for (std::size_t i = first; i < end; ++i) {
        const double v = r[i].value;
        if (std::isnan(v)) {
            ++s.invalid;
        } else if (std::isinf(v)) {
            ++s.overloads;
        } else {
            values.push_back(v);
            squares.push_back(v * v);
        }
    }
    s.readings = end - first;
    s.count = values.size();
    if (!values.empty()) {
        s.min = *std::min_element(values.begin(), values.end());
        s.max = *std::max_element(values.begin(), values.end());
        s.mean = ExactMean(values);
        s.rms = std::sqrt(ExactMean(squares));
    }
    return s;
}

void ExpectSame(const Statistics& got, const Statistics& want, const std::string& where) {
    EXPECT_EQ(got.readings, want.readings) << where;
    EXPECT_EQ(got.count, want.count) << where;
    EXPECT_EQ(got.overloads, want.overloads) << where;
    EXPECT_EQ(got.invalid, want.invalid) << where;
    if (want.count == 0) {
        EXPECT_TRUE(std::isnan(got.min) && std::isnan(got.mean)) << where;
        return;
    }
    // Exactly: the sums are the exactly rounded ones.
    EXPECT_EQ(got.min, want.min) << where;
    EXPECT_EQ(got.max, want.max) << where;
    EXPECT_EQ(got.mean, want.mean) << where;
    EXPECT_EQ(got.rms, want.rms) << where;
}

// Spans of every kind: empty, single readings, inside one block, across
// block and node boundaries, the whole.
std::vector<std::pair<std::size_t, std::size_t>> Spans(std::size_t n, std::mt19937_64& random) {
    std::vector<std::pair<std::size_t, std::size_t>> spans = {{0, n}, {0, 0}};
    if (n > 0) {
        spans.push_back({0, 1});
        spans.push_back({n - 1, n});
    }
    for (std::size_t edge : {63u, 64u, 65u, 255u, 256u, 257u, 1023u, 1024u, 4096u})
        if (edge < n) {
            spans.push_back({0, edge});
            spans.push_back({edge, n});
            spans.push_back({edge - 1, std::min(n, edge + 1)});
        }
    std::uniform_int_distribution<std::size_t> at(0, n);
    for (int k = 0; k < 300; ++k) {
        std::size_t a = at(random), b = at(random);
        if (a > b)
            std::swap(a, b);
        spans.push_back({a, b});
    }
    return spans;
}

TEST(Store, StatisticsOfAnySpanEqualAPassOverItsReadings) {
    std::mt19937_64 random(7);
    for (std::size_t n : {0u, 1u, 2u, 63u, 64u, 65u, 300u, 4097u, 70000u}) {
        const std::vector<Reading> readings = RandomReadings(n, random);
        Store store;
        ASSERT_TRUE(store.Reserve(n));
        Fill(store, readings);
        ASSERT_EQ(store.Size(), n);
        for (auto [a, b] : Spans(n, random)) {
            const std::string where =
                "n=" + std::to_string(n) + " [" + std::to_string(a) + "," + std::to_string(b) + ")";
            const Statistics s = store.Stats(a, b);
            ExpectSame(s, Brute(readings, a, b), where);
            if (b > a) {
                EXPECT_EQ(s.firstMs, readings[a].ms) << where;
                EXPECT_EQ(s.lastMs, readings[b - 1].ms) << where;
            }
        }
    }
}

TEST(Store, StatisticsBetweenTwoTimesIncludeBothEnds) {
    Store store;
    ASSERT_TRUE(store.Reserve(10));
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(store.Append(100 + 10 * i, i));
    const struct {
        std::int64_t from, to;
        std::size_t readings;
        double min, max;
    } cases[] = {
        {100, 190, 10, 0, 9}, {110, 120, 2, 1, 2},  {111, 129, 1, 2, 2},       {111, 119, 0, kNaN, kNaN},
        {0, 100, 1, 0, 0},    {190, 1000, 1, 9, 9}, {200, 300, 0, kNaN, kNaN}, {150, 140, 0, kNaN, kNaN},
    };
    for (const auto& c : cases) {
        const Statistics s = store.StatsBetween(c.from, c.to);
        EXPECT_EQ(s.readings, c.readings) << c.from << ".." << c.to;
        if (c.readings) {
            EXPECT_EQ(s.min, c.min);
            EXPECT_EQ(s.max, c.max);
        }
    }
}

TEST(Store, SumsStayExactWhereAPlainLoopWouldNot) {
    // 0.1 added a million times drifts in a plain double loop; the store's
    // sum is the exactly rounded one.
    Store store;
    ASSERT_TRUE(store.Reserve(1000000));
    std::vector<double> values;
    for (int i = 0; i < 1000000; ++i) {
        const double v = i % 3 == 0 ? 1e6 + 0.1 : 0.1;
        values.push_back(v);
        ASSERT_TRUE(store.Append(i, v));
    }
    double plain = 0;
    for (double v : values)
        plain += v;
    const double exact = ExactSum(values);
    ASSERT_NE(plain, exact); // the case is one where order matters
    EXPECT_EQ(store.Stats(0, values.size()).mean, ExactMean(values));
}

TEST(Store, AMeanIsTheSumOverTheCountRoundedOnceAndLiesAmongItsReadings) {
    const struct {
        std::vector<double> values;
        double mean;
    } cases[] = {
        {{1e308, 1e308, -1e308}, 1e308 / 3}, // a sum beyond the largest double
        {{-1e308, -1e308, 1e308}, -1e308 / 3},
        {{1.7e308, 1.7e308}, 1.7e308},
        {{0.1, 0.1, 0.1}, 0.1}, // the sum rounded, then divided, would be above them all
        {{0.7, 0.7, 0.7}, 0.7},
        {{2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5}, 2.5},
        {{1, 2}, 1.5},
    };
    for (const auto& c : cases) {
        Store store;
        ASSERT_TRUE(store.Reserve(c.values.size()));
        for (std::size_t i = 0; i < c.values.size(); ++i)
            ASSERT_TRUE(store.Append(std::int64_t(i), c.values[i]));
        const Statistics s = store.Stats(0, store.Size());
        EXPECT_EQ(s.mean, c.mean) << c.values[0];
        EXPECT_GE(s.mean, s.min);
        EXPECT_LE(s.mean, s.max);
        // Squares beyond what a sum holds give no RMS rather than inf.
        EXPECT_TRUE(std::fabs(c.values[0]) > 1e200 ? std::isnan(s.rms) : std::isfinite(s.rms)) << c.values[0];
    }
    // Digits spanning more than the sum holds: its leading 106 bits.
    Store store;
    ASSERT_TRUE(store.Reserve(5));
    const double wide[] = {1e16, 1, 0.001, -1e16, -1};
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(store.Append(i, wide[i]));
    EXPECT_NEAR(store.Stats(0, 5).mean, 0.001 / 5, 1e16 * std::ldexp(1.0, -100));
    // Means of random spans lie among their readings.
    std::mt19937_64 random(7);
    Store many;
    ASSERT_TRUE(many.Reserve(5000));
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(many.Append(i, double(random() % 1000) / 10 + 0.1));
    for (int k = 0; k < 2000; ++k) {
        const std::size_t a = random() % 5000, b = a + 1 + random() % (5000 - a);
        const Statistics s = many.Stats(a, b);
        ASSERT_GE(s.mean, s.min) << a << " " << b;
        ASSERT_LE(s.mean, s.max) << a << " " << b;
    }
}

// The level alarm's own detector, run over integer readings from a fresh
// start: how many alarms it raises.
std::size_t AlarmCount(const std::vector<Reading>& r, std::size_t a, std::size_t b, int threshold,
                       Crossing which) {
    LevelAlarm alarm;
    std::size_t raised = 0;
    for (std::size_t i = a; i < b; ++i)
        alarm.Check(true, which != Crossing::Down, which != Crossing::Up, int(r[i].value), threshold,
                    [&] { ++raised; });
    return raised;
}

TEST(Store, CrossingsAreCountedByTheLevelAlarmsOwnRule) {
    // Integer readings that dwell on either side and on the threshold
    // itself, in long runs (which the pyramid takes whole) and short ones.
    std::mt19937_64 random(11);
    std::vector<Reading> readings;
    std::uniform_int_distribution<int> side(0, 2), length(1, 400), jitter(-3, 3);
    std::int64_t ms = 0;
    while (readings.size() < 60000) {
        const int s = side(random);
        const int n = length(random);
        for (int k = 0; k < n; ++k) {
            const int v = s == 0 ? 40 + jitter(random) : s == 1 ? 60 + jitter(random) : 50 + jitter(random);
            readings.push_back({ms += 10, double(v), false});
        }
    }
    Store store;
    ASSERT_TRUE(store.Reserve(readings.size()));
    Fill(store, readings);
    for (auto [a, b] : Spans(readings.size(), random))
        for (Crossing which : {Crossing::Up, Crossing::Down, Crossing::Both})
            ASSERT_EQ(store.Crossings(a, b, 50, which), AlarmCount(readings, a, b, 50, which))
                << "[" << a << "," << b << ") direction " << int(which);
}

TEST(Store, OverloadsCrossAndInvalidReadingsArePassedOver) {
    // As the alarm switched on at the first reading: a first reading beyond
    // the threshold counts at once.
    const struct {
        std::vector<double> values;
        std::size_t up, down;
    } cases[] = {
        {{40, kInf, 40}, 1, 2},       // an overload is beyond any threshold
        {{60, -kInf, 60}, 2, 1},      // and so is a negative one
        {{40, kNaN, 40, kNaN}, 0, 1}, // invalid: no reading to cross with
        {{60, kNaN, 60}, 1, 0},       // the latch holds across an invalid one
        {{40, 50, 60, 50, 40}, 1, 2}, // the threshold itself re-arms nothing
        {{60, 50, 60}, 1, 0},         // so touching it is no new crossing
        {{kNaN, kNaN}, 0, 0},
    };
    for (const auto& c : cases) {
        Store store;
        ASSERT_TRUE(store.Reserve(c.values.size()));
        for (std::size_t i = 0; i < c.values.size(); ++i)
            ASSERT_TRUE(store.Append(std::int64_t(i) * 10, c.values[i]));
        EXPECT_EQ(store.Crossings(0, c.values.size(), 50, Crossing::Up), c.up);
        EXPECT_EQ(store.Crossings(0, c.values.size(), 50, Crossing::Down), c.down);
        EXPECT_EQ(store.Crossings(0, c.values.size(), 50, Crossing::Both), c.up + c.down);
    }
}

TEST(Store, LookupsByTimeFindTheReadingsAPassWould) {
    std::mt19937_64 random(3);
    Store store;
    ASSERT_TRUE(store.Reserve(20000));
    std::vector<std::int64_t> times;
    std::uniform_int_distribution<int> step(0, 30); // 0: two readings at one time
    std::int64_t ms = 5000;
    for (int i = 0; i < 20000; ++i) {
        ms += step(random);
        times.push_back(ms);
        ASSERT_TRUE(store.Append(ms, i));
    }
    std::uniform_int_distribution<std::int64_t> at(times.front() - 100, times.back() + 100);
    for (int k = 0; k < 5000; ++k) {
        const std::int64_t t = at(random);
        const std::size_t lower =
            std::size_t(std::lower_bound(times.begin(), times.end(), t) - times.begin());
        const std::size_t upper =
            std::size_t(std::upper_bound(times.begin(), times.end(), t) - times.begin());
        ASSERT_EQ(store.LowerBound(t), lower) << t;
        ASSERT_EQ(store.UpperBound(t), upper) << t;
        const std::size_t from = lower / 2;
        ASSERT_EQ(store.LowerBound(t, from), std::max(lower, from));
        // Nearest: no reading is nearer, and on a tie the earlier one.
        const double q = double(t) + 0.5;
        const std::size_t near = store.Nearest(q);
        for (std::size_t j : {near - 1, near + 1}) {
            if (j >= times.size())
                continue;
            ASSERT_GE(std::fabs(double(times[j]) - q) + (j < near ? 1e-9 : 0),
                      std::fabs(double(times[near]) - q));
        }
    }
    EXPECT_EQ(store.Nearest(-1e30), 0u);
    EXPECT_EQ(store.Nearest(1e30), times.size() - 1);
}

TEST(Store, ColumnsHoldFirstMinMaxLastOfTheirReadingsAndTellTheGaps) {
    std::mt19937_64 random(5);
    const std::vector<Reading> readings = RandomReadings(50000, random, 0.002);
    Store store;
    ASSERT_TRUE(store.Reserve(readings.size()));
    Fill(store, readings);
    const std::int64_t t0 = readings.front().ms;
    // Column widths that are whole milliseconds, so each reading's column is
    // plain: (t - start) / width.
    for (std::int64_t width : {1, 7, 10, 64, 333, 1000}) {
        for (std::int64_t start : {t0 - 5000, t0, t0 + 12345}) {
            const int pixels = 1200;
            std::vector<Column> got(pixels);
            store.Columns(double(start), double(start + width * pixels), pixels, got.data());
            std::vector<Column> want(pixels);
            std::vector<bool> seen(pixels, false);
            for (std::size_t i = 0; i < readings.size(); ++i) {
                const std::int64_t d = readings[i].ms - start;
                if (d < 0 || d > width * pixels)
                    continue;
                const int c = int(std::min<std::int64_t>(d / width, pixels - 1));
                Column& w = want[std::size_t(c)];
                const double v = readings[i].value;
                if (!seen[std::size_t(c)]) {
                    seen[std::size_t(c)] = true;
                    w.first = v;
                    w.min = w.max = kNaN;
                    w.gapBefore = i > 0 && readings[i].gap;
                } else if (readings[i].gap) {
                    w.gapInside = true;
                }
                w.last = v;
                ++w.readings;
                if (std::isnan(v)) {
                    w.invalid = true;
                } else {
                    w.min = std::isnan(w.min) ? v : std::min(w.min, v);
                    w.max = std::isnan(w.max) ? v : std::max(w.max, v);
                }
            }
            for (int c = 0; c < pixels; ++c) {
                const Column& g = got[std::size_t(c)];
                const Column& w = want[std::size_t(c)];
                ASSERT_EQ(g.readings, w.readings) << "width " << width << " column " << c;
                if (!w.readings)
                    continue;
                auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
                ASSERT_TRUE(same(g.first, w.first) && same(g.last, w.last))
                    << "width " << width << " column " << c;
                ASSERT_TRUE(same(g.min, w.min) && same(g.max, w.max)) << "width " << width << " column " << c;
                ASSERT_EQ(g.gapBefore, w.gapBefore) << "width " << width << " column " << c;
                ASSERT_EQ(g.gapInside, w.gapInside) << "width " << width << " column " << c;
                ASSERT_EQ(g.invalid, w.invalid) << "width " << width << " column " << c;
            }
        }
    }
}

TEST(Store, ZoomedInTheReadingsThemselvesWithOneOnEachSide) {
    Store store;
    ASSERT_TRUE(store.Reserve(100));
    for (int i = 0; i < 100; ++i) {
        if (i == 50)
            store.MarkGap();
        ASSERT_TRUE(store.Append(1000 + 10 * i, i));
    }
    std::vector<series::Point> points(10);
    // 1480..1530: readings 48..53, with 47 and 54 beside them.
    ASSERT_EQ(store.Points(1475, 1530, points.size(), points.data()), 8u);
    EXPECT_EQ(points[0].ms, 1470);
    EXPECT_EQ(points[7].ms, 1540);
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_EQ(points[k].gapBefore, points[k].ms == 1500) << k;
    // Between two readings: the two of them, for the line across.
    ASSERT_EQ(store.Points(1001, 1009, points.size(), points.data()), 2u);
    EXPECT_EQ(points[0].value, 0);
    EXPECT_EQ(points[1].value, 1);
    // More than asked for: only counted.
    points.assign(10, series::Point{-1, -1, false});
    EXPECT_EQ(store.Points(0, 5000, points.size(), points.data()), 100u);
    EXPECT_EQ(points[0].ms, -1);
}

TEST(Store, ARingKeepsTheNewestReadingsAndAnswersAsAPassOverThem) {
    std::mt19937_64 random(9);
    const std::size_t keep = 1000;
    const std::vector<Reading> readings = RandomReadings(23456, random);
    Store ring;
    ASSERT_TRUE(ring.MakeRing(keep));
    for (std::size_t n = 1; n <= readings.size(); ++n) {
        const Reading& r = readings[n - 1];
        if (r.gap)
            ring.MarkGap();
        ASSERT_TRUE(ring.Append(r.ms, r.value));
        ASSERT_EQ(ring.Size(), std::min(n, keep));
        if (n % 977 != 0 && n != readings.size())
            continue;
        // The kept readings, against a pass over the last of them.
        const std::size_t oldest = n - ring.Size();
        const std::vector<Reading> kept(readings.begin() + std::ptrdiff_t(oldest),
                                        readings.begin() + std::ptrdiff_t(n));
        for (std::size_t i = 0; i < kept.size(); ++i) {
            ASSERT_EQ(ring.TimeMs(i), kept[i].ms);
            ASSERT_TRUE(ring.Value(i) == kept[i].value ||
                        (std::isnan(ring.Value(i)) && std::isnan(kept[i].value)));
            if (i > 0) {
                ASSERT_EQ(ring.GapBefore(i), kept[i].gap);
            }
        }
        for (auto [a, b] : Spans(kept.size(), random))
            ExpectSame(ring.Stats(a, b), Brute(kept, a, b), "ring after " + std::to_string(n));
        EXPECT_EQ(ring.LowerBound(kept[kept.size() / 2].ms), kept.size() / 2);
    }
}

TEST(Store, ReadingsThatCannotBeTakenAreRefused) {
    Store store;
    EXPECT_FALSE(store.Append(0, 1)); // no room yet
    ASSERT_TRUE(store.Reserve(64));
    ASSERT_TRUE(store.Append(100, 1));
    EXPECT_FALSE(store.Append(99, 2)) << "time going back";
    EXPECT_TRUE(store.Append(100, 3)) << "the same time again";
    for (int i = 0; i < 62; ++i)
        ASSERT_TRUE(store.Append(200 + i, i));
    EXPECT_FALSE(store.Append(1000, 0)) << "a full store that is not a ring";
    EXPECT_EQ(store.Size(), 64u);

    // After 49 days and more without a reading, in a block and across
    // blocks, a history goes on after a gap; a block used again forgets
    // the times it kept apart.
    Store ring;
    ASSERT_TRUE(ring.MakeRing(100));
    ASSERT_TRUE(ring.Append(0, 1));
    ASSERT_TRUE(ring.Append(10, 2));
    const std::int64_t later = std::int64_t(50) * 86400000;
    ASSERT_TRUE(ring.Append(later, 3));
    ASSERT_EQ(ring.Size(), 3u);
    EXPECT_EQ(ring.TimeMs(2), later);
    EXPECT_TRUE(ring.GapBefore(2));
    std::int64_t t = later;
    for (int i = 0; i < 300; ++i) {
        t += i % 50 == 49 ? std::int64_t(400) * 86400000 : 10;
        ASSERT_TRUE(ring.Append(t, i));
        ASSERT_EQ(ring.TimeMs(ring.Size() - 1), t) << i;
    }
    for (std::size_t i = 1; i < ring.Size(); ++i)
        EXPECT_EQ(ring.GapBefore(i), ring.TimeMs(i) - ring.TimeMs(i - 1) > 10) << i;
    EXPECT_EQ(ring.LowerBound(t), ring.Size() - 1);
}

TEST(Store, TheLiveGapRuleLooksAtTheStepsBefore) {
    const struct {
        const char* what;
        std::vector<std::int64_t> steps;
        std::vector<std::size_t> gaps; // readings after a gap
        bool resetBeforeLast = false;
    } cases[] = {
        {"a steady pace", {10, 10, 10, 10, 10, 10, 10, 10}, {}},
        {"three and a half steps missing", {10, 10, 10, 10, 10, 10, 10, 60}, {8}},
        {"a long step under 50 ms", {10, 10, 10, 10, 10, 10, 10, 40}, {}},
        {"under three steps", {20, 20, 20, 20, 20, 20, 20, 55}, {}},
        {"a slow pace, three steps and more", {100, 100, 100, 100, 350}, {5}},
        {"a slow pace, under three steps", {100, 100, 100, 100, 250}, {}},
        {"a jittery pace", {10, 20, 10, 20, 10, 20, 10, 70}, {8}},
        {"the first step has nothing to go by", {5000, 10, 10}, {}},
        {"one step to go by", {10, 5000}, {2}},
        {"a gap among the steps moves no typical step", {10, 10, 10, 900, 10, 10, 10, 900}, {4, 8}},
        {"after a new pace is announced", {10, 10, 10, 10, 300, 300}, {}, true},
    };
    for (const auto& c : cases) {
        Store store;
        ASSERT_TRUE(store.Reserve(64));
        std::int64_t ms = 0;
        ASSERT_TRUE(store.Append(ms, 0));
        for (std::size_t k = 0; k < c.steps.size(); ++k) {
            if (c.resetBeforeLast && k == 4)
                store.ResetPace();
            ASSERT_TRUE(store.Append(ms += c.steps[k], 0));
        }
        std::vector<std::size_t> gaps;
        for (std::size_t i = 0; i < store.Size(); ++i)
            if (store.GapBefore(i))
                gaps.push_back(i);
        EXPECT_EQ(gaps, c.gaps) << c.what;
    }
}

} // namespace
