// The traces a review shows: the session's history (a ring fed a reading a
// tick, labelled by the wall clock, with its units), and the history with
// a recording's file before it, which must meet reading for reading: the
// same values, times in order, statistics and crossings across the seam as
// over one series, and lines of the file for the readings it holds.

#include "Recordings.h"
#include "review/Trace.h"
#include "series/LiveHistory.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <vector>

namespace {

using namespace review;
using testing_review::Lines;

constexpr std::int64_t kBaseNs = 5'000'000'000'000; // the monotonic clock at the first reading
constexpr std::int64_t kStepNs = 10'000'000;

double ValueOf(std::size_t i) {
    // Three decimals, so the file writes them exactly; crossing 0 often.
    return std::round(std::sin(double(i) * 0.05) * 2000) / 1000;
}

// The alarm's latches over values, one by one.
std::size_t CountCrossings(const std::vector<double>& v, std::size_t first, std::size_t end,
                           double threshold) {
    bool rise = false, fall = false;
    std::size_t n = 0;
    for (std::size_t i = first; i < end; ++i) {
        if (std::isnan(v[i]))
            continue;
        if (!rise && v[i] > threshold) {
            ++n;
            rise = true;
        }
        if (v[i] < threshold)
            rise = false;
        if (!fall && v[i] < threshold) {
            ++n;
            fall = true;
        }
        if (v[i] > threshold)
            fall = false;
    }
    return n;
}

class LiveTraceTest : public ::testing::Test {
protected:
    static constexpr std::size_t kRing = 1000, kTotal = 3000, kStart = 500;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(history.Ok());
        for (std::size_t i = 0; i < kTotal; ++i) {
            values.push_back(ValueOf(i));
            history.Append(MonoNs(i), values.back(), "V");
        }
    }
    static std::int64_t MonoNs(std::size_t i) { return kBaseNs + std::int64_t(i) * kStepNs + 123456; }
    // The recording made in the window from reading kStart on, with lines
    // up to reading `end`, as the recorder stamps them.
    std::unique_ptr<series::Recording> Recording(std::size_t end) {
        startNs = MonoNs(kStart) - 3'000'000;
        Lines lines;
        std::string text = testing_review::Header();
        for (std::size_t i = kStart; i < end; ++i)
            text += lines.At(1777741380, (MonoNs(i) - startNs) / 1000000, values[i]);
        const QByteArray path = QFile::encodeName(dir.filePath("sessao.csv"));
        EXPECT_TRUE(testing_review::WriteFile(path, text));
        return testing_review::Open(path);
    }

    QTemporaryDir dir;
    LiveHistory history{kRing};
    std::vector<double> values;
    std::int64_t startNs = 0;
};

TEST_F(LiveTraceTest, TheRingAloneHoldsTheNewestReadings) {
    LiveTrace trace(history);
    ASSERT_EQ(trace.Size(), kRing);
    EXPECT_EQ(history.FirstHeld(), kTotal - kRing);
    for (std::size_t i = 0; i < kRing; i += 97) {
        EXPECT_EQ(trace.Value(i), values[kTotal - kRing + i]);
        EXPECT_EQ(trace.TimeMs(i), MonoNs(kTotal - kRing + i) / 1000000);
    }
    std::size_t fileFirst;
    EXPECT_EQ(trace.FileOf(0, 10, fileFirst), nullptr) << "readings only in memory have no lines";
}

