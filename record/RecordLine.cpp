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

char* LineFormatter::FormatTime(char* p, const timespec& wall, std::int64_t elapsedNs) noexcept {
    p = FormatWall(p, wall);
    *p++ = ',';
    p = FormatSeconds(p, elapsedNs);
    *p++ = ',';
    return p;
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

std::size_t LineFormatter::Format(char* buf, const timespec& wall, std::int64_t elapsedNs,
                                  std::uint8_t reading, long double textFactor, int fullScale,
                                  long long gain) noexcept {
    char* p = FormatTime(buf, wall, elapsedNs);
    p = Digits(p, reading);
    *p++ = ',';
    std::size_t length = 0;
    const char* volts = Volts(reading, textFactor, length);
    p = Copy(p, volts, length);
    *p++ = ',';
    p = RangeAndGain(p, fullScale, gain);
    // The value is the volts shown, in volts.
    *p++ = ',';
    p = Copy(p, volts, length);
    p = Copy(p, ",V,\n", 4);
    return std::size_t(p - buf);
}

std::size_t LineFormatter::Format(char* buf, const timespec& wall, std::int64_t elapsedNs,
                                  const sources::Reading& reading, const char* shown, std::size_t shownLength,
                                  int fullScale, long long gain) noexcept {
    char value[measure::kValueTextSize];
    const int n = measure::FormatValue(reading.value, reading.digits, value);
    const std::size_t length = n > 0 ? std::size_t(n) : 0;
    // Text fields are NUL-terminated within their size; a stray one is not
    // let run on.
    char unit[sizeof reading.unit];
    std::memcpy(unit, reading.unit, sizeof unit);
    unit[sizeof unit - 1] = '\0';
    char qualifier[sizeof reading.qualifier];
    std::memcpy(qualifier, reading.qualifier, sizeof qualifier);
    qualifier[sizeof qualifier - 1] = '\0';
    const bool volts = std::strcmp(unit, "V") == 0;
    if (shownLength > kMaxShown)
        shownLength = 0;

    char* p = FormatTime(buf, wall, elapsedNs);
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
    p = Copy(p, value, length);
    *p++ = ',';
    p = Field(p, unit);
    *p++ = ',';
    p = Field(p, qualifier);
    *p++ = '\n';
    return std::size_t(p - buf);
}

bool LineFormatter::FillTime(broker::Sample& sample, const timespec& wall, std::int64_t elapsedNs) noexcept {
    char text[sizeof date_ + 8 + sizeof offset_];
    const std::size_t n = std::size_t(FormatWall(text, wall) - text);
    char seconds[32];
    const std::size_t m = std::size_t(FormatSeconds(seconds, elapsedNs) - seconds);
    return broker::SetField(sample.time, text, n) && broker::SetField(sample.seconds, seconds, m);
}

bool LineFormatter::Fill(broker::Sample& sample, const timespec& wall, std::int64_t elapsedNs,
                         std::uint8_t reading, long double textFactor, int fullScale,
                         long long gain) noexcept {
    std::size_t length = 0;
    const char* volts = Volts(reading, textFactor, length);
    const bool ok = FillTime(sample, wall, elapsedNs) && broker::SetField(sample.value, volts, length) &&
                    broker::SetField(sample.unit, "V", 1);
    sample.range = fullScale > 0 ? fullScale : 0;
    sample.gain = gain;
    if (!ok)
        sample.value[0] = '\0';
    return ok;
}

bool LineFormatter::Fill(broker::Sample& sample, const timespec& wall, std::int64_t elapsedNs,
                         const sources::Reading& reading, int fullScale, long long gain) noexcept {
    char value[measure::kValueTextSize];
    const int n = measure::FormatValue(reading.value, reading.digits, value);
    const std::size_t length = n > 0 ? std::size_t(n) : 0;
    // The unit as the line has it: ended within its field.
    char unit[sizeof reading.unit];
    std::memcpy(unit, reading.unit, sizeof unit);
    unit[sizeof unit - 1] = '\0';
    const bool ok = FillTime(sample, wall, elapsedNs) && broker::SetField(sample.value, value, length) &&
                    broker::SetField(sample.unit, unit, std::strlen(unit));
    sample.range = fullScale > 0 ? fullScale : 0;
    sample.gain = gain;
    if (!ok)
        sample.value[0] = '\0';
    return ok;
}

} // namespace record
