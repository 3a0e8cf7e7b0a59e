/*
 * Checks samples and alarms, writes them as JSON messages, and reads such messages back. On the
 * way out the checks come first, because the writers hand time and number text to JsonWriter as it
 * stands. Numbers travel as their original text, which keeps the decimals shown; inf, -inf and nan
 * travel as strings, since JSON has no number for them. On the way in, keys may come in any order
 * but not twice, and a failure points why at a fixed text and may leave the output partly filled.
 */
#include "broker/Payloads.h"

#include "measure/Time.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <sys/random.h>

namespace broker {
namespace {

// Returns N when the field holds no NUL, so callers recognise an unterminated field by a length
// that is not below its size.
template <std::size_t N> std::size_t FieldLength(const char (&field)[N]) noexcept {
    const void* nul = std::memchr(field, '\0', N);
    return nul ? std::size_t(static_cast<const char*>(nul) - field) : N;
}

bool NonFinite(std::string_view text) noexcept {
    return text == "inf" || text == "-inf" || text == "nan";
}

// A wall-clock time as the recording writes it: printable ASCII, nothing
// that would need escaping.
bool ValidTime(const char (&time)[40]) noexcept {
    const std::size_t n = FieldLength(time);
    if (n == 0 || n >= sizeof time)
        return false;
    // The lower bound takes in 0x20, so a space between date and time is refused as well.
    for (std::size_t i = 0; i < n; ++i)
        if (time[i] <= 0x20 || time[i] >= 0x7F || time[i] == '"' || time[i] == '\\')
            return false;
    return true;
}

// A text field of a sample (its unit, its qualifiers): UTF-8 without
// control characters.
template <std::size_t N> bool ValidText(const char (&field)[N]) noexcept {
    const std::size_t n = FieldLength(field);
    if (n >= N)
        return false;
    // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character would be
    // negative there and count as control characters.
    for (std::size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(field[i]) < 0x20 || field[i] == 0x7F)
            return false;
    return ValidUtf8(field, n);
}

void WriteValue(JsonWriter& json, std::string_view text) noexcept {
    if (NonFinite(text))
        json.String(text);
    else
        json.RawNumber(text);
}

} // namespace

// Seconds must be a plain JSON number, while the value may also be one of the three non-finite
// words. A range of 0 passes; WriteBatch writes it as null.
bool ValidSample(const Sample& s) noexcept {
    const std::size_t seconds = FieldLength(s.seconds);
    const std::size_t value = FieldLength(s.value);
    if (!ValidTime(s.time) || seconds >= sizeof s.seconds || value >= sizeof s.value)
        return false;
    if (!IsJsonNumber(std::string_view(s.seconds, seconds)))
        return false;
    const std::string_view v(s.value, value);
    if (!IsJsonNumber(v) && !NonFinite(v))
        return false;
    return ValidText(s.unit) && ValidText(s.qualifiers) && s.range >= 0;
}

// The flag must be exactly 0 or 1, although WriteAlarm would take any non-zero value as up. A
// negative count is refused here because ReadAlarm accepts counts only from 0.
bool ValidAlarm(const AlarmEvent& a) noexcept {
    return ValidTime(a.time) && (a.up == 0 || a.up == 1) && a.count >= 0;
}

// WriteBatch writes unit, qualifiers, range and gain once, from its first reading, so a reading
// that differs in one of them needs another batch. The span is counted from first, which must
// therefore be the reading that opened the batch and not the previous one. strcmp relies on the
// terminated fields that ValidSample checks for.
bool SameBatch(const Stamped& first, const Stamped& next) noexcept {
    return next.ns - first.ns < kBatchSpanNs && first.sample.range == next.sample.range &&
           first.sample.gain == next.sample.gain && std::strcmp(first.sample.unit, next.sample.unit) == 0 &&
           std::strcmp(first.sample.qualifiers, next.sample.qualifiers) == 0;
}

// Takes four bits at a time, the highest first, and keeps leading zeros: a run of 42 ends in "2a"
// with zeros before it. ParseRun accepts no other length.
void RunText(std::uint64_t run, char (&text)[kRunText + 1]) noexcept {
    static const char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < kRunText; ++i)
        text[i] = hex[(run >> (4 * (kRunText - 1 - i))) & 15];
    text[kRunText] = '\0';
}

