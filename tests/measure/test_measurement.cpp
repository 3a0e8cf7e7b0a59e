#include "measure/Measurement.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

using namespace measure;

namespace {

// Voltage text in double precision, dividing by 255, for the cross-checks.
QString DoubleVoltageText(int b, double textFactor) {
    const double v = (b * 5.0) * textFactor / 255.0;
    char buf[64];
    const int len = FormatVoltage(v, '.', buf);
    return QString::fromLatin1(buf, len);
}

TEST(Measurement, ExtendedDoubleAndDivideFormsGiveTheSamePosition) {
    for (const Range& r : {kRange5, kRange50}) {
        for (int gain = -10; gain <= 10; ++gain) {
            for (int b = 0; b <= 255; ++b) {
                const int extended = TracePosition(std::uint8_t(b), gain, r.traceFactor);
                const double d = ((b * (gain * 100.0)) * double(r.traceFactor)) * (1.0 / 255.0);
                const double divided = (b * (gain * 100.0)) * double(r.traceFactor) / 255.0;
                EXPECT_EQ(extended, int(d)) << "b " << b << " gain " << gain << " " << r.top;
                EXPECT_EQ(extended, int(divided)) << "b " << b << " gain " << gain << " " << r.top;
            }
        }
    }
}

TEST(Measurement, DoublePrecisionGivesTheSameVoltageText) {
    for (const Range& r : {kRange5, kRange50})
        for (int b = 0; b <= 255; ++b)
            EXPECT_EQ(VoltageText(std::uint8_t(b), r.textFactor, u'.'),
                      DoubleVoltageText(b, double(r.textFactor)))
                << "b " << b << " " << r.top;
}

struct Reading {
    const Range* range;
    int gain, b, position;
    const char* text;
};

TEST(Measurement, CalibratedReadings) {
    const Reading cases[] = {
        {&kRange5, 1, 255, 100, "5.10V"},      {&kRange5, 1, 51, 20, "1.02V"},
        {&kRange5, 1, 128, 50, "2.56V"},       {&kRange5, 1, 254, 99, "5.08V"},
        {&kRange5, 1, 1, 0, "0.02V"},          {&kRange5, 1, 0, 0, "0.00V"},
        {&kRange5, 10, 1, 3, "0.02V"},         {&kRange5, 10, 255, 1000, "5.10V"},
        {&kRange50, 1, 255, 229, "111.00V"},   {&kRange50, 1, 51, 45, "22.10V"},
        {&kRange50, 1, 50, 45, "21.70V"},      {&kRange50, 1, 25, 22, "10.90V"},
        {&kRange50, 1, 24, 21, "10.40V"},      {&kRange50, 1, 1, 0, "0.43V"},
        {&kRange50, 10, 255, 2299, "111.00V"}, {&kRange5, -10, 255, -1000, "5.10V"},
        {&kRange5, 0, 255, 0, "5.10V"},
    };
    for (const Reading& c : cases) {
        EXPECT_EQ(TracePosition(std::uint8_t(c.b), c.gain, c.range->traceFactor), c.position)
            << "b " << c.b << " gain " << c.gain << " " << c.range->top;
        EXPECT_EQ(VoltageText(std::uint8_t(c.b), c.range->textFactor, u'.'), c.text)
            << "b " << c.b << " " << c.range->top;
    }
}

TEST(Measurement, HeldFactorsAreTheFortyBitValues) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%.38f", kTextFactor5);
    EXPECT_STREQ(buf, "1.02000000000043655745685100555419921875");
    std::snprintf(buf, sizeof buf, "%.38f", kTraceFactor50);
    EXPECT_STREQ(buf, "2.29999999999927240423858165740966796875");
    std::snprintf(buf, sizeof buf, "%.35f", kTextFactor50);
    EXPECT_STREQ(buf, "22.14999999999417923390865325927734375");
    EXPECT_GT(R, 1.0L / 256.0L);
    EXPECT_EQ(R * 255.0L == 1.0L || R * 255.0L > 1.0L, true) << "R lies slightly above 1/255";
}

