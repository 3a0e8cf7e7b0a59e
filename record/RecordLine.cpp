#include "record/RecordLine.h"

#include "broker/Payloads.h"
#include "measure/Measurement.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace record {
namespace {

// Decimal digits of n, at least width of them (zero-padded); returns the end.
char* Digits(char* p, unsigned long long n, int width = 1) noexcept {
    char tmp[24];
    int k = 0;
    do {
        tmp[k++] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (k < width)
        tmp[k++] = '0';
    while (k > 0)
        *p++ = tmp[--k];
    return p;
}

char* Signed(char* p, long long n) noexcept {
    if (n < 0) {
        *p++ = '-';
        return Digits(p, 0ull - static_cast<unsigned long long>(n));
    }
    return Digits(p, static_cast<unsigned long long>(n));
}

char* Copy(char* p, const char* text, std::size_t length) noexcept {
    std::memcpy(p, text, length);
    return p + length;
}

} // namespace

LineFormatter::LineFormatter() {
    Build(texts_[0], measure::kRange5.textFactor);
    Build(texts_[1], measure::kRange50.textFactor);
    Build(texts_[2], 1.0L);
}

void LineFormatter::Build(Texts& t, long double factor) noexcept {
    t.factor = factor;
    for (int b = 0; b < 256; ++b) {
        // The display's own text with a '.' point, less the unit "V".
        char buf[64];
        int len = measure::FormatVoltage(measure::Voltage(std::uint8_t(b), factor), '.', buf);
        if (len > 0 && buf[len - 1] == 'V')
            --len;
        if (len < 0)
            len = 0;
        const std::size_t n = std::min<std::size_t>(std::size_t(len), t.text[0].size());
        std::memcpy(t.text[std::size_t(b)].data(), buf, n);
        t.length[std::size_t(b)] = std::uint8_t(n);
    }
}

const LineFormatter::Texts& LineFormatter::TextsFor(long double factor) noexcept {
    for (const Texts& t : texts_)
        if (t.factor == factor)
            return t;
    Build(texts_[3], factor);
    return texts_[3];
}

const char* LineFormatter::Volts(std::uint8_t reading, long double textFactor, std::size_t& length) noexcept {
    const Texts& t = TextsFor(textFactor);
    length = t.length[reading];
    return t.text[reading].data();
}

void LineFormatter::FormatSecond(std::time_t second) noexcept {
    second_ = second;
    haveSecond_ = true;
    std::tm tm{};
    if (!::localtime_r(&second, &tm)) {
        // Out of the calendar's range: the epoch's count stands in for a date.
        char* p = Signed(date_, (long long)second);
        dateLength_ = std::size_t(p - date_);
        offsetLength_ = 0;
        return;
    }
    char* p = date_;
    p = Signed(p, (long long)tm.tm_year + 1900);
    *p++ = '-';
    p = Digits(p, unsigned(tm.tm_mon + 1), 2);
    *p++ = '-';
    p = Digits(p, unsigned(tm.tm_mday), 2);
    *p++ = 'T';
    p = Digits(p, unsigned(tm.tm_hour), 2);
    *p++ = ':';
    p = Digits(p, unsigned(tm.tm_min), 2);
    *p++ = ':';
    p = Digits(p, unsigned(tm.tm_sec), 2);
    dateLength_ = std::size_t(p - date_);

    // ISO 8601 offsets are hours and minutes, and seconds where there are
    // any (some historic zones, or a TZ rule such as XST-1:30:30): left out,
    // they would put the instant off by them.
    const long off = tm.tm_gmtoff;
    const unsigned long seconds = off < 0 ? 0ul - (unsigned long)off : (unsigned long)off;
    p = offset_;
    *p++ = off < 0 ? '-' : '+';
    p = Digits(p, seconds / 3600, 2);
    *p++ = ':';
    p = Digits(p, seconds / 60 % 60, 2);
    if (seconds % 60 != 0) {
        *p++ = ':';
        p = Digits(p, seconds % 60, 2);
    }
    offsetLength_ = std::size_t(p - offset_);
}

char* LineFormatter::FormatWall(char* p, const timespec& wall) noexcept {
    if (!haveSecond_ || wall.tv_sec != second_)
        FormatSecond(wall.tv_sec);
    p = Copy(p, date_, dateLength_);
    *p++ = '.';
    p = Digits(p, (unsigned long long)(wall.tv_nsec / 1000000) % 1000, 3);
    return Copy(p, offset_, offsetLength_);
}

char* LineFormatter::FormatSeconds(char* p, std::int64_t elapsedNs) noexcept {
    const unsigned long long ms = elapsedNs > 0 ? (unsigned long long)elapsedNs / 1000000 : 0;
    p = Digits(p, ms / 1000);
    *p++ = '.';
    return Digits(p, ms % 1000, 3);
}

std::size_t LineFormatter::WallTime(char* buf, const timespec& wall) noexcept {
    // The date's year may run long (the epoch's count stands in for a date
    // out of the calendar's range): formatted apart, taken if it fits.
    char text[sizeof date_ + 8 + sizeof offset_];
    const std::size_t n = std::size_t(FormatWall(text, wall) - text);
    if (n >= 40) {
        buf[0] = '\0';
        return 0;
    }
    std::memcpy(buf, text, n);
    buf[n] = '\0';
    return n;
}

namespace {

// range and gain, with the comma between them.
char* RangeAndGain(char* p, int fullScale, long long gain) noexcept {
    // The ranges are 5 and 50 volts; with no range applied the field stays empty.
    if (fullScale > 0)
        p = Digits(p, unsigned(fullScale));
    *p++ = ',';
    return Signed(p, gain);
}

// A text as a CSV field: quoted only if it holds a separator or a quote.
char* Field(char* p, const char* unit) noexcept {
    const std::size_t n = std::strlen(unit);
    if (std::strpbrk(unit, ",\"\r\n") == nullptr)
        return Copy(p, unit, n);
    *p++ = '"';
    for (const char* c = unit; *c; ++c) {
        if (*c == '"')
            *p++ = '"';
        *p++ = *c;
    }
    *p++ = '"';
    return p;
}

} // namespace

namespace {

Line::Span SpanOf(const char* begin, const char* from, const char* to) noexcept {
    Line::Span span;
    span.at = std::uint16_t(from - begin);
    span.length = std::uint16_t(to - from);
    return span;
}

// A source's own text of its value is written as it is only when it is a
// plain number or one of the file's words for no number: nothing in it can
// change the line's fields.
bool PlainValueText(const char* text, std::size_t n) noexcept {
    if (n == 0 || n >= sizeof(sources::Reading::text))
        return false;
    if ((n == 3 && std::memcmp(text, "inf", 3) == 0) || (n == 4 && std::memcmp(text, "-inf", 4) == 0) ||
        (n == 3 && std::memcmp(text, "nan", 3) == 0))
        return true;
    bool digit = false;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E')
            return false;
    }
    return digit;
}

} // namespace