// Upper-case digits are refused, so a run has a single spelling. For a text ending in "2a", r goes
// from 2 to 2 * 16 + 10 = 42. The output is untouched on failure.
bool ParseRun(std::string_view text, std::uint64_t& run) noexcept {
    if (text.size() != kRunText)
        return false;
    std::uint64_t r = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return false;
        r = (r << 4) | std::uint64_t(digit);
    }
    run = r;
    return true;
}

std::uint64_t NewRun() noexcept {
    std::uint64_t run = 0;
    while (run == 0) {
        // Eight bytes never come short from getrandom once the pool is ready;
        // it only waits for that at boot.
        const ssize_t n = ::getrandom(&run, sizeof run, 0);
        // An interrupted call leaves run at 0 and the loop asks again. Otherwise the clock stands
        // in; multiplying by an odd constant is one-to-one in 64 bits, so different clock readings
        // give different runs.
        if (n != ssize_t(sizeof run) && errno != EINTR)
            run = std::uint64_t(measure::MonotonicNs()) *
                  0x9E3779B97F4A7C15ull; // no random source: still new each start
    }
    return run;
}

// Expects readings that passed ValidSample and belong together by SameBatch. The lists run in
// parallel: entry i of seconds belongs to entry i of values. Only the first reading's wall-clock
// time is written; the others are placed by their seconds. An empty batch is refused before
// anything is written.
bool WriteBatch(JsonWriter& json, std::uint64_t run, std::uint64_t seq, const Stamped* readings,
                std::size_t count) noexcept {
    if (count == 0)
        return false;
    const Sample& first = readings[0].sample;
    char runText[kRunText + 1];
    RunText(run, runText);
    json.BeginObject();
    json.Key("run");
    json.String(std::string_view(runText, kRunText));
    json.Key("seq");
    json.Integer(static_cast<long long>(seq));
    json.Key("time");
    json.String(first.time);
    json.Key("seconds");
    json.BeginArray();
    for (std::size_t i = 0; i < count; ++i)
        json.RawNumber(readings[i].sample.seconds);
    json.EndArray();
    json.Key("values");
    json.BeginArray();
    for (std::size_t i = 0; i < count; ++i)
        WriteValue(json, readings[i].sample.value);
    json.EndArray();
    json.Key("unit");
    json.String(first.unit);
    json.Key("qualifiers");
    json.String(first.qualifiers);
    json.Key("range");
    // ReadBatch turns the null back into 0.
    if (first.range > 0)
        json.Integer(first.range);
    else
        json.Null();
    json.Key("gain");
    json.Integer(first.gain);
    json.EndObject();
    return json.Ok();
}

// A null latest still writes all three keys, each with null, so the shape of the message stays the
// same when there is no reading.
bool WriteState(JsonWriter& json, const Sample* latest) noexcept {
    json.BeginObject();
    json.Key("time");
    if (latest)
        json.String(latest->time);
    else
        json.Null();
    json.Key("value");
    if (latest)
        WriteValue(json, latest->value);
    else
        json.Null();
    json.Key("unit");
    if (latest)
        json.String(latest->unit);
    else
        json.Null();
    json.EndObject();
    return json.Ok();
}

bool WriteAlarm(JsonWriter& json, const AlarmEvent& alarm) noexcept {
    json.BeginObject();
    json.Key("time");
    json.String(alarm.time);
    json.Key("direction");
    json.String(alarm.up ? "up" : "down");
    json.Key("count");
    json.Integer(alarm.count);
    json.EndObject();
    return json.Ok();
}

// The result holds only lower-case letters, digits and '_'. "Lab/V1" gives "tensiograf_lab_v1_"
// followed by eight hex digits. The hash takes the bytes before any change, so "Lab" and "lab" get
// different ids too.
std::string DiscoveryId(const Address& address) {
    // FNV-1a of the prefix tells apart prefixes that read the same once
    // their other characters become '_'.
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : address.prefix) {
        hash ^= c;
        hash *= 16777619u;
    }
    std::string id = "tensiograf_";
    for (char c : address.prefix) {
        // 11 is the length of the fixed start, which leaves 48 characters for the prefix. What is
        // cut off still counts in the hash.
        if (id.size() >= 11 + 48)
            break;
        const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Works byte by byte, so an accented letter of two UTF-8 bytes becomes two underscores.
        id += keep ? char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) : '_';
    }
    static const char hex[] = "0123456789abcdef";
    id += '_';
    for (int shift = 28; shift >= 0; shift -= 4)
        id += hex[(hash >> shift) & 15];
    return id;
}

