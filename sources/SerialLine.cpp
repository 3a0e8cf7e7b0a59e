#include "sources/SerialLine.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace sources {

namespace {

// Longest number taken: more digits than a double holds is not a reading.
constexpr std::size_t kMaxNumber = 32;
// Larger magnitudes are noise that happened to look like a number.
constexpr double kMaxMagnitude = 1e12;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsWordChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.' ||
           u >= 0x80;
}

struct Number {
    double value = 0;
    int decimals = 0;
    bool integer = true;
};

// A number at the very start of s: [+-] digits [. digits] [e [+-] digits],
// or [+-] . digits ... Returns its length, or 0.
std::size_t NumberAt(std::string_view s, Number& n) {
    std::size_t i = 0;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    const std::size_t digitsStart = i;
    while (i < s.size() && IsDigit(s[i]))
        ++i;
    std::size_t intDigits = i - digitsStart;
    std::size_t fracDigits = 0;
    if (i < s.size() && s[i] == '.') {
        std::size_t j = i + 1;
        while (j < s.size() && IsDigit(s[j]))
            ++j;
        fracDigits = j - i - 1;
        if (intDigits + fracDigits > 0) {
            i = j;
            n.integer = false;
        }
    }
    if (intDigits + fracDigits == 0)
        return 0;
    int exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        const std::size_t expStart = j;
        while (j < s.size() && IsDigit(s[j]))
            ++j;
        if (j > expStart) {
            // from_chars reads the exponent's value below; its sign and size
            // decide the decimals.
            int e = 0;
            const char* first = s.data() + expStart;
            if (std::from_chars(first, s.data() + j, e).ec != std::errc())
                return 0;
            exponent = s[expStart - 1] == '-' ? -e : e;
            i = j;
            n.integer = false;
        }
    }
    // A second point or digits glued on ("1.2.3") is not one number.
    if (i < s.size() && (s[i] == '.' || IsDigit(s[i])))
        return 0;
    if (i - digitsStart > kMaxNumber)
        return 0;
    const char* first = s.data() + digitsStart;
    const auto [end, ec] = std::from_chars(first, s.data() + i, n.value);
    if (ec != std::errc() || end != s.data() + i || !std::isfinite(n.value) ||
        std::fabs(n.value) > kMaxMagnitude)
        return 0;
    if (negative)
        n.value = -n.value;
    const long decimals = long(fracDigits) - exponent;
    n.decimals = decimals < 0 ? 0 : decimals > 9 ? 9 : int(decimals);
    return i;
}

bool StartsNumber(std::string_view s, std::size_t i) {
    if (i > 0 && IsWordChar(s[i - 1]))
        return false;
    const char c = s[i];
    if (IsDigit(c))
        return true;
    const auto digitAt = [&](std::size_t k) { return k < s.size() && IsDigit(s[k]); };
    if (c == '.')
        return digitAt(i + 1);
    if (c == '+' || c == '-')
        return digitAt(i + 1) || (i + 2 < s.size() && s[i + 1] == '.' && digitAt(i + 2));
    return false;
}

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == ',' || c == ';';
}

} // namespace

bool ParseSerialLine(std::string_view line, const SerialOptions& options, double fullScale,
                     Reading& out) noexcept {
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            return false;
    }
    Number n;
    if (!options.label.empty()) {
        const std::string_view label = options.label;
        std::size_t length = 0;
        for (std::size_t i = 0; i + label.size() < line.size(); ++i) {
            if ((i == 0 || IsSeparator(line[i - 1])) && line.compare(i, label.size(), label) == 0 &&
                (line[i + label.size()] == ':' || line[i + label.size()] == '=')) {
                std::size_t k = i + label.size() + 1;
                while (k < line.size() && line[k] == ' ')
                    ++k;
                length = NumberAt(line.substr(k), n);
                break;
            }
        }
        if (length == 0)
            return false;
    } else {
        std::size_t length = 0;
        for (std::size_t i = 0; i < line.size() && length == 0; ++i) {
            if (StartsNumber(line, i)) {
                length = NumberAt(line.substr(i), n);
                if (length == 0)
                    return false; // the first number is malformed or out of range
            }
        }
        if (length == 0)
            return false;
    }

    if (options.counts > 0) {
        if (!n.integer || std::fabs(n.value) > 9007199254740992.0)
            return false;
        const double volts = options.vref > 0 ? options.vref : fullScale;
        out.raw = std::int64_t(n.value);
        out.value = n.value * volts / double(options.counts);
        // Enough decimals to tell one count from the next.
        const double step = volts / double(options.counts);
        const int decimals = step > 0 ? int(std::ceil(-std::log10(step) - 1e-9)) : 0;
        out.digits = decimals < 0 ? 0 : decimals > 9 ? 9 : decimals;
    } else {
        out.raw = Reading::kNoRaw;
        out.value = n.value;
        out.digits = n.decimals;
    }
    SetText(out.unit, "V");
    SetText(out.qualifier, "");
    return true;
}

SerialLineParser::SerialLineParser(SerialOptions options, bool dropFirstLine) noexcept
    : options_(std::move(options)), discarding_(dropFirstLine) {}

} // namespace sources
