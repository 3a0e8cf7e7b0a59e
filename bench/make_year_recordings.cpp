// Writes the reference year of the review's benchmark: a recording of a
// year at one reading a second, as a logger writing one file a day
// (bancada1-%Y-%m-%d.csv) makes it, each line written with the recording's
// own formatter into the file named by its own local time, seconds counting
// from the recording's start in every file:
//  - a sine of 2 V around 2.5 V, one period a day, with a little noise;
//  - one spike of 48.1234 V at noon of day 180;
//  - a day with no readings (day 100: the logger was off), its file missing;
//  - the clock set back 150 s at noon of day 200;
//  - both changes of Europe/Berlin's UTC offset (March and October).
// Deterministic: the same files every time.
//
//   make_year_recordings FOLDER [DAYS] [STEP_MS]

#include "measure/Measurement.h"
#include "record/RecordLine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "uso: %s PASTA [DIAS] [PASSO_MS]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const long long days = argc > 2 ? std::atoll(argv[2]) : 365;
    const std::int64_t stepNs = (argc > 3 ? std::atoll(argv[3]) : 1000) * 1'000'000LL;
    if (days <= 0 || stepNs <= 0) {
        std::fprintf(stderr, "dias e passo maiores que 0\n");
        return 2;
    }
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // 2026-01-01 00:00:00 +01:00.
    const std::time_t start = 1767222000;
    const std::int64_t dayNs = 86'400'000'000'000LL;
    const std::int64_t endNs = days * dayNs;
    const std::int64_t offFrom = 100 * dayNs, offTo = 101 * dayNs;
    const std::int64_t spikeNs = 180 * dayNs + dayNs / 2;
    const std::int64_t setBackNs = 200 * dayNs + dayNs / 2;

    record::LineFormatter formatter;
    char line[record::kMaxLine];
    static char buffer[1 << 20];
    std::FILE* out = nullptr;
    std::string name;
    sources::Reading reading;
    reading.digits = 4;
    std::uint64_t noise = 88172645463325252ull, sequence = 0;
    std::int64_t wallShiftNs = 0;
    for (std::int64_t elapsed = 0; elapsed < endNs; elapsed += stepNs) {
        if (elapsed >= offFrom && elapsed < offTo)
            continue;
        if (elapsed >= setBackNs && wallShiftNs == 0)
            wallShiftNs = -150'000'000'000LL;
        const std::int64_t wallNs = elapsed + wallShiftNs;
        const timespec wall{start + std::time_t(wallNs / 1'000'000'000), long(wallNs % 1'000'000'000)};
        std::tm local{};
        localtime_r(&wall.tv_sec, &local);
        char file[64];
        std::strftime(file, sizeof file, "bancada1-%Y-%m-%d.csv", &local);
        if (file != name) {
            if (out && std::fclose(out) != 0) {
                std::perror(name.c_str());
                return 1;
            }
            name = file;
            const std::string path = folder + "/" + name;
            // A clock set back comes again into the file of its day.
            std::FILE* old = std::fopen(path.c_str(), "rb");
            const bool again = old != nullptr;
            if (old)
                std::fclose(old);
            out = std::fopen(path.c_str(), again ? "ab" : "wb");
            if (!out) {
                std::perror(path.c_str());
                return 1;
            }
            std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
            if (!again)
                std::fwrite(record::kHeader, 1, record::kHeaderLength, out);
        }
        noise ^= noise << 13;
        noise ^= noise >> 7;
        noise ^= noise << 17;
        const double jitter = (double(noise % 1001) - 500.0) * 1e-5;
        const double t = double(elapsed) * 1e-9;
        reading.value = elapsed == spikeNs ? 48.1234 : 2.5 + 2.0 * std::sin(2 * M_PI * t / 86400.0) + jitter;
        reading.sequence = ++sequence;
        char shown[measure::kValueTextSize];
        const int m = measure::ShownValue(reading.value, reading.digits, measure::NumberBudget(reading.unit), shown);
        const std::size_t n = formatter.Format(line, wall, elapsed, reading, shown, std::size_t(m), 5, 1);
        std::fwrite(line, 1, n, out);
    }
    if (out && std::fclose(out) != 0) {
        std::perror(name.c_str());
        return 1;
    }
    std::printf("%llu readings\n", (unsigned long long)sequence);
    return 0;
}
