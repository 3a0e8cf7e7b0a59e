// The figures between two cursors against a plain pass over the readings
// of a recording with gaps, overloads, invalid readings and readings that
// share a millisecond; their texts in a comma language; and cursors whose
// readings the session's history no longer holds.

#include "Recordings.h"
#include "review/Axis.h"
#include "review/Figures.h"
#include "series/LiveHistory.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace review;
using testing_review::Lines;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// times and values hold the same readings as the file behind trace, in the same order, so index i
// means one reading in all three. trace is declared after dir and so is destroyed before it:
// whatever it holds of the file is let go before the folder is removed.
class FiguresTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        std::mt19937 random(20260502);
        std::uniform_int_distribution<int> thousandths(-5000, 48000);
        Lines lines;
        std::string text = testing_review::Header();
        std::int64_t ms = 0;
        // ms grows before it is used, so reading 0 stands at 10 ms. Readings 4 and 5 share 50 ms,
        // since 5 % 997 == 5 adds nothing; 7000 % 997 is 21 and 15000 % 997 is 45, so neither gap
        // is lost to that rule.
        for (int i = 0; i < 20000; ++i) {
            // Mostly 10 ms apart; a few in the same millisecond; two gaps.
            ms += i % 997 == 5 ? 0 : i == 7000 || i == 15000 ? 60000 : 10;
            // A number is drawn even for a reading that is overwritten below, so the special
            // readings do not shift the draws after them. Three decimals and a division by 1000.0
            // give the double nearest to the decimal, which lets the tests compare for equality.
            double v = thousandths(random) / 1000.0;
            if (i % 1499 == 3)
                v = kInf;
            if (i % 1999 == 4)
                v = -kInf;
            if (i % 2503 == 6)
                v = kNaN;
            times.push_back(ms);
            values.push_back(v);
            text += lines.At(1777741380, ms, v);
        }
        const QByteArray path = QFile::encodeName(dir.filePath("figuras.csv"));
        ASSERT_TRUE(testing_review::WriteFile(path, text));
        auto recording = testing_review::Open(path);
        ASSERT_TRUE(recording);
        trace = std::make_unique<FileTrace>(std::move(recording));
        ASSERT_EQ(trace->Size(), values.size());
    }

    QTemporaryDir dir;
    std::vector<std::int64_t> times;
    std::vector<double> values;
    std::unique_ptr<FileTrace> trace;
};

