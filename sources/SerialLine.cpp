#include "sources/SerialLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace sources {

namespace {

// Larger magnitudes are noise that happened to look like a number.
constexpr double kMaxMagnitude = 1e12;
// Smaller ones (but 0) are finer than the decimals a reading can carry.
constexpr double kMinMagnitude = 1e-30;
// A double gives back any decimal of this many significant digits exactly;
// the digits shown never claim more.
constexpr int kExactDigits = std::numeric_limits<double>::digits10;
// Counts go through a double: beyond 2^53 they are no longer whole.
constexpr std::int64_t kMaxCount = std::int64_t(1) << 53;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsWordChar(char c) {
    return IsDigit(c) || IsLetter(c) || c == '_' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsSeparator(char c) {
    return IsBlank(c) || c == ',' || c == ';';
}
// Where a number or a unit may end.
bool EndsAt(std::string_view s, std::size_t i) {
    return i >= s.size() || IsSeparator(s[i]);
}
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}
bool StartsWithNoCase(std::string_view s, std::size_t i, std::string_view word) {
    if (s.size() - i < word.size())
        return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (Lower(s[i + k]) != word[k])
            return false;
    return true;
}

// A number as written, kept as its digits so that its value and its
// resolution come out exact.
struct Number {
    bool negative = false;
    std::string_view intDigits;
    std::string_view fracDigits;
    bool point = false;
    bool exponentGiven = false;
    long exponent = 0; // saturated far beyond any range taken
    std::size_t length = 0;
};

// [+-] digits [. digits] [(e|E) [+-] digits], or [+-] . digits ...; false
// when s does not start with one. Stops at the first character that is not
// part of it; the caller decides whether the number ends there.
bool ScanNumber(std::string_view s, Number& n) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        n.negative = s[i] == '-';
        ++i;
    }
    const std::size_t intStart = i;
    while (i < s.size() && IsDigit(s[i]))
        ++i;
    n.intDigits = s.substr(intStart, i - intStart);
    if (i < s.size() && s[i] == '.') {
        std::size_t j = i + 1;
        while (j < s.size() && IsDigit(s[j]))
            ++j;
        n.fracDigits = s.substr(i + 1, j - i - 1);
        if (!n.intDigits.empty() || !n.fracDigits.empty()) {
            n.point = true;
            i = j;
        }
    }
    if (n.intDigits.empty() && n.fracDigits.empty())
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        bool negative = false;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
            negative = s[j] == '-';
            ++j;
        }
        const std::size_t expStart = j;
        long e = 0;
        for (; j < s.size() && IsDigit(s[j]); ++j)
            e = e > 100000000 ? e : e * 10 + (s[j] - '0');
        if (j > expStart) {
            n.exponentGiven = true;
            n.exponent = negative ? -e : e;
            i = j;
        }
    }
    n.length = i;
    return true;
}

// Whether a number starts at i: a digit, or a sign or point before one, not
// inside a word.
bool StartsNumber(std::string_view s, std::size_t i) {
    if (i > 0 && IsWordChar(s[i - 1]))
        return false;
    const auto digitAt = [&](std::size_t k) { return k < s.size() && IsDigit(s[k]); };
    const char c = s[i];
    if (IsDigit(c))
        return true;
    if (c == '.')
        return digitAt(i + 1);
    if (c == '+' || c == '-')
        return digitAt(i + 1) || (i + 1 < s.size() && s[i + 1] == '.' && digitAt(i + 2));
    return false;
}

// What a device prints for a value it has not got: nan, inf, infinity or
// ovf (an overflow), in any case, with a sign or not, as a whole word.
bool NotANumberAt(std::string_view s, std::size_t i) {
    if (i > 0 && IsWordChar(s[i - 1]))
        return false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    for (std::string_view word : {"infinity", "nan", "inf", "ovf"}) {
        if (StartsWithNoCase(s, i, word)) {
            const std::size_t end = i + word.size();
            if (end >= s.size() || !IsWordChar(s[end]))
                return true;
        }
    }
    return false;
}