TEST(Measurement, FixedFormatRounding) {
    struct Case {
        long double v;
        const char* text;
    } cases[] = {
        // Exact binary halves round away from zero; everything else by its exact value.
        {5.1L, "5.10V"},    {0.43L, "0.43V"},    {21.7157L, "21.70V"}, {110.75L, "111.00V"},
        {0.125L, "0.13V"},  {10.25L, "10.30V"},  {99.75L, "99.80V"},   {2.5L, "2.50V"},
        {0.0051L, "0.01V"}, {0.0049L, "0.00V"},  {9.9951L, "10.00V"},  {99.96L, "100.00V"},
        {2.675L, "2.67V"},  {-0.125L, "-0.13V"}, {-0.001L, "0.00V"},   {999.4L, "999.00V"},
        {0.0L, "0.00V"},
    };
    for (const Case& c : cases) {
        char buf[64];
        FormatVoltage(c.v, '.', buf);
        EXPECT_STREQ(buf, c.text) << double(c.v);
    }
}

TEST(Measurement, UserDecimalSeparator) {
    EXPECT_EQ(VoltageText(255, kRange5.textFactor, u','), "5,10V");
    EXPECT_EQ(VoltageText(24, kRange50.textFactor, u','), "10,40V");
    EXPECT_EQ(ThresholdText(5, 37, u','), "1,85V");
    EXPECT_EQ(VoltageText(255, kRange5.textFactor, QChar(0x066B)), QString("5") + QChar(0x066B) + "10V");
}

