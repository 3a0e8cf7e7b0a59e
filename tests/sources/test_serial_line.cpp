// What one line of a microcontroller gives, and how a stream of bytes is
// cut into lines: torn lines, garbage, overlong lines and noise.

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

SerialOptions Options(std::string label = "", std::int64_t counts = 0, double vref = 0) {
    SerialOptions o;
    o.label = std::move(label);
    o.counts = counts;
    o.vref = vref;
    return o;
}

struct LineCase {
    const char* line;
    bool gives;
    double value;
    int digits;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << '"' << c.line << '"';
}

class VoltLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(VoltLines, TheFirstNumberInVolts) {
    const LineCase& c = GetParam();
    Reading r;
    const bool gives = ParseSerialLine(c.line, Options(), 5, r);
    ASSERT_EQ(gives, c.gives) << '"' << c.line << '"';
    if (!gives)
        return;
    EXPECT_DOUBLE_EQ(r.value, c.value) << c.line;
    EXPECT_EQ(r.digits, c.digits) << c.line;
    EXPECT_STREQ(r.unit, "V");
    EXPECT_FALSE(r.HasRaw());
}

INSTANTIATE_TEST_SUITE_P(
    SerialLine, VoltLines,
    ::testing::Values(
        LineCase{"3.27", true, 3.27, 2}, LineCase{"3", true, 3, 0}, LineCase{"-0.5", true, -0.5, 1},
        LineCase{"+1.250", true, 1.25, 3}, LineCase{".5", true, 0.5, 1}, LineCase{"5.", true, 5, 0},
        LineCase{"1.5e-3", true, 0.0015, 4}, LineCase{"2E2", true, 200, 0},
        LineCase{"  \t4.5 ", true, 4.5, 1}, LineCase{"3.30V", true, 3.3, 2},
        LineCase{"Tensao: 2.5 V", true, 2.5, 1}, LineCase{"A0:512,A1:300", true, 512, 0},
        LineCase{"t=12 v=3.3", true, 12, 0}, LineCase{"x1 2", true, 2, 0}, LineCase{"1,2,3", true, 1, 0},
        // Numbers that are not readings.
        LineCase{"", false, 0, 0}, LineCase{"hello", false, 0, 0}, LineCase{"-", false, 0, 0},
        LineCase{".", false, 0, 0}, LineCase{"1.2.3", false, 0, 0}, LineCase{"1e999", false, 0, 0},
        LineCase{"2e12", false, 0, 0}, LineCase{"12345678901234567890123456789012345", false, 0, 0},
        LineCase{"0.000000000000000000000000000000001", false, 0, 0}, LineCase{"3.3\x01", false, 0, 0},
        LineCase{"\x7f"
                 "3.3",
                 false, 0, 0}));

