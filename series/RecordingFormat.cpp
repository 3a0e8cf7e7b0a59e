#include "series/RecordingFormat.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

namespace series {
namespace {

constexpr std::int64_t kDayMs = 86400000;
// Far enough for any clock, near enough that milliseconds stay in 64 bits.
constexpr std::int64_t kMaxYear = 99999999;

bool Digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Parsers of a field's beginning: each reads from p on, never at or past
// e nor past the first character that does not fit, and returns where it
// stopped, or nullptr when what it read does not fit.

// Exactly n digits.
const char* FixedAt(const char* p, const char* e, int n, unsigned& value) noexcept {
    unsigned v = 0;
    for (int k = 0; k < n; ++k, ++p) {
        if (p == e || !Digit(*p))
            return nullptr;
        v = v * 10 + unsigned(*p - '0');
    }
    value = v;
    return p;
}

// Decimals after a point, at least one: the first three as milliseconds,
// and whether any later one is not zero.
const char* FractionAt(const char* p, const char* e, std::int64_t& ms, bool& finer) noexcept {
    const char* start = p;
    std::int64_t v = 0;
    int n = 0;
    for (; p < e && Digit(*p); ++p, ++n) {
        if (n < 3)
            v = v * 10 + (*p - '0');
        else if (*p != '0')
            finer = true;
    }
    for (; n < 3; ++n)
        v *= 10;
    ms = v;
    return p > start ? p : nullptr;
}

// Whole digits (1 to 15), then optionally a point and decimals.
const char* DecimalAt(const char* p, const char* e, std::int64_t& whole, std::int64_t& ms,
                      bool& finer) noexcept {
    const char* digits = p;
    std::int64_t v = 0;
    for (; p < e && Digit(*p); ++p) {
        if (p - digits == 15)
            return nullptr;
        v = v * 10 + (*p - '0');
    }
    if (p == digits)
        return nullptr;
    whole = v;
    ms = 0;
    finer = false;
    if (p < e && *p == '.')
        return FractionAt(p + 1, e, ms, finer);
    return p;
}

// "YYYY-MM-DD", all of [p, e) (a year of 1 to 8 digits, with a '-' before
// it when it is before year 0), as ms since 1970.
bool ParseDate(const char* p, const char* e, std::int64_t& dayMs) noexcept {
    bool negative = false;
    if (p < e && *p == '-') {
        negative = true;
        ++p;
    }
    std::int64_t year = 0;
    const char* digits = p;
    while (p < e && Digit(*p) && p - digits < 9)
        year = year * 10 + (*p++ - '0');
    if (p == digits || year > kMaxYear || e - p != 6 || p[0] != '-' || p[3] != '-')
        return false;
    unsigned month, day;
    if (!FixedAt(p + 1, e, 2, month) || !FixedAt(p + 4, e, 2, day))
        return false;
    if (negative)
        year = -year;
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    // A day the month has comes back as itself (no 02-30).
    const std::int64_t days = DaysFromCivil(year, month, day);
    const measure::CivilDate back = measure::CivilFromDays(days);
    if (back.month != month || back.day != day)
        return false;
    dayMs = days * kDayMs;
    return true;
}

// "+hh:mm", "-hh:mm", "+hh:mm:ss" or "Z".
const char* OffsetAt(const char* p, const char* e, std::int32_t& seconds) noexcept {
    if (p == e)
        return nullptr;
    if (*p == 'Z') {
        seconds = 0;
        return p + 1;
    }
    if (*p != '+' && *p != '-')
        return nullptr;
    const bool negative = *p == '-';
    unsigned h, m, s = 0;
    const char* q = FixedAt(p + 1, e, 2, h);
    if (!q || q == e || *q != ':' || !(q = FixedAt(q + 1, e, 2, m)) || h > 23 || m > 59)
        return nullptr;
    if (q < e && *q == ':' && (!(q = FixedAt(q + 1, e, 2, s)) || s > 59))
        return nullptr;
    const std::int32_t total = std::int32_t(h * 3600 + m * 60 + s);
    seconds = negative ? -total : total;
    return q;
}

// A time as the time column writes it: its milliseconds, rounded down, and
// whether anything finer was left over.
// The offset at q, the cached one when the text is the same.
const char* CachedOffsetAt(const char* q, const char* e, DateCache* dates, std::int32_t& offset) noexcept {
    const std::size_t n = dates ? dates->offsetLength : 0;
    if (n > 0 && std::size_t(e - q) >= n && Same(q, dates->offset, n) && (q + n == e || q[n] != ':')) {
        offset = dates->offsetSeconds;
        return q + n;
    }
    const char* end = OffsetAt(q, e, offset);
    if (end && dates && std::size_t(end - q) <= sizeof dates->offset) {
        std::memcpy(dates->offset, q, std::size_t(end - q));
        dates->offsetLength = std::size_t(end - q);
        dates->offsetSeconds = offset;
    }
    return end;
}

const char* TimeAt(const char* p, const char* e, DateCache* dates, std::int64_t& utcMs, std::int32_t& offset,
                   bool& finer) noexcept {
    finer = false;
    if (dates && dates->minuteLength > 0 && std::size_t(e - p) > dates->minuteLength + 2 &&
        Same(p, dates->minute, dates->minuteLength)) {
        // The same minute as the line before: its seconds, and the offset.
        unsigned s;
        std::int64_t ms = 0;
        const char* q = FixedAt(p + dates->minuteLength, e, 2, s);
        if (q && s <= 60 && (q == e || *q != '.' || (q = FractionAt(q + 1, e, ms, finer)))) {
            if (!(q = CachedOffsetAt(q, e, dates, offset)))
                return nullptr;
            utcMs = dates->minuteMs + std::int64_t(s) * 1000 + ms - std::int64_t(offset) * 1000;
            return q;
        }
    }
    const char* t = p;
    if (e - p > 10 && p[4] == '-' && p[7] == '-' && p[10] == 'T') {
        t = p + 10; // the usual four-digit year
    } else {
        while (t < e && t - p < 16 && *t != 'T' && *t != ',' && *t != '\n')
            ++t;
    }
    if (t == e || *t != 'T') {
        // A clock beyond the calendar: whole seconds since 1970 (rounded
        // down, as the clock keeps them), a point and the milliseconds
        // after them, UTC.
        const bool negative = p < e && *p == '-';
        std::int64_t s, ms;
        const char* q = DecimalAt(p + (negative ? 1 : 0), e, s, ms, finer);
        if (!q || std::memchr(p, '.', std::size_t(q - p)) == nullptr)
            return nullptr;
        utcMs = (negative ? -s : s) * 1000 + ms;
        offset = 0;
        return q;
    }
    std::int64_t dayMs;
    const std::size_t length = std::size_t(t - p);
    if (dates && dates->length == length && length > 0 && Same(dates->text, p, length)) {
        dayMs = dates->dayMs;
    } else {
        if (!ParseDate(p, t, dayMs))
            return nullptr;
        if (dates && length <= sizeof dates->text) {
            std::memcpy(dates->text, p, length);
            dates->length = length;
            dates->dayMs = dayMs;
        }
    }
    unsigned h, m, s;
    const char* q = FixedAt(t + 1, e, 2, h);
    if (!q || q == e || *q != ':' || !(q = FixedAt(q + 1, e, 2, m)) || q == e || *q != ':' ||
        !(q = FixedAt(q + 1, e, 2, s)))
        return nullptr;
    // 24:00:00 is no time of day here; 60 seconds is a leap second.
    if (h > 23 || m > 59 || s > 60)
        return nullptr;
    if (dates && std::size_t(t + 7 - p) <= sizeof dates->minute) {
        dates->minuteLength = std::size_t(t + 7 - p); // up to "HH:MM:"
        std::memcpy(dates->minute, p, dates->minuteLength);
        dates->minuteMs = dayMs + (std::int64_t(h) * 60 + m) * 60000;
    }
    std::int64_t ms = 0;
    if (q < e && *q == '.' && !(q = FractionAt(q + 1, e, ms, finer)))
        return nullptr;
    if (!(q = CachedOffsetAt(q, e, dates, offset)))
        return nullptr;
    utcMs = dayMs + ((std::int64_t(h) * 60 + m) * 60 + s) * 1000 + ms - std::int64_t(offset) * 1000;
    return q;
}

// 10^k for the exact decimal fast path.
constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A value as C and Python write it: [-]digits[.digits], exponent forms,
// inf, -inf, nan.
const char* ValueAt(const char* p, const char* e, double& value) noexcept {
    if (p == e || *p == '+' || *p == ' ')
        return nullptr;
    // The usual form, up to 15 digits: their integer over a power of ten,
    // both exact, is the correctly rounded value, as from_chars gives it.
    const char* q = p;
    const bool negative = *q == '-';
    q += negative;
    std::uint64_t m = 0;
    int digits = 0, decimals = 0;
    for (; q < e && Digit(*q); ++q, ++digits)
        m = m * 10 + unsigned(*q - '0');
    if (q < e && *q == '.')
        for (++q; q < e && Digit(*q); ++q, ++digits, ++decimals)
            m = m * 10 + unsigned(*q - '0');
    if (digits > 0 && digits <= 15 && (q == e || (*q != 'e' && *q != 'E'))) {
        const double v = double(m) / kPowers[decimals];
        value = negative ? -v : v;
        return q;
    }
    const auto r = std::from_chars(p, e, value);
    return r.ec == std::errc() ? r.ptr : nullptr;
}

// Past a field, quoted or not; nullptr at a NUL, which no text holds.
const char* SkipAt(const char* p, const char* e) noexcept {
    if (p < e && *p == '"') {
        for (++p; p < e && *p != '\n' && *p != '\0'; ++p) {
            if (*p == '"') {
                if (p + 1 < e && p[1] == '"')
                    ++p;
                else
                    return p + 1;
            }
        }
        return nullptr; // a quote open at the line's end
    }
    while (p < e && *p != ',' && *p != '\n' && *p != '\0')
        ++p;
    return p < e && *p == '\0' ? nullptr : p;
}

// The next field from p on (RFC 4180 quoting); p is left after its comma,
// or at e after the last field. -1 for a quote that is not closed or is
// followed by more than a comma, 0 after the last field, else 1.
int NextField(const char*& p, const char* e, bool& more, std::string_view& field) noexcept {
    if (!more)
        return 0;
    // Byte by byte: fields are a few bytes long, too short for memchr.
    const char* start = p;
    const char* end = p;
    if (p < e && *p == '"') {
        for (end = p + 1;; ++end) {
            if (end == e)
                return -1; // no closing quote
            if (*end == '"') {
                if (end + 1 < e && end[1] == '"')
                    ++end;
                else
                    break;
            }
        }
        ++end;
        if (end < e && *end != ',')
            return -1;
    } else {
        while (end < e && *end != ',')
            ++end;
    }
    field = std::string_view(start, std::size_t(end - start));
    more = end < e;
    p = more ? end + 1 : e;
    return 1;
}

// A header field's name: unquoted when quoted.
std::string Name(std::string_view field) {
    return field.size() >= 2 && field.front() == '"' ? UnitOf(field) : std::string(field);
}

} // namespace

bool ParseIsoTime(std::string_view text, std::int64_t& utcMs, bool& finer, std::int32_t* offsetSeconds,
                  DateCache* dates) noexcept {
    const char* e = text.data() + text.size();
    std::int32_t offset;
    if (TimeAt(text.data(), e, dates, utcMs, offset, finer) != e)
        return false;
    if (offsetSeconds)
        *offsetSeconds = offset;
    return true;
}

bool ParseSeconds(std::string_view text, std::int64_t& ms, bool& finer) noexcept {
    const char* e = text.data() + text.size();
    std::int64_t whole, fraction;
    if (DecimalAt(text.data(), e, whole, fraction, finer) != e)
        return false;
    ms = whole * 1000 + fraction;
    return true;
}

QString ReadHeader(std::string_view line, Layout& layout) {
    if (line.size() >= 3 && std::memcmp(line.data(), "\xEF\xBB\xBF", 3) == 0)
        line.remove_prefix(3); // a byte order mark a spreadsheet put there
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const QString notRecording =
        QStringLiteral("não é uma gravação do Tensiograf (a primeira linha não começa com time,seconds,...)");
    std::vector<std::string> names;
    const char* p = line.data();
    const char* e = p + line.size();
    bool more = true;
    std::string_view field;
    for (int r; (r = NextField(p, e, more, field)) != 0;) {
        if (r < 0 || names.size() >= 256)
            return notRecording;
        names.push_back(Name(field));
    }
    if (names.size() < 3 || names[0] != "time" || names[1] != "seconds")
        return notRecording;
    Layout l;
    l.fields = int(names.size());
    int volts = -1;
    for (int k = 2; k < l.fields; ++k) {
        const std::string& n = names[std::size_t(k)];
        if (n == "value" && l.value < 0)
            l.value = k;
        else if (n == "unit" && l.unit < 0)
            l.unit = k;
        else if (n == "volts" && volts < 0)
            volts = k;
    }
    if (l.value < 0) {
        if (volts < 0)
            return QStringLiteral(
                "a primeira linha não nomeia a coluna value (nem volts): não é uma gravação "
                "do Tensiograf");
        // Made before the value and unit columns came: the values are the volts.
        l.value = volts;
        l.unit = -1;
    }
    layout = l;
    return QString();
}

namespace {

// The fields of the line from p on, which ends at its LF, or at e when
// endsAtE; where the next line starts. Each field is parsed where it
// stands, with no pass to find the commas first: the line is read once.
const char* Fields(const char* p, const char* e, bool endsAtE, const Layout& layout, DateCache& dates,
                   Line& line, bool& ok) noexcept {
    const char* const start = p;
    line.unit = layout.unit >= 0 ? std::string_view() : std::string_view("V");
    for (int n = 0;; ++n) {
        const char* q = nullptr;
        bool finer;
        // A number or a time may be quoted too: what is inside the quotes
        // is read, and the closing quote must follow it.
        const bool quoted = n <= 1 || n == layout.value ? p < e && *p == '"' : false;
        p += quoted;
        if (n == 0) {
            q = TimeAt(p, e, &dates, line.utcMs, line.offsetSeconds, finer);
        } else if (n == 1) {
            std::int64_t whole = 0, ms = 0;
            q = DecimalAt(p, e, whole, ms, finer);
            if (finer)
                q = nullptr;
            line.ms = whole * 1000 + ms;
        } else if (n == layout.value) {
            q = ValueAt(p, e, line.value);
        }
        if (quoted) {
            q = q && q < e && *q == '"' ? q + 1 : nullptr;
        } else if (n > 1 && n != layout.value) {
            q = SkipAt(p, e);
            if (n == layout.unit && q) {
                line.unit = std::string_view(p, std::size_t(q - p));
                if (q < e && *q == '\n' && !line.unit.empty() && line.unit.back() == '\r')
                    line.unit.remove_suffix(1);
            }
        }
        if (q && q < e && *q == ',') {
            p = q + 1;
            continue;
        }
        if (q && q + 1 < e && *q == '\r' && q[1] == '\n')
            ++q;
        if (q && ((q < e && *q == '\n') || (q == e && endsAtE))) {
            // A unit longer than any source's makes no reading either.
            ok = n + 1 == layout.fields && line.unit.size() <= kMaxUnit;
            return q < e ? q + 1 : e;
        }
        // Not a reading: the line is passed over whole.
        ok = false;
        const char* nl = static_cast<const char*>(std::memchr(start, '\n', std::size_t(e - start)));
        return nl ? nl + 1 : e;
    }
}

} // namespace

const char* ParseNextLine(const char* p, const char* e, const Layout& layout, DateCache& dates, Line& line,
                          bool& ok) noexcept {
    return Fields(p, e, false, layout, dates, line, ok);
}

bool ParseLine(std::string_view text, const Layout& layout, DateCache& dates, Line& line) noexcept {
    if (text.find('\n') != std::string_view::npos)
        return false; // more than one line
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    bool ok;
    Fields(text.data(), text.data() + text.size(), true, layout, dates, line, ok);
    return ok;
}

std::string UnitOf(std::string_view field) {
    if (field.size() < 2 || field.front() != '"' || field.back() != '"')
        return std::string(field);
    std::string text;
    for (std::size_t k = 1; k + 1 < field.size(); ++k) {
        text += field[k];
        if (field[k] == '"' && k + 2 < field.size() && field[k + 1] == '"')
            ++k;
    }
    return text;
}

std::string TimeText(std::int64_t utcMs, std::int32_t offsetSeconds) {
    const std::int64_t local = utcMs + std::int64_t(offsetSeconds) * 1000;
    const std::int64_t days = measure::FloorDiv(local, kDayMs), ms = measure::FloorMod(local, kDayMs);
    const measure::CivilDate date = measure::CivilFromDays(days);
    const std::int64_t year = date.year;
    const unsigned month = date.month, day = date.day;

    char buf[64];
    const unsigned long off =
        (unsigned long)(offsetSeconds < 0 ? -std::int64_t(offsetSeconds) : offsetSeconds);
    int n = std::snprintf(buf, sizeof buf, "%lld-%02u-%02uT%02lld:%02lld:%02lld.%03lld%c%02lu:%02lu",
                          (long long)year, month, day, (long long)(ms / 3600000),
                          (long long)(ms / 60000 % 60), (long long)(ms / 1000 % 60), (long long)(ms % 1000),
                          offsetSeconds < 0 ? '-' : '+', off / 3600, off / 60 % 60);
    if (off % 60 != 0 && n > 0)
        n += std::snprintf(buf + n, sizeof buf - std::size_t(n), ":%02lu", off % 60);
    return std::string(buf, std::size_t(n > 0 ? n : 0));
}

} // namespace series
