// The recording's line format as the reader takes it: which first lines
// are a recording's header, which lines are readings and what they hold,
// times as the time column writes them (offsets that change, offsets with
// seconds, clocks beyond the calendar) and values read back exactly as the
// recorder wrote them.

#include "measure/Measurement.h"
#include "series/RecordingFormat.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

namespace {

using series::Layout;
using series::Line;

// A header must name the time and seconds columns first and hold a value or a volts column; the
// columns after those are found by name, in any order. A byte order mark, a trailing carriage
// return and quotes around the names are no part of them.
TEST(RecordingFormat, TheHeaderNamesTheColumns) {
    const struct {
        const char* header;
        // The number of columns, then the zero-based positions of the value and its unit: in
        // "time,seconds,unit,value,notes" there are 5 fields, the value at 3 and the unit at 2. A
        // unit of -1 means that no column gives one.
        int fields, value, unit;
    } good[] = {
        {"time,seconds,reading,volts,range,gain,value,unit", 8, 6, 7},
        {"time,seconds,reading,volts,range,gain,value,unit,qualifiers", 9, 6, 7},
        {"time,seconds,reading,volts,range,gain", 6, 3, -1}, // before value and unit: volts, in V
        {"\xEF\xBB\xBFtime,seconds,reading,volts,range,gain,value,unit\r", 8, 6, 7},
        {"\"time\",\"seconds\",\"value\",\"unit\"", 4, 2, 3},
        {"time,seconds,unit,value,notes", 5, 3, 2},
    };
    for (const auto& c : good) {
        Layout l;
        // ReadHeader returns an empty text when the header is taken and otherwise the reason it
        // was refused.
        EXPECT_TRUE(series::ReadHeader(c.header, l).isEmpty()) << c.header;
        EXPECT_EQ(l.fields, c.fields) << c.header;
        EXPECT_EQ(l.value, c.value) << c.header;
        EXPECT_EQ(l.unit, c.unit) << c.header;
    }
    const char* bad[] = {
        "",
        "date,time,value",                       // another program's
        "seconds,time,reading,volts,range,gain", // not in their places
        "time,seconds",                          // nothing measured
        "time,seconds,reading,range,gain,unit",  // no value column at all
        "\x7f"
        "ELF\x02\x01\x01",      // a binary file
        "TIME,SECONDS,VALUE",   // names are exact
        "\"time,seconds,value", // an open quote
    };
    for (const char* header : bad) {
        Layout l;
        const QString why = series::ReadHeader(header, l);
        // Only this phrase of the message is compared, so the words around it may change, but
        // rewording the phrase itself means changing it here too.
        EXPECT_TRUE(why.contains(QStringLiteral("não é uma gravação"))) << header;
    }
}

// The nine-column layout the line tests share, with the value at 6 and the unit at 7. It checks
// with EXPECT_TRUE because the ASSERT macros return without a value, which does not compile in a
// function that returns a Layout.
Layout Current() {
    Layout l;
    EXPECT_TRUE(
        series::ReadHeader("time,seconds,reading,volts,range,gain,value,unit,qualifiers", l).isEmpty());
    return l;
}

TEST(RecordingFormat, ReadingsAreTakenFromTheirLines) {
    const Layout layout = Current();
    const struct {
        const char* line;
        // Milliseconds since 1970 in UTC, the offset already taken off: 14:03:07.125 at -03:00 and
        // 17:03:07.125Z both give 1777741387125. A time written as plain seconds is whole seconds
        // plus a fraction that counts forward, so -5.125 is -5000 + 125 = -4875. The leap second
        // 23:59:60.500 runs on into the next day, as 00:00:00.500 there.
        std::int64_t utcMs;
        // Seconds east of UTC: -03:00 is -10800 and +01:30:30 is 3600 + 1800 + 30 = 5430. Z and
        // plain seconds give 0.
        std::int32_t offset;
        // The seconds column in milliseconds, so 12.340 is 12340. The row with 4294967.295 gives
        // the largest number 32 bits hold, and the 60-day row goes past it, so a narrower type on
        // the way would show here.
        std::int64_t ms;
        double value;
        // The unit as it stands in the line, with its quotes and doubled quotes still on. UnitOf
        // takes them off later, so code that shows or compares a unit has to go through it.
        const char* unit;
    } cases[] = {
        {"2026-05-02T14:03:07.125-03:00,12.340,128,2.56,5,1,2.56,V,", 1777741387125, -10800, 12340, 2.56,
         "V"},
        {"2026-05-02T14:03:07.125-03:00,12.340,,,5,1,21.37,°C,", 1777741387125, -10800, 12340, 21.37, "°C"},
        {"2026-05-02T14:03:07.125-03:00,0.000,,,,1,-0.0012,mV,AC RMS", 1777741387125, -10800, 0, -0.0012,
         "mV"},
        {"2026-05-02T17:03:07.125Z,1.5,,,,1,7,,\"HOLD, AC\"", 1777741387125, 0, 1500, 7, ""},
        {"1970-01-01T01:30:30.000+01:30:30,4294967.295,,,,1,1e-12,A,", 0, 5430, 4294967295, 1e-12, "A"},
        {"1970-01-01T00:00:00.000Z,5184000.000,,,,1,1,V,", 0, 0, 5184000000, 1, "V"}, // 60 days on
        {"2026-05-02T14:03:07.125-03:00,12.340,,,5,1,2.56,\"a,\"\"b\"\"\",", 1777741387125, -10800, 12340,
         2.56, "\"a,\"\"b\"\"\""},
        {"2026-05-02T14:03:07.125-03:00,12.340,,,5,1,2.56,V,\r", 1777741387125, -10800, 12340, 2.56, "V"},
        {"12345678901.125,5.000,,,,1,1,V,", 12345678901125, 0, 5000, 1, "V"}, // a clock beyond the calendar
        {"-5.125,5.000,,,,1,1,V,", -4875, 0, 5000, 1, "V"}, // before 1970, as the clock keeps it
        {"2016-12-31T23:59:60.500+00:00,5.000,,,,1,1,V,", 1483228800500, 0, 5000, 1, "V"}, // a leap second
        // Fields quoted as a spreadsheet may save them.
        {"\"2026-05-02T14:03:07.125-03:00\",\"12.340\",\"128\",,5,1,\"2.56\",\"V\",\"\"", 1777741387125,
         -10800, 12340, 2.56, "\"V\""},
        {"\"12345678901.125\",5.000,,,,1,\"-1e-3\",V,", 12345678901125, 0, 5000, -1e-3, "V"},
    };
    for (const auto& c : cases) {
        // A new cache for each line, so that no row can pass on account of a date that an earlier
        // row left behind.
        series::DateCache dates;
        Line l;
        ASSERT_TRUE(series::ParseLine(c.line, layout, dates, l)) << c.line;
        EXPECT_EQ(l.utcMs, c.utcMs) << c.line;
        EXPECT_EQ(l.offsetSeconds, c.offset) << c.line;
        EXPECT_EQ(l.ms, c.ms) << c.line;
        // Compared exactly, with no tolerance: the text must give the very double the compiler
        // makes of the same decimal number.
        EXPECT_EQ(l.value, c.value) << c.line;
        EXPECT_EQ(l.unit, c.unit) << c.line;
    }
    // Overloads and invalid readings are readings.
    const struct {
        const char* value;
        double expected;
    } special[] = {{"inf", INFINITY}, {"-inf", -INFINITY}, {"nan", NAN}};
    for (const auto& c : special) {
        series::DateCache dates;
        Line l;
        const std::string line = std::string("2026-05-02T14:03:07.125-03:00,1.000,,,,1,") + c.value + ",V,";
        ASSERT_TRUE(series::ParseLine(line, layout, dates, l)) << line;
        // NaN equals nothing, not even itself, so it needs isnan; the plain comparison for the
        // others also tells inf from -inf.
        EXPECT_TRUE(std::isnan(c.expected) ? std::isnan(l.value) : l.value == c.expected) << line;
    }
    // Files made before value and unit came: the volts, in V.
    Layout old;
    // In this layout the value is taken from the volts, at 3, and the unit's position is -1.
    ASSERT_TRUE(series::ReadHeader("time,seconds,reading,volts,range,gain", old).isEmpty());
    series::DateCache dates;
    Line l;
    ASSERT_TRUE(series::ParseLine("2026-05-02T14:03:07.125-03:00,0.010,128,2.56,5,1", old, dates, l));
    EXPECT_EQ(l.value, 2.56);
    // The line holds no unit; the V comes from the reader itself when the layout has no unit
    // column.
    EXPECT_EQ(l.unit, "V");
}

TEST(RecordingFormat, LinesThatAreNoReadingsAreToldApart) {
    const Layout layout = Current();
    // Most rows are a good line with one thing changed. The comma in 2,56 splits the value in two,
    // which makes ten fields where the layout has nine. Hour 24 and offset minute 60 are out of
    // range, although second 60 is taken as a leap second in the test before.
    const char* bad[] = {
        "",
        "\r",
        "time,seconds,reading,volts,range,gain,value,unit,qualifiers", // a header again
        "2026-05-02T14:03:07.125-03:00,12.340,128,2.56,5,1,2.56,V",    // a field short
        "2026-05-02T14:03:07.125-03:00,12.340,128,2.56,5,1,2.56,V,,",  // a field more
        "2026-05-02T14:03:07.125-03:00,12.340,128,2.56,5,1,,V,",       // no value
        "2026-05-02T14:03:07.125-03:00,12.340,128,2.56,5,1,2,56,V,",   // a comma in the value
        "2026-05-02T14:03:07.125-03:00,12.340,128,2.56,5,1,+2.56,V,",
        "2026-05-02T14:03:07.125-03:00,12.340,128,2.56,5,1, 2.56,V,",
        "2026-05-02T14:03:07.125-03:00,12.340,128,2.56,5,1,2.56V,V,",
        "2026-05-02T14:03:07.125-03:00,12.340,128,2.56,5,1,1e999,V,", // beyond a double
        "2026-05-02T14:03:07.125-03:00,12.3405,128,2.56,5,1,2.56,V,", // finer than a millisecond
        "2026-05-02T14:03:07.125-03:00,-1.000,128,2.56,5,1,2.56,V,",
        "2026-05-02T14:03:07.125-03:00,1234567890123456,128,2.56,5,1,2.56,V,", // seconds beyond any clock
        "2026-05-02T14:03:07.125-03:00,,128,2.56,5,1,2.56,V,",
        "2026-05-02T14:03:07.125,12.340,128,2.56,5,1,2.56,V,", // no offset
        "2026-05-02 14:03:07.125-03:00,12.340,128,2.56,5,1,2.56,V,",
        "2026-02-30T14:03:07.125-03:00,12.340,128,2.56,5,1,2.56,V,", // no such day
        "2026-02-29T14:03:07.125-03:00,12.340,128,2.56,5,1,2.56,V,", // not a leap year
        "1900-02-29T14:03:07.125-03:00,12.340,128,2.56,5,1,2.56,V,",
        "2026-04-31T14:03:07.125-03:00,12.340,128,2.56,5,1,2.56,V,",
        "2026-05-02T24:00:00.000-03:00,12.340,128,2.56,5,1,2.56,V,",
        "2026-05-02T14:03:07.125-03:60,12.340,128,2.56,5,1,2.56,V,",
        "2026-05-02T14:03:07.125-03:00,12.340,128,2.56,5,1,2.56,\"V,", // an open quote
        "2026-05-02T14:03:07.125-03:00,12.340,128,2.56,5,1,2.56,\"V\"x,",
        "2026-05-02T14:03:07.125-03:00,12.340,128,2.56,5,1,\"2.56,V,",    // a value's open quote
        "2026-05-02T14:03:07.125-03:00,12.340,128,2.56,5,1,\"2.56\"1,V,", // more after its quote
        "2026-05-02T14:03:07.125-03:00,12.340,128,2.56,5,1,\"2.56\"\"\",V,",
        "2026-05-02T14:03:07.125-03:00,\"12.340,128,2.56,5,1,2.56,V,",
        "\"2026-05-02T14:03:07.125-03:00,12.340,128,2.56,5,1,2.56,V,",
        "2026-05-02T14:03:07.125-03:00,\"\",128,2.56,5,1,2.56,V,",
        "2026-05-02T14:03:07.125-03:00,12.340,128,2.56,5,1,2.56,V,\"\x00\"", // a NUL in a quoted field
        "\x00\x01\x02\xff\xfe,1,2,3,4,5,6,7,8",
        "2026-05-02T14:03:07.125-03:00\t12.340\t128\t2.56\t5\t1\t2.56\tV\t",
    };
    for (const char* line : bad) {
        series::DateCache dates;
        Line l;
        EXPECT_FALSE(series::ParseLine(line, layout, dates, l)) << line;
    }
    series::DateCache dates;
    Line l;
    // ParseLine takes a single line, so a newline inside the text refuses it, even in the last
    // field; cutting a text into lines is the work of ParseNextLine.
    EXPECT_FALSE(series::ParseLine("2026-05-02T14:03:07.125-03:00,1.000,,,,1,2,V,\n2026", layout, dates, l))
        << "two lines";
    const std::string nul("2026-05-02T14:03:07.125-03:00,1.000,,,,1,2.5\0"
                          "6,V,",
                          48);
    EXPECT_FALSE(series::ParseLine(nul, layout, dates, l)) << "a NUL in the value";
    // Adding the character to a std::string keeps the NUL within its length, so the parser gets to
    // see it.
    const std::string nulLast = std::string("2026-05-02T14:03:07.125-03:00,1.000,,,,1,2.5,V,AC") + '\0';
    EXPECT_FALSE(series::ParseLine(nulLast, layout, dates, l)) << "a NUL in the last field";
    // A unit longer than any source's makes no reading, line by line or
    // in a file, whoever reads it.
    for (const std::size_t length : {series::kMaxUnit, series::kMaxUnit + 1}) {
        const std::string line =
            "2026-05-02T14:03:07.125-03:00,1.000,,,,1,2," + std::string(length, 'u') + ",";
        // The limit is inclusive: a unit of kMaxUnit bytes still makes a reading and one byte more
        // does not.
        EXPECT_EQ(series::ParseLine(line, layout, dates, l), length <= series::kMaxUnit) << length;
        const std::string text = line + "\n";
        bool ok = false;
        // The same line by the other way in. Both functions must agree on it, or a file would hold
        // different readings depending on which of them read it.
        series::ParseNextLine(text.data(), text.data() + text.size(), layout, dates, l, ok);
        EXPECT_EQ(ok, length <= series::kMaxUnit) << length;
    }
}

TEST(RecordingFormat, AFileWithLinesOneAfterTheOtherIsReadLineByLine) {
    const Layout layout = Current();
    const std::string text = "2026-05-02T14:03:07.125-03:00,1.000,,,,1,2,V,\n"
                             "garbage\n"
                             "2026-05-02T14:03:07.135-03:00,1.010,,,,1,3,\"m,V\",HOLD\r\n";
    const char* p = text.data();
    const char* e = p + text.size();
    // One cache serves the whole text here, and must still give right times after a line that was
    // refused.
    series::DateCache dates;
    Line l;
    bool ok;
    // Returns where the next line starts, while ok tells whether this one was a reading. It is set
    // on each call, so it needs no first value.
    p = series::ParseNextLine(p, e, layout, dates, l, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(l.value, 2);
    // A refused line is stepped over like a good one; if the pointer stayed, a loop over a file
    // would never get past it.
    p = series::ParseNextLine(p, e, layout, dates, l, ok);
    EXPECT_FALSE(ok);
    p = series::ParseNextLine(p, e, layout, dates, l, ok);
    EXPECT_TRUE(ok);
    // The comma inside the quotes belongs to the unit and does not end the field. The raw text
    // still has its quotes, and UnitOf gives m,V without them.
    EXPECT_EQ(series::UnitOf(l.unit), "m,V");
    // The last line's carriage return and newline are consumed too, so reaching the end of the
    // text is what tells a loop to stop.
    EXPECT_EQ(p, e);
}

TEST(RecordingFormat, ValuesReadBackAsTheRecorderWroteThem) {
    // The recorder's own text of random values, with every number of
    // decimals: read back, they are the doubles from_chars makes of that
    // text (strtod would take the user's decimal point).
    const Layout layout = Current();
    // A fixed seed, so a failure comes back with the same values on the next run.
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> mantissa(-1, 1);
    // Powers of ten from -12 to 16 with 0 to 9 decimals, so the texts run from tiny values with
    // few decimals to show them up to about sixteen digits before the point.
    std::uniform_int_distribution<int> scale(-12, 16), digits(0, 9);
    for (int k = 0; k < 20000; ++k) {
        const double v = mantissa(random) * std::pow(10.0, scale(random));
        char text[measure::kValueTextSize];
        const int n = measure::FormatValue(v, digits(random), text);
        // The length must be known good before it is used below as the end of the text for
        // from_chars.
        ASSERT_GT(n, 0);
        const std::string line = std::string("2026-05-02T14:03:07.125-03:00,1.000,,,,1,") + text + ",V,";
        series::DateCache dates;
        Line l;
        ASSERT_TRUE(series::ParseLine(line, layout, dates, l)) << line;
        double want = 0;
        ASSERT_EQ(std::from_chars(text, text + n, want).ec, std::errc()) << text;
        // Compared with what the text says and not with v, because writing v with a limited number
        // of decimals has already rounded it.
        ASSERT_EQ(l.value, want) << text;
    }
}

TEST(RecordingFormat, TimesGivenByTheUser) {
    const struct {
        const char* text;
        bool ok;
        std::int64_t utcMs;
        // True when digits below a millisecond were dropped and were not all zero: .1255 gives 125
        // ms and true, while .125000 gives 125 ms and false.
        bool finer;
    } times[] = {
        {"2026-05-02T14:03:07-03:00", true, 1777741387000, false},
        {"2026-05-02T14:03:07.1255-03:00", true, 1777741387125, true},
        {"2026-05-02T14:03:07.125000-03:00", true, 1777741387125, false},
        {"2026-05-02T17:03:07Z", true, 1777741387000, false},
        {"2026-05-02T14:03:07", false, 0, false}, // which offset?
        {"14:03:07", false, 0, false},
        {"2026-05-02T14:03:07-03:00 ", false, 0, false},
    };
    for (const auto& c : times) {
        std::int64_t utc = 0;
        bool finer = false;
        EXPECT_EQ(series::ParseIsoTime(c.text, utc, finer), c.ok) << c.text;
        // The results are looked at only when the text was taken; after a refusal nothing is
        // expected of them.
        if (c.ok) {
            EXPECT_EQ(utc, c.utcMs) << c.text;
            EXPECT_EQ(finer, c.finer) << c.text;
        }
    }
    const struct {
        const char* text;
        bool ok;
        std::int64_t ms;
        // As for times, finer digits are dropped and reported: 0.0001 gives 0 ms and true. A
        // recording's line is stricter, and 12.3405 in its seconds column makes it no reading.
        bool finer;
    } seconds[] = {
        {"12.5", true, 12500, false}, {"12", true, 12000, false}, {"0.0001", true, 0, true},
        {"12.", false, 0, false},     {"-1", false, 0, false},    {"1e3", false, 0, false},
        {"", false, 0, false},        {"12,5", false, 0, false},
    };
    for (const auto& c : seconds) {
        std::int64_t ms = 0;
        bool finer = false;
        EXPECT_EQ(series::ParseSeconds(c.text, ms, finer), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
            EXPECT_EQ(finer, c.finer) << c.text;
        }
    }
}

TEST(RecordingFormat, AnInstantIsWrittenBackAsTheTimeColumnWroteIt) {
    // Texts in the exact form TimeText writes: three decimals, and +00:00 rather than Z, which
    // would not come back the same. The two of 2026-03-29 lie 10 ms apart across a change of
    // offset, 1969 gives -1 ms, and -00:17:16 is -1036 seconds.
    const char* texts[] = {
        "2026-05-02T14:03:07.125-03:00",    "2026-03-29T01:59:59.990+01:00", "2026-03-29T03:00:00.000+02:00",
        "1970-01-01T00:00:00.000+00:00",    "1969-12-31T23:59:59.999+00:00", "2000-02-29T12:00:00.000+05:45",
        "1871-06-30T23:59:59.000-00:17:16", "9999-12-31T23:59:59.999+14:00",
    };
    for (const char* text : texts) {
        std::int64_t utc;
        std::int32_t offset;
        bool finer;
        // Stops at a failure because utc and offset have no first value and are used right after.
        // The offset is an optional last argument; without it the instant alone could not tell
        // which local time to write.
        ASSERT_TRUE(series::ParseIsoTime(text, utc, finer, &offset)) << text;
        EXPECT_EQ(series::TimeText(utc, offset), text);
    }
}

} // namespace
