#pragma once
// Reading the lines of a recording (record/RecordLine.h writes them):
//
//   time,seconds,reading,volts,range,gain,value,unit[,qualifiers]
//   2026-05-02T14:03:07.125-03:00,12.340,128,2.56,5,1,2.56,V
//
// A recording's first line names its columns; time and seconds come first
// and a value column follows somewhere (value, or volts in recordings made
// before value and unit came; their unit is V). Other columns are found by
// name, so columns added at the end later are read past. A first line that
// is not such a header makes the file no recording at all.
//
// A line is a reading when it has as many fields as the header and
//  - time is a local time with its UTC offset, 2026-05-02T14:03:07.125-03:00
//    (the offset may have seconds, +01:30:30, or be Z), or, for a clock
//    beyond the calendar, seconds since 1970 (-12345678901.125, UTC);
//  - seconds is a number of whole milliseconds (up to 3 decimals, up to
//    15 digits before the point);
//  - value is a number as C and Python write it, or inf, -inf or nan.
//  - unit, where there is one, is at most kMaxUnit bytes as written.
// Anything else is a line that does not parse: it is skipped and counted.
// ParseLine and ParseNextLine are the one judge of that: whatever reads a
// recording's lines (its reader, the labels, the export, the preview, the
// statistics) asks them. They allocate nothing.
// Any field may be quoted as RFC 4180 quotes them ("2.56", "m""s"); a line
// ends at its LF (a CR before it is dropped) even inside quotes, so a line
// with an open quote does not parse. A NUL byte is no text: a line holding
// one is no reading. Nor is a line longer than kMaxLineBytes: a reader
// needs to look no further into a line than that to know it is none.

#include "measure/Time.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace series {

// Units longer than this are no source's.
inline constexpr std::size_t kMaxUnit = 64;
// The seconds column holds less than this (15 digits before the point).
inline constexpr std::int64_t kSecondsLimitMs = 1000000000000000000;
// A reading's line is far shorter (about 60 bytes, a few hundred with long
// qualifiers); a longer line is skipped as one, whatever its length. A
// header must end within it too.
inline constexpr std::size_t kMaxLineBytes = 65536;

// Where a recording's columns are.
struct Layout {
    int fields = 0; // columns in the header
    int value = -1; // the value's column
    int unit = -1;  // the unit's column; -1: no unit column, the values are volts
};

// Reads the first line (without its LF); an empty text when it is a
// recording's header, else why not, in Portuguese.
QString ReadHeader(std::string_view line, Layout& layout);

// What the last time read began and ended with, so that the next line of
// the same minute costs a compare and its seconds: its date, the text up to
// its minutes ("2026-05-02T14:03:") and its offset.
struct DateCache {
    char text[24] = {};
    std::size_t length = 0;
    std::int64_t dayMs = 0;
    char minute[32] = {};
    std::size_t minuteLength = 0;
    std::int64_t minuteMs = 0; // local, as the text says it
    char offset[12] = {};
    std::size_t offsetLength = 0;
    std::int32_t offsetSeconds = 0;
};

struct Line {
    std::int64_t utcMs = 0;         // the time column as an instant (ms since 1970, UTC)
    std::int32_t offsetSeconds = 0; // its UTC offset
    std::int64_t ms = 0;            // the seconds column in ms
    double value = 0;
    std::string_view unit; // the unit field as written (quotes and all); empty without one
};

// One line, without its LF (a CR at its end is taken off here). False when
// it is not a reading.
bool ParseLine(std::string_view text, const Layout& layout, DateCache& dates, Line& line) noexcept;
// The line from p on, whose LF comes before e: whether it is a reading
// (ok), and where the next line starts. The unit is a view into the line.
// The caller bounds e to keep lines short (kMaxLineBytes): without a LF
// before e, it returns e and the line is none.
const char* ParseNextLine(const char* p, const char* e, const Layout& layout, DateCache& dates, Line& line,
                          bool& ok) noexcept;

// A time as the time column writes it, an offset or Z required; any number
// of decimals. Gives the millisecond at or before it and whether anything
// finer was left over.
bool ParseIsoTime(std::string_view text, std::int64_t& utcMs, bool& finer,
                  std::int32_t* offsetSeconds = nullptr, DateCache* dates = nullptr) noexcept;
// Seconds as the seconds column writes them, any number of decimals: the
// millisecond at or before, and whether anything finer was left over.
bool ParseSeconds(std::string_view text, std::int64_t& ms, bool& finer) noexcept;

// Whether n bytes are the same (a few bytes: a date, a unit), a word at a
// time.
inline bool Same(const char* a, const char* b, std::size_t n) noexcept {
    for (; n >= 8; n -= 8, a += 8, b += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y)
            return false;
    }
    for (; n > 0; --n)
        if (*a++ != *b++)
            return false;
    return true;
}

// A unit field's text (unquoted).
std::string UnitOf(std::string_view field);

// An instant as the time column writes it in the given offset:
// 2026-05-02T14:03:07.125-03:00.
std::string TimeText(std::int64_t utcMs, std::int32_t offsetSeconds);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
using measure::DaysFromCivil;

} // namespace series
