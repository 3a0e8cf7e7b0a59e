// The messages on their own: what the publisher writes is JSON that
// another reader takes, with the recording's digits; what the subscriber
// reads is checked field by field, and hostile input is refused.

#include "BrokerFixture.h"
#include "broker/Json.h"
#include "broker/Payloads.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <memory>

using namespace broker;
using brokertest::MakeSample;

namespace {

// Tests the message texts with no broker or network. Samples are wrapped by At, serialised by
// Write under one fixed run id, and read back twice: by Qt's JSON parser as an independent judge,
// and by the program's own ReadBatch, so a mistake that writer and reader share still shows. Other
// tests go the opposite way and feed hand-written samples and texts to the checks and readers,
// where a refusal is the expected result. Those tests first show a good specimen being accepted
// where they can, since a reader that refused everything would otherwise pass.
constexpr std::uint64_t kRun = 0x0123456789abcdefull;

// The text is copied into a string because the writer works in a buffer that dies with this
// function. A batch that does not fit is only an EXPECT: gtest's ASSERT macros need a function
// returning void.
std::string Write(std::uint64_t seq, const std::vector<Stamped>& readings) {
    std::vector<char> buf(kBatchBuffer);
    JsonWriter json(buf.data(), buf.size());
    EXPECT_TRUE(WriteBatch(json, kRun, seq, readings.data(), readings.size()));
    return std::string(json.Data(), json.Size());
}

// Most tests leave ns at 0, which puts their readings at one instant; only the test of batch
// boundaries gives real stamps.
Stamped At(const Sample& s, std::int64_t ns = 0) {
    Stamped r;
    r.sample = s;
    r.ns = ns;
    return r;
}

// After a parse error, or for JSON whose top level is not an object, Qt hands back an empty
// object, so the caller's field checks fail too instead of crashing.
QJsonObject Qt(const std::string& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return doc.object();
}

// Twelve readings go into one batch: ten ordinary ones with 0 to 3 decimals in turn, then an
// infinite one and a NaN.
TEST(BrokerPayloads, ABatchIsJsonWithTheRecordingsTexts) {
    std::vector<Stamped> readings;
    for (long i = 0; i < 10; ++i) {
        readings.push_back(At(MakeSample(i, i % 4)));
        std::strcpy(readings.back().sample.qualifiers, "AC RMS");
    }
    // These two carry the same qualifiers as the first ten, because a batch has a single
    // qualifiers text for all its readings.
    Sample overload = MakeSample(10);
    std::strcpy(overload.value, "inf");
    std::strcpy(overload.qualifiers, "AC RMS");
    Sample invalid = MakeSample(11);
    std::strcpy(invalid.value, "nan");
    std::strcpy(invalid.qualifiers, "AC RMS");
    readings.push_back(At(overload));
    readings.push_back(At(invalid));
    const std::string text = Write(41, readings);

    const QJsonObject o = Qt(text);
    // The run goes out as 16 hex digits with the leading zero kept; printed without padding, this
    // value would come to 15.
    EXPECT_EQ(o.value("run").toString(), "0123456789abcdef");
    EXPECT_EQ(o.value("qualifiers").toString(), "AC RMS");
    EXPECT_EQ(o.value("seq").toInteger(), 41);
    // A batch has one time, that of its first reading; the others are told apart by their seconds.
    EXPECT_EQ(o.value("time").toString().toStdString(), readings[0].sample.time);
    EXPECT_EQ(o.value("unit").toString(), "V");
    EXPECT_EQ(o.value("range").toInt(), 5);
    EXPECT_EQ(o.value("gain").toInt(), 1);
    ASSERT_EQ(o.value("values").toArray().size(), 12);
    // JSON has no number for infinity or NaN, so these two values travel as strings among the
    // numbers.
    EXPECT_EQ(o.value("values").toArray().at(10).toString(), "inf");
    EXPECT_EQ(o.value("values").toArray().at(11).toString(), "nan");

    auto batch = std::make_unique<Batch>();
    const char* why = nullptr;
    ASSERT_TRUE(ReadBatch(text.data(), text.size(), *batch, why)) << why;
    ASSERT_EQ(batch->count, 12u);
    EXPECT_EQ(batch->run, kRun);
    EXPECT_EQ(batch->seq, 41u);
    EXPECT_STREQ(batch->qualifiers, "AC RMS");
    for (std::size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(batch->values[i].text, readings[i].sample.value);
        EXPECT_STREQ(batch->values[i].secondsText, readings[i].sample.seconds);
        EXPECT_EQ(batch->values[i].digits, int(i % 4));
        // Exact equality is right here, since both sides convert the same decimal text to the
        // nearest double.
        EXPECT_EQ(batch->values[i].value, std::strtod(readings[i].sample.value, nullptr));
        EXPECT_EQ(o.value("values").toArray().at(int(i)).toDouble(), batch->values[i].value);
    }
    // The sign is checked as well, because isinf is also true of minus infinity.
    EXPECT_TRUE(std::isinf(batch->values[10].value) && batch->values[10].value > 0);
    EXPECT_TRUE(std::isnan(batch->values[11].value));
}

// The program runs in the user's locale; the messages' numbers keep their
// point in a comma locale, both ways.
TEST(BrokerPayloads, InACommaLocaleNumbersKeepTheirPoint) {
    // Copied into a string at once: the pointer setlocale returns may point to storage that the
    // next setlocale call overwrites.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const double expected = std::strtod(MakeSample(4, 3).value, nullptr); // read in "C"
    for (const char* locale : {"pt_BR.UTF-8", "de_DE.UTF-8"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << "scripts/test generates it";
        std::vector<Stamped> readings = {At(MakeSample(3, 3)), At(MakeSample(4, 3))};
        const std::string text = Write(9, readings);
        EXPECT_EQ(text.find(','), text.find(",\"seq\"")) << text; // no decimal comma anywhere
        auto batch = std::make_unique<Batch>();
        const char* why = nullptr;
        ASSERT_TRUE(ReadBatch(text.data(), text.size(), *batch, why)) << why;
        EXPECT_EQ(batch->values[1].value, expected);
        EXPECT_EQ(batch->values[1].seconds, 0.04);
        double v;
        std::int32_t d;
        // A conversion that followed the locale would stop at the point and give 2 instead of
        // 2.56. The length is passed along, so the text need not end where a NUL stands.
        ASSERT_TRUE(ParseValue("2.56", 4, v, d));
        EXPECT_EQ(v, 2.56);
    }
    // The locale belongs to the whole process, so tests that run after this one would otherwise
    // inherit the comma.
    std::setlocale(LC_ALL, before.c_str());
}

// A range of 0 in a sample stands for no range, and it must reach the message as null and not as
// the number 0.
TEST(BrokerPayloads, NoRangeIsNullAndUnitsAreEscaped) {
    Sample s = MakeSample(1, 2, "°C");
    s.range = 0;
    std::vector<Stamped> one = {At(s)};
    QJsonObject o = Qt(Write(0, one));
    EXPECT_TRUE(o.value("range").isNull());
    EXPECT_EQ(o.value("unit").toString(), QString::fromUtf8("°C"));

    // A quote and a backslash are the two printable characters that JSON requires to be escaped;
    // left raw, the quote would end the string early.
    std::strcpy(s.unit, "a\"b\\c");
    one = {At(s)};
    o = Qt(Write(0, one));
    EXPECT_EQ(o.value("unit").toString(), "a\"b\\c");
}

// Each case spoils one field of a sample known to be valid, so a refusal can only come from that
// field.
TEST(BrokerPayloads, OnlyWhatTheRecordingWritesIsTaken) {
    Sample good = MakeSample(3);
    EXPECT_TRUE(ValidSample(good));
    // Two cases need a closer look. The unterminated value fills the whole array and leaves no
    // NUL, so the check must stop at the array's size. The byte \xc3 opens a two-byte UTF-8
    // sequence that the end of the text cuts short.
    struct Case {
        const char* what;
        void (*spoil)(Sample&);
    } cases[] = {
        {"no time", [](Sample& s) { s.time[0] = '\0'; }},
        {"a quote in the time", [](Sample& s) { s.time[3] = '"'; }},
        {"seconds not a number", [](Sample& s) { std::strcpy(s.seconds, "12,340"); }},
        {"value with a comma", [](Sample& s) { std::strcpy(s.value, "2,56"); }},
        {"value OL", [](Sample& s) { std::strcpy(s.value, "OL"); }},
        {"value empty", [](Sample& s) { s.value[0] = '\0'; }},
        {"value with a plus", [](Sample& s) { std::strcpy(s.value, "+2.5"); }},
        {"value unterminated", [](Sample& s) { std::memset(s.value, '1', sizeof s.value); }},
        {"unit with a line end", [](Sample& s) { std::strcpy(s.unit, "V\n"); }},
        {"unit not UTF-8", [](Sample& s) { std::strcpy(s.unit, "\xc3"); }},
        {"negative range", [](Sample& s) { s.range = -5; }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, or the damage of earlier cases would pile up and hide a
        // check that no longer works.
        Sample s = good;
        c.spoil(s);
        EXPECT_FALSE(ValidSample(s)) << c.what;
    }
}

TEST(BrokerPayloads, ABatchSpansLessThan100msOfOneUnitRangeAndGain) {
    // The window is half open: a reading 99,999,999 ns after the first still joins its batch, and
    // one at exactly 100,000,000 ns starts another.
    const Stamped first = At(MakeSample(0), 1'000'000'000);
    Stamped next = At(MakeSample(1), 1'000'000'000 + 99'999'999);
    EXPECT_TRUE(SameBatch(first, next));
    next.ns += 1;
    EXPECT_FALSE(SameBatch(first, next));
    // From here on the stamps are equal again, so that only the unit, then only the range, then
    // only the gain keeps the two apart.
    next = At(MakeSample(1, 2, "mV"), first.ns);
    EXPECT_FALSE(SameBatch(first, next));
    next = At(MakeSample(1), first.ns);
    next.sample.range = 50;
    EXPECT_FALSE(SameBatch(first, next));
    // The range goes back to the first reading's 5 before the gain changes; otherwise the range
    // alone would explain the refusal.
    next.sample.range = 5;
    next.sample.gain = 2;
    EXPECT_FALSE(SameBatch(first, next));
}

// Ties kBatchBuffer to kMaxBatch: the fields are filled with long texts, so raising the batch size
// or widening a field without enlarging the buffer fails here.
TEST(BrokerPayloads, TheLargestBatchFits) {
    std::vector<Stamped> readings;
    for (std::size_t i = 0; i < kMaxBatch; ++i) {
        Sample s = MakeSample(long(i));
        std::strcpy(s.seconds, "9223372036854.775");
        std::strcpy(s.value, "-999999999999999.999999999");
        std::strcpy(s.time, "-2147481748-12-31T23:59:59.999+01:30:30");
        // A quote takes two characters once escaped, so this unit doubles in length when written.
        std::strcpy(s.unit, "\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"");
        readings.push_back(At(s));
    }
    std::vector<char> buf(kBatchBuffer);
    JsonWriter json(buf.data(), buf.size());
    // The run is all ones, sixteen times f. The seq is 2 to the 53rd, or 9007199254740992, the
    // point up to which a double holds every integer exactly.
    EXPECT_TRUE(
        WriteBatch(json, ~std::uint64_t(0), std::uint64_t(1) << 53, readings.data(), readings.size()));
    // Copied out now, because the smaller writer below starts again in the same buffer.
    const std::string text(json.Data(), json.Size());
    // The returned object is not needed; the call is made for the parse check inside it.
    Qt(text);
    // One byte short, the writer says it did not fit.
    JsonWriter small(buf.data(), json.Size() - 1);
    EXPECT_FALSE(
        WriteBatch(small, ~std::uint64_t(0), std::uint64_t(1) << 53, readings.data(), readings.size()));
}

TEST(BrokerPayloads, StateAndAlarm) {
    Sample s = MakeSample(7);
    char buf[256];
    // The three writers of this test take turns in one buffer, so each text must be used before
    // the next writer starts.
    JsonWriter json(buf, sizeof buf);
    ASSERT_TRUE(WriteState(json, &s));
    QJsonObject o = Qt(std::string(json.Data(), json.Size()));
    EXPECT_EQ(o.value("time").toString().toStdString(), s.time);
    EXPECT_EQ(o.value("value").toDouble(), std::strtod(s.value, nullptr));
    EXPECT_EQ(o.value("unit").toString(), "V");

    // A null sample means there is no reading. The three keys stay and hold null, so a subscriber
    // sees the value withdrawn and does not keep the last one.
    JsonWriter none(buf, sizeof buf);
    ASSERT_TRUE(WriteState(none, nullptr));
    EXPECT_EQ(std::string(none.Data(), none.Size()), R"({"time":null,"value":null,"unit":null})");

    AlarmEvent alarm;
    std::strcpy(alarm.time, s.time);
    // In the struct the direction is a flag, in the message a word: 0 is written as "down" and has
    // to come back as 0.
    alarm.up = 0;
    alarm.count = 12;
    JsonWriter a(buf, sizeof buf);
    ASSERT_TRUE(WriteAlarm(a, alarm));
    o = Qt(std::string(a.Data(), a.Size()));
    EXPECT_EQ(o.value("direction").toString(), "down");
    EXPECT_EQ(o.value("count").toInt(), 12);
    AlarmEvent back;
    const char* why = nullptr;
    ASSERT_TRUE(ReadAlarm(a.Data(), a.Size(), back, why)) << why;
    EXPECT_STREQ(back.time, s.time);
    EXPECT_EQ(back.up, 0);
    EXPECT_EQ(back.count, 12);
}

TEST(BrokerPayloads, HomeAssistantDiscovery) {
    Address a;
    std::string error;
    ASSERT_TRUE(ParseAddress("mqtt://broker/Lab1/bancada-2", a, error)) << error;
    const std::string id = DiscoveryId(a);
    // The prefix is lowercased and its slash and hyphen become underscores, so Lab1/bancada-2
    // reads lab1_bancada_2. A suffix follows that tells apart prefixes which cleaning makes equal.
    EXPECT_EQ(id.rfind("tensiograf_lab1_bancada_2_", 0), 0u) << id;
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos) << id;
    EXPECT_EQ(DiscoveryTopic("homeassistant", a), "homeassistant/sensor/" + id + "/config");
    // Prefixes that read alike once cleaned have their own ids.
    Address other;
    ASSERT_TRUE(ParseAddress("mqtt://broker/Lab1/bancada_2", other, error));
    EXPECT_NE(DiscoveryId(other), id);
    // Asked for again after another address was worked out: the id has to stay the same for the
    // same address.
    EXPECT_EQ(DiscoveryId(a), id);

    QJsonObject o = Qt(DiscoveryConfig(a, "V"));
    EXPECT_EQ(o.value("unique_id").toString().toStdString(), id);
    // Only the id is cleaned. The topics keep the prefix as it was given, capitals and hyphen
    // included, because MQTT topics are case-sensitive.
    EXPECT_EQ(o.value("state_topic").toString(), "Lab1/bancada-2/state");
    EXPECT_EQ(o.value("availability_topic").toString(), "Lab1/bancada-2/status");
    EXPECT_EQ(o.value("unit_of_measurement").toString(), "V");
    EXPECT_EQ(o.value("device_class").toString(), "voltage");
    EXPECT_TRUE(o.value("value_template").toString().contains("value_json.value"));

    // A unit without a device class is still passed on as it is, while an empty unit leaves its
    // key out altogether.
    o = Qt(DiscoveryConfig(a, "°C"));
    EXPECT_EQ(o.value("unit_of_measurement").toString(), QString::fromUtf8("°C"));
    EXPECT_FALSE(o.contains("device_class"));
    o = Qt(DiscoveryConfig(a, ""));
    EXPECT_FALSE(o.contains("unit_of_measurement"));
}

// The digits are the decimals left once the exponent is applied, kept between 0 and 30. 1.25e-2
// has 2 decimals and moves the point 2 further, giving 4; 1.2345e2 gives 4 - 2 = 2; 1.5e+16 would
// be negative and gives 0; 1e-99 is held at 30. Trailing zeros count, so 9.50000 has 5.
TEST(BrokerPayloads, ValuesKeepTheirDecimals) {
    const struct {
        const char* text;
        double value;
        int digits;
    } cases[] = {
        {"2.56", 2.56, 2},      {"0.0005", 0.0005, 4},   {"-12", -12, 0},      {"1.5e+16", 1.5e16, 0},
        {"9.50000", 9.5, 5},    {"1E-3", 0.001, 3},      {"1e-30", 1e-30, 30}, {"1.5E+3", 1500, 0},
        {"1.25e-2", 0.0125, 4}, {"1.2345e2", 123.45, 2}, {"1e-99", 1e-99, 30},
    };
    for (const auto& c : cases) {
        double v;
        std::int32_t d;
        ASSERT_TRUE(ParseValue(c.text, std::strlen(c.text), v, d)) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(d, c.digits) << c.text;
    }
    double v;
    std::int32_t d;
    // Most of these break JSON's number grammar, such as a leading plus, a bare point or a leading
    // zero. 1e999 is well formed but too large for a double, and is refused instead of turning
    // into infinity.
    for (const char* bad : {"", "2,56", "+1", ".5", "1.", "01", "inf ", "Infinity", "0x10", "1e999"})
        EXPECT_FALSE(ParseValue(bad, std::strlen(bad), v, d)) << bad;
}

TEST(BrokerPayloads, WhatIsNotABatchIsRefused) {
    const std::string good =
        R"({"run":"00000000000000ff","seq":3,"time":"2026-05-02T14:03:07.125-03:00","seconds":[1.000,1.010],"values":[2.5,"inf"],"unit":"V","range":5,"gain":1})";
    auto batch = std::make_unique<Batch>();
    const char* why = nullptr;
    ASSERT_TRUE(ReadBatch(good.data(), good.size(), *batch, why)) << why;
    EXPECT_EQ(batch->count, 2u);
    // A field this version does not know is let through.
    const std::string more = good.substr(0, good.size() - 1) + R"(,"extra":{"a":[1,{"b":null}]}})";
    EXPECT_TRUE(ReadBatch(more.data(), more.size(), *batch, why)) << why;

    const char* bad[] = {
        "",
        "[]",
        "{",
        "null",
        R"({"run":"00000000000000ff","seq":3})",
        R"({"run":"00000000000000ff","seq":-1,"time":"t","seconds":[1],"values":[1],"unit":"V"})",
        R"({"run":"00000000000000ff","seq":1.5,"time":"t","seconds":[1],"values":[1],"unit":"V"})",
        R"({"run":"00000000000000ff","seq":"3","time":"t","seconds":[1],"values":[1],"unit":"V"})",
        R"({"run":"00000000000000ff","seq":3,"seq":4,"time":"t","seconds":[1],"values":[1],"unit":"V"})",
        R"({"run":"00000000000000ff","seq":3,"time":"","seconds":[1],"values":[1],"unit":"V"})",
        R"({"run":"00000000000000ff","seq":3,"time":"t","seconds":[1,2],"values":[1],"unit":"V"})",
        R"({"run":"00000000000000ff","seq":3,"time":"t","seconds":[],"values":[],"unit":"V"})",
        // Seconds beyond what a time line in nanoseconds holds.
        R"({"run":"00000000000000ff","seq":3,"time":"t","seconds":[1e300],"values":[1],"unit":"V"})",
        R"({"run":"00000000000000ff","seq":3,"time":"t","seconds":[-1.5e9],"values":[1],"unit":"V"})",
        R"({"run":"00000000000000ff","seq":3,"time":"t","seconds":[1],"values":["OL"],"unit":"V"})",
        R"({"run":"00000000000000ff","seq":3,"time":"t","seconds":[1],"values":[null],"unit":"V"})",
        R"({"run":"00000000000000ff","seq":3,"time":"t","seconds":[1],"values":[01],"unit":"V"})",
        R"({"run":"00000000000000ff","seq":3,"time":"t","seconds":[1],"values":[1],"unit":"V\n"})",
        R"({"run":"00000000000000ff","seq":3,"time":"t","seconds":[1],"values":[1],"unit":"\ud800"})",
        R"({"run":"00000000000000ff","seq":3,"time":"t","seconds":[1],"values":[1],"unit":"muito longa demais para a unidade"})",
        R"({"run":"00000000000000ff","seq":3,"time":"t","seconds":[1],"values":[1],"unit":"V","range":"5"})",
        R"({"run":"00000000000000ff","seq":3,"time":"t","seconds":[1],"values":[1],"unit":"V"} x)",
        R"({"run":"00000000000000ff","seq":3,"time":"t","seconds":[1],"values":[1],"unit":"V","x":[[[[[[[[[[[]]]]]]]]]]]})",
        // The run: missing, short, not lowercase hex, not a string, twice.
        R"({"seq":3,"time":"t","seconds":[1],"values":[1],"unit":"V"})",
        R"({"run":"00ff","seq":3,"time":"t","seconds":[1],"values":[1],"unit":"V"})",
        R"({"run":"00000000000000FF","seq":3,"time":"t","seconds":[1],"values":[1],"unit":"V"})",
        R"({"run":255,"seq":3,"time":"t","seconds":[1],"values":[1],"unit":"V"})",
        R"({"run":"00000000000000ff","run":"00000000000000fe","seq":3,"time":"t","seconds":[1],"values":[1],"unit":"V"})",
        R"({"run":"00000000000000ff","seq":3,"time":"t","seconds":[1],"values":[1],"unit":"V","qualifiers":"AC\n"})",
        "{\"run\":\"00000000000000ff\",\"seq\":3,\"time\":\"t\",\"seconds\":[1],\"values\":[1],\"unit\":"
        "\"\xc3\x28\"}",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // Cleared on every turn, or the reason left by the previous refusal would satisfy the
        // check below.
        why = nullptr;
        EXPECT_FALSE(ReadBatch(text, std::strlen(text), *batch, why));
        EXPECT_NE(why, nullptr);
    }
    // A NUL byte is no separator.
    const std::string nul =
        std::string(R"({"seq":3)") + '\0' + R"(,"time":"t","seconds":[1],"values":[1],"unit":"V"})";
    EXPECT_FALSE(ReadBatch(nul.data(), nul.size(), *batch, why));

    // Too many readings, and too large a message.
    std::string many = R"({"seq":0,"time":"t","seconds":[)";
    std::string values;
    for (std::size_t i = 0; i <= kMaxReadBatch; ++i) {
        many += i ? ",1" : "1";
        values += i ? ",1" : "1";
    }
    many += R"(],"values":[)" + values + R"(],"unit":"V"})";
    EXPECT_FALSE(ReadBatch(many.data(), many.size(), *batch, why));
    const std::string huge(kMaxMessage + 1, ' ');
    EXPECT_FALSE(ReadBatch(huge.data(), huge.size(), *batch, why));
}

// Four ways to fail: an unknown direction, no direction, a negative count, and a count given
// twice, where taking either one would be a guess.
TEST(BrokerPayloads, WhatIsNotAnAlarmIsRefused) {
    AlarmEvent a;
    const char* why = nullptr;
    for (const char* text : {R"({"time":"t","direction":"sideways","count":1})", R"({"time":"t","count":1})",
                             R"({"time":"t","direction":"up","count":-1})",
                             R"({"time":"t","direction":"up","count":1,"count":2})"}) {
        EXPECT_FALSE(ReadAlarm(text, std::strlen(text), a, why)) << text;
    }
}

} // namespace
