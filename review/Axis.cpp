/*
 * Turns values and times into axis ticks and display text. For a time axis, ChooseTimeStep takes a
 * step from TimeSteps by the room its label needs, TimeTicks finds where multiples of that step
 * fall in local time, and TimeLabel writes them as finely as the step asks. For a value axis,
 * ValueRange gives the ends, ChooseValueStep and ValueTicks the ticks, and StepDecimals the digits
 * for TickText. PlaceLabels works for either, leaving out labels that would overlap. Nothing is
 * kept between calls but constant tables.
 */
#include "review/Axis.h"

#include "measure/Time.h"

#include <QDate>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace review {
namespace {

constexpr std::int64_t kDayMs = 86400000;

using measure::FloorDiv;

// The smallest multiple of step at or after v.
std::int64_t CeilTo(std::int64_t v, std::int64_t step) noexcept {
    // Rounding the negated value down rounds v up, below zero too: with step 1000, 1500 gives 2000
    // and -1500 gives -1000.
    return -FloorDiv(-v, step) * step;
}

// Year, month and day of a count of days since 1970-01-01.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) noexcept {
    const measure::CivilDate date = measure::CivilFromDays(z);
    y = date.year;
    m = date.month;
    d = date.day;
}

QString WithSeparator(const char* text, std::size_t length, QChar separator) {
    QString s = QString::fromLatin1(text, qsizetype(length));
    if (separator != QChar(u'.'))
        s.replace(QChar(u'.'), separator);
    return s;
}

// The shortest digits of a finite value, with a '.', plain unless that
// would be long.
std::size_t Shortest(double value, char* buf, std::size_t size) {
    const double magnitude = std::fabs(value);
    const bool plain = value == 0 || (magnitude >= 1e-5 && magnitude < 1e16);
    // Without a precision, to_chars gives the fewest digits that read back as the same double.
    const auto r = std::to_chars(buf, buf + size, value,
                                 plain ? std::chars_format::fixed : std::chars_format::scientific);
    return r.ec == std::errc() ? std::size_t(r.ptr - buf) : 0;
}

QString Clock(std::int64_t local, bool seconds, int decimals, QChar separator) {
    // The floored remainder keeps the time of day positive before 1970: -1 ms becomes 86399999,
    // which is 23:59:59.999.
    const std::int64_t ms = measure::FloorMod(local, kDayMs);
    char buf[32];
    int n;
    if (!seconds) {
        n = std::snprintf(buf, sizeof buf, "%02d:%02d", int(ms / 3600000), int(ms / 60000 % 60));
    } else {
        n = std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(ms / 3600000), int(ms / 60000 % 60),
                          int(ms / 1000 % 60));
        if (decimals > 0) {
            // Indexed by decimals, which may be 1 to 3 here. The digits are cut, not rounded, so
            // 888 ms with one decimal reads .8 and no carry into the seconds can arise.
            static const int kDiv[] = {1, 100, 10, 1};
            n += std::snprintf(buf + n, sizeof buf - std::size_t(n), ".%0*d", decimals,
                               int(ms % 1000 / kDiv[decimals]));
        }
    }
    return WithSeparator(buf, std::size_t(n), separator);
}

} // namespace

QString NumberText(double value, QChar separator) {
    if (std::isnan(value))
        return QStringLiteral("----");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("OL") : QStringLiteral("-OL");
    if (value == 0)
        return QStringLiteral("0"); // a negative zero is no number of its own
    char buf[64];
    const std::size_t n = Shortest(value, buf, sizeof buf);
    return WithSeparator(buf, n, separator);
}