// A unit that starts at i and ends as a number does: its power of ten into
// power and its length into length.
bool UnitAt(std::string_view s, std::size_t i, int& power, std::size_t& length) {
    const auto ends = [&](std::size_t n) { return EndsAt(s, i + n); };
    for (std::string_view word : {"volts", "volt"}) {
        if (StartsWithNoCase(s, i, word) && ends(word.size())) {
            power = 0;
            length = word.size();
            return true;
        }
    }
    const auto isV = [&](std::size_t k) { return k < s.size() && (s[k] == 'V' || s[k] == 'v'); };
    if (isV(i) && ends(1)) {
        power = 0;
        length = 1;
        return true;
    }
    // Prefixes: milli, micro (u, µ as UTF-8 or Latin-1, Greek mu), kilo.
    static constexpr struct {
        std::string_view text;
        int power;
    } prefixes[] = {{"m", -3}, {"u", -6}, {"\xC2\xB5", -6}, {"\xCE\xBC", -6}, {"\xB5", -6}, {"k", 3}};
    for (const auto& p : prefixes) {
        if (s.compare(i, p.text.size(), p.text) == 0 && isV(i + p.text.size()) && ends(p.text.size() + 1)) {
            power = p.power;
            length = p.text.size() + 1;
            return true;
        }
    }
    return false;
}

// A prefixed volt glued to more ("mVrms", "kVA"): not a unit, and not plain
// text either (a lowercase v is left to words: "3 uvas").
bool PrefixedVoltAt(std::string_view s, std::size_t i) {
    for (std::string_view p : {"m", "u", "\xC2\xB5", "\xCE\xBC", "\xB5", "k"}) {
        const std::size_t v = i + p.size();
        if (s.compare(i, p.size(), p) == 0 && v < s.size() && s[v] == 'V')
            return true;
    }
    return false;
}

// The number at the start of s with what follows it: a unit glued to it or
// after blanks, a separator or the end. nullptr when it is a number.
const char* ReadNumber(std::string_view s, Number& n, int& power, bool& unit) {
    power = 0;
    unit = false;
    if (!ScanNumber(s, n))
        return skip::kNoNumber;
    std::size_t i = n.length;
    std::size_t length = 0;
    if (EndsAt(s, i)) {
        std::size_t k = i;
        while (k < s.size() && IsBlank(s[k]))
            ++k;
        if (k > i && k < s.size()) {
            if (UnitAt(s, k, power, length))
                unit = true;
            else if (PrefixedVoltAt(s, k))
                return skip::kMalformed;
        }
        return nullptr;
    }
    if (UnitAt(s, i, power, length)) {
        unit = true;
        return nullptr;
    }
    return skip::kMalformed; // "0x10", "12a", "1.2.3", "3.3V2"
}

// The decimal exponent of a number's first significant digit; false for 0.
bool LeadingPower(const Number& n, long& power) {
    for (std::size_t k = 0; k < n.intDigits.size(); ++k) {
        if (n.intDigits[k] != '0') {
            power = long(n.intDigits.size() - 1 - k) + n.exponent;
            return true;
        }
    }
    for (std::size_t k = 0; k < n.fracDigits.size(); ++k) {
        if (n.fracDigits[k] != '0') {
            power = -long(k + 1) + n.exponent;
            return true;
        }
    }
    return false;
}

// The volts a number stands for, with the decimals it was written with.
const char* Volts(const Number& n, int power, double& value, int& digits) {
    // Written out again with the unit's power in the exponent, so that one
    // correctly rounded conversion gives the value: "512mV" is 512e-3.
    char text[kMaxSerialLine + 32];
    std::size_t size = 0;
    if (n.intDigits.size() + n.fracDigits.size() + 24 > sizeof text)
        return skip::kTooLong;
    const auto append = [&](std::string_view digits) {
        if (digits.empty()) {
            text[size++] = '0';
        } else {
            std::memcpy(text + size, digits.data(), digits.size());
            size += digits.size();
        }
    };
    if (n.negative)
        text[size++] = '-';
    append(n.intDigits);
    text[size++] = '.';
    append(n.fracDigits);
    text[size++] = 'e';
    const auto [end, ec] = std::to_chars(text + size, text + sizeof text, n.exponent + power);
    if (ec != std::errc())
        return skip::kOutOfRange;
    size = std::size_t(end - text);
    double v = 0;
    const auto parsed = std::from_chars(text, text + size, v);
    long lead = 0;
    const bool nonzero = LeadingPower(n, lead);
    if (parsed.ec != std::errc() || !std::isfinite(v) || std::fabs(v) > kMaxMagnitude ||
        (nonzero && std::fabs(v) < kMinMagnitude))
        return skip::kOutOfRange;
    value = v;

    // The resolution the line gives: fraction digits less the exponent.
    long decimals = long(n.fracDigits.size()) - n.exponent - power;
    decimals = decimals < 0 ? 0 : decimals > Reading::kMaxDigits ? Reading::kMaxDigits : decimals;
    // More significant digits than a double keeps would be made up.
    if (nonzero && (lead + power) + decimals + 1 > kExactDigits) {
        decimals = kExactDigits - 1 - (lead + power);
        decimals = decimals < 0 ? 0 : decimals;
    }
    digits = int(decimals);
    return nullptr;
}

