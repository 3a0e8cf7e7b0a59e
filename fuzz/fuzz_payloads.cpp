// The broker's messages as a subscriber reads them off the network: any
// bytes into ReadBatch, ReadAlarm, the value and run texts, and the JSON
// reader itself. What is read must be what the publisher's writer would
// write again: a batch read, written and read back is the same batch.

#include "FuzzCheck.h"
#include "broker/Address.h"
#include "broker/Json.h"
#include "broker/Payloads.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// Equality is by bits, so 0.0 and -0.0 differ. NaNs are the exception: two of them match whatever
// their bits, where == would deny even a NaN its own equal.
bool SameDouble(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// What a reader promises of every text it hands on.
template <std::size_t N> void CheckText(const char (&field)[N]) {
    const std::size_t n = std::strlen(field);
    // The text and its NUL must both fit the array: a field of 8 chars holds at most 7 bytes of
    // text.
    FUZZ_CHECK(n < N);
    FUZZ_CHECK(broker::ValidUtf8(field, n));
    // The cast keeps UTF-8 bytes of 0x80 and up out of the control range; as signed chars they
    // would be negative and fail the test.
    for (std::size_t i = 0; i < n; ++i)
        FUZZ_CHECK(static_cast<unsigned char>(field[i]) >= 0x20 && field[i] != 0x7F);
}

void CheckValue(const char* text, double value, std::int32_t digits) {
    double again = 0;
    // Starts at a count that the range check below refuses, so a parser that never sets it cannot
    // pass.
    std::int32_t againDigits = -1;
    FUZZ_CHECK(broker::ParseValue(text, std::strlen(text), again, againDigits));
    FUZZ_CHECK(SameDouble(value, again) && digits == againDigits);
    FUZZ_CHECK(digits >= 0 && digits <= 30);
}

void Batch(const char* data, std::size_t size) {
    // Allocated once and reused for every input, so entries past the current count may still hold
    // an earlier input's data. Only the first count entries may be looked at.
    static auto batch = std::make_unique<broker::Batch>();
    static auto again = std::make_unique<broker::Batch>();
    static auto stamped = std::make_unique<broker::Stamped[]>(broker::kMaxReadBatch);
    const char* why = nullptr;
    if (!broker::ReadBatch(data, size, *batch, why)) {
        FUZZ_CHECK(why && *why);
        return;
    }
    const broker::Batch& b = *batch;
    // The upper bound also keeps the loops below inside stamped, which has kMaxReadBatch entries.
    FUZZ_CHECK(b.count >= 1 && b.count <= broker::kMaxReadBatch);
    FUZZ_CHECK(b.range >= 0);
    CheckText(b.time);
    CheckText(b.unit);
    CheckText(b.qualifiers);
    FUZZ_CHECK(b.time[0] != '\0');
    for (std::size_t i = 0; i < b.count; ++i) {
        const broker::RemoteValue& v = b.values[i];
        CheckValue(v.text, v.value, v.digits);
        FUZZ_CHECK(broker::IsJsonNumber(v.secondsText));
        FUZZ_CHECK(std::isfinite(v.seconds));
    }

    // Written as the publisher writes it, and read back.
    for (std::size_t i = 0; i < b.count; ++i) {
        // A batch holds time, unit, qualifiers, range and gain once for all its readings, while
        // each Sample carries its own. They are repeated in every sample so that the writer can
        // fold them into one batch again.
        broker::Sample& s = stamped[i].sample;
        FUZZ_CHECK(broker::SetField(s.time, b.time, std::strlen(b.time)));
        FUZZ_CHECK(
            broker::SetField(s.seconds, b.values[i].secondsText, std::strlen(b.values[i].secondsText)));
        FUZZ_CHECK(broker::SetField(s.value, b.values[i].text, std::strlen(b.values[i].text)));
        FUZZ_CHECK(broker::SetField(s.unit, b.unit, std::strlen(b.unit)));
        FUZZ_CHECK(broker::SetField(s.qualifiers, b.qualifiers, std::strlen(b.qualifiers)));
        s.range = b.range;
        s.gain = b.gain;
    }
    // Whatever ReadBatch accepts must fit one message of kMaxMessage bytes when written again, or
    // WriteBatch fails the check.
    static char buffer[broker::kMaxMessage];
    broker::JsonWriter json(buffer, sizeof buffer);
    FUZZ_CHECK(broker::WriteBatch(json, b.run, b.seq, stamped.get(), b.count));
    FUZZ_CHECK(broker::ReadBatch(json.Data(), json.Size(), *again, why));
    const broker::Batch& a = *again;
    FUZZ_CHECK(a.run == b.run && a.seq == b.seq && a.count == b.count);
    FUZZ_CHECK(a.range == b.range && a.gain == b.gain);
    FUZZ_CHECK(std::strcmp(a.time, b.time) == 0 && std::strcmp(a.unit, b.unit) == 0 &&
               std::strcmp(a.qualifiers, b.qualifiers) == 0);
    for (std::size_t i = 0; i < b.count; ++i) {
        // Texts are compared as well as numbers: 1.0 and 1.00 are the same double but not the same
        // text.
        FUZZ_CHECK(std::strcmp(a.values[i].text, b.values[i].text) == 0);
        FUZZ_CHECK(std::strcmp(a.values[i].secondsText, b.values[i].secondsText) == 0);
        FUZZ_CHECK(SameDouble(a.values[i].value, b.values[i].value));
        FUZZ_CHECK(SameDouble(a.values[i].seconds, b.values[i].seconds));
        FUZZ_CHECK(a.values[i].digits == b.values[i].digits);
    }
}

void Alarm(const char* data, std::size_t size) {
    broker::AlarmEvent alarm;
    const char* why = nullptr;
    if (!broker::ReadAlarm(data, size, alarm, why)) {
        FUZZ_CHECK(why && *why);
        return;
    }
    CheckText(alarm.time);
    FUZZ_CHECK(alarm.time[0] != '\0' && (alarm.up == 0 || alarm.up == 1) && alarm.count >= 0);
    // Any alarm that ReadAlarm accepts has to fit these 512 bytes when written.
    char buffer[512];
    broker::JsonWriter json(buffer, sizeof buffer);
    FUZZ_CHECK(broker::WriteAlarm(json, alarm));
    broker::AlarmEvent again;
    FUZZ_CHECK(broker::ReadAlarm(json.Data(), json.Size(), again, why));
    FUZZ_CHECK(std::strcmp(again.time, alarm.time) == 0 && again.up == alarm.up &&
               again.count == alarm.count);
}

// Any JSON text walked through by the reader's own calls.
void Walk(const char* data, std::size_t size) {
    broker::JsonReader json(data, size);
    // End is asked only after Skip has taken one whole value. If Skip fails, End is not called and
    // Ok must already be false; if text follows the value, End's refusal must show in Ok too.
    const bool ok = json.Skip() && json.End();
    FUZZ_CHECK(ok == json.Ok());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    Batch(text, size);
    Alarm(text, size);
    Walk(text, size);

    // Short inputs are also a value's or a run's text.
    if (size <= 64) {
        double value = 0;
        std::int32_t digits = 0;
        // Room for the longest short input, 64 bytes, and the NUL that the fuzzer's data does not
        // come with.
        char copy[65];
        std::memcpy(copy, text, size);
        copy[size] = '\0';
        // An input with a NUL inside is left out: CheckValue measures with strlen, so it would
        // parse only the part before the NUL and compare two different texts.
        if (std::strlen(copy) == size && broker::ParseValue(copy, size, value, digits))
            CheckValue(copy, value, digits);
        std::uint64_t run = 0;
        if (broker::ParseRun(std::string_view(text, size), run)) {
            char again[broker::kRunText + 1];
            broker::RunText(run, again);
            // A run has exactly one accepted spelling: if ParseRun took a text that RunText writes
            // differently, this would stop the run.
            FUZZ_CHECK(std::string_view(again) == std::string_view(text, size));
        }
    }
    return 0;
}
