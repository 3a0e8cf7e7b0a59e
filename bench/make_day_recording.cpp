// Writes the reference recording of the series benchmark: a day of readings
// at one every 10 ms (8,640,000 lines), written line by line with the
// recording's own formatter, as a meter's readings (4 decimals, V):
//  - a sine of 2 V around 2.5 V, one period a minute, with a little noise;
//  - one spike of 48.1234 V at noon;
//  - three gaps (2 s, 1 min, 10 min), as a source that was lost;
//  - a clock that starts at midnight of the day Europe/Berlin goes to
//    summer time (the offset changes from +01:00 to +02:00 at 02:00).
// Deterministic: the same file every time.
//
//   make_day_recording FILE [LINES]

#include "measure/Measurement.h"
#include "record/RecordLine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

constexpr std::int64_t kStepNs = 10'000'000;
constexpr long long kDayLines = 8'640'000;

struct Gap {
    long long line;  // the gap comes before this line
    std::int64_t ns; // and lasts this much more than a step
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "uso: %s ARQUIVO [LINHAS]\n", argv[0]);
        return 2;
    }
    const long long lines = argc == 3 ? std::atoll(argv[2]) : kDayLines;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    static char buffer[1 << 20];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);

    // 2026-03-29 00:00:00 +01:00.
    const std::time_t start = 1774738800;
    const Gap gaps[] = {
        {lines / 8, 2'000'000'000LL},
        {lines * 3 / 8, 60'000'000'000LL},
        {lines * 5 / 8, 600'000'000'000LL},
    };
    const long long spike = lines / 2;

    record::LineFormatter formatter;
    char line[record::kMaxLine];
    std::fwrite(record::kHeader, 1, record::kHeaderLength, out);
    sources::Reading reading;
    reading.digits = 4;
    std::uint64_t noise = 88172645463325252ull;
    std::int64_t elapsed = 0;
    for (long long i = 0; i < lines; ++i) {
        for (const Gap& g : gaps)
            if (i == g.line)
                elapsed += g.ns;
        // xorshift: a little noise of +-5 mV.
        noise ^= noise << 13;
        noise ^= noise >> 7;
        noise ^= noise << 17;
        const double jitter = (double(noise % 1001) - 500.0) * 1e-5;
        const double t = double(elapsed) * 1e-9;
        reading.value = i == spike ? 48.1234 : 2.5 + 2.0 * std::sin(2 * M_PI * t / 60.0) + jitter;
        reading.sequence = std::uint64_t(i) + 1;
        timespec wall{start + std::time_t(elapsed / 1'000'000'000), long(elapsed % 1'000'000'000)};
        // The volts as the window's field shows them, as its recording does.
        char shown[measure::kValueTextSize];
        const int m = measure::ShownValue(reading.value, reading.digits, measure::NumberBudget(reading.unit), shown);
        const std::size_t n = formatter.Format(line, wall, elapsed, reading, shown, std::size_t(m), 5, 1);
        std::fwrite(line, 1, n, out);
        elapsed += kStepNs;
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
