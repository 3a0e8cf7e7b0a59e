#pragma once
// The measurement of one converter reading: the height of the trace point
// and the voltage text, and the threshold text. Pure functions, computed in
// extended precision (long double, 64-bit significand) in exactly the order
// the instrument's calibration was made in.

#include <QChar>
#include <QString>
#include <cstdint>
#include <locale.h>

namespace measure {

// While one lives, the C library formats and parses numbers of this thread
// in the "C" locale (a '.' point, no grouping), whatever the user's locale
// is; the user's separator is put in afterwards where a text is shown.
class CNumbers {
public:
    CNumbers();
    ~CNumbers();
    CNumbers(const CNumbers&) = delete;
    CNumbers& operator=(const CNumbers&) = delete;

private:
    locale_t previous_;
};

// 1/255 rounded to the nearest extended value.
constexpr long double R = 1.0L / 255.0L;

// The range factors as the calibration holds them: 1.02, 2.3 and 22.15 as
// 40-bit-significand reals, which are exact doubles.
constexpr double kTextFactor5 = 0x1.051eb851ecp+0;   // 1.02000000000043655745685100555419921875
constexpr double kTraceFactor50 = 0x1.2666666666p+1; // 2.29999999999927240423858165740966796875
constexpr double kTextFactor50 = 0x1.6266666666p+4;  // 22.14999999999417923390865325927734375

struct Range {
    bool autoFeed;   // the front end's range line: high selects 0-50 V
    const char* top; // caption of the top-of-scale label
    long double traceFactor;
    long double textFactor;
    int fullScale; // volts at the top of the display
};
constexpr Range kRange5{false, "5V", 1.0L, kTextFactor5, 5};
constexpr Range kRange50{true, "50V", kTraceFactor50, kTextFactor50, 50};

// ((b x (gain x 100)) x traceFactor) x R, truncated toward zero; not limited
// inside the int range, and held at its ends beyond it.
int TracePosition(std::uint8_t b, double gain, long double traceFactor);

// ((b x 5) x textFactor) x R.
long double Voltage(std::uint8_t b, long double textFactor);

// A voltage rounded to 3 significant digits and at most 2 decimals (an exact
// half away from zero), written with exactly two decimals and the given
// separator, then "V". Writes into buf (at least 32 chars) without
// allocating and returns the length.
int FormatVoltage(long double v, char separator, char* buf);

// The voltage text of a reading.
QString VoltageText(std::uint8_t b, long double textFactor, QChar separator);

// ---- Readings of other sources (a meter, a serial line): a value in the
// source's own unit, with the number of decimals the source gives it in.

// The trace height of a value, in percent of the chart: value / fullScale x
// 100 x gain, truncated toward zero and kept on the chart (0 to 100), so a
// negative value lies on the bottom and an overload at the top. A reading
// the meter marks invalid (NaN) lies on the bottom.
int ValueTracePosition(double value, int fullScale, double gain);

// Room for any text the functions below write, with its NUL.
constexpr int kValueTextSize = 48;

// The value with `digits` decimals (0 to 30) and a '.' point, as a file
// records it: exact to the source's resolution at any magnitude, no unit, no
// grouping, "-0.00" written as "0.00"; a value whose fixed form would not fit
// kValueTextSize in the shortest exponent form that reads back as the same
// double ("-1.7976931348623157e+308"); "inf", "-inf" and "nan" for an overload
// and an invalid reading. Writes into buf (kValueTextSize chars) without
// allocating and returns the length.
int FormatValue(double value, int digits, char* buf);

// The voltage field holds a reading of at most this many characters, number
// and unit together, as a meter's display holds so many digits.
constexpr int kFieldChars = 7;

// The characters the number may take before a unit (UTF-8): what the field
// leaves, and never fewer than 4.
int NumberBudget(const char* unit) noexcept;

// The value as the field shows it, before its unit, with a '.' point, in at
// most `budget` characters: with the source's decimals, fewer as needed to
// fit (as a 4½-digit meter shows fewer decimals for larger values); in a
// short exponent form ("1.2e-12", "3e15") where the fixed one cannot fit or
// would show none of the value's digits. "OL" and "-OL" for an overload and
// "----" for a reading the meter marks invalid (no unit follows them).
// Writes into buf (kValueTextSize chars) without allocating and returns the
// length; 0 when no text of the value fits (it is then not shown).
int ShownValue(double value, int digits, int budget, char* buf);

// Shown on the field while there is no reading (none yet, a source being
// opened, silent or gone): no number.
constexpr char kNoReadingText[] = "----";

// (fullScale x 0.01) x value in the general format (15 significant digits,
// no trailing zeros, no separator for whole numbers), then "V".
QString ThresholdText(int fullScale, int value, QChar separator);

} // namespace measure