char* LineFormatter::MakeTime(Line& line, const timespec& wall, std::int64_t elapsedNs) noexcept {
    char* const buf = line.text;
    line.wallSecond = std::int64_t(wall.tv_sec);
    char* p = FormatWall(buf, wall);
    line.time = SpanOf(buf, buf, p);
    *p++ = ',';
    char* const seconds = p;
    p = FormatSeconds(p, elapsedNs);
    line.seconds = SpanOf(buf, seconds, p);
    *p++ = ',';
    return p;
}

void LineFormatter::Make(Line& line, const timespec& wall, std::int64_t elapsedNs, std::uint8_t reading,
                         long double textFactor, int fullScale, long long gain) noexcept {
    char* p = MakeTime(line, wall, elapsedNs);
    p = Digits(p, reading);
    *p++ = ',';
    std::size_t length = 0;
    const char* volts = Volts(reading, textFactor, length);
    p = Copy(p, volts, length);
    *p++ = ',';
    p = RangeAndGain(p, fullScale, gain);
    // The value is the volts shown, in volts.
    *p++ = ',';
    char* const value = p;
    p = Copy(p, volts, length);
    line.value = SpanOf(line.text, value, p);
    p = Copy(p, ",V,\n", 4);
    line.length = std::size_t(p - line.text);
    std::memcpy(line.unit, "V", 2);
    line.qualifiers[0] = '\0';
    line.range = fullScale > 0 ? fullScale : 0;
    line.gain = gain;
}