// The id contains no '/', so it fills exactly one level of the topic whatever the prefix holds.
std::string DiscoveryTopic(const std::string& discoveryPrefix, const Address& address) {
    return discoveryPrefix + "/sensor/" + DiscoveryId(address) + "/config";
}

// Returns an empty string when the writer reports failure, so a caller must check for that before
// publishing. A null or empty unit leaves out the unit key.
std::string DiscoveryConfig(const Address& address, const char* unit) {
    const std::string id = DiscoveryId(address);
    const std::string name = "Tensiograf " + address.prefix;
    const std::string state = address.Topic("state");
    const std::string status = address.Topic("status");
    // Room grows with the prefix, which is written twice through the name and also shapes the
    // topics; the ids have a bounded length.
    std::string buffer(2048 + 4 * address.prefix.size(), '\0');
    JsonWriter json(buffer.data(), buffer.size());
    json.BeginObject();
    json.Key("name");
    json.String(name);
    json.Key("unique_id");
    json.String(id);
    json.Key("object_id");
    json.String(id);
    json.Key("state_topic");
    json.String(state);
    // An overload or an invalid reading (a string) and no reading (null)
    // are no number: Home Assistant shows them as unknown.
    json.Key("value_template");
    json.String("{{ value_json.value if value_json.value is number else none }}");
    if (unit && *unit) {
        json.Key("unit_of_measurement");
        json.String(unit);
    }
    // Only the exact text "V" gets the class: "mV" keeps its unit but is given no device class.
    if (unit && std::strcmp(unit, "V") == 0) {
        json.Key("device_class");
        json.String("voltage");
    }
    json.Key("state_class");
    json.String("measurement");
    json.Key("availability_topic");
    json.String(status);
    json.Key("payload_available");
    json.String("online");
    json.Key("payload_not_available");
    json.String("offline");
    json.Key("device");
    json.BeginObject();
    json.Key("identifiers");
    json.BeginArray();
    json.String(id);
    json.EndArray();
    json.Key("name");
    json.String(name);
    json.Key("manufacturer");
    json.String("Projeto Tensiograf");
    json.Key("model");
    json.String("Tensiograf");
    json.EndObject();
    json.EndObject();
    if (!json.Ok())
        return std::string();
    // Drops the unused zero bytes, which would otherwise be part of the payload.
    buffer.resize(json.Size());
    return buffer;
}

// ---- Reading back

bool ParseValue(const char* text, std::size_t length, double& value, std::int32_t& digits) noexcept {
    // value and digits are written only on success. The three words match exactly, so "Inf" or
    // "+inf" is refused further down.
    const std::string_view t(text, length);
    if (t == "inf" || t == "-inf") {
        value =
            t[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        digits = 0;
        return true;
    }
    if (t == "nan") {
        value = std::numeric_limits<double>::quiet_NaN();
        digits = 0;
        return true;
    }
    // Checked before from_chars, which would also take forms JSON forbids, such as "infinity" or
    // "01".
    if (!IsJsonNumber(t))
        return false;
    double v = 0;
    // from_chars ignores the locale, so the point is the decimal sign everywhere. A number too
    // large for a double, such as "1e999", is refused below.
    const auto r = std::from_chars(text, text + length, v);
    if (r.ec != std::errc() || r.ptr != text + length || !std::isfinite(v))
        return false;
    // The decimals the text shows: those after the point, less the
    // exponent ("1e-30" has 30, "1.5E+3" none).
    long long d = 0;
    const char* p = text;
    const char* end = text + length;
    while (p < end && *p != '.' && *p != 'e' && *p != 'E')
        ++p;
    if (p < end && *p == '.')
        for (++p; p < end && *p >= '0' && *p <= '9'; ++p)
            ++d;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negative = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+'))
            ++p;
        long long exponent = 0;
        // The cap keeps a long row of exponent digits from overflowing the sum.
        for (; p < end && *p >= '0' && *p <= '9'; ++p)
            exponent = std::min(exponent * 10 + (*p - '0'), 1000LL);
        // "1.50e-3" shows 2 + 3 = 5 decimals, "1.25E+1" shows 2 - 1 = 1.
        d += negative ? exponent : -exponent;
    }
    value = v;
    // "1.5E+3" arrives here as 1 - 3 = -2 and becomes 0.
    digits = std::int32_t(std::clamp(d, 0LL, 30LL));
    return true;
}

