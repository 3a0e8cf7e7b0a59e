// What one line of a microcontroller gives, and how a stream of bytes is
// cut into lines: torn lines, garbage, overlong lines and noise, each line
// skipped told with its reason.

#include "sources/SerialLine.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

namespace {

using sources::ParseSerialLine;
using sources::Reading;
using sources::SerialOptions;
namespace skip = sources::skip;

// Called with no arguments, it gives the plain mode: the first number on a line is taken as volts.
// A nonzero counts switches to whole ADC counts, scaled by vref, or by the full scale passed to
// the parser when vref stays 0.
SerialOptions Options(std::string label = "", std::int64_t counts = 0, double vref = 0) {
    SerialOptions o;
    o.label = std::move(label);
    o.counts = counts;
    o.vref = vref;
    return o;
}

// A line with its reading, or the reason it is skipped (nullptr for a line
// with nothing on it).
struct LineCase {
    std::string line;
    bool gives;
    double value;
    int digits;
    const char* why = nullptr;
};

// digits is the count of decimals the reading should claim, after any exponent or unit prefix has
// been applied, so "512mV" is 0.512 with 3.
LineCase Gives(std::string line, double value, int digits) {
    return {std::move(line), true, value, digits};
}
LineCase Skips(std::string line, const char* why) {
    return {std::move(line), false, 0, 0, why};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase. It prints control and non-ASCII bytes as hex, which keeps failure messages readable
// when a case holds noise.
void PrintTo(const LineCase& c, std::ostream* os) {
    if (c.line.size() > 40) {
        *os << c.line.size() << " bytes of '" << c.line[0] << "'";
        return;
    }
    *os << '"';
    for (char ch : c.line) {
        // Where char is signed, a byte such as 0xC2 is negative and would print as ffffffc2; going
        // through unsigned char gives c2.
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u >= 0x7f)
            *os << "\\x" << std::hex << unsigned(u) << std::dec;
        else
            *os << ch;
    }
    *os << '"';
}

void ExpectLine(const LineCase& c, const SerialOptions& options, double fullScale = 5) {
    Reading r;
    // A value the parser would not set itself: a blank line must actively put nullptr here, and
    // leaving why untouched fails the check below.
    const char* why = "not set";
    const bool gives = ParseSerialLine(c.line, options, fullScale, r, why);
    // ASSERT_EQ returns from this helper alone, so a caller looping over cases goes on to the next
    // one.
    ASSERT_EQ(gives, c.gives) << ::testing::PrintToString(c) << " skipped: " << (why ? why : "(nothing)");
    if (!gives) {
        if (c.why)
            EXPECT_STREQ(why, c.why) << ::testing::PrintToString(c);
        else
            EXPECT_EQ(why, nullptr) << ::testing::PrintToString(c);
        // The content of r after a skipped line is not checked, so callers get no promise about it
        // from here.
        return;
    }
    // Exact: the value is the double nearest to what the line says.
    EXPECT_EQ(r.value, c.value) << ::testing::PrintToString(c);
    EXPECT_EQ(r.digits, c.digits) << ::testing::PrintToString(c);
    EXPECT_STREQ(r.unit, "V");
}

// One fixture for the four suites below, good and skipped lines alike; each LineCase becomes a
// test of its own.
class VoltLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(VoltLines, TheFirstNumberInVolts) {
    ExpectLine(GetParam(), Options());
    // Parsed a second time because ExpectLine keeps its Reading to itself. A line read as volts
    // must not carry a raw count; for the skipped cases the body is not entered.
    Reading r;
    const char* why = nullptr;
    if (ParseSerialLine(GetParam().line, Options(), 5, r, why)) {
        EXPECT_FALSE(r.HasRaw());
    }
}

// The decimals are those written, less the exponent, and not below 0: "1.5e-3" has 1 + 3 = 4,
// "2E2" has 0 - 2, held at 0. A digit glued to a letter does not start a number, so "x1 2" gives
// 2. After a space, a word that is not a whole unit is plain text: "3 uvas" is 3 V, not
// microvolts.
INSTANTIATE_TEST_SUITE_P(Numbers, VoltLines,
                         ::testing::Values(Gives("3.27", 3.27, 2), Gives("3", 3, 0), Gives("-0.5", -0.5, 1),
                                           Gives("+1.250", 1.25, 3), Gives(".5", 0.5, 1), Gives("5.", 5, 0),
                                           Gives("1.5e-3", 0.0015, 4), Gives("2E2", 200, 0),
                                           Gives("  \t4.5 ", 4.5, 1), Gives("Tensao: 2.5", 2.5, 1),
                                           Gives("A0:512,A1:300", 512, 0), Gives("t=12 v=3.3", 12, 0),
                                           Gives("x1 2", 2, 0), Gives("1,2,3", 1, 0), Gives("4.5;x", 4.5, 1),
                                           Gives("3.3 V1", 3.3, 1), Gives("3.3 apples", 3.3, 1),
                                           Gives("3 uvas", 3, 0)));

// A prefix moves the decimals with the value: "12.5mV" has 1 + 3 = 4, "1.2345kV" has 4 - 3 = 1,
// and "1.25kV" would have -1, so 0. The two byte pairs are the micro sign and the Greek mu in
// UTF-8, which look alike but differ in code.
INSTANTIATE_TEST_SUITE_P(Units, VoltLines,
                         ::testing::Values(Gives("3.30V", 3.3, 2), Gives("3.3v", 3.3, 1),
                                           Gives("2.5 V", 2.5, 1), Gives("3.3 volts", 3.3, 1),
                                           Gives("3.3Volt", 3.3, 1), Gives("-1.25 V;9", -1.25, 2),
                                           Gives("512mV", 0.512, 3), Gives("512 mV", 0.512, 3),
                                           Gives("12.5mV,3", 0.0125, 4), Gives("2.5uV", 2.5e-6, 7),
                                           Gives("2.5\xC2\xB5V", 2.5e-6, 7), Gives("2.5\xCE\xBCV", 2.5e-6, 7),
                                           Gives("1.2kV", 1200, 0), Gives("1.25kV", 1250, 0),
                                           Gives("1.2345kV", 1234.5, 1), Gives("1.5e-3 mV", 1.5e-6, 7)));

// The line's own resolution at any magnitude, never more digits than a
// double keeps exactly.
INSTANTIATE_TEST_SUITE_P(Resolution, VoltLines,
                         ::testing::Values(Gives("1e-12", 1e-12, 12), Gives("1.5e-20", 1.5e-20, 21),
                                           Gives("1e-30", 1e-30, 30), Gives("4.7e-9V", 4.7e-9, 10),
                                           Gives("1.5e-29", 1.5e-29, 30),
                                           Gives("999999999999", 999999999999, 0), Gives("1e12", 1e12, 0),
                                           Gives("0.000000000000000000000000000000000", 0, 30),
                                           Gives("3.14159265358979323846", 3.14159265358979323846, 14),
                                           Gives("123456.789012345678", 123456.789012345678, 9),
                                           Gives("0.000123456789012345678", 0.000123456789012345678, 18)));

// Some literals are split because a hex escape swallows every hex digit after it: "\xB0C" would be
// read as one escape. The case with a NUL passes its length, or the string would end at "2.5".
// Together with the suite above, these fix the edges of the range: 1e12 is read and 2e12 is not,
// 1e-30 is read and 1e-31 is not.
INSTANTIATE_TEST_SUITE_P(
    Skipped, VoltLines,
    ::testing::Values(Skips("", nullptr), Skips("  \t ", nullptr), Skips("hello", skip::kNoNumber),
                      Skips("-", skip::kNoNumber), Skips(".", skip::kNoNumber),
                      Skips("info: ok", skip::kNoNumber), Skips("0x10", skip::kMalformed),
                      Skips("12a", skip::kMalformed), Skips("1.2.3", skip::kMalformed),
                      Skips("3e", skip::kMalformed), Skips("3.3Vx", skip::kMalformed),
                      Skips("5MV", skip::kMalformed), Skips("3.3%", skip::kMalformed),
                      Skips("512mVx", skip::kMalformed), Skips("512 mVrms", skip::kMalformed),
                      Skips("25.0\xC2\xB0"
                            "C",
                            skip::kMalformed),
                      Skips("1e999", skip::kOutOfRange), Skips("2e12", skip::kOutOfRange),
                      Skips("2000000000kV", skip::kOutOfRange),
                      Skips("12345678901234567890123456789012345", skip::kOutOfRange),
                      Skips("1e-31", skip::kOutOfRange),
                      Skips("0.0000000000000000000000000000000001", skip::kOutOfRange),
                      Skips("1e-400", skip::kOutOfRange), Skips("1e99999999999999999999", skip::kOutOfRange),
                      Skips("nan", skip::kNotANumber), Skips("-inf", skip::kNotANumber),
                      Skips("Tensao: NaN V", skip::kNotANumber), Skips("ovf", skip::kNotANumber),
                      Skips("Infinity", skip::kNotANumber), Skips("3.3\x01", skip::kControl),
                      Skips("\x7f"
                            "3.3",
                            skip::kControl),
                      Skips(std::string("2.5\0", 4), skip::kControl),
                      Skips(std::string(sources::kMaxSerialLine + 1, '1'), skip::kTooLong)));

TEST(SerialLine, TheDecimalPointIsAPointInAnyLocale) {
    // The user's locale never changes what the device printed.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, since a later setlocale call may overwrite the string it returned.
    const std::string saved = previous ? previous : "C";
    // The second locale is tried only if the first is not installed. A failed setlocale changes
    // nothing, so the skip has no locale to put back.
    if (!std::setlocale(LC_NUMERIC, "pt_BR.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no comma locale on this machine";
    ExpectLine(Gives("3.27", 3.27, 2), Options());
    ExpectLine(Gives("512mV", 0.512, 3), Options());
    ExpectLine(Gives("3,27", 3, 0), Options()); // a comma separates values
    // The locale belongs to the whole process and would leak into later tests. A failed assertion
    // inside ExpectLine returns only from there, so this line is still reached.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// The label must match as a whole: with A1, neither "BA1:7" nor "A10:5" counts. Once it is found,
// the reason concerns what follows it, so "A1:x" is kNoNumber and not kNoLabel.
TEST(SerialLine, LabelTakesTheValueAfterIt) {
    const LineCase cases[] = {
        Gives("A0:512,A1:300", 300, 0),    Gives("A0:512 A1:300", 300, 0),
        Gives("A1=3.5", 3.5, 1),           Gives("A1: 2.25", 2.25, 2),
        Gives("BA1:7 A1:8", 8, 0),         Gives("A1:3.3mV", 0.0033, 4),
        Gives("A1:-4 V", -4, 0),           Skips("A0:1", skip::kNoLabel),
        Skips("A10:5", skip::kNoLabel),    Skips("A1:", skip::kNoNumber),
        Skips("A1:x", skip::kNoNumber),    Skips("A1:nan", skip::kNotANumber),
        Skips("A1:0x5", skip::kMalformed), Skips("A1:1e13", skip::kOutOfRange),
    };
    for (const auto& c : cases)
        ExpectLine(c, Options("A1"));
}

TEST(SerialLine, CountsScaleByVrefOrByTheRange) {
    Reading r;
    const char* why = nullptr;
    // A full scale of 50 is passed along with a vref of 5 to show that vref wins: 512 * 5 / 1023
    // is about 2.5, where the range would give about 25.
    ASSERT_TRUE(ParseSerialLine("512", Options("", 1023, 5), 50, r, why));
    EXPECT_DOUBLE_EQ(r.value, 512 * 5.0 / 1023);
    EXPECT_EQ(r.raw, 512);
    EXPECT_EQ(r.digits, 3); // 4.9 mV per count
    // Without vref the chosen range is the full scale.
    ASSERT_TRUE(ParseSerialLine("1023", Options("", 1023), 50, r, why));
    EXPECT_DOUBLE_EQ(r.value, 50);
    // The decimals reach the first significant digit of one count's step: 50 / 1023 is about
    // 0.049, so 2.
    EXPECT_EQ(r.digits, 2);
    ASSERT_TRUE(ParseSerialLine("0", Options("", 1023), 5, r, why));
    EXPECT_EQ(r.value, 0);
    ASSERT_TRUE(ParseSerialLine("A0:4095", Options("A0", 4095, 3.3), 5, r, why));
    EXPECT_DOUBLE_EQ(r.value, 3.3);
    EXPECT_EQ(r.raw, 4095);
    // 3.3 / 4095 is about 0.0008 V per count, so 4 decimals.
    EXPECT_EQ(r.digits, 4);
    ASSERT_TRUE(ParseSerialLine("-100", Options("", 1000, 1), 5, r, why));
    EXPECT_DOUBLE_EQ(r.value, -0.1);
    // Negative counts are kept, not clamped to 0: -100 * 1 / 1000 is -0.1.
    EXPECT_EQ(r.raw, -100);
    // A picovolt step needs 12 decimals.
    ASSERT_TRUE(ParseSerialLine("3", Options("", 1000000, 1e-6), 5, r, why));
    EXPECT_EQ(r.digits, 12);

    // A count is a whole number without a unit.
    for (const LineCase& c : {Skips("511.5", skip::kNotInteger), Skips("512.", skip::kNotInteger),
                              Skips("5e2", skip::kNotInteger), Skips("512mV", skip::kCountWithUnit),
                              Skips("512 V", skip::kCountWithUnit), Skips("0x1F", skip::kMalformed),
                              Skips("99999999999999999", skip::kOutOfRange), Skips("nan", skip::kNotANumber)})
        ExpectLine(c, Options("", 1023));
}

// What a stream in the given pieces gives: the values read and the reasons
// of the lines skipped.
struct Streamed {
    std::vector<double> values;
    // Built from the const char* given to the skip callback, which therefore must not be null.
    // ParseSerialLine gives a null reason for a blank line, so the parser has to pass over such
    // lines without calling back.
    std::vector<std::string> skipped;
};

Streamed Stream(const std::vector<std::string>& pieces, SerialOptions options = Options(),
                bool dropFirst = false) {
    // One parser serves all the pieces, so a line begun in one can be finished by a later one.
    sources::SerialLineParser parser(options, dropFirst);
    Streamed out;
    // Sequence numbers start at 1 and count readings only; a skipped line between two readings
    // leaves no gap.
    std::uint64_t expectSequence = 1;
    for (const auto& piece : pieces) {
        parser.Feed(
            piece.data(), piece.size(), 0,
            [&](const Reading& r) {
                EXPECT_EQ(r.sequence, expectSequence++);
                out.values.push_back(r.value);
            },
            [&](const char* why) { out.skipped.emplace_back(why); });
    }
    return out;
}

using Values = std::vector<double>;
using Reasons = std::vector<std::string>;

TEST(SerialLineParser, WholeLinesWithAnyLineEnd) {
    // "\n", "\r\n" and a lone "\r" each end a line, so "3.5\r4.5" is two readings and not one
    // malformed line.
    const Streamed s = Stream({"1.5\n2.5\r\n3.5\r4.5\n\n\r\n  \r\n"});
    EXPECT_EQ(s.values, (Values{1.5, 2.5, 3.5, 4.5}));
    EXPECT_EQ(s.skipped, Reasons{}); // empty and blank lines are nothing to tell
}

TEST(SerialLineParser, ALineTornInTheMiddleIsJoined) {
    EXPECT_EQ(Stream({"1.2", "34\n", "5", ".", "6\n"}).values, (Values{1.234, 5.6}));
    // The end of a line that has not come yet gives nothing.
    EXPECT_EQ(Stream({"1.5\n2.7"}).values, (Values{1.5}));
}

TEST(SerialLineParser, AReadingIsStampedWhenItsLineEnds) {
    sources::SerialLineParser parser(Options(), false);
    std::vector<std::int64_t> stamps;
    const auto onReading = [&](const Reading& r) { stamps.push_back(r.arrivedNs); };
    const auto onSkip = [](const char*) {};
    // The piece ends inside "2.5". That reading is stamped 2000, from the call that brings its
    // line end, not 1000, when its first bytes came.
    parser.Feed("1.5\n2.", 6, 1000, onReading, onSkip);
    parser.Feed("5\n3.5\n", 6, 2000, onReading, onSkip);
    EXPECT_EQ(stamps, (std::vector<std::int64_t>{1000, 2000, 2000}));
}

TEST(SerialLineParser, TheLineUnderWayAtTheStartIsNotALine) {
    // "34" may be the tail of a longer number such as 12.34, and would pass as a valid but false
    // reading if it were kept.
    const Streamed s = Stream({"34\n1.5\n"}, Options(), true);
    EXPECT_EQ(s.values, (Values{1.5}));
    EXPECT_EQ(s.skipped, Reasons{}); // dropped, but not told
    // Whatever its beginning, one that runs past the limit is too long.
    const Streamed garbage = Stream({std::string(300, '\xf8'), "\n1.5\n"}, Options(), true);
    EXPECT_EQ(garbage.values, (Values{1.5}));
    EXPECT_EQ(garbage.skipped, (Reasons{skip::kTooLong}));
}

TEST(SerialLineParser, OverlongLinesAreSkippedWholeAndToldAtOnce) {
    const std::string longLine(sources::SerialLineParser::kMaxLine + 1, '7');
    // A line one byte too long, fed in pieces, then a good one.
    const Streamed s = Stream({"1.5\n", longLine.substr(0, 100), longLine.substr(100), "\n2.5\n"});
    EXPECT_EQ(s.values, (Values{1.5, 2.5}));
    EXPECT_EQ(s.skipped, (Reasons{skip::kTooLong}));
    // The longest line kept still gives its number.
    std::string fits = "4.25";
    // Padded with blanks to exactly kMaxLine bytes, which pairs with the kMaxLine + 1 above to pin
    // the limit from both sides.
    fits.resize(sources::SerialLineParser::kMaxLine, ' ');
    EXPECT_EQ(Stream({fits + "\n"}).values, (Values{4.25}));
    // Megabytes without a line end (a wrong line speed) are told before
    // any line end comes, once, and keep the parser's memory as it is.
    sources::SerialLineParser parser(Options(), false);
    const std::string chunk(65536, '9');
    int readings = 0;
    Reasons skipped;
    const auto onSkip = [&](const char* why) { skipped.emplace_back(why); };
    for (int i = 0; i < 64; ++i)
        parser.Feed(
            chunk.data(), chunk.size(), 0, [&](const Reading&) { ++readings; }, onSkip);
    // Checked before any line end is sent: 64 chunks of 65536 bytes, 4 MiB in all, give a single
    // report.
    EXPECT_EQ(skipped, (Reasons{skip::kTooLong}));
    // The first "\n" only closes the overlong line, without a second report; the parser is then
    // back in step and reads 3.
    parser.Feed(
        "\n3\n", 3, 0,
        [&](const Reading& r) {
            ++readings;
            EXPECT_EQ(r.value, 3);
        },
        onSkip);
    EXPECT_EQ(readings, 1);
    EXPECT_EQ(skipped.size(), 1u);
}

TEST(SerialLineParser, BinaryNoiseAndGarbageAreSkippedWithTheirReasons) {
    // All byte values but the two line ends, which become NUL so that the noise stays one line.
    // Its 256 bytes must fit within kMaxLine, or the reason would be kTooLong instead of kControl.
    std::string noise;
    for (int i = 0; i < 256; ++i)
        noise += char(i == '\n' || i == '\r' ? 0 : i);
    // Split so that "\0" and "7" do not merge into the octal escape "\07". The length of 6 carries
    // the string past the NUL.
    const std::string withNul("2.5\0"
                              "7\n",
                              6);
    const Streamed s =
        Stream({"1.5\n", noise, "\n", "garbage here\n", withNul, "#@!\n0x10\n512mV\nnan\n2.5\n"});
    EXPECT_EQ(s.values, (Values{1.5, 0.512, 2.5}));
    // In order: the noise, "garbage here", the line with the NUL, "#@!", "0x10" and "nan". The
    // good lines among them are still read, so one bad line does not spoil the next.
    EXPECT_EQ(s.skipped, (Reasons{skip::kControl, skip::kNoNumber, skip::kControl, skip::kNoNumber,
                                  skip::kMalformed, skip::kNotANumber}));
}

} // namespace