void LineFormatter::Make(Line& line, const timespec& wall, std::int64_t elapsedNs,
                         const sources::Reading& reading, const char* shown, std::size_t shownLength,
                         int fullScale, long long gain) noexcept {
    char value[measure::kValueTextSize];
    std::size_t length = strnlen(reading.text, sizeof reading.text);
    if (PlainValueText(reading.text, length)) {
        std::memcpy(value, reading.text, length);
    } else {
        const int n = measure::FormatValue(reading.value, reading.digits, value);
        length = n > 0 ? std::size_t(n) : 0;
    }
    // Text fields are NUL-terminated within their size; a stray one is not
    // let run on.
    static_assert(sizeof line.unit == sizeof reading.unit &&
                  sizeof line.qualifiers == sizeof reading.qualifier);
    std::memcpy(line.unit, reading.unit, sizeof line.unit);
    line.unit[sizeof line.unit - 1] = '\0';
    std::memcpy(line.qualifiers, reading.qualifier, sizeof line.qualifiers);
    line.qualifiers[sizeof line.qualifiers - 1] = '\0';
    const bool volts = std::strcmp(line.unit, "V") == 0;
    if (shownLength > kMaxShown)
        shownLength = 0;

    char* p = MakeTime(line, wall, elapsedNs);
    *p++ = ','; // no byte
    // The number shown; an overload or an invalid reading, shown as OL or
    // ----, in the file's words as the value is.
    if (volts && !std::isfinite(reading.value))
        p = Copy(p, value, length);
    else if (volts && shown)
        p = Copy(p, shown, shownLength);
    *p++ = ',';
    p = RangeAndGain(p, fullScale, gain);
    *p++ = ',';
    char* const valueAt = p;
    p = Copy(p, value, length);
    line.value = SpanOf(line.text, valueAt, p);
    *p++ = ',';
    p = Field(p, line.unit);
    *p++ = ',';
    p = Field(p, line.qualifiers);
    *p++ = '\n';
    line.length = std::size_t(p - line.text);
    line.range = fullScale > 0 ? fullScale : 0;
    line.gain = gain;
}

std::size_t LineFormatter::Format(char* buf, const timespec& wall, std::int64_t elapsedNs,
                                  std::uint8_t reading, long double textFactor, int fullScale,
                                  long long gain) noexcept {
    Line line;
    Make(line, wall, elapsedNs, reading, textFactor, fullScale, gain);
    std::memcpy(buf, line.text, line.length);
    return line.length;
}

std::size_t LineFormatter::Format(char* buf, const timespec& wall, std::int64_t elapsedNs,
                                  const sources::Reading& reading, const char* shown, std::size_t shownLength,
                                  int fullScale, long long gain) noexcept {
    Line line;
    Make(line, wall, elapsedNs, reading, shown, shownLength, fullScale, gain);
    std::memcpy(buf, line.text, line.length);
    return line.length;
}

bool LineFormatter::ToSample(const Line& line, broker::Sample& sample) noexcept {
    const auto field = [&line](const Line::Span& span) { return line.text + span.at; };
    const bool ok = broker::SetField(sample.time, field(line.time), line.time.length) &&
                    broker::SetField(sample.seconds, field(line.seconds), line.seconds.length) &&
                    broker::SetField(sample.value, field(line.value), line.value.length) &&
                    broker::SetField(sample.unit, line.unit, std::strlen(line.unit)) &&
                    broker::SetField(sample.qualifiers, line.qualifiers, std::strlen(line.qualifiers));
    sample.range = line.range;
    sample.gain = line.gain;
    if (!ok)
        sample.value[0] = '\0';
    return ok;
}

} // namespace record
