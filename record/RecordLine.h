#pragma once
// One line of a recording of the measurements, as CSV that spreadsheets read
// (RFC 4180 fields, UTF-8, LF line ends):
//
//   time,seconds,reading,volts,range,gain,value,unit,qualifiers
//   2024-05-02T14:03:07.125-03:00,12.340,128,2.56,5,1,2.56,V,
//   2024-05-02T14:03:07.135-03:00,12.350,,-12.35,50,2,-12.3456,V,
//   2024-05-02T14:03:07.145-03:00,12.360,,,5,1,12.07,°C,
//   2024-05-02T14:03:07.155-03:00,12.370,,0.231,5,1,0.2312,V,AC RMS
//
//   time     the local wall clock, ISO 8601 with milliseconds and UTC offset
//            (+hh:mm, or +hh:mm:ss in a zone whose offset has seconds)
//   seconds  since the recording started, on the monotonic clock, 3 decimals
//   reading  the parallel port converter's byte, 0 to 255; empty for the
//            other sources (a meter, a serial line)
//   volts    the voltage exactly as the display shows it, with a '.'
//            whatever the user's locale, without the unit (a source's value
//            with as many decimals as the field holds; "inf", "-inf" and
//            "nan" as in `value` where it shows OL or ----); empty for a
//            source whose unit is not volts
//   range    5 or 50, the input range in force; empty while none is applied
//   gain     the gain in force
//   value    the reading in its unit, with the decimals the source gives it
//            in (for the parallel port, the volts again); "inf" and "-inf"
//            for a meter's overload, "nan" for a reading it marks invalid
//   unit     the value's unit, UTF-8: V, mV, A, Ω, °C, Hz, ...; empty for a
//            quantity without one
//   qualifiers  what a meter says of the value besides its unit, as
//            libsigrok names it: "DC", "AC RMS", "HOLD", "AUTO", ... separated
//            by spaces; empty when nothing (always for the port)
//
// Lines are recorded only for readings: while there is none (a source being
// opened, silent or gone) the file takes no line, and the gap shows in
// `seconds`. The first six columns are those of files written before the
// last three came, in the same places, and the first eight those before
// the last. A unit is quoted if it ever holds a ',' or a
// '"'; no other field needs quoting. A line is formatted into a fixed buffer
// with no allocation and no locale lookup: the 256 volts texts of each range
// are made once, with the display's own formatting, when the formatter is
// made.

#include "sources/Reading.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace broker {
struct Sample;
} // namespace broker

namespace record {

inline constexpr char kHeader[] = "time,seconds,reading,volts,range,gain,value,unit,qualifiers\n";
inline constexpr std::size_t kHeaderLength = sizeof kHeader - 1;

// Room for the longest line: a year of many digits, a gain of 19 digits, a
// value of 47 characters, a shown number of 15, and a quoted unit and
// qualifier come to at most 246 bytes, so a length also fits in a byte.
inline constexpr std::size_t kMaxLine = 256;
// The longest shown number taken into the volts field.
inline constexpr std::size_t kMaxShown = 15;

// One reading's line, made once: its text, and where the fields that the
// broker also carries lie in it, so that both get the very same texts.
struct Line {
    char text[kMaxLine];
    std::size_t length = 0;
    struct Span {
        std::uint16_t at = 0, length = 0;
    };
    Span time, seconds, value;
    // The unit and qualifiers as written before any CSV quoting.
    char unit[16] = "";
    char qualifiers[24] = "";
    std::int32_t range = 0; // 0: none applied
    long long gain = 1;
    // The second of the time field (since 1970): which file of a recording
    // with a file per day or hour the line goes to.
    std::int64_t wallSecond = 0;
};

class LineFormatter {
public:
    LineFormatter();

    // The line of a port reading, or of another source's reading (its value
    // written as its `text` when it has one, else from value and digits).
    void Make(Line& line, const timespec& wall, std::int64_t elapsedNs, std::uint8_t reading,
              long double textFactor, int fullScale, long long gain) noexcept;
    void Make(Line& line, const timespec& wall, std::int64_t elapsedNs, const sources::Reading& reading,
              const char* shown, std::size_t shownLength, int fullScale, long long gain) noexcept;

    // The broker's sample of a line: its time, seconds and value texts, unit,
    // qualifiers, range and gain. False (the sample's value emptied, which
    // the publisher refuses) when a text does not fit the sample's fields.
    static bool ToSample(const Line& line, broker::Sample& sample) noexcept;

    // Writes one line, with its line end, into buf (kMaxLine bytes) and
    // returns its length. wall is the realtime clock, elapsedNs the monotonic
    // time since the recording started.
    std::size_t Format(char* buf, const timespec& wall, std::int64_t elapsedNs, std::uint8_t reading,
                       long double textFactor, int fullScale, long long gain) noexcept;
    // The same for a reading of another source: no byte; the volts only
    // when its unit is volts, as `shown` (the number the display showed,
    // with a '.', at most 15 characters; empty when it showed none).
    std::size_t Format(char* buf, const timespec& wall, std::int64_t elapsedNs,
                       const sources::Reading& reading, const char* shown, std::size_t shownLength,
                       int fullScale, long long gain) noexcept;

    // The volts field of a reading: what the display shows, without the unit.
    // Points into the formatter; valid until the next call.
    const char* Volts(std::uint8_t reading, long double textFactor, std::size_t& length) noexcept;

    // The time field alone (no comma), into buf of at least 40 bytes; its
    // length.
    std::size_t WallTime(char* buf, const timespec& wall) noexcept;

private:
    struct Texts {
        long double factor = -1;
        std::array<std::array<char, 12>, 256> text{};
        std::array<std::uint8_t, 256> length{};
    };
    static void Build(Texts& t, long double factor) noexcept;
    const Texts& TextsFor(long double factor) noexcept;
    // The wall clock's date, time of day and offset, redone once per second.
    void FormatSecond(std::time_t second) noexcept;
    // The time and seconds fields of a line, with the comma after each;
    // returns the end.
    char* MakeTime(Line& line, const timespec& wall, std::int64_t elapsedNs) noexcept;
    // The time field alone, then the seconds field alone; each returns the end.
    char* FormatWall(char* p, const timespec& wall) noexcept;
    static char* FormatSeconds(char* p, std::int64_t elapsedNs) noexcept;

    // The 0-5 V range, the 0-50 V range, no range (factor 1), then one slot
    // for any other factor, rebuilt when it changes.
    std::array<Texts, 4> texts_;
    std::time_t second_ = 0;
    bool haveSecond_ = false;
    char date_[48] = {}; // "2024-05-02T14:03:07"
    std::size_t dateLength_ = 0;
    char offset_[16] = {}; // "-03:00", "+01:30:30"
    std::size_t offsetLength_ = 0;
};

} // namespace record
