// What a serial line brings, byte by byte: the input's first line is the
// source name's options (label=, counts=, vref=), the rest the bytes
// received, fed in pieces whose sizes the input also chooses. The readings
// and skips must not depend on how the bytes came in pieces, and no more
// readings come than lines ended.

#include "FuzzCheck.h"
#include "sources/SerialLine.h"
#include "sources/SourceName.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Event {
    bool reading;
    double value;
    std::int32_t digits;
    std::int64_t raw;
    const char* why;
};

bool SameDouble(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::vector<Event> Feed(const sources::SerialOptions& options, bool dropFirst, double fullScale,
                        std::string_view bytes, std::string_view pieces) {
    std::vector<Event> events;
    sources::SerialLineParser parser(options, dropFirst);
    parser.setFullScale(fullScale);
    std::uint64_t sequence = 0;
    std::size_t at = 0, k = 0;
    while (at < bytes.size()) {
        std::size_t n = bytes.size() - at;
        if (!pieces.empty())
            n = std::min<std::size_t>(n, 1 + static_cast<unsigned char>(pieces[k++ % pieces.size()]) % 64);
        parser.Feed(
            bytes.data() + at, n, 42,
            [&](const sources::Reading& r) {
                FUZZ_CHECK(r.sequence == ++sequence);
                FUZZ_CHECK(r.arrivedNs == 42);
                events.push_back({true, r.value, r.digits, r.raw, nullptr});
            },
            [&](const char* why) {
                FUZZ_CHECK(why && *why);
                events.push_back({false, 0, 0, 0, why});
            });
        at += n;
    }
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    if (split == std::string_view::npos || split > 128)
        return 0;
    // The options as a serial line's name gives them.
    sources::SerialOptions options;
    const std::string name = "/dev/ttyACM0" + std::string(input.substr(0, split));
    const sources::ParsedName parsed = sources::ParseSourceName(name);
    if (parsed.ok && parsed.name.kind == sources::SourceKind::SerialLine)
        options = parsed.name.serial;
    std::string_view rest = input.substr(split + 1);
    // Then a byte of flags and the pieces' sizes, up to a '|'.
    if (rest.empty())
        return 0;
    const unsigned flags = static_cast<unsigned char>(rest[0]);
    rest.remove_prefix(1);
    const std::size_t bar = rest.find('|');
    const std::string_view pieces =
        bar == std::string_view::npos || bar > 16 ? std::string_view() : rest.substr(0, bar);
    const std::string_view bytes = bar == std::string_view::npos || bar > 16 ? rest : rest.substr(bar + 1);
    const bool dropFirst = flags & 1;
    const double fullScale = flags & 2 ? 50.0 : 5.0;

    const std::vector<Event> whole = Feed(options, dropFirst, fullScale, bytes, std::string_view());
    const std::vector<Event> pieced = Feed(options, dropFirst, fullScale, bytes, pieces);
    FUZZ_CHECK(whole.size() == pieced.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        FUZZ_CHECK(whole[i].reading == pieced[i].reading && whole[i].why == pieced[i].why);
        FUZZ_CHECK(SameDouble(whole[i].value, pieced[i].value) && whole[i].digits == pieced[i].digits &&
                   whole[i].raw == pieced[i].raw);
    }

    std::size_t ends = 0;
    for (char c : bytes)
        ends += c == '\n' || c == '\r';
    std::size_t readings = 0, tooLong = 0;
    for (const Event& e : whole) {
        if (e.reading) {
            ++readings;
            FUZZ_CHECK(std::isfinite(e.value));
            FUZZ_CHECK(e.digits >= 0 && e.digits <= sources::Reading::kMaxDigits);
        } else if (std::strcmp(e.why, sources::skip::kTooLong) == 0) {
            ++tooLong;
        }
    }
    FUZZ_CHECK(readings <= ends);
    FUZZ_CHECK(whole.size() <= ends + tooLong);
    FUZZ_CHECK(tooLong <= bytes.size() / (sources::kMaxSerialLine + 1));

    // One line alone gives what the parser gave for it.
    if (bytes.size() <= sources::kMaxSerialLine && bytes.find_first_of("\r\n") == std::string_view::npos) {
        sources::Reading r;
        const char* why = nullptr;
        const bool ok = sources::ParseSerialLine(bytes, options, fullScale, r, why);
        const std::vector<Event> one = Feed(options, false, fullScale, "\n" + std::string(bytes) + "\n", {});
        FUZZ_CHECK(one.size() == (ok || why ? 1u : 0u));
        if (ok)
            FUZZ_CHECK(one[0].reading && SameDouble(one[0].value, r.value) && one[0].digits == r.digits);
        else if (why)
            FUZZ_CHECK(!one[0].reading && one[0].why == why);
    }
    return 0;
}