std::size_t FixedDigits(double value, int decimals, char* buf, std::size_t size) noexcept {
    const auto r = std::to_chars(buf, buf + size, value, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? std::size_t(r.ptr - buf) : 0;
}

QString ValueText(double value, const QString& unit, QChar separator) {
    const QString number = NumberText(value, separator);
    // The unit is left off "OL" and "----", which are not quantities.
    return unit.isEmpty() || !std::isfinite(value) ? number : number + QChar(u' ') + unit;
}

// Counts the decimals of the value's shortest form, from its scientific text: 0.00125 is 1.25e-03,
// two fraction digits and exponent -3, hence 5. For 1500, or 1.5e+03, the sum is -2 and the result
// 0.
int Decimals(double value) {
    if (!std::isfinite(value))
        return 0;
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (r.ec != std::errc())
        return 0;
    const std::string_view text(buf, std::size_t(r.ptr - buf));
    const std::size_t e = text.find('e');
    const std::size_t point = text.find('.');
    const int fraction = point == std::string_view::npos || point > e ? 0 : int(e - point - 1);
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    return std::max(0, fraction - exponent);
}

QString DeltaText(double a, double b, const QString& unit, QChar separator) {
    if (!std::isfinite(a) || !std::isfinite(b))
        return QStringLiteral("----");
    // The finer of the two operands sets the digits, which hides the noise of binary subtraction:
    // from 1.1 to 1.25 shows 0.15, not a long tail of nines.
    const int decimals = std::min(17, std::max(Decimals(a), Decimals(b)));
    char buf[512];
    int n = int(FixedDigits(b - a, decimals, buf, sizeof buf));
    if (n <= 0)
        return NumberText(b - a, separator);
    // A difference that rounds to nothing has no sign.
    if (buf[0] == '-' && std::strspn(buf + 1, "0.") == std::size_t(n - 1)) {
        std::memmove(buf, buf + 1, std::size_t(n));
        --n;
    }
    const QString number = WithSeparator(buf, std::size_t(n), separator);
    return unit.isEmpty() ? number : number + QChar(u' ') + unit;
}

QString SecondsText(std::int64_t ms, QChar separator) {
    // Negating as unsigned also holds for the smallest 64-bit value, which has no positive
    // counterpart. The sign is written apart from the digits because -500 ms has zero whole
    // seconds and would lose it.
    const std::uint64_t magnitude = ms < 0 ? 0 - std::uint64_t(ms) : std::uint64_t(ms);
    char buf[48];
    const int n =
        std::snprintf(buf, sizeof buf, "%s%llu.%03llu", ms < 0 ? "-" : "",
                      (unsigned long long)(magnitude / 1000), (unsigned long long)(magnitude % 1000));
    return WithSeparator(buf, std::size_t(n), separator) + QStringLiteral(" s");
}

QString WallText(const series::WallTime& wall, QChar separator) {
    const std::int64_t local = LocalMs(wall);
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(FloorDiv(local, kDayMs), y, m, d);
    const std::int64_t ms = measure::FloorMod(local, kDayMs);
    const int off = wall.offsetSeconds;
    // The offset is split by its magnitude, with the sign written separately: -19800 s gives
    // -05:30. Seconds are added just where the offset has some, as 3208 s gives +00:53:28.
    const unsigned a = unsigned(off < 0 ? -off : off);
    char buf[96];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d.%03d %c%02u:%02u", (long long)y,
                          m, d, int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60), int(ms % 1000),
                          off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    if (a % 60)
        n += std::snprintf(buf + n, sizeof buf - std::size_t(n), ":%02u", a % 60);
    // Only the milliseconds' point takes the user's separator.
    QString text = QString::fromLatin1(buf, n);
    // With a four-character year the point stands at index 19, after ten characters of date, a
    // space and eight of time.
    text[19] = separator;
    return text;
}

// ---- Time axis

const std::vector<std::int64_t>& TimeSteps() {
    // Must stay ascending, since ChooseTimeStep takes the first step that fits and falls back to
    // the last. Each step below a day divides a day evenly, so its multiples include local
    // midnight.
    static const std::vector<std::int64_t> steps = [] {
        std::vector<std::int64_t> s = {1,       2,       5,        10,       20,      50,     100,
                                       200,     500,     1000,     2000,     5000,    10000,  15000,
                                       30000,   60000,   120000,   300000,   600000,  900000, 1800000,
                                       3600000, 7200000, 10800000, 21600000, 43200000};
        for (std::int64_t days : {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000})
            s.push_back(days * kDayMs);
        return s;
    }();
    return steps;
}

// A step fits when it covers at least as many pixels as its own label is wide. At 100 ms per pixel
// and 60 pixels of label, 6000 ms are needed, so 5000 fails and 10000 is taken. Labels may then
// just touch, so a wanted gap has to be part of widthOf.
std::int64_t ChooseTimeStep(double msPerPixel, const std::function<double(std::int64_t)>& widthOf) {
    for (std::int64_t step : TimeSteps())
        if (double(step) >= msPerPixel * widthOf(step))
            return step;
    return TimeSteps().back();
}

