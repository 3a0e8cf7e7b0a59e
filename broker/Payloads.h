#pragma once
// What goes to the broker under a bench's PREFIX, and what is read back
// from it: plain functions on fixed buffers, so that each can be tested
// without a broker.
//
//   PREFIX/readings  {"run":"9f3c..","seq":S,"time":T,"seconds":[..],"values":[..],"unit":"V",
//                     "qualifiers":"AC RMS","range":5,"gain":1}
//                    one message per batch of readings taken within 100 ms,
//                    of one unit, qualifiers, range and gain; run is 16 hex
//                    digits drawn at random at each start of publishing (and
//                    when the seconds' origin changes), seq the number of the
//                    batch's first reading, counted from 0 within the run.
//                    seconds and values are the recording's own texts: a
//                    value that is no number (an overload, a reading the
//                    meter marks invalid) is the string "inf", "-inf" or
//                    "nan"; range is null while none is applied.
//   PREFIX/state     {"time":T,"value":V,"unit":"V"}, retained: the latest
//                    reading, or all three null when there is none.
//   PREFIX/status    "online" / "offline", retained.
//   PREFIX/alarm     {"time":T,"direction":"up"|"down","count":N}
//   homeassistant/sensor/ID/config   Home Assistant's discovery, retained.

#include "broker/Address.h"
#include "broker/Json.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace broker {

// One reading as the recording has it: the texts of its CSV fields
// (RecordLine.h), so that a broker's subscriber gets the same digits.
struct Sample {
    char time[40] = "";       // time: "2026-05-02T14:03:07.125-03:00"
    char seconds[24] = "";    // seconds: "12.340"
    char value[32] = "";      // value: "2.56", "inf", "-inf", "nan"
    char unit[16] = "";       // unit, UTF-8: "V", "°C"; empty for none
    char qualifiers[24] = ""; // qualifiers, UTF-8: "AC RMS"; empty for none
    std::int32_t range = 0;   // range: 5 or 50; 0 while none is applied
    std::int64_t gain = 1;    // gain
};

// Copies length bytes of text into a field, NUL-terminated; false (and the
// field emptied) when they do not fit: a text is taken whole or not at all.
template <std::size_t N> bool SetField(char (&field)[N], const char* text, std::size_t length) noexcept {
    if (length >= N || (length > 0 && !text)) {
        field[0] = '\0';
        return false;
    }
    for (std::size_t i = 0; i < length; ++i)
        field[i] = text[i];
    field[length] = '\0';
    return true;
}

// Whether a sample's fields are what the recording writes (checked as it is
// handed over, so nothing malformed ever reaches the broker).
bool ValidSample(const Sample& sample) noexcept;

// A reading in the publisher's queue: the sample and when it was handed
// over, on the monotonic clock.
struct Stamped {
    Sample sample;
    std::int64_t ns = 0;
};

// A run's id as it travels: 16 lowercase hex digits (a JSON number cannot
// carry 64 bits).
inline constexpr std::size_t kRunText = 16;
void RunText(std::uint64_t run, char (&text)[kRunText + 1]) noexcept;
bool ParseRun(std::string_view text, std::uint64_t& run) noexcept;
// A new run's id from the kernel's random source; never 0.
std::uint64_t NewRun() noexcept;

// A crossing of the alarm's level, counted.
struct AlarmEvent {
    char time[40] = "";
    std::int32_t up = 1; // 1 up, 0 down
    std::int64_t count = 0;
};
bool ValidAlarm(const AlarmEvent& alarm) noexcept;

// A batch spans less than this from its first reading.
inline constexpr std::int64_t kBatchSpanNs = 100'000'000;
// ...and holds at most this many readings (readings handed over faster than
// a display tick still make bounded messages).
inline constexpr std::size_t kMaxBatch = 200;
// Room for the largest batch's message.
inline constexpr std::size_t kBatchBuffer =
    512 + kMaxBatch * (sizeof(Sample::seconds) + sizeof(Sample::value) + 4);
// Whether the next reading can join a batch that starts with first.
bool SameBatch(const Stamped& first, const Stamped& next) noexcept;

bool WriteBatch(JsonWriter& json, std::uint64_t run, std::uint64_t seq, const Stamped* readings,
                std::size_t count) noexcept;
// latest is null when there is no reading.
bool WriteState(JsonWriter& json, const Sample* latest) noexcept;
bool WriteAlarm(JsonWriter& json, const AlarmEvent& alarm) noexcept;

// Home Assistant's discovery: the object's id, stable for a prefix
// (letters, digits and '_' only), its config topic and the config.
std::string DiscoveryId(const Address& address);
std::string DiscoveryTopic(const std::string& discoveryPrefix, const Address& address);
std::string DiscoveryConfig(const Address& address, const char* unit);

// ---- Reading them back (the subscription). Every field is checked; sizes
// are bounded.

// A message larger than this is not read.
inline constexpr std::size_t kMaxMessage = 64 * 1024;
// A batch with more readings than this is not read.
inline constexpr std::size_t kMaxReadBatch = 1000;
// The most a reading's seconds may be, either side of zero (about 31
// years): the difference of two, in nanoseconds, still fits 63 bits.
inline constexpr double kMaxSeconds = 1e9;

struct RemoteValue {
    double value = 0;        // +-infinity for an overload, NaN for an invalid reading
    std::int32_t digits = 0; // decimals in the text (0 to 30)
    char text[32] = "";      // the value as published
    double seconds = 0;      // the publisher's seconds since its start
    char secondsText[24] = "";
};

struct Batch {
    std::uint64_t run = 0;
    std::uint64_t seq = 0;
    char time[40] = "";
    char unit[16] = "";
    char qualifiers[24] = "";
    std::int32_t range = 0; // 0: none
    std::int64_t gain = 1;
    std::size_t count = 0;
    RemoteValue values[kMaxReadBatch];
};

// why gets a static Portuguese text when false.
bool ReadBatch(const char* data, std::size_t size, Batch& batch, const char*& why) noexcept;
bool ReadAlarm(const char* data, std::size_t size, AlarmEvent& alarm, const char*& why) noexcept;
// A value's text as published (a JSON number, or "inf", "-inf", "nan") into
// its value and decimals (those its text shows: 3 for "1.5e-2", 0 for
// "1.5E+3").
bool ParseValue(const char* text, std::size_t length, double& value, std::int32_t& digits) noexcept;

} // namespace broker