TEST_F(FiguresTest, TheFiguresAreThoseOfTheReadingsFromAToB) {
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
    for (int round = 0; round < 300; ++round) {
        // In rounds 0, 10, 20 and so on both cursors take the same reading, the shortest span
        // there is. Otherwise j may lie before i, so A can be the later cursor.
        const std::size_t i = pick(random), j = round % 10 == 0 ? i : pick(random);
        // Cursors are placed near a reading, not on it: they snap to it.
        const Cursor a{true, times[i] + (round % 3 == 0 ? 1 : 0)}, b{true, times[j]};
        // The values go -2, 5, 12 and on up to 40, all within the readings' range of -5 to 48.
        // Since 7 and 3 share no factor, 21 rounds pair each value with each of the three kinds of
        // crossing.
        Threshold threshold{double(round % 7) * 7.0 - 2, series::Crossing(round % 3)};
        const Figures f = Measure(*trace, a, b, threshold);
        ASSERT_TRUE(f.haveA && f.haveB && f.span);
        // Both ends included, with every reading of their milliseconds.
        const std::int64_t from = std::min(times[i], times[j]), to = std::max(times[i], times[j]);
        std::size_t readings = 0, count = 0, overloads = 0, invalid = 0;
        // lo and hi start at the wrong ends so that the first finite reading replaces both. With
        // none in the span they stay infinite, which is why min and max are compared only when
        // count is not zero.
        double lo = kInf, hi = -kInf;
        std::vector<double> numbers, squares;
        // Both latches start open, so a first reading already past the threshold counts. At a
        // threshold of 5, the readings 6, 7, 4, 8 give two rises (6 and 8) and one fall (4); 7 is
        // not counted because no reading below 5 came between it and 6.
        bool rise = false, fall = false;
        std::size_t crossings = 0;
        for (std::size_t k = 0; k < values.size(); ++k) {
            if (times[k] < from || times[k] > to)
                continue;
            ++readings;
            const double v = values[k];
            // An invalid reading leaves the latches as they are: 6, NaN, 7 at a threshold of 5 is
            // still one rise.
            if (std::isnan(v)) {
                ++invalid;
                continue;
            }
            // An overload stays out of the extremes and the means, where one infinity would swamp
            // the rest, but goes on to the latches below.
            if (std::isinf(v)) {
                ++overloads;
            } else {
                ++count;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                numbers.push_back(v);
                squares.push_back(v * v);
            }
            // The alarm's latches, an overload beyond any threshold.
            const bool up = threshold.which != series::Crossing::Down,
                       down = threshold.which != series::Crossing::Up;
            if (up && !rise && v > threshold.value) {
                ++crossings;
                rise = true;
            }
            // A reading equal to the threshold neither counts nor reopens a latch, so 6, 5, 7 at a
            // threshold of 5 is one rise.
            if (up && v < threshold.value)
                rise = false;
            if (down && !fall && v < threshold.value) {
                ++crossings;
                fall = true;
            }
            if (down && v > threshold.value)
                fall = false;
        }
        EXPECT_EQ(f.stats.readings, readings) << i << " " << j;
        EXPECT_EQ(f.stats.count, count);
        EXPECT_EQ(f.stats.overloads, overloads);
        EXPECT_EQ(f.stats.invalid, invalid);
        if (count) {
            EXPECT_EQ(f.stats.min, lo);
            EXPECT_EQ(f.stats.max, hi);
            // Compared without a tolerance: a change in how the sums are kept that moves the last
            // bit of the mean or the RMS fails here.
            EXPECT_EQ(f.stats.mean, testing_review::FMean(numbers)) << i << " " << j;
            EXPECT_EQ(f.stats.rms, std::sqrt(testing_review::FMean(squares))) << i << " " << j;
        }
        EXPECT_EQ(f.crossings, crossings) << i << " " << j << " at " << threshold.value;
        EXPECT_EQ(f.msA, times[i]);
        EXPECT_EQ(f.msB, times[j]);
        EXPECT_TRUE(f.valueA == values[i] || (std::isnan(f.valueA) && std::isnan(values[i])));
    }
}

TEST_F(FiguresTest, TheRowsInACommaLanguage) {
    // Readings 100 and 250 (no overloads or gaps between them).
    const Cursor a{true, times[100]}, b{true, times[250]};
    const Threshold threshold{2.5, series::Crossing::Down};
    const Figures f = Measure(*trace, a, b, threshold);
    const std::vector<FigureRow> rows = FigureRows(f, threshold, u',');
    ASSERT_EQ(rows.size(), 12u);
    QStringList names;
    for (const FigureRow& r : rows)
        names << r.name;
    EXPECT_EQ(names.join('|').toStdString(),
              "Hora em A|Valor em A|Hora em B|Valor em B|Δt|Δv|Mínimo|Máximo|Média|RMS|Leituras|Cruzamentos");
    EXPECT_EQ(rows[0].value, WallText(trace->Wall(100), u','));
    EXPECT_TRUE(rows[0].value.startsWith(QStringLiteral("2026-05-02 ")));
    EXPECT_EQ(rows[1].value, ValueText(values[100], QStringLiteral("V"), u','));
    // Every step from reading 100 to 250 is 10 ms, so this is the text of 1500 ms, B less A.
    EXPECT_EQ(rows[4].value, SecondsText(times[250] - times[100], u','));
    EXPECT_EQ(rows[5].value, DeltaText(values[100], values[250], QStringLiteral("V"), u','));
    EXPECT_EQ(rows[10].value.toStdString(), std::to_string(f.stats.readings));
    EXPECT_EQ(rows[11].value, QStringLiteral("%1 (limiar 2,5 V, descida)").arg(f.crossings));
    for (const FigureRow& r : rows)
        EXPECT_FALSE(r.value.contains(QChar(u'.'))) << r.name.toStdString() << ": " << r.value.toStdString();
    EXPECT_EQ(FiguresText(rows).count(QChar(u'\n')), 12);
    EXPECT_TRUE(FiguresText(rows).startsWith(QStringLiteral("Hora em A\t")));

    // Overloads and invalid readings are told beside the count.
    const Figures all = Measure(*trace, Cursor{true, times.front()}, Cursor{true, times.back()}, Threshold{});
    const QString readings = FigureRows(all, Threshold{}, u',')[10].value;
    EXPECT_TRUE(readings.contains(QStringLiteral("sobrecargas"))) << readings.toStdString();
    EXPECT_TRUE(readings.contains(QStringLiteral("inválidas"))) << readings.toStdString();
    EXPECT_EQ(FigureRows(all, Threshold{}, u',')[11].value, QStringLiteral("—")) << "no threshold, no count";

    // Nothing placed: nothing shown.
    for (const FigureRow& r : FigureRows(Measure(*trace, {}, {}, threshold), threshold, u','))
        EXPECT_EQ(r.value, QStringLiteral("—")) << r.name.toStdString();
}