TEST(SerialLine, TheDecimalPointIsAPointInAnyLocale) {
    // The user's locale never changes what the device printed.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, "pt_BR.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no comma locale on this machine";
    Reading r;
    EXPECT_TRUE(ParseSerialLine("3.27", Options(), 5, r));
    EXPECT_DOUBLE_EQ(r.value, 3.27);
    EXPECT_TRUE(ParseSerialLine("3,27", Options(), 5, r));
    EXPECT_DOUBLE_EQ(r.value, 3); // a comma separates values
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(SerialLine, LabelTakesTheValueAfterIt) {
    struct {
        const char* line;
        bool gives;
        double value;
    } cases[] = {
        {"A0:512,A1:300", true, 300},
        {"A0:512 A1:300", true, 300},
        {"A1=3.5", true, 3.5},
        {"A1: 2.25", true, 2.25},
        {"BA1:7 A1:8", true, 8},
        {"A0:1", false, 0},
        {"A1:", false, 0},
        {"A1:x", false, 0},
        {"A10:5", false, 0},
    };
    for (const auto& c : cases) {
        Reading r;
        ASSERT_EQ(ParseSerialLine(c.line, Options("A1"), 5, r), c.gives) << c.line;
        if (c.gives) {
            EXPECT_DOUBLE_EQ(r.value, c.value) << c.line;
        }
    }
}

TEST(SerialLine, CountsScaleByVrefOrByTheRange) {
    Reading r;
    ASSERT_TRUE(ParseSerialLine("512", Options("", 1023, 5), 50, r));
    EXPECT_DOUBLE_EQ(r.value, 512 * 5.0 / 1023);
    EXPECT_EQ(r.raw, 512);
    EXPECT_EQ(r.digits, 3); // 4.9 mV per count
    // Without vref the chosen range is the full scale.
    ASSERT_TRUE(ParseSerialLine("1023", Options("", 1023), 50, r));
    EXPECT_DOUBLE_EQ(r.value, 50);
    EXPECT_EQ(r.digits, 2);
    ASSERT_TRUE(ParseSerialLine("0", Options("", 1023), 5, r));
    EXPECT_EQ(r.value, 0);
    ASSERT_TRUE(ParseSerialLine("A0:4095", Options("A0", 4095, 3.3), 5, r));
    EXPECT_DOUBLE_EQ(r.value, 3.3);
    EXPECT_EQ(r.raw, 4095);
    EXPECT_EQ(r.digits, 4);
    // A count is a whole number.
    EXPECT_FALSE(ParseSerialLine("511.5", Options("", 1023), 5, r));
    EXPECT_FALSE(ParseSerialLine("5e2", Options("", 1023), 5, r));
}

// Feeds a stream in the given pieces and returns the values read.
std::vector<double> Stream(const std::vector<std::string>& pieces, SerialOptions options = Options(),
                           bool dropFirst = false, std::size_t* rejected = nullptr) {
    sources::SerialLineParser parser(options, dropFirst);
    std::vector<double> values;
    std::uint64_t expectSequence = 1;
    for (const auto& piece : pieces) {
        parser.Feed(piece.data(), piece.size(), [&](const Reading& r) {
            EXPECT_EQ(r.sequence, expectSequence++);
            values.push_back(r.value);
        });
    }
    if (rejected)
        *rejected = parser.Rejected();
    return values;
}

TEST(SerialLineParser, WholeLinesWithAnyLineEnd) {
    EXPECT_EQ(Stream({"1.5\n2.5\r\n3.5\r4.5\n\n\r\n"}), (std::vector<double>{1.5, 2.5, 3.5, 4.5}));
}

TEST(SerialLineParser, ALineTornInTheMiddleIsJoined) {
    EXPECT_EQ(Stream({"1.2", "34\n", "5", ".", "6\n"}), (std::vector<double>{1.234, 5.6}));
    // The end of a line that has not come yet gives nothing.
    EXPECT_EQ(Stream({"1.5\n2.7"}), (std::vector<double>{1.5}));
}

TEST(SerialLineParser, TheLineUnderWayAtTheStartIsDropped) {
    std::size_t rejected = 0;
    EXPECT_EQ(Stream({"34\n1.5\n"}, Options(), true, &rejected), (std::vector<double>{1.5}));
    EXPECT_EQ(rejected, 1u);
}

TEST(SerialLineParser, OverlongLinesAreDroppedWhole) {
    const std::string longLine(sources::SerialLineParser::kMaxLine + 1, '7');
    std::size_t rejected = 0;
    // A line one byte too long, fed in pieces, then a good one.
    EXPECT_EQ(Stream({"1.5\n", longLine.substr(0, 100), longLine.substr(100), "\n2.5\n"}, Options(), false,
                     &rejected),
              (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(rejected, 1u);
    // The longest line kept still gives its number.
    std::string fits = "4.25";
    fits.resize(sources::SerialLineParser::kMaxLine, ' ');
    EXPECT_EQ(Stream({fits + "\n"}), (std::vector<double>{4.25}));
    // Megabytes without a line end keep the parser's memory as it is.
    sources::SerialLineParser parser(Options(), false);
    const std::string chunk(65536, '9');
    int readings = 0;
    for (int i = 0; i < 64; ++i)
        parser.Feed(chunk.data(), chunk.size(), [&](const Reading&) { ++readings; });
    parser.Feed("\n3\n", 3, [&](const Reading& r) {
        ++readings;
        EXPECT_EQ(r.value, 3);
    });
    EXPECT_EQ(readings, 1);
}

TEST(SerialLineParser, BinaryNoiseAndGarbageGiveNothing) {
    std::string noise;
    for (int i = 0; i < 256; ++i)
        noise += char(i == '\n' || i == '\r' ? 0 : i);
    std::size_t rejected = 0;
    const std::string withNul("2.5\0"
                              "7\n",
                              6);
    EXPECT_EQ(
        Stream({"1.5\n", noise, "\n", "garbage here\n", withNul, "#@!\n2.5\n"}, Options(), false, &rejected),
        (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(rejected, 4u);
}

} // namespace