// The user's locale as the C library sees it (Qt sets it from LANG, LC_ALL
// and LC_NUMERIC at start-up), for the length of a test.
class InLocale {
public:
    explicit InLocale(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) {
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~InLocale() { std::setlocale(LC_ALL, old_.c_str()); }
    bool ok() const { return ok_; }
    // The separator the C library itself writes.
    static char Point() { return *std::localeconv()->decimal_point; }

private:
    std::string old_;
    bool ok_ = false;
};

const char* const kLocales[] = {"C", "en_US.UTF-8", "pt_BR.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"};

TEST(MeasurementInLocales, TextsAreExactUnderEveryLocale) {
    // Every reading on both ranges and every threshold, computed in the C
    // locale, must come out the same under the users' locales, with only the
    // separator given changed.
    QStringList voltages, thresholds;
    {
        InLocale c("C");
        for (const Range& r : {kRange5, kRange50})
            for (int b = 0; b <= 255; ++b)
                voltages << VoltageText(std::uint8_t(b), r.textFactor, u'.');
        for (int fullScale : {5, 50})
            for (int value = -10; value <= 110; ++value)
                thresholds << ThresholdText(fullScale, value, u'.');
    }
    for (const char* name : kLocales) {
        SCOPED_TRACE(name);
        InLocale locale(name);
        ASSERT_TRUE(locale.ok()) << name << " is not generated on this machine (scripts/test generates it)";
        const bool comma = std::strcmp(name, "pt_BR.UTF-8") == 0 || std::strcmp(name, "de_DE.UTF-8") == 0 ||
                           std::strcmp(name, "fr_FR.UTF-8") == 0;
        EXPECT_EQ(InLocale::Point(), comma ? ',' : '.') << "the locale itself is in force";
        const QChar sep = comma ? u',' : u'.';
        int i = 0;
        for (const Range& r : {kRange5, kRange50}) {
            for (int b = 0; b <= 255; ++b, ++i) {
                QString expected = voltages[i];
                expected.replace(u'.', sep);
                ASSERT_EQ(VoltageText(std::uint8_t(b), r.textFactor, sep), expected)
                    << "b " << b << " " << r.top;
            }
        }
        i = 0;
        for (int fullScale : {5, 50}) {
            for (int value = -10; value <= 110; ++value, ++i) {
                QString expected = thresholds[i];
                expected.replace(u'.', sep);
                ASSERT_EQ(ThresholdText(fullScale, value, sep), expected) << fullScale << " " << value;
            }
        }
        char buf[64];
        FormatVoltage(1000.5L, sep.toLatin1(), buf);
        EXPECT_EQ(QString::fromLatin1(buf), QString("1000") + sep + "5V") << "the general format";
    }
    // And the values themselves, under a comma locale.
    InLocale pt("pt_BR.UTF-8");
    ASSERT_TRUE(pt.ok());
    EXPECT_EQ(VoltageText(255, kRange5.textFactor, u','), "5,10V");
    EXPECT_EQ(VoltageText(24, kRange50.textFactor, u','), "10,40V");
    EXPECT_EQ(VoltageText(255, kRange50.textFactor, u','), "111,00V");
    EXPECT_EQ(ThresholdText(50, 37, u','), "18,5V");
}

TEST(Measurement, TraceHeightIsHeldAtTheEndsOfTheIntRange) {
    // Any typed gain is applied; a height beyond the int range stays at its
    // end instead of wrapping around to the other side of the picture.
    const struct {
        const Range* range;
        double gain;
        int b, position;
    } cases[] = {
        {&kRange50, 9336885, 255, 2147483549},        {&kRange50, 9336886, 255, INT_MAX},
        {&kRange5, 21474836, 255, 2147483600},        {&kRange5, 21474837, 255, INT_MAX},
        {&kRange5, -21474837, 255, INT_MIN},          {&kRange50, 2147483647, 255, INT_MAX},
        {&kRange50, -2147483647.0 - 1, 255, INT_MIN}, {&kRange5, 1e300, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TracePosition(std::uint8_t(c.b), c.gain, c.range->traceFactor), c.position)
            << "gain " << c.gain << " b " << c.b << " " << c.range->top;
}

TEST(Measurement, ThresholdTextsAreTheExactDecimalValues) {
    for (int fullScale : {5, 50}) {
        for (int value = 1; value <= 100; ++value) {
            // The exact decimal of fullScale * value / 100 without trailing zeros.
            const int hundredths = fullScale * value;
            QString expected = QString::number(hundredths / 100);
            if (hundredths % 100) {
                QString frac = QString("%1").arg(hundredths % 100, 2, 10, QChar('0'));
                while (frac.endsWith('0'))
                    frac.chop(1);
                expected += "." + frac;
            }
            EXPECT_EQ(ThresholdText(fullScale, value, u'.'), expected + "V") << fullScale << " " << value;
        }
    }
    EXPECT_EQ(ThresholdText(5, 37, u'.'), "1.85V");
    EXPECT_EQ(ThresholdText(50, 37, u'.'), "18.5V");
    EXPECT_EQ(ThresholdText(5, 1, u'.'), "0.05V");
    EXPECT_EQ(ThresholdText(50, 100, u'.'), "50V");
    EXPECT_EQ(ThresholdText(0, 37, u'.'), "0V");
}

// A source's value over the chosen full scale, times 100 and the gain, kept
// on the chart.
TEST(Measurement, ValueTracePositions) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int fullScale;
        double gain;
        int position;
    } cases[] = {
        {2.5, 5, 1, 50},     {5, 5, 1, 100},     {10, 50, 1, 20},         {10, 50, 5, 100},
        {9.5106, 50, 2, 38}, {2.4999, 5, 1, 49}, {0.0999, 5, 1, 1},       {0.0499, 5, 1, 0},
        {-3, 5, 1, 0},       {-0.0, 5, 1, 0},    {6, 5, 1, 100},          {1e300, 5, 10, 100},
        {inf, 5, 1, 100},    {-inf, 5, 1, 0},    {std::nan(""), 5, 1, 0}, {inf, 5, 0, 0},
        {327.5, 5, 1, 100},  {3.3, 0, 1, 0},     {2.5, 5, 0.5, 25},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ValueTracePosition(c.value, c.fullScale, c.gain), c.position)
            << c.value << " / " << c.fullScale << " x " << c.gain;
}

// What a file records: the value exact to the source's resolution, at any
// magnitude.
TEST(Measurement, FileValuesAreExactToTheSourcesResolution) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int digits;
        const char* file;
    } cases[] = {
        {3.27, 2, "3.27"},
        {9.510565162951535, 4, "9.5106"},
        {-9.510565162951535, 4, "-9.5106"},
        {0, 3, "0.000"},
        {-0.0, 2, "0.00"},
        {-0.004, 2, "0.00"}, // rounded to nothing: not negative
        {-0.005001, 2, "-0.01"},
        {512, 0, "512"},
        {-7, 0, "-7"},
        {1e-12, 12, "0.000000000001"}, // no longer cut to 9 decimals
        {1.5, -3, "2"},                // no fewer than none
        {123456789012.5, 1, "123456789012.5"},
        {2.07e15, 0, "2070000000000000"},                         // not "2e+15"
        {2.5e20, 2, "250000000000000000000.00"},                  // fixed while it fits
        {1.5, 40, "1.500000000000000000000000000000"},            // at most 30 decimals
        {-1.7976931348623157e308, 2, "-1.7976931348623157e+308"}, // shortest exact
        {inf, 2, "inf"},
        {-inf, 2, "-inf"},
        {std::nan(""), 2, "nan"},
    };
    for (const auto& c : cases) {
        char buf[kValueTextSize];
        const int n = FormatValue(c.value, c.digits, buf);
        EXPECT_EQ(std::string(buf, std::size_t(n)), c.file) << c.value;
        EXPECT_LT(n, kValueTextSize);
    }
    // The exponent form reads back as the very value.
    char buf[kValueTextSize];
    const int n = FormatValue(3.0000000000000004e45, 0, buf);
    EXPECT_EQ(std::strtod(std::string(buf, std::size_t(n)).c_str(), nullptr), 3.0000000000000004e45);
}