TEST(FiguresLabels, ACursorsTimeIsItsLinesOwn) {
    // The wall clock and the seconds are read apart: the time column stands
    // a millisecond off the seconds, back and forth, as recordings have it.
    QTemporaryDir dir;
    Lines lines;
    std::string text = testing_review::Header();
    std::vector<std::string> times;
    for (int i = 0; i < 3000; ++i) {
        // i * 7 % 3 is 1 for i = 1, 4, 7 and so on, so the clock reads 0, 11, 20, 30, 41 ms while
        // the seconds column goes 0, 10, 20, 30, 40 ms.
        const std::int64_t wall = 1777741380000 + 10 * i + (i * 7 % 3 == 1 ? 1 : 0);
        const std::string line = lines.Line(std::time_t(wall / 1000), long(wall % 1000), 10 * i, 1.5, 1);
        times.push_back(line.substr(0, line.find(',')));
        text += line;
    }
    const QByteArray path = QFile::encodeName(dir.filePath("relogio.csv"));
    ASSERT_TRUE(testing_review::WriteFile(path, text));
    auto recording = testing_review::Open(path);
    ASSERT_TRUE(recording);
    FileTrace trace(std::move(recording));
    // Of these, 1, 64, 1000 and 2998 are readings whose clock is 1 ms ahead of their seconds; a
    // label worked out from the seconds would be wrong there.
    for (std::size_t i : {0, 1, 2, 63, 64, 65, 1000, 2998, 2999}) {
        const Figures f =
            Measure(trace, Cursor{true, trace.TimeMs(i)}, Cursor{true, trace.TimeMs(0)}, Threshold{});
        ASSERT_TRUE(f.haveA);
        EXPECT_EQ(series::TimeText(f.wallA.utcMs, f.wallA.offsetSeconds), times[i]) << i;
    }
}

TEST(FiguresLive, ACursorWhoseReadingWasForgottenShowsNothing) {
    LiveHistory history(200);
    const std::int64_t base = 7'000'000'000'000;
    for (int i = 0; i < 150; ++i)
        history.Append(base + std::int64_t(i) * 10'000'000, i, "V");
    LiveTrace trace(history);
    // A cursor keeps a time, not an index, so the same two can be measured again after the history
    // has moved on.
    const Cursor a{true, trace.TimeMs(10)}, b{true, trace.TimeMs(140)};
    Figures f = Measure(trace, a, b, Threshold{});
    ASSERT_TRUE(f.span);
    EXPECT_EQ(f.stats.readings, 131u);
    // 100 more: the ring forgets reading 10; A is gone, and so are the
    // figures over the span.
    for (int i = 150; i < 250; ++i)
        history.Append(base + std::int64_t(i) * 10'000'000, i, "V");
    f = Measure(trace, a, b, Threshold{});
    EXPECT_FALSE(f.haveA);
    EXPECT_TRUE(f.haveB);
    EXPECT_FALSE(f.span);
    const std::vector<FigureRow> rows = FigureRows(f, Threshold{}, u',');
    // A placed cursor whose reading is gone says so in words, where an unplaced one shows a dash.
    // B still has its reading and keeps its value.
    EXPECT_EQ(rows[0].value, QStringLiteral("fora do histórico"));
    EXPECT_EQ(rows[3].value, QStringLiteral("140 V"));
    EXPECT_EQ(rows[6].value, QStringLiteral("—"));
    EXPECT_EQ(rows[10].value, QStringLiteral("—"));
}