// Walks along the time line, looking for the next multiple of step in local time and mapping it
// back with the offset valid at t. Where that offset changes on the way, as when daylight saving
// begins, the walk resumes at the change instead of placing a tick with the wrong label.
std::vector<TimeTick> TimeTicks(double t0, double t1, std::int64_t step,
                                const std::function<series::WallTime(double)>& wallAt, int maxTicks) {
    std::vector<TimeTick> ticks;
    // Written as a negation so that a NaN limit is refused too, before the conversions to integers
    // below.
    if (!(t1 >= t0) || step <= 0 || !std::isfinite(t0) || !std::isfinite(t1))
        return ticks;
    // How far local time is ahead of the time line there: constant between
    // the places where the labels jump.
    auto ahead = [&](std::int64_t t) { return LocalMs(wallAt(double(t))) - t; };
    std::int64_t t = std::int64_t(std::ceil(t0));
    const std::int64_t end = std::int64_t(std::floor(t1));
    std::int64_t lastDay = 0;
    // A round either adds a tick or crosses a jump, so maxTicks alone would not bound a time line
    // with many jumps; guard does.
    for (int guard = 0; t <= end && int(ticks.size()) < maxTicks && guard < 8 * maxTicks; ++guard) {
        const std::int64_t off = ahead(t);
        // One hour ahead with a two-hour step, t = 0 gives local 7200000 and a tick at 3600000,
        // labelled 02:00.
        const std::int64_t local = CeilTo(t + off, step);
        const std::int64_t at = local - off;
        std::int64_t hi;
        if (at > end) {
            // The next multiple lies past the end, but a jump before the end could still bring
            // another one into view. The walk stops here only if the offset at the end is
            // unchanged.
            if (ahead(end) == off)
                break;
            hi = end;
        } else if (ahead(at) == off) {
            const std::int64_t day = FloorDiv(local, kDayMs);
            // The last member is true for the first tick and wherever the local day differs from
            // that of the tick before.
            ticks.push_back(TimeTick{double(at), local, ticks.empty() || day != lastDay});
            lastDay = day;
            // One past the tick, or the same multiple would be found again.
            t = at + 1;
            continue;
        } else {
            hi = at;
        }
        // The labels jump between t and hi: go on from the first point
        // past the jump.
        std::int64_t lo = t;
        // Keeps the offset at lo equal to off and the one at hi different, until they are
        // neighbours. As t itself has the offset off, hi ends after t and the walk moves forward.
        while (hi - lo > 1) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            if (ahead(mid) == off)
                lo = mid;
            else
                hi = mid;
        }
        t = hi;
    }
    return ticks;
}

QString TimeLabel(std::int64_t localMs, std::int64_t step, QChar separator, const QLocale& locale) {
    if (step >= kDayMs)
        return DateLabel(localMs, locale);
    if (step >= 60000)
        return Clock(localMs, false, 0, separator);
    if (step >= 1000)
        return Clock(localMs, true, 0, separator);
    // Just the decimals the step needs: 100 ms takes one, 50 ms two and 5 ms three.
    const int decimals = step % 100 == 0 ? 1 : step % 10 == 0 ? 2 : 3;
    return Clock(localMs, true, decimals, separator);
}

QString DateLabel(std::int64_t localMs, const QLocale& locale) {
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(FloorDiv(localMs, kDayMs), y, m, d);
    if (y < -9999 || y > 9999)
        return QString::number(y);
    return locale.toString(QDate(int(y), int(m), int(d)), QLocale::ShortFormat);
}

QString WidestTimeLabel(std::int64_t step, QChar separator, const QLocale& locale) {
    // 22:58:58 with the step's decimals, or a date with two-digit day and
    // month (2024-12-28).
    const std::int64_t sample = 22 * 3600000 + 58 * 60000 + 58 * 1000 + 888;
    if (step >= kDayMs)
        return DateLabel(std::int64_t(20085) * kDayMs, locale);
    return TimeLabel(sample, step, separator, locale);
}

// ---- Value axis