// What the field shows: the whole reading in kFieldChars characters with its
// unit, fewer decimals for larger values, an exponent where nothing else
// shows the value.
TEST(Measurement, ShownValuesFitTheField) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int digits;
        const char* unit;
        const char* shown;
    } cases[] = {
        {3.27, 2, "V", "3.27"},
        {9.510565162951535, 4, "V", "9.5106"},
        {-9.510565162951535, 4, "V", "-9.511"},
        {-12.3456, 4, "V", "-12.35"}, // the start is never lost
        {10.0, 4, "V", "10.000"},
        {-10.0, 4, "V", "-10.00"},
        {111.0, 2, "V", "111.00"},
        {123456, 0, "V", "123456"},
        {1234567, 0, "V", "1.23e6"},
        {-1234567, 0, "V", "-1.2e6"},
        {2.07e15, 0, "V", "2.1e15"},
        {1e-12, 12, "V", "1e-12"},
        {1.234e-12, 15, "V", "1e-12"},
        {-0.0004, 4, "V", "-4e-4"},
        {0.0004, 4, "V", "0.0004"},
        {0, 6, "V", "0.0000"}, // a true zero stays a zero
        {-0.004, 2, "V", "0.00"},
        {-0.00004, 4, "V", "0.0000"}, // a negative zero takes no room
        {21.37, 2, "\u00b0C", "21.37"},
        {-21.375, 3, "\u00b0C", "-21.4"},
        {1013.25, 2, "hPa", "1013"},
        {98765, 0, "hPa", "1e5"},
        {12.5, 1, "momme", "12.5"}, // never fewer than 4 characters
        {inf, 2, "V", "OL"},
        {-inf, 2, "V", "-OL"},
        {std::nan(""), 2, "V", "----"},
    };
    for (const auto& c : cases) {
        char buf[kValueTextSize];
        const int budget = NumberBudget(c.unit);
        const int n = ShownValue(c.value, c.digits, budget, buf);
        EXPECT_EQ(std::string(buf, std::size_t(n)), c.shown) << c.value << " " << c.unit;
        EXPECT_LE(n, budget);
    }
    // Every value of any magnitude and sign gives a text that fits and shows
    // a digit of the value wherever the source resolves one.
    for (double magnitude = 1e-40; magnitude < 1e300; magnitude *= 7.3) {
        for (double v : {magnitude, -magnitude}) {
            for (int digits : {0, 2, 4, 9, 30}) {
                char buf[kValueTextSize];
                const bool resolved =
                    std::string(buf, std::size_t(FormatValue(v, digits, buf))).find_first_of("123456789") !=
                    std::string::npos;
                const int n = ShownValue(v, digits, 6, buf);
                const std::string shown(buf, std::size_t(n));
                EXPECT_GT(n, 0) << v;
                EXPECT_LE(n, 6) << v;
                EXPECT_EQ(shown.find_first_of("123456789") != std::string::npos, resolved)
                    << v << " " << shown;
            }
        }
    }
}

// Whatever the program's locale, a file's point is '.'.
TEST(MeasurementInLocales, FileValuesKeepThePoint) {
    for (const char* name : kLocales) {
        InLocale l(name);
        if (!l.ok())
            continue;
        char buf[kValueTextSize];
        const int n = FormatValue(-2.5, 3, buf);
        EXPECT_EQ(std::string(buf, std::size_t(n)), "-2.500") << name;
    }
}

} // namespace
