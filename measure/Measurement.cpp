#include "Measurement.h"

#include <charconv>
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

namespace {

int Places(int digits) {
    return digits < 0 ? 0 : digits > 30 ? 30 : digits;
}

// "-0.00" and the like: a negative value rounded to nothing is no negative
// reading.
int DropNegativeZero(char* buf, int len) {
    if (len > 1 && buf[0] == '-' && std::strspn(buf + 1, "0.") == std::size_t(len - 1)) {
        std::memmove(buf, buf + 1, std::size_t(len));
        --len;
    }
    return len;
}

// Fixed form with `places` decimals into buf (size chars); the length, or -1
// when it does not fit.
int Fixed(double value, int places, char* buf, int size) {
    int len;
    {
        const CNumbers c;
        len = std::snprintf(buf, std::size_t(size), "%.*f", places, value);
    }
    if (len < 0 || len >= size)
        return -1;
    return DropNegativeZero(buf, len);
}

bool HasNonZeroDigit(const char* buf, int len) {
    for (int i = 0; i < len; ++i)
        if (buf[i] >= '1' && buf[i] <= '9')
            return true;
    return false;
}

// A short exponent form with `decimals` mantissa decimals: "1.2e-12",
// "-3e15" (no '+', no leading zeros in the exponent). The length, or -1.
int ShortExponent(double value, int decimals, char* buf, int size) {
    char tmp[kValueTextSize];
    int len;
    {
        const CNumbers c;
        len = std::snprintf(tmp, sizeof tmp, "%.*e", decimals, value);
    }
    if (len < 0 || len >= int(sizeof tmp))
        return -1;
    const char* e = static_cast<const char*>(std::memchr(tmp, 'e', std::size_t(len)));
    if (!e)
        return -1;
    int n = int(e - tmp);
    char out[kValueTextSize];
    std::memcpy(out, tmp, std::size_t(n));
    out[n++] = 'e';
    const char* x = e + 1;
    if (*x == '-')
        out[n++] = '-';
    if (*x == '+' || *x == '-')
        ++x;
    while (*x == '0' && x[1] != '\0')
        ++x;
    while (*x)
        out[n++] = *x++;
    if (n >= size)
        return -1;
    std::memcpy(buf, out, std::size_t(n));
    buf[n] = '\0';
    return n;
}

} // namespace

int FormatValue(double value, int digits, char* buf) {
    if (std::isnan(value))
        return std::snprintf(buf, kValueTextSize, "nan");
    if (std::isinf(value))
        return std::snprintf(buf, kValueTextSize, value < 0 ? "-inf" : "inf");
    const int len = Fixed(value, Places(digits), buf, kValueTextSize);
    if (len >= 0)
        return len;
    // Too long in full (beyond 10^40 or so): the shortest text that reads
    // back as this very value, which is exact whatever the source's digits.
    const auto [end, ec] = std::to_chars(buf, buf + kValueTextSize - 1, value, std::chars_format::scientific);
    if (ec != std::errc()) {
        buf[0] = '\0';
        return 0;
    }
    *end = '\0';
    return int(end - buf);
}

int NumberBudget(const char* unit) noexcept {
    int chars = 0;
    for (const char* p = unit; p && *p; ++p)
        chars += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
    const int budget = kFieldChars - chars;
    return budget < 4 ? 4 : budget;
}

int ShownValue(double value, int digits, int budget, char* buf) {
    const auto text = [&](const char* t) {
        const int n = int(std::strlen(t));
        if (n > budget)
            return 0;
        std::memcpy(buf, t, std::size_t(n) + 1);
        return n;
    };
    if (std::isnan(value))
        return text(kNoReadingText);
    if (std::isinf(value))
        return text(value < 0 ? "-OL" : "OL");
    if (budget <= 0 || budget >= kValueTextSize)
        return 0;
    const int places = Places(digits);
    // Whether the value has any digit at the source's resolution: a true
    // zero is shown as 0, whatever the decimals left.
    char full[kValueTextSize];
    const int fullLen = Fixed(value, places, full, kValueTextSize);
    const bool zero = fullLen >= 0 && !HasNonZeroDigit(full, fullLen);
    for (int k = places < budget ? places : budget; k >= 0; --k) {
        // Measured after a negative zero lost its sign.
        const int len = Fixed(value, k, buf, kValueTextSize);
        if (len < 0 || len > budget)
            continue;
        if (zero || HasNonZeroDigit(buf, len))
            return len;
        break; // too few decimals left to show the value: exponent form
    }
    // No more mantissa digits than the source resolves.
    const int exponent = value != 0 ? int(std::floor(std::log10(std::fabs(value)))) : 0;
    const int resolved = places + exponent < 0 ? 0 : places + exponent;
    for (int k = resolved < budget ? resolved : budget; k >= 0; --k) {
        const int len = ShortExponent(value, k, buf, budget + 1);
        if (len >= 0)
            return len;
    }
    buf[0] = '\0';
    return 0;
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
