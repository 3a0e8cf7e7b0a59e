// The review's texts and axes: numbers in the user's way, differences at
// the readings' own resolution, labels of wall time, and time ticks that say
// the time their readings say across a change of UTC offset and a clock that
// was set.

#include "review/Axis.h"
#include "review/Span.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace review;

// Checks the texts and the geometry of the review's axes against worked values. Numbers,
// differences and wall times are compared as finished text, with the decimal separator passed in.
// The time ticks are made by TimeTicks from a function that maps a place on the time line to a
// wall time; Jump plays that function with one sudden change, and ExpectTicksSayTheirTime checks
// the result against it. The rest follows a view on its way to the screen: choosing steps, writing
// labels, placing them, and zooming or keeping a span.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ReviewTexts, NumbersAreTheShortestThatReadBackWithTheUsersSeparator) {
    // Values that are not finite become words of the display instead of numbers, and negative zero
    // loses its sign here, unlike in the --stats output.
    const struct {
        double value;
        QChar separator;
        const char* text;
    } cases[] = {
        {2.56, u',', "2,56"},
        {2.56, u'.', "2.56"},
        {0.1 + 0.2, u',', "0,30000000000000004"},
        {2.50000642275463, u',', "2,50000642275463"},
        {1e-7, u',', "1e-07"},
        {-12.3456, u',', "-12,3456"},
        {25, u',', "25"},
        {-0.0, u',', "0"},
        {kInf, u',', "OL"},
        {-kInf, u',', "-OL"},
        {kNaN, u',', "----"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberText(c.value, c.separator).toStdString(), c.text) << c.value;
    EXPECT_EQ(ValueText(2.56, QStringLiteral("V"), u',').toStdString(), "2,56 V");
    EXPECT_EQ(ValueText(21.37, QStringLiteral("°C"), u',').toStdString(), "21,37 °C");
    EXPECT_EQ(ValueText(kInf, QStringLiteral("V"), u',').toStdString(), "OL") << "an overload has no unit";
    EXPECT_EQ(ValueText(3, QString(), u',').toStdString(), "3");
}

