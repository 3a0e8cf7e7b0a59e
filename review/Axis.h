#pragma once
// The texts and axes of a review, as plain functions: numbers with the
// user's decimal separator, wall times, and where the ticks of the time
// and value axes go and what they say.
//
// The time axis is in local wall time as each reading's label gives it:
// ticks fall on round local times (every 10 s, every hour, at midnight),
// found again wherever the labels jump (a change of UTC offset, a clock
// that was set), so that each tick says the time its readings say.

#include "series/Recording.h"

#include <QLocale>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace review {

// A value as the review shows it: the shortest digits that read back as
// the same double (2.56, 2.50000642275463), with the user's separator;
// an overload as the meter shows it (OL, -OL), an invalid reading as ----.
QString NumberText(double value, QChar separator);
// value with `decimals` digits after a '.', whatever the locale (printf
// takes the process's decimal point), into buf: its length, 0 when it
// does not fit.
std::size_t FixedDigits(double value, int decimals, char* buf, std::size_t size) noexcept;
// The same with its unit after a space (2,56 V); no space before nothing.
QString ValueText(double value, const QString& unit, QChar separator);
// The decimals of NumberText's digits (0 for 25, 2 for 2.56).
int Decimals(double value);
// b - a, rounded to the decimals the two are given in (0,05 rather than
// 0,04999999999999982), with the unit.
QString DeltaText(double a, double b, const QString& unit, QChar separator);
// A span of time in seconds with its milliseconds (12,340 s).
QString SecondsText(std::int64_t ms, QChar separator);
// A reading's label in local time with its milliseconds and UTC offset:
// 2026-05-02 14:03:07,125 -03:00.
QString WallText(const series::WallTime& wall, QChar separator);

// Local wall time in ms since 1970 as a clock on the wall would read it.
inline std::int64_t LocalMs(const series::WallTime& w) noexcept {
    return w.utcMs + std::int64_t(w.offsetSeconds) * 1000;
}

// ---- Time axis

// The tick steps, in ms, from a millisecond to years.
const std::vector<std::int64_t>& TimeSteps();
// The smallest step whose ticks lie at least widthOf(step) pixels apart at
// msPerPixel.
std::int64_t ChooseTimeStep(double msPerPixel, const std::function<double(std::int64_t step)>& widthOf);

struct TimeTick {
    double ms = 0;            // on the time line
    std::int64_t localMs = 0; // the local wall time it stands for
    bool newDay = false;      // the first tick, or the first of another day
};
// The ticks from t0 to t1 every `step` of local time; wallAt gives the wall
// time at a point of the time line. At most maxTicks.
std::vector<TimeTick> TimeTicks(double t0, double t1, std::int64_t step,
                                const std::function<series::WallTime(double ms)>& wallAt, int maxTicks = 400);
// A tick's text: as fine as the step (14:03, 14:03:07, 14:03:07,1), or the
// date alone for steps of days.
QString TimeLabel(std::int64_t localMs, std::int64_t step, QChar separator, const QLocale& locale);
// The date below a tick where a day begins (the user's short date).
QString DateLabel(std::int64_t localMs, const QLocale& locale);
// A sample of the widest label of a step, to measure.
QString WidestTimeLabel(std::int64_t step, QChar separator, const QLocale& locale);

// ---- Value axis

// The range drawn for values from lo to hi (either may be NaN when there is
// no number): a little wider than they are, never empty.
void ValueRange(double lo, double hi, double& bottom, double& top);
// A step of 1, 2 or 5 times a power of ten that puts ticks at least
// minPixels apart over `pixels` for a range of `range`.
double ChooseValueStep(double range, double pixels, double minPixels);
// The decimals a step's labels need.
int StepDecimals(double step);
// The ticks' values from bottom to top.
std::vector<double> ValueTicks(double bottom, double top, double step);
// A tick's text with `decimals` decimals and the user's separator; a
// number that would take more than kMaxTickChars that way is written with
// an exponent (1.06e+308).
constexpr int kMaxTickChars = 10;
QString TickText(double value, int decimals, QChar separator);

// ---- Labels

// Where labels of the given widths, centred on their ticks at `centres`
// (in order), go along an axis that runs from lo to hi: each moved inside
// the ends, and left out (NaN) where it would then overlap the label before
// it, so that a label is shown whole or not at all. Their left edges.
std::vector<double> PlaceLabels(const std::vector<double>& centres, const std::vector<double>& widths,
                                double lo, double hi);

} // namespace review