namespace {

// The keys of a message, each at most once.
struct Seen {
    unsigned bits = 0;
    // Stands to the right of && in the readers' key tests: a repeated key fails its own branch and
    // falls through to the one that reports a repeat. A new key therefore needs an unused bit and
    // a place in that last list.
    bool First(unsigned bit) noexcept {
        if (bits & bit)
            return false;
        bits |= bit;
        return true;
    }
};

// Returns false so that a reader can fail in one statement. Only the pointer is kept, so the text
// must outlive the call, as literals do.
bool Why(const char*& why, const char* text) noexcept {
    why = text;
    return false;
}

const char kMalformed[] = "mensagem que não é JSON válido ou com campo fora do formato";

} // namespace

// The caller may use batch only after true.
bool ReadBatch(const char* data, std::size_t size, Batch& batch, const char*& why) noexcept {
    if (size > kMaxMessage)
        return Why(why, "mensagem grande demais");
    JsonReader json(data, size);
    Seen seen;
    std::size_t seconds = 0;
    std::size_t values = 0;
    std::string_view key;
    // These three keys may be absent, and batch may still hold an earlier message, so their
    // defaults are set before reading.
    batch.range = 0;
    batch.gain = 1;
    batch.qualifiers[0] = '\0';
    if (!json.BeginObject())
        return Why(why, kMalformed);
    while (json.NextKey(key)) {
        std::size_t n = 0;
        if (key == "run" && seen.First(128)) {
            char run[kRunText + 2];
            if (!json.String(run, sizeof run, n) || !ParseRun(std::string_view(run, n), batch.run))
                return Why(why, kMalformed);
        } else if (key == "qualifiers" && seen.First(256)) {
            if (!json.String(batch.qualifiers, sizeof batch.qualifiers, n))
                return Why(why, kMalformed);
        } else if (key == "seq" && seen.First(1)) {
            long long seq;
            // Up to 2^53 a double holds every integer exactly, so a seq survives JSON tools that
            // keep numbers as doubles.
            if (!json.Integer(0, (1LL << 53), seq))
                return Why(why, kMalformed);
            batch.seq = std::uint64_t(seq);
        } else if (key == "time" && seen.First(2)) {
            if (!json.String(batch.time, sizeof batch.time, n) || n == 0)
                return Why(why, kMalformed);
        } else if (key == "seconds" && seen.First(4)) {
            if (!json.BeginArray())
                return Why(why, kMalformed);
            while (json.NextElement()) {
                std::string_view text;
                if (seconds == kMaxReadBatch)
                    return Why(why, "lote com medidas demais");
                // seconds and values each fill their own half of the same entries with their own
                // counter, so either list may come first.
                RemoteValue& r = batch.values[seconds++];
                if (!json.Number(text) || !SetField(r.secondsText, text.data(), text.size()))
                    return Why(why, kMalformed);
                std::int32_t ignored;
                if (!ParseValue(text.data(), text.size(), r.seconds, ignored))
                    return Why(why, kMalformed);
                // Written as a negation so that a nan would be refused too, as it fails every
                // comparison.
                if (!(std::fabs(r.seconds) <= kMaxSeconds))
                    return Why(why, "segundos fora do alcance (mais de 31 anos)");
            }
        } else if (key == "values" && seen.First(8)) {
            if (!json.BeginArray())
                return Why(why, kMalformed);
            while (json.NextElement()) {
                if (values == kMaxReadBatch)
                    return Why(why, "lote com medidas demais");
                RemoteValue& r = batch.values[values++];
                std::string_view text;
                // A string is accepted only for the non-finite words: "12.5" in quotes is
                // malformed, 12.5 without them is fine.
                if (json.Peek() == JsonReader::Kind::String) {
                    if (!json.String(r.text, sizeof r.text, n) || !NonFinite(std::string_view(r.text, n)))
                        return Why(why, kMalformed);
                } else if (!json.Number(text) || !SetField(r.text, text.data(), text.size())) {
                    return Why(why, kMalformed);
                }
                if (!ParseValue(r.text, std::strlen(r.text), r.value, r.digits))
                    return Why(why, kMalformed);
            }
        } else if (key == "unit" && seen.First(16)) {
            if (!json.String(batch.unit, sizeof batch.unit, n))
                return Why(why, kMalformed);
        } else if (key == "range" && seen.First(32)) {
            long long range = 0;
            // Null leaves range at 0, meaning none was given; a written 0 is refused, since
            // numbers start at 1.
            if (json.Peek() == JsonReader::Kind::Null ? !json.Null() : !json.Integer(1, 1000000, range))
                return Why(why, kMalformed);
            batch.range = std::int32_t(range);
        } else if (key == "gain" && seen.First(64)) {
            long long gain;
            if (!json.Integer(std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(),
                              gain))
                return Why(why, kMalformed);
            batch.gain = gain;
        } else if (key == "run" || key == "qualifiers" || key == "seq" || key == "time" || key == "seconds" ||
                   key == "values" || key == "unit" || key == "range" || key == "gain") {
            return Why(why, "campo repetido na mensagem");
        } else if (!json.Skip()) {
            // Keys this version does not know are let through.
            return Why(why, kMalformed);
        }
    }
    // The loop ending does not by itself mean the object was read whole, so the reader's state is
    // asked as well.
    if (!json.Ok() || !json.End())
        return Why(why, kMalformed);
    // Required are seq, time, seconds, values, unit and run. Bits 32, 64 and 256 (range, gain,
    // qualifiers) are left out because those have defaults.
    if ((seen.bits & (1 | 2 | 4 | 8 | 16 | 128)) != (1 | 2 | 4 | 8 | 16 | 128))
        return Why(why, "falta um campo na mensagem");
    // Three seconds with two values would leave the third entry without a value of its own, so the
    // whole message is refused rather than cut to the shorter list.
    if (seconds != values || values == 0)
        return Why(why, "lote com listas de tamanhos diferentes ou vazias");
    batch.count = values;
    return true;
}