// A converter's count into volts, with enough decimals to tell one count
// from the next.
const char* Counts(const Number& n, bool unit, const SerialOptions& options, double fullScale, Reading& out) {
    if (unit)
        return skip::kCountWithUnit;
    if (n.point || n.exponentGiven)
        return skip::kNotInteger;
    std::int64_t count = 0;
    const auto [end, ec] =
        std::from_chars(n.intDigits.data(), n.intDigits.data() + n.intDigits.size(), count);
    if (ec != std::errc() || count > kMaxCount)
        return skip::kOutOfRange;
    if (n.negative)
        count = -count;
    const double volts = options.vref > 0 ? options.vref : fullScale;
    const double value = double(count) * volts / double(options.counts);
    if (!std::isfinite(value) || std::fabs(value) > kMaxMagnitude)
        return skip::kOutOfRange;
    out.raw = count;
    out.value = value;
    const double step = volts / double(options.counts);
    const int decimals = step > 0 ? int(std::ceil(-std::log10(step) - 1e-9)) : 0;
    out.digits = decimals < 0 ? 0 : decimals > Reading::kMaxDigits ? Reading::kMaxDigits : decimals;
    return nullptr;
}

const char* Parse(std::string_view line, const SerialOptions& options, double fullScale, Reading& out) {
    if (line.size() > kMaxSerialLine)
        return skip::kTooLong;
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            return skip::kControl;
    }

    // Where the value starts: after the label, or the first number.
    std::size_t at = std::string_view::npos;
    if (!options.label.empty()) {
        const std::string_view label = options.label;
        for (std::size_t i = 0; i + label.size() < line.size(); ++i) {
            if ((i == 0 || IsSeparator(line[i - 1])) && line.compare(i, label.size(), label) == 0 &&
                (line[i + label.size()] == ':' || line[i + label.size()] == '=')) {
                at = i + label.size() + 1;
                while (at < line.size() && IsBlank(line[at]))
                    ++at;
                break;
            }
        }
        if (at == std::string_view::npos)
            return skip::kNoLabel;
        if (NotANumberAt(line, at))
            return skip::kNotANumber;
        if (at == line.size() || !StartsNumber(line, at))
            return skip::kNoNumber;
    } else {
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (NotANumberAt(line, i))
                return skip::kNotANumber;
            if (StartsNumber(line, i)) {
                at = i;
                break;
            }
        }
        if (at == std::string_view::npos)
            return skip::kNoNumber;
    }

    Number n;
    int power = 0;
    bool unit = false;
    if (const char* why = ReadNumber(line.substr(at), n, power, unit))
        return why;
    if (options.counts > 0) {
        if (const char* why = Counts(n, unit, options, fullScale, out))
            return why;
    } else {
        if (const char* why = Volts(n, power, out.value, out.digits))
            return why;
        out.raw = Reading::kNoRaw;
    }
    SetText(out.unit, "V");
    SetText(out.qualifier, "");
    return nullptr;
}

} // namespace

bool ParseSerialLine(std::string_view line, const SerialOptions& options, double fullScale, Reading& out,
                     const char*& why) noexcept {
    const bool blank = std::all_of(line.begin(), line.end(), [](char c) { return IsBlank(c); });
    if (blank) {
        why = nullptr;
        return false;
    }
    Reading r = out;
    why = Parse(line, options, fullScale, r);
    if (why)
        return false;
    out = r;
    return true;
}

SerialLineParser::SerialLineParser(SerialOptions options, bool dropFirstLine) noexcept
    : options_(std::move(options)), state_(dropFirstLine ? State::Fragment : State::Line) {}

} // namespace sources
