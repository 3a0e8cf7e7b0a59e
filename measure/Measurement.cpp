#include "Measurement.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>

namespace measure {

CNumbers::CNumbers() {
    // One "C" locale for the whole program, made on first use.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    previous_ = c ? uselocale(c) : locale_t(0);
}

CNumbers::~CNumbers() {
    if (previous_)
        uselocale(previous_);
}

int TracePosition(std::uint8_t b, double gain, long double traceFactor) {
    const long double t = ((b * ((long double)gain * 100.0L)) * traceFactor) * R;
    // Any typed gain is applied; beyond the int range the point is simply
    // off the picture, at its edge.
    if (!(t < 2147483648.0L))
        return t != t ? 0 : INT_MAX;
    if (!(t > -2147483649.0L))
        return INT_MIN;
    return int(t); // toward zero
}

long double Voltage(std::uint8_t b, long double textFactor) {
    return ((b * 5.0L) * textFactor) * R;
}

namespace {

// The general format, for values the fixed one cannot show in 3 digits.
int GeneralVoltage(long double v, char separator, char* buf) {
    const CNumbers c;
    const int len = std::snprintf(buf, 32, "%.15LgV", v);
    if (char* p = std::strchr(buf, '.'))
        *p = separator;
    return len;
}

} // namespace

int FormatVoltage(long double v, char separator, char* buf) {
    // Round on the exact decimal expansion of v: glibc prints it exactly, and
    // 80 fraction digits hold every value in the instrument's range.
    char digits[128];
    {
        const CNumbers c;
        std::snprintf(digits, sizeof digits, "%.80Lf", std::fabs(v));
    }
    // The first character that is not a digit is the point; a NaN or an
    // infinity has none before its letters, and shows in the general format.
    const char* point = digits;
    while (*point >= '0' && *point <= '9')
        ++point;
    if (point == digits || *point != '.')
        return GeneralVoltage(v, separator, buf);
    const char* first = digits;
    while (first < point && *first == '0')
        ++first;
    const int sigInt = int(point - first); // significant integer digits, 0 below 1
    if (sigInt > 3)
        return GeneralVoltage(v, separator, buf);
    const int places = sigInt == 0 ? 2 : 3 - sigInt; // decimals kept: 3 significant, at most 2

    long n = 0; // v scaled by 10^places, truncated
    for (const char* p = digits; p < point; ++p)
        n = n * 10 + (*p - '0');
    for (int k = 1; k <= places; ++k)
        n = n * 10 + (point[k] - '0');
    if (point[places + 1] >= '5') // the rest is exact: at or above half rounds away from zero
        ++n;
    long scale = 1;
    for (int k = 0; k < places; ++k)
        scale *= 10;
    if (n / scale >= 1000)
        return GeneralVoltage(v, separator, buf);

    const long whole = n / scale;
    long frac = n % scale;
    for (int k = places; k < 2; ++k)
        frac *= 10;
    const bool negative = std::signbit(v) && n != 0;
    return std::snprintf(buf, 32, "%s%ld%c%02ldV", negative ? "-" : "", whole, separator, frac);
}

QString VoltageText(std::uint8_t b, long double textFactor, QChar separator) {
    char buf[64];
    const char sep = separator.unicode() < 128 ? char(separator.unicode()) : '\x01';
    const int len = FormatVoltage(Voltage(b, textFactor), sep, buf);
    QString text = QString::fromLatin1(buf, len);
    if (sep == '\x01')
        text.replace(QChar(u'\x01'), separator);
    return text;
}

int ValueTracePosition(double value, int fullScale, double gain) {
    if (fullScale <= 0)
        return 0;
    const double t = value / fullScale * 100.0 * gain;
    // Also a NaN, from the value or from an infinity times a zero gain.
    if (!(t > 0))
        return 0;
    if (t >= 100)
        return 100;
    return int(t); // toward zero
}

int FormatValue(double value, int digits, char* buf) {
    if (std::isnan(value))
        return std::snprintf(buf, kValueTextSize, "nan");
    if (std::isinf(value))
        return std::snprintf(buf, kValueTextSize, value < 0 ? "-inf" : "inf");
    const int places = digits < 0 ? 0 : digits > 9 ? 9 : digits;
    int len;
    {
        const CNumbers c;
        // The fixed form would take up to 300 digits; a value this large is
        // no meter's reading but still gets a bounded text.
        len = std::fabs(value) < 1e15 ? std::snprintf(buf, kValueTextSize, "%.*f", places, value)
                                      : std::snprintf(buf, kValueTextSize, "%.*e", places, value);
    }
    if (len < 0 || len >= kValueTextSize) {
        buf[0] = '\0';
        return 0;
    }
    // A small negative value rounded to nothing is no negative reading.
    if (buf[0] == '-' && std::strspn(buf + 1, "0.") == std::size_t(len - 1)) {
        std::memmove(buf, buf + 1, std::size_t(len));
        --len;
    }
    return len;
}

int FormatValueText(double value, int digits, char separator, char* buf) {
    if (std::isnan(value))
        return std::snprintf(buf, kValueTextSize, "----");
    if (std::isinf(value))
        return std::snprintf(buf, kValueTextSize, value < 0 ? "-OL" : "OL");
    const int len = FormatValue(value, digits, buf);
    if (char* p = static_cast<char*>(std::memchr(buf, '.', std::size_t(len))))
        *p = separator;
    return len;
}

QString ThresholdText(int fullScale, int value, QChar separator) {
    const long double t = (fullScale * 0.01L) * value;
    char buf[64];
    {
        const CNumbers c;
        std::snprintf(buf, sizeof buf, "%.15Lg", t);
    }
    QString text = QString::fromLatin1(buf);
    text.replace(QChar(u'.'), separator);
    return text + QChar(u'V');
}

} // namespace measure