// Works like ReadBatch, but no key is optional, so nothing is preset in alarm.
bool ReadAlarm(const char* data, std::size_t size, AlarmEvent& alarm, const char*& why) noexcept {
    if (size > kMaxMessage)
        return Why(why, "mensagem grande demais");
    JsonReader json(data, size);
    Seen seen;
    std::string_view key;
    if (!json.BeginObject())
        return Why(why, kMalformed);
    while (json.NextKey(key)) {
        std::size_t n = 0;
        if (key == "time" && seen.First(1)) {
            if (!json.String(alarm.time, sizeof alarm.time, n) || n == 0)
                return Why(why, kMalformed);
        } else if (key == "direction" && seen.First(2)) {
            char direction[8];
            if (!json.String(direction, sizeof direction, n))
                return Why(why, kMalformed);
            // Only these two spellings count; they turn back into the 1 and 0 that ValidAlarm
            // allows.
            if (std::strcmp(direction, "up") == 0)
                alarm.up = 1;
            else if (std::strcmp(direction, "down") == 0)
                alarm.up = 0;
            else
                return Why(why, kMalformed);
        } else if (key == "count" && seen.First(4)) {
            long long count;
            if (!json.Integer(0, std::numeric_limits<long long>::max(), count))
                return Why(why, kMalformed);
            alarm.count = count;
        } else if (key == "time" || key == "direction" || key == "count") {
            return Why(why, "campo repetido na mensagem");
        } else if (!json.Skip()) {
            return Why(why, kMalformed);
        }
    }
    if (!json.Ok() || !json.End())
        return Why(why, kMalformed);
    // 7 is 1 + 2 + 4, all three keys. Unknown keys set no bit, so they cannot upset the
    // comparison.
    if (seen.bits != 7)
        return Why(why, "falta um campo na mensagem");
    return true;
}

} // namespace broker