void ValueRange(double lo, double hi, double& bottom, double& top) {
    if (std::isnan(lo) && std::isnan(hi)) {
        bottom = 0;
        top = 1;
        return;
    }
    // With one limit missing the other stands for both, and the equal case below then opens a
    // range around it.
    if (std::isnan(lo))
        lo = hi;
    if (std::isnan(hi))
        hi = lo;
    if (lo > hi)
        std::swap(lo, hi);
    if (lo == hi) {
        // A flat line needs some height: 100 becomes 95 to 105, and 94.5 to 105.5 with the margin.
        // Zero has no size to take a share of and gets 1 either way.
        const double pad = lo == 0 ? 1 : std::fabs(lo) * 0.05;
        lo -= pad;
        hi += pad;
    }
    double margin = (hi - lo) * 0.05;
    // The difference of two finite limits can overflow, as from -1e308 to 1e308; the range then
    // goes without a margin.
    if (!std::isfinite(margin))
        margin = 0;
    bottom = lo - margin;
    top = hi + margin;
    if (!std::isfinite(bottom) || !std::isfinite(top)) {
        // An infinite limit cannot be drawn: 0 to infinity becomes 0 to 1e300.
        bottom = std::max(lo, -1e300);
        top = std::min(hi, 1e300);
    }
}

// Gives the smallest of 1, 2, 5 or 10 times a power of ten that keeps ticks minPixels apart. For a
// range of 12 over 300 pixels with 40 between ticks, 7 intervals fit, raw is about 1.71 and the
// step 2.
double ChooseValueStep(double range, double pixels, double minPixels) {
    if (!(range > 0) || !std::isfinite(range))
        return 1;
    const double n = std::max(1.0, std::floor(pixels / std::max(1.0, minPixels)));
    const double raw = range / n;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * magnitude >= raw * (1 - 1e-12))
            return m * magnitude;
    return 10 * magnitude;
}

int StepDecimals(double step) {
    if (!(step > 0) || !std::isfinite(step))
        return 0;
    // A step of 0.05 has the logarithm -1.3, floored to -2, so two decimals; 50 gives -1, raised
    // to 0. The tiny addend keeps an exact power of ten from falling to the next lower exponent
    // through rounding.
    return std::clamp(int(-std::floor(std::log10(step) + 1e-9)), 0, 15);
}

std::vector<double> ValueTicks(double bottom, double top, double step) {
    std::vector<double> ticks;
    if (!(step > 0) || !(top >= bottom))
        return ticks;
    const double first = std::ceil(bottom / step);
    for (int k = 0; k < 200; ++k) {
        // Multiplied afresh from a whole number, so rounding errors do not add up from tick to
        // tick. From -0.5 to 10.5 by 2 this gives 0, 2, 4, 6, 8 and 10.
        const double v = (first + k) * step;
        if (v > top)
            break;
        // The cap of 200 ticks also ends the loop when the step is so small beside the values that
        // adding k changes nothing.
        ticks.push_back(v);
    }
    return ticks;
}

QString TickText(double value, int decimals, QChar separator) {
    char buf[512];
    int n = int(FixedDigits(value, decimals, buf, sizeof buf));
    // A text too long for the axis turns to scientific form with two decimals, as in 1.50e+12.
    if (n > kMaxTickChars && std::isfinite(value)) {
        n = std::snprintf(buf, sizeof buf, "%.2e", value);
        return WithSeparator(buf, std::size_t(std::max(n, 0)), separator);
    }
    if (n <= 0)
        return NumberText(value, separator);
    if (buf[0] == '-' && std::strspn(buf + 1, "0.") == std::size_t(n - 1)) {
        std::memmove(buf, buf + 1, std::size_t(n));
        --n;
    }
    return WithSeparator(buf, std::size_t(n), separator);
}

// Returns left edges, NaN for a label left out. Labels are taken in the order given, so centres
// should ascend. Between 0 and 100, with widths of 40 and centres 5, 30 and 60, the first moves in
// to 0, the second would start at 10 and is dropped, and the third starts at 40.
std::vector<double> PlaceLabels(const std::vector<double>& centres, const std::vector<double>& widths,
                                double lo, double hi) {
    std::vector<double> left(centres.size(), std::numeric_limits<double>::quiet_NaN());
    double end = -std::numeric_limits<double>::infinity(); // the right edge of the last label placed
    for (std::size_t k = 0; k < centres.size() && k < widths.size(); ++k) {
        const double w = widths[k];
        // Must come before the clamp, whose upper bound would otherwise lie below its lower one; a
        // NaN width is skipped here as well.
        if (!(w <= hi - lo))
            continue;
        const double x = std::clamp(centres[k] - w / 2, lo, hi - w);
        if (x < end)
            continue;
        left[k] = x;
        end = x + w;
    }
    return left;
}

} // namespace review