TEST(FiguresUnits, ASpanOfTwoUnitsHasNoMeanOfThem) {
    LiveHistory history(100);
    const std::int64_t base = 7'000'000'000'000;
    for (int i = 0; i < 20; ++i)
        history.Append(base + std::int64_t(i) * 10'000'000, i, i < 10 ? "V" : "°C");
    LiveTrace trace(history);
    const Threshold threshold{5, series::Crossing::Both};
    // Readings 2 to 9 are in volts and 10 to 15 in degrees: 8 and 6, hence the 14 in the count of
    // readings, which needs no common unit.
    const Figures f =
        Measure(trace, Cursor{true, trace.TimeMs(2)}, Cursor{true, trace.TimeMs(15)}, threshold);
    EXPECT_FALSE(f.crossingsCounted) << "crossings of one threshold over volts and degrees";
    const std::vector<FigureRow> rows = FigureRows(f, threshold, u',');
    EXPECT_EQ(rows[5].value, QStringLiteral("—")) << "no difference between volts and degrees";
    for (std::size_t k : {6, 7, 8, 9, 11})
        EXPECT_EQ(rows[k].value, QStringLiteral("unidades diferentes (V, °C)")) << rows[k].name.toStdString();
    EXPECT_EQ(rows[10].value, QStringLiteral("14"));
    // Within one unit, they are counted.
    const Figures one =
        Measure(trace, Cursor{true, trace.TimeMs(2)}, Cursor{true, trace.TimeMs(9)}, threshold);
    EXPECT_TRUE(one.crossingsCounted);
    EXPECT_GT(one.crossings, 0u);
    EXPECT_EQ(FigureRows(one, threshold, u',')[11].value,
              QStringLiteral("%1 (limiar 5 V, subida e descida)").arg(one.crossings));
}

TEST(FiguresJoined, DeltaTIsTheTimeBetweenTheReadingsAcrossJoinedRecordings) {
    // A second recording joined an hour and a bit after the first: on the
    // time line it follows right after, by its seconds it starts again.
    QTemporaryDir dir;
    Lines lines;
    std::string text = testing_review::Header();
    for (int i = 0; i < 100; ++i)
        text += lines.At(1777741380, 10 * i, 1.5, 1);
    text += testing_review::Header();
    for (int i = 0; i < 100; ++i)
        text += lines.At(1777745000, 10 * i + 7, 2.5, 1);
    const QByteArray path = QFile::encodeName(dir.filePath("juntas.csv"));
    ASSERT_TRUE(testing_review::WriteFile(path, text));
    auto recording = testing_review::Open(path);
    ASSERT_TRUE(recording);
    FileTrace trace(std::move(recording));
    ASSERT_EQ(trace.Size(), 200u);
    // Reading 50 is at 500 ms of the first part and reading 150 at 507 ms of the second, which
    // starts 3620 s later: 3620007 ms, negative when A is the later one. The subtraction comes
    // before the factor 1000 because 1777745000 * 1000 would overflow a 32-bit int.
    const struct {
        std::size_t a, b;
        std::int64_t ms;
    } cases[] = {
        {50, 150, (1777745000 - 1777741380) * 1000 + 507 - 500},
        {150, 50, -((1777745000 - 1777741380) * 1000 + 507 - 500)},
        {10, 90, 800},
        {120, 199, 790},
    };
    for (const auto& c : cases) {
        const Figures f =
            Measure(trace, Cursor{true, trace.TimeMs(c.a)}, Cursor{true, trace.TimeMs(c.b)}, Threshold{});
        EXPECT_EQ(FigureRows(f, Threshold{}, u'.')[4].value, SecondsText(c.ms, u'.')) << c.a << " to " << c.b;
    }
}

} // namespace
