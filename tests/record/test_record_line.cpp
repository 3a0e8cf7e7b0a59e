// The recording's CSV line: every field, the volts exactly as the display
// shows them, and the same bytes whatever the user's locale.

#include "Zone.h"
#include "broker/Payloads.h"
#include "measure/Measurement.h"
#include "record/RecordLine.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

namespace {

// 2024-05-02 17:03:07 UTC and 125 ms.
constexpr timespec kWall{1714669387, 125000000};

std::string Line(record::LineFormatter& f, const timespec& wall, std::int64_t elapsedNs, int b,
                 long double textFactor, int fullScale, long long gain) {
    char buf[record::kMaxLine];
    const std::size_t n = f.Format(buf, wall, elapsedNs, std::uint8_t(b), textFactor, fullScale, gain);
    EXPECT_LE(n, sizeof buf);
    return std::string(buf, n);
}

QStringList Fields(const std::string& line) {
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n') << "LF ends the line";
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_EQ(line.find('"'), std::string::npos) << "no field needs quoting";
    return QString::fromStdString(line.substr(0, line.size() - 1)).split(u',');
}

// The six first columns in their places, then the value, its unit and the
// meter's qualifiers.
// The broker's sample of a line, as the line sink makes it: the line made
// once, its texts taken from it.
template <typename... Args>
bool SampleOf(record::LineFormatter& f, broker::Sample& s, const timespec& wall, std::int64_t ns,
              Args... args) {
    record::Line line;
    f.Make(line, wall, ns, args...);
    return record::LineFormatter::ToSample(line, s);
}

TEST(RecordLine, HeaderNamesTheNineFields) {
    EXPECT_STREQ(record::kHeader, "time,seconds,reading,volts,range,gain,value,unit,qualifiers\n");
    EXPECT_EQ(record::kHeaderLength, std::string(record::kHeader).size());
}

TEST(RecordLine, AWholeLine) {
    const Zone zone("BRT3"); // three hours west of UTC, no summer time
    record::LineFormatter f;
    EXPECT_EQ(Line(f, kWall, 12340000000, 128, measure::kRange5.textFactor, 5, 1),
              "2024-05-02T14:03:07.125-03:00,12.340,128,2.56,5,1,2.56,V,\n");
    EXPECT_EQ(Line(f, kWall, 12340000000, 255, measure::kRange50.textFactor, 50, 10),
              "2024-05-02T14:03:07.125-03:00,12.340,255,111.00,50,10,111.00,V,\n");
}

TEST(RecordLine, VoltsAreTheDisplaysTextForEveryReadingRangeAndGain) {
    record::LineFormatter f;
    const struct {
        long double textFactor;
        int fullScale;
        const char* range;
    } ranges[] = {
        {measure::kRange5.textFactor, 5, "5"},
        {measure::kRange50.textFactor, 50, "50"},
        {1.0L, 0, ""}, // no range applied: the display uses factor 1
    };
    for (const auto& r : ranges) {
        for (long long gain : {1LL, 2LL, 10LL, 0LL, -3LL}) {
            for (int b = 0; b <= 255; ++b) {
                const QStringList fields = Fields(Line(f, kWall, 0, b, r.textFactor, r.fullScale, gain));
                ASSERT_EQ(fields.size(), 9);
                QString display = measure::VoltageText(std::uint8_t(b), r.textFactor, u'.');
                ASSERT_TRUE(display.endsWith(u'V'));
                display.chop(1);
                EXPECT_EQ(fields[2], QString::number(b));
                EXPECT_EQ(fields[3], display) << "reading " << b << " range " << r.range;
                EXPECT_EQ(fields[4], QString::fromLatin1(r.range));
                EXPECT_EQ(fields[5], QString::number(gain));
                EXPECT_EQ(fields[6], display) << "the value is the volts shown";
                EXPECT_EQ(fields[7], "V");
                EXPECT_EQ(fields[8], "") << "no qualifiers for the port";
            }
        }
    }
}

TEST(RecordLine, SecondsSinceTheStartWithThreeDecimals) {
    record::LineFormatter f;
    const struct {
        std::int64_t ns;
        const char* text;
    } cases[] = {
        {0, "0.000"},          {999999, "0.000"},       {1000000, "0.001"},          {10000000, "0.010"},
        {1999999999, "1.999"}, {12340000000, "12.340"}, {3600000000000, "3600.000"}, {-5, "0.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fields(Line(f, kWall, c.ns, 0, 1.0L, 5, 1))[1], c.text) << c.ns;
}

TEST(RecordLine, LocalTimeWithMillisecondsAndTheOffset) {
    const struct {
        const char* tz;
        timespec wall;
        const char* text;
    } cases[] = {
        {"UTC0", kWall, "2024-05-02T17:03:07.125+00:00"},
        {"BRT3", kWall, "2024-05-02T14:03:07.125-03:00"},
        {"IST-5:30", kWall, "2024-05-02T22:33:07.125+05:30"},
        {"NPT-5:45", {1714669387, 999999999}, "2024-05-02T22:48:07.999+05:45"},
        {"UTC0", {1714669387, 0}, "2024-05-02T17:03:07.000+00:00"},
        {"UTC0", {0, 1000000}, "1970-01-01T00:00:00.001+00:00"},
        // Summer time: the offset follows the date (Central Europe).
        {"CET-1CEST,M3.5.0,M10.5.0/3", {1704110400, 0}, "2024-01-01T13:00:00.000+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kWall, "2024-05-02T19:03:07.125+02:00"},
        // An offset with seconds keeps them (ISO 8601 allows +hh:mm:ss):
        // without them the instant would be off by 30 s.
        {"XST-1:30:30", kWall, "2024-05-02T18:33:37.125+01:30:30"},
        {"YST2:00:05", kWall, "2024-05-02T15:03:02.125-02:00:05"},
    };
    for (const auto& c : cases) {
        const Zone zone(c.tz);
        record::LineFormatter f; // a fresh one: the last second is remembered
        EXPECT_EQ(Fields(Line(f, c.wall, 0, 0, 1.0L, 5, 1))[0], c.text) << c.tz;
    }
}

TEST(RecordLine, TheNextSecondIsFormattedAfresh) {
    const Zone zone("UTC0");
    record::LineFormatter f;
    EXPECT_EQ(Fields(Line(f, {1714669387, 990000000}, 0, 0, 1.0L, 5, 1))[0], "2024-05-02T17:03:07.990+00:00");
    EXPECT_EQ(Fields(Line(f, {1714669388, 0}, 0, 0, 1.0L, 5, 1))[0], "2024-05-02T17:03:08.000+00:00");
    EXPECT_EQ(Fields(Line(f, {1714669387, 5000000}, 0, 0, 1.0L, 5, 1))[0], "2024-05-02T17:03:07.005+00:00")
        << "a clock set back";
}

TEST(RecordLine, AnyOtherRangeFactorIsFormattedToo) {
    record::LineFormatter f;
    const long double factor = 2.0L;
    for (int b : {0, 1, 128, 255}) {
        QString display = measure::VoltageText(std::uint8_t(b), factor, u'.');
        display.chop(1);
        EXPECT_EQ(Fields(Line(f, kWall, 0, b, factor, 5, 1))[3], display);
    }
    // The ranges' own texts are still right afterwards.
    EXPECT_EQ(Fields(Line(f, kWall, 0, 255, measure::kRange5.textFactor, 5, 1))[3], "5.10");
}

// The user's locale changes neither a byte of the line nor its point: the
// display shows "2,56V" in Brazil, the file "2.56".
TEST(RecordLine, TheSameBytesInTheUsersLocales) {
    const Zone zone("BRT3");
    auto table = [] {
        record::LineFormatter f;
        std::string all;
        for (const auto& r : {measure::kRange5, measure::kRange50})
            for (int b = 0; b <= 255; ++b)
                all += Line(f, kWall, std::int64_t(b) * 10000000, b, r.textFactor, r.fullScale, 3);
        return all;
    };
    const std::string inC = table();
    for (const char* locale : {"pt_BR.UTF-8", "de_DE.UTF-8"}) {
        if (!std::setlocale(LC_ALL, locale)) {
            ADD_FAILURE() << locale << " is not generated on this machine";
            continue;
        }
        const std::string there = table();
        std::setlocale(LC_ALL, "C");
        EXPECT_EQ(there, inC) << locale;
    }
    EXPECT_NE(inC.find("2024-05-02T14:03:07.125-03:00,1.280,128,2.56,5,3,2.56,V,\n"), std::string::npos);
}

sources::Reading SourceReading(double value, int digits, const char* unit, const char* qualifier = "") {
    sources::Reading r;
    r.value = value;
    r.digits = digits;
    sources::SetText(r.unit, unit);
    sources::SetText(r.qualifier, qualifier);
    return r;
}

// A line as a tick makes it: with the number the field showed.
std::string SourceLine(record::LineFormatter& f, const sources::Reading& r, int fullScale = 5,
                       long long gain = 1) {
    char shown[measure::kValueTextSize];
    const int m = measure::ShownValue(r.value, r.digits, measure::NumberBudget(r.unit), shown);
    char buf[record::kMaxLine];
    const std::size_t n = f.Format(buf, kWall, 12340000000, r, shown, std::size_t(m), fullScale, gain);
    EXPECT_LE(n, sizeof buf);
    return std::string(buf, n);
}

// Another source's reading: no byte; the volts only when its unit is volts,
// exactly as the field showed them; the value with the source's own
// decimals, its unit and the meter's qualifiers.
TEST(RecordLine, ReadingsOfOtherSources) {
    const Zone zone("BRT3");
    const double inf = std::numeric_limits<double>::infinity();
    const std::string time = "2024-05-02T14:03:07.125-03:00,12.340,";
    const struct {
        sources::Reading reading;
        int fullScale;
        long long gain;
        const char* rest; // after the time and the seconds
    } cases[] = {
        {SourceReading(9.510565162951535, 4, "V"), 50, 2, ",9.5106,50,2,9.5106,V,\n"},
        {SourceReading(-12.3456, 4, "V"), 50, 1, ",-12.35,50,1,-12.3456,V,\n"}, // shown whole
        {SourceReading(10.0, 4, "V"), 50, 1, ",10.000,50,1,10.0000,V,\n"},
        {SourceReading(-3.3, 2, "V"), 5, 1, ",-3.30,5,1,-3.30,V,\n"},
        {SourceReading(512, 0, "V"), 5, 1, ",512,5,1,512,V,\n"},
        {SourceReading(1e-12, 12, "V"), 5, 1, ",1e-12,5,1,0.000000000001,V,\n"},
        {SourceReading(2.07e15, 0, "V"), 5, 1, ",2.1e15,5,1,2070000000000000,V,\n"},
        {SourceReading(327.5, 1, "mV"), 5, 1, ",,5,1,327.5,mV,\n"},
        {SourceReading(12.07, 2, "\u00b0C"), 50, 3, ",,50,3,12.07,\u00b0C,\n"},
        {SourceReading(4700, 0, "\u03a9"), 5, 1, ",,5,1,4700,\u03a9,\n"},
        {SourceReading(42, 0, ""), 5, 1, ",,5,1,42,,\n"},
        {SourceReading(-0.0001, 3, "V"), 5, 1, ",0.000,5,1,0.000,V,\n"},
        {SourceReading(inf, 3, "V"), 5, 1, ",inf,5,1,inf,V,\n"},
        {SourceReading(-inf, 3, "\u03a9"), 5, 1, ",,5,1,-inf,\u03a9,\n"},
        {SourceReading(std::nan(""), 3, "A"), 5, 1, ",,5,1,nan,A,\n"},
        {SourceReading(1, 0, "oz t"), 0, 1, ",,,1,1,oz t,\n"},
        {SourceReading(0.2312, 4, "V", "AC RMS"), 5, 1, ",0.2312,5,1,0.2312,V,AC RMS\n"},
        {SourceReading(1.5, 1, "V", "DC HOLD AUTO"), 5, 1, ",1.5,5,1,1.5,V,DC HOLD AUTO\n"},
        // Never given by a source, but a field stays a field.
        {SourceReading(1, 0, "a,\"b", "x,y"), 5, 1, ",,5,1,1,\"a,\"\"b\",\"x,y\"\n"},
    };
    record::LineFormatter f;
    for (const auto& c : cases)
        EXPECT_EQ(SourceLine(f, c.reading, c.fullScale, c.gain), time + c.rest) << c.rest;
}

// The widest fields there can be still fit the line's room.
TEST(RecordLine, TheLongestLineFits) {
    const Zone zone("XST-1:30:30");
    record::LineFormatter f;
    sources::Reading r = SourceReading(-999999999999999.9, 30, "V");
    std::memset(r.unit, '"', sizeof r.unit - 1); // every byte doubled when quoted
    std::memset(r.qualifier, '"', sizeof r.qualifier - 1);
    char value[measure::kValueTextSize];
    ASSERT_EQ(measure::FormatValue(r.value, r.digits, value), measure::kValueTextSize - 1);
    const char shown[] = "-0.000000000001";
    char buf[record::kMaxLine];
    const timespec far{std::numeric_limits<std::time_t>::max() / 2, 999999999};
    const std::size_t n = f.Format(buf, far, std::numeric_limits<std::int64_t>::max(), r, shown,
                                   sizeof shown - 1, 2147483647, std::numeric_limits<long long>::min());
    EXPECT_LT(n, record::kMaxLine);
    EXPECT_EQ(buf[n - 1], '\n');
}

// What the broker gets of a reading is the line's own texts: its time,
// seconds and value fields exactly, its unit unquoted, its range (none as 0)
// and gain; and the publisher takes it as it is.
TEST(RecordLine, TheBrokersSampleIsTheLinesOwnTexts) {
    const Zone zone("BRT3");
    const double inf = std::numeric_limits<double>::infinity();
    record::LineFormatter f;
    const timespec walls[] = {kWall, {1714669387, 999999999}, {1714669388, 0}};
    const std::int64_t elapsed[] = {0, 10000000, 12340000000, 3600000000999};
    // The port, in each range and with no range.
    for (const timespec& wall : walls) {
        for (std::int64_t ns : elapsed) {
            for (int b : {0, 1, 128, 255}) {
                for (const auto& [factor, fullScale] :
                     {std::pair{measure::kRange5.textFactor, 5}, std::pair{measure::kRange50.textFactor, 50},
                      std::pair{1.0L, 0}}) {
                    const QStringList line = Fields(Line(f, wall, ns, b, factor, fullScale, 3));
                    broker::Sample s;
                    ASSERT_TRUE(SampleOf(f, s, wall, ns, std::uint8_t(b), factor, fullScale, 3));
                    EXPECT_EQ(QString::fromLatin1(s.time), line[0]);
                    EXPECT_EQ(QString::fromLatin1(s.seconds), line[1]);
                    EXPECT_EQ(QString::fromLatin1(s.value), line[6]);
                    EXPECT_STREQ(s.unit, "V");
                    EXPECT_EQ(s.range, fullScale);
                    EXPECT_EQ(s.gain, 3);
                    EXPECT_TRUE(broker::ValidSample(s)) << b;
                }
            }
        }
    }
    // Other sources: the value field as the file has it, "inf", "-inf" and
    // "nan" included, and the unit's bytes as they are.
    const sources::Reading readings[] = {
        SourceReading(9.510565162951535, 4, "V"), SourceReading(-12.3456, 4, "V"),
        SourceReading(1e-12, 12, "V"),            SourceReading(2.07e15, 0, "V"),
        SourceReading(12.07, 2, "\u00b0C"),       SourceReading(-0.0001, 3, "V"),
        SourceReading(inf, 3, "V"),               SourceReading(-inf, 3, "\u03a9"),
        SourceReading(std::nan(""), 3, "A"),      SourceReading(42, 0, ""),
        SourceReading(1, 0, "a,\"b"),
    };
    for (const sources::Reading& r : readings) {
        char shown[measure::kValueTextSize];
        const int m = measure::ShownValue(r.value, r.digits, measure::NumberBudget(r.unit), shown);
        char buf[record::kMaxLine];
        const std::size_t n = f.Format(buf, kWall, 12340000000, r, shown, std::size_t(m), 50, 2);
        const std::string line(buf, n);
        broker::Sample s;
        ASSERT_TRUE(SampleOf(f, s, kWall, 12340000000, r, shown, std::size_t(m), 50, 2)) << r.value;
        char value[measure::kValueTextSize];
        const int v = measure::FormatValue(r.value, r.digits, value);
        EXPECT_EQ(line.rfind(std::string(s.time) + "," + s.seconds + ",", 0), 0u) << line;
        EXPECT_NE(line.find("," + std::string(value, std::size_t(v)) + ","), std::string::npos) << line;
        EXPECT_STREQ(s.value, std::string(value, std::size_t(v)).c_str());
        EXPECT_STREQ(s.unit, r.unit);
        EXPECT_STREQ(s.qualifiers, r.qualifier);
        EXPECT_EQ(s.range, 50);
        EXPECT_EQ(s.gain, 2);
        EXPECT_TRUE(broker::ValidSample(s)) << line;
    }
}

// A value whose text is longer than a message's field is not cut: the
// sample is refused, as the publisher refuses it.
TEST(RecordLine, AValueTooLongForTheBrokerIsNoSample) {
    record::LineFormatter f;
    broker::Sample s;
    ASSERT_TRUE(SampleOf(f, s, kWall, 0, SourceReading(1e-19, 19, "V"), "", 0, 5, 1));
    EXPECT_STREQ(s.value, "0.0000000000000000001");
    EXPECT_FALSE(SampleOf(f, s, kWall, 0, SourceReading(123.456789012345, 30, "V"), "", 0, 5, 1));
    EXPECT_STREQ(s.value, "");
    EXPECT_FALSE(broker::ValidSample(s));
}

// A source's own text of its value (a remote bench's, as its file has it)
// is written as it is, in the line and to the broker; a text that is no
// plain number could change the line's fields, and the value is then
// written from its number as for any source.
TEST(RecordLine, ASourcesOwnValueTextIsWrittenAsItIs) {
    record::LineFormatter f;
    const struct {
        const char* text;
        double value;
        int digits;
        const char* field; // the value field written
    } cases[] = {
        {"1e-30", 1e-30, 30, "1e-30"},
        {"1.5E+3", 1500, 1, "1.5E+3"},
        {"-0.000", -0.0, 3, "-0.000"},
        {"inf", INFINITY, 0, "inf"},
        {"2.5,V,x", 2.5, 1, "2.5"},   // a comma: taken from the number
        {"2.5\n1", 2.5, 1, "2.5"},    // a line end
        {"", 2.5, 2, "2.50"},           // none: from the number
    };
    for (const auto& c : cases) {
        sources::Reading r = SourceReading(c.value, c.digits, "V", "AC RMS");
        sources::SetText(r.text, c.text);
        record::Line line;
        f.Make(line, kWall, 1000000000, r, "", 0, 5, 1);
        const std::string text(line.text, line.length);
        EXPECT_EQ(std::string(line.text + line.value.at, line.value.length), c.field) << c.text;
        EXPECT_EQ(std::count(text.begin(), text.end(), ','), 8) << text;
        EXPECT_EQ(text.substr(text.size() - 10), ",V,AC RMS\n") << text;
        broker::Sample s;
        ASSERT_TRUE(record::LineFormatter::ToSample(line, s)) << c.text;
        EXPECT_STREQ(s.value, c.field);
        EXPECT_STREQ(s.qualifiers, "AC RMS");
    }
}

// The alarm's time is the line's time field.
TEST(RecordLine, TheWallTimeAloneIsTheTimeField) {
    const Zone zone("IST-5:30");
    record::LineFormatter f;
    char time[40];
    EXPECT_EQ(f.WallTime(time, kWall), 29u);
    EXPECT_STREQ(time, "2024-05-02T22:33:07.125+05:30");
    EXPECT_EQ(Fields(Line(f, kWall, 0, 0, 1.0L, 5, 1))[0], time);
}

} // namespace