TEST(ReviewTexts, DifferencesKeepTheReadingsResolution) {
    // The difference is b minus a, with as many decimals as the finer of the two: -1.25 and 0.001
    // have 2 and 3, giving 1,251. Rounding to those decimals also drops the tail that subtracting
    // doubles can leave, so 2.56 to 2.61 reads 0,05. Equal readings show it too: 1 and 1 give 0,
    // 2.5 and 2.5 give 0,0.
    const struct {
        double a, b;
        const char* text;
    } cases[] = {
        {2.56, 2.61, "0,05 V"},
        {2.61, 2.56, "-0,05 V"},
        {1, 1, "0 V"},
        {0.1, 0.3, "0,2 V"},
        {2.5, 2.5, "0,0 V"},
        {-1.25, 1e-3, "1,251 V"},
        {1e-12, 3e-12, "0,000000000002 V"},
        {kInf, 1, "----"},
        {1, kNaN, "----"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeltaText(c.a, c.b, QStringLiteral("V"), u',').toStdString(), c.text) << c.a << " " << c.b;
    EXPECT_EQ(Decimals(2.56), 2);
    EXPECT_EQ(Decimals(25), 0);
    // 1.5e-7 is 0.00000015, so an exponent in the short form counts towards the decimals.
    EXPECT_EQ(Decimals(1.5e-7), 8);
}

TEST(ReviewTexts, WallTimesWithMillisecondsAndOffset) {
    // 2026-05-02T14:03:07.125-03:00 is 17:03:07.125 UTC.
    const std::int64_t utc = 1777741387125;
    EXPECT_EQ(WallText({utc, -3 * 3600}, u',').toStdString(), "2026-05-02 14:03:07,125 -03:00");
    EXPECT_EQ(WallText({utc, 0}, u'.').toStdString(), "2026-05-02 17:03:07.125 +00:00");
    // An offset that is not a whole number of minutes shows its seconds too.
    EXPECT_EQ(WallText({utc, 5400 + 30}, u',').toStdString(), "2026-05-02 18:33:37,125 +01:30:30");
    // Times before 1970 must be divided rounding down; cutting towards zero would put this instant
    // on the first of January.
    EXPECT_EQ(WallText({-1, 0}, u',').toStdString(), "1969-12-31 23:59:59,999 +00:00");
    EXPECT_EQ(SecondsText(12340, u',').toStdString(), "12,340 s");
    // The whole seconds of -5 ms are 0, which has no sign, so the minus has to be written
    // separately.
    EXPECT_EQ(SecondsText(-5, u',').toStdString(), "-0,005 s");
}

// A time line whose local time is `offset` ahead of it until `change`, and
// `after` ahead from then on (a change of UTC offset, or a clock set).
struct Jump {
    // The first millisecond, on the time line, that belongs to the new state.
    std::int64_t change;
    std::int32_t offset, after; // seconds
    std::int64_t utcStep = 0;   // the clock set forward by this many ms too
    // Rounds down, not towards zero, so a fraction of a millisecond stays with the one it began
    // in, before zero as well. The time line itself runs on evenly; a clock that was set shows in
    // the UTC time returned.
    series::WallTime operator()(double ms) const {
        const std::int64_t t = std::int64_t(std::floor(ms));
        if (t < change)
            return {t, offset};
        return {t + utcStep, after};
    }
};

// Holds for any list of ticks: the label's time equals what the clock shows at that place, it is a
// whole multiple of step, and places strictly increase even where local times repeat.
void ExpectTicksSayTheirTime(const std::vector<TimeTick>& ticks, const Jump& wall, std::int64_t step) {
    for (const TimeTick& t : ticks) {
        EXPECT_EQ(LocalMs(wall(t.ms)), t.localMs) << "a tick says another time than its readings at " << t.ms;
        // In C++ the remainder takes the sign of the dividend, so step is added and the remainder
        // taken again to bring negative local times into 0 to step - 1.
        EXPECT_EQ(((t.localMs % step) + step) % step, 0) << "a tick off its step at " << t.ms;
    }
    for (std::size_t k = 1; k < ticks.size(); ++k)
        EXPECT_LT(ticks[k - 1].ms, ticks[k].ms);
}

TEST(ReviewAxis, TicksAcrossTheChangeToSummerTime) {
    // Europe/Berlin, 2026-03-29: at 01:00 UTC the clocks go from 02:00 to 03:00.
    const std::int64_t change = 1774746000000;
    const Jump wall{change, 3600, 7200};
    const std::int64_t hour = 3600000;
    const auto ticks = TimeTicks(double(change - 3 * hour), double(change + 3 * hour), hour, wall);
    ExpectTicksSayTheirTime(ticks, wall, hour);
    QStringList labels;
    for (const TimeTick& t : ticks)
        labels << TimeLabel(t.localMs, hour, u',', QLocale::c());
    // Six hours pass from 22:00 UTC to 04:00 UTC, both ends ticked. The tick at the change itself
    // already reads 03:00.
    EXPECT_EQ(labels.join(' ').toStdString(), "23:00 00:00 01:00 03:00 04:00 05:00 06:00")
        << "02:00 never happens that night";
    // The first tick carries the day although it stands at 23:00, so the axis names a date from
    // its left end.
    EXPECT_TRUE(ticks[0].newDay);
    EXPECT_TRUE(ticks[1].newDay) << "midnight begins the 29th";
    EXPECT_FALSE(ticks[2].newDay);
}

TEST(ReviewAxis, TicksAcrossTheChangeBackToWinterTime) {
    // 2026-10-25: at 01:00 UTC the clocks go back from 03:00 to 02:00.
    const std::int64_t change = 1792890000000;
    const Jump wall{change, 7200, 3600};
    const std::int64_t hour = 3600000;
    const auto ticks = TimeTicks(double(change - 2 * hour), double(change + 2 * hour), hour, wall);
    ExpectTicksSayTheirTime(ticks, wall, hour);
    QStringList labels;
    for (const TimeTick& t : ticks)
        labels << TimeLabel(t.localMs, hour, u',', QLocale::c());
    // The first 02:00 is at 00:00 UTC and the second an hour later, at the change; they are two
    // ticks at two places.
    EXPECT_EQ(labels.join(' ').toStdString(), "01:00 02:00 02:00 03:00 04:00") << "02:00 comes twice";
}

TEST(ReviewAxis, TicksStayRoundWhereTheClockWasSet) {
    // Set 37.5 s forward in the middle: the ticks after it are round again.
    const Jump wall{600000, 0, 0, 37500};
    const auto ticks = TimeTicks(0, 1200000, 60000, wall);
    ExpectTicksSayTheirTime(ticks, wall, 60000);
    // Ten ticks from 0 to 540000. At 600000 the clock already reads 637.5 s, so the next round
    // minute is at 622500, and ten more follow up to 1162500.
    EXPECT_EQ(ticks.size(), 20u);
}

TEST(ReviewAxis, StepsFitTheirLabels) {
    // The width is asked for by step, since a finer step makes a longer label; here it is constant
    // to keep the sums plain.
    auto width = [](std::int64_t) { return 80.0; };
    EXPECT_EQ(ChooseTimeStep(1, width), 100) << "80 px of 1 ms";
    // 80 px at 10 ms each cover 800 ms, and the next step that is wide enough is one second.
    EXPECT_EQ(ChooseTimeStep(10, width), 1000);
    EXPECT_EQ(ChooseTimeStep(72500, width), 7200000) << "a day in 1200 px: two hours";
    // The step decides how much is written: 100 ms needs one decimal, 20 ms two and 1 ms three,
    // whole seconds none, and from steps of minutes the seconds go too.
    EXPECT_EQ(TimeLabel(49387125, 100, u',', QLocale::c()).toStdString(), "13:43:07,1");
    EXPECT_EQ(TimeLabel(49387125, 20, u',', QLocale::c()).toStdString(), "13:43:07,12");
    EXPECT_EQ(TimeLabel(49387125, 1, u'.', QLocale::c()).toStdString(), "13:43:07.125");
    EXPECT_EQ(TimeLabel(49387125, 5000, u',', QLocale::c()).toStdString(), "13:43:07");
    EXPECT_EQ(TimeLabel(49387125, 600000, u',', QLocale::c()).toStdString(), "13:43");
}

TEST(ReviewAxis, ValueTicksInTheUsersWay) {
    const struct {
        double bottom, top, pixels;
        const char* ticks;
    } cases[] = {
        {-0.2, 5.2, 300, "0 1 2 3 4 5"},
        {2.4, 2.6, 150, "2,40 2,45 2,50 2,55 2,60"},
        {-1.05, 1.05, 100, "-1 0 1"},
        {0, 48.12, 350, "0 5 10 15 20 25 30 35 40 45"},
    };
    for (const auto& c : cases) {
        // Ticks are to be at least 30 px apart: a range of 5.4 over 300 px asks for 0.54 or more,
        // which becomes 1.
        const double step = ChooseValueStep(c.top - c.bottom, c.pixels, 30);
        QStringList texts;
        for (double v : ValueTicks(c.bottom, c.top, step))
            texts << TickText(v, StepDecimals(step), u',');
        EXPECT_EQ(texts.join(' ').toStdString(), c.ticks) << c.bottom << ".." << c.top;
    }
    double b, t;
    // With no finite reading there is still an axis, from 0 to 1, and a flat line gets room on
    // both sides, so the height is not zero when values are scaled to it.
    ValueRange(kNaN, kNaN, b, t);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(t, 1);
    ValueRange(2.5, 2.5, b, t);
    EXPECT_LT(b, 2.5);
    EXPECT_GT(t, 2.5);
    ValueRange(0, 10, b, t);
    // A twentieth of the range is added at each end.
    EXPECT_DOUBLE_EQ(b, -0.5);
    EXPECT_DOUBLE_EQ(t, 10.5);
}

TEST(ReviewAxis, TickTextsFitTheMarginAtAnyMagnitude) {
    // Written out in full, 1e308 has 309 digits. Where the plain form would not fit, the text
    // turns to a short exponent form, whatever decimals were asked for.
    for (double v : {1e308, -1.7976931348623157e308, 1.055e308, 123456789012.5, -5e-300, 2.5})
        for (int decimals : {0, 3, 15}) {
            const QString text = TickText(v, decimals, u',');
            EXPECT_LE(text.size(), kMaxTickChars) << v << " " << text.toStdString();
        }
    EXPECT_EQ(TickText(-12345.678, 3, u',').toStdString(), "-12345,678");
    EXPECT_EQ(TickText(1.055e308, 0, u',').toStdString(), "1,06e+308");
}

TEST(ReviewAxis, LabelsAreMovedInsideTheEndsAndShownWholeOrNotAtAll) {
    // Marks a label that is left out. NaN is not equal to itself, hence the separate isnan branch
    // below.
    const double kOut = std::nan("");
    // Left edges on an axis from 0 to 1000. In the fourth row the first label covers 810 to 910;
    // the second would end at 1010, is moved back to start at 900, and so overlaps and is dropped.
    const struct {
        const char* what;
        std::vector<double> centres, widths, left;
    } cases[] = {
        {"inside", {100, 300}, {80, 80}, {60, 260}},
        {"past the right end", {100, 980}, {80, 80}, {60, 920}},
        {"past the left end", {10, 300}, {80, 80}, {0, 260}},
        {"moved onto the one before", {860, 960}, {100, 100}, {810, kOut}},
        {"wider than the axis", {500}, {1200}, {kOut}},
        {"a date under the last tick", {40, 990}, {90, 90}, {0, 910}},
    };
    for (const auto& c : cases) {
        const std::vector<double> left = PlaceLabels(c.centres, c.widths, 0, 1000);
        ASSERT_EQ(left.size(), c.left.size()) << c.what;
        for (std::size_t k = 0; k < left.size(); ++k) {
            if (std::isnan(c.left[k]))
                EXPECT_TRUE(std::isnan(left[k])) << c.what << " " << k;
            else
                EXPECT_EQ(left[k], c.left[k]) << c.what << " " << k;
        }
    }
}

TEST(ReviewSpan, ZoomKeepsItsAnchorAndViewsStayOnTheReadings) {
    const Span s{1000, 2000};
    // Both sides of the anchor shrink by the factor: 200 before it become 100 and 800 after it
    // become 400, so it stays at a fifth of the span.
    const Span z = Zoomed(s, 0.5, 1200);
    EXPECT_DOUBLE_EQ(z.t0, 1100);
    EXPECT_DOUBLE_EQ(z.t1, 1600);
    EXPECT_DOUBLE_EQ(ToX(1200, z, 10, 500), ToX(1200, s, 10, 500)) << "the anchor keeps its pixel";
    EXPECT_DOUBLE_EQ(ToTime(ToX(1234.5, s, 10, 500), s, 10, 500), 1234.5);

    const struct {
        Span in;
        double first, last, longest;
        Span out;
    } cases[] = {
        {{-500, 500}, 0, 10000, 0, {0, 1000}},               // panned before the start
        {{9500, 10500}, 0, 10000, 0, {9000, 10000}},         // past the end
        {{-1e9, 1e9}, 0, 10000, 0, {0, 10000}},              // zoomed out past everything
        {{5000, 5001}, 0, 10000, 0, {5000, 5020}},           // never narrower than 20 ms
        {{-20000, 10000}, 0, 10000, 30000, {-20000, 10000}}, // a live view longer than its readings
        {{0, 30000}, 0, 10000, 30000, {0, 30000}},           // its readings inside it
    };
    for (const auto& c : cases) {
        // The span keeps its length while it is moved back onto the readings, and is cut when it
        // is longer than they are, unless longest allows more.
        const Span k = Kept(c.in, c.first, c.last, c.longest);
        EXPECT_DOUBLE_EQ(k.t0, c.out.t0) << c.in.t0 << ".." << c.in.t1;
        EXPECT_DOUBLE_EQ(k.t1, c.out.t1) << c.in.t0 << ".." << c.in.t1;
    }
}

} // namespace