TEST_F(LiveTraceTest, TheRecordingsFileComesBeforeTheRingReadingForReading) {
    auto file = Recording(kTotal);
    ASSERT_TRUE(file);
    LiveTrace trace(history);
    trace.SetFile(std::move(file), kStart, startNs / 1000000);
    const std::size_t n = kTotal - kStart;
    ASSERT_EQ(trace.FilePart(), kTotal - kRing - kStart);
    ASSERT_EQ(trace.Size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(trace.Value(i), values[kStart + i]) << i;
        EXPECT_LE(std::llabs(trace.TimeMs(i) - MonoNs(kStart + i) / 1000000), 1) << i;
        if (i > 0) {
            ASSERT_LT(trace.TimeMs(i - 1), trace.TimeMs(i)) << i;
            EXPECT_FALSE(trace.GapBefore(i)) << i;
        }
        EXPECT_EQ(trace.LowerBound(trace.TimeMs(i)), i);
    }

    // Statistics and crossings across the seam, as over one series.
    const std::size_t seam = trace.FilePart();
    const struct {
        std::size_t first, end;
    } spans[] = {{0, n}, {seam - 1, seam + 1}, {seam - 37, seam + 400}, {10, seam}, {seam, n}, {3, 4}};
    for (const auto& sp : spans) {
        const series::Statistics s = trace.Stats(sp.first, sp.end);
        double lo = INFINITY, hi = -INFINITY;
        std::vector<double> span, squares;
        for (std::size_t i = sp.first; i < sp.end; ++i) {
            lo = std::min(lo, values[kStart + i]);
            hi = std::max(hi, values[kStart + i]);
            span.push_back(values[kStart + i]);
            squares.push_back(values[kStart + i] * values[kStart + i]);
        }
        EXPECT_EQ(s.readings, sp.end - sp.first);
        EXPECT_EQ(s.count, sp.end - sp.first);
        EXPECT_EQ(s.min, lo);
        EXPECT_EQ(s.max, hi);
        EXPECT_EQ(s.mean, testing_review::FMean(span)) << sp.first << ".." << sp.end;
        EXPECT_EQ(s.rms, std::sqrt(testing_review::FMean(squares))) << sp.first << ".." << sp.end;
        EXPECT_EQ(s.first, sp.first);
        EXPECT_EQ(s.last, sp.end - 1);
        for (double threshold : {0.0, 0.5, -1.999, 1.0}) {
            EXPECT_EQ(trace.Crossings(sp.first, sp.end, threshold, series::Crossing::Both),
                      CountCrossings(values, kStart + sp.first, kStart + sp.end, threshold))
                << sp.first << ".." << sp.end << " at " << threshold;
        }
    }

    // Every reading drawn once, in whatever columns.
    for (int pixels : {1, 7, 333, 1200}) {
        for (const auto& sp : spans) {
            const double t0 = double(trace.TimeMs(sp.first)), t1 = double(trace.TimeMs(sp.end - 1));
            std::vector<series::Column> columns(static_cast<std::size_t>(pixels));
            trace.Columns(t0, t1, pixels, columns.data());
            std::size_t drawn = 0;
            for (const series::Column& c : columns)
                drawn += c.readings;
            EXPECT_EQ(drawn, sp.end - sp.first) << pixels << " columns over " << sp.first << ".." << sp.end;
        }
    }
    // Single readings across the seam, in order, with the one before and after.
    std::vector<series::Point> points(64);
    const double t0 = double(trace.TimeMs(seam - 5)), t1 = double(trace.TimeMs(seam + 5));
    const std::size_t got = trace.Points(t0, t1, points.size(), points.data());
    ASSERT_EQ(got, 13u);
    for (std::size_t j = 0; j < got; ++j) {
        EXPECT_EQ(points[j].value, values[kStart + seam - 6 + j]) << j;
        EXPECT_FALSE(j > 0 && points[j].gapBefore) << j;
    }

    // Its labels are the file's where the file gives the readings.
    EXPECT_EQ(trace.Wall(0).utcMs, 1777741380000 + (MonoNs(kStart) - startNs) / 1000000);
    EXPECT_EQ(trace.Units(0, n), QStringList{QStringLiteral("V")});
    // All of them are lines of the file, even those the ring holds.
    std::size_t fileFirst = 0;
    EXPECT_NE(trace.FileOf(0, n - 1, fileFirst), nullptr);
    EXPECT_EQ(fileFirst, 0u);
    EXPECT_NE(trace.FileOf(seam + 10, seam + 20, fileFirst), nullptr);
    EXPECT_EQ(fileFirst, seam + 10);
}

TEST_F(LiveTraceTest, ARecordingThatStoppedLeavesAGapBeforeTheRing) {
    const std::size_t stop = 1200;
    auto file = Recording(stop);
    ASSERT_TRUE(file);
    LiveTrace trace(history);
    trace.SetFile(std::move(file), kStart, startNs / 1000000);
    ASSERT_EQ(trace.FilePart(), stop - kStart);
    ASSERT_EQ(trace.Size(), stop - kStart + kRing);
    EXPECT_TRUE(trace.GapBefore(stop - kStart)) << "the readings between were forgotten";
    std::vector<series::Column> columns(400);
    trace.Columns(double(trace.TimeMs(0)), double(trace.TimeMs(trace.Size() - 1)), 400, columns.data());
    int gapBefore = 0;
    for (const series::Column& c : columns)
        gapBefore += c.gapBefore;
    EXPECT_EQ(gapBefore, 1) << "one gap, between the file's last reading and the ring's first";
    std::size_t fileFirst;
    EXPECT_EQ(trace.FileOf(stop - kStart - 3, stop - kStart + 3, fileFirst), nullptr)
        << "readings after the recording stopped are in no file";
    EXPECT_NE(trace.FileOf(0, stop - kStart - 1, fileFirst), nullptr);
}

TEST(LiveHistory, AGapMarkedBreaksTheTrace) {
    LiveHistory history(100);
    for (int i = 0; i < 10; ++i)
        history.Append(kBaseNs + i * kStepNs, i, "V");
    history.MarkGap();
    for (int i = 10; i < 20; ++i)
        history.Append(kBaseNs + i * kStepNs, i, "V");
    LiveTrace trace(history);
    for (std::size_t i = 1; i < 20; ++i)
        EXPECT_EQ(trace.GapBefore(i), i == 10) << i;
}

} // namespace
