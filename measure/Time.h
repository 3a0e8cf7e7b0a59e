#pragma once
// The program's time helpers, each written once: the monotonic clock that
// readings are stamped with, division rounding towards minus infinity, and
// the proleptic Gregorian calendar's day numbers (days since 1970-01-01).
// Plain functions: no allocation, no locale, no time zone.

#include <cmath>
#include <cstdint>
#include <ctime>

namespace measure {

// The monotonic clock (CLOCK_MONOTONIC) in nanoseconds.
inline std::int64_t MonotonicNs() noexcept {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The realtime clock (CLOCK_REALTIME).
inline timespec WallNow() noexcept {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

// A time as nanoseconds since the epoch of its clock.
inline std::int64_t Nanoseconds(const timespec& t) noexcept {
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A time in ms held as a double (a view's edge), rounded up or down to a
// whole ms and kept within the 64-bit range (NaN counts as the least).
inline std::int64_t CeilMs(double ms) noexcept {
    if (!(ms > -9.2e18))
        return INT64_MIN;
    if (ms >= 9.2e18)
        return INT64_MAX;
    return std::int64_t(std::ceil(ms));
}
inline std::int64_t FloorMs(double ms) noexcept {
    if (!(ms > -9.2e18))
        return INT64_MIN;
    if (ms >= 9.2e18)
        return INT64_MAX;
    return std::int64_t(std::floor(ms));
}

// a / b rounded towards minus infinity (b > 0).
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// a modulo b in [0, b) (b > 0).
constexpr std::int64_t FloorMod(std::int64_t a, std::int64_t b) noexcept {
    return a - FloorDiv(a, b) * b;
}

// The day number of a civil date (month 1..12, day 1..31).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

// The civil date of a day number (the inverse of DaysFromCivil).
struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};
constexpr CivilDate CivilFromDays(std::int64_t z) noexcept {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {std::int64_t(yoe) + era * 400 + (m <= 2), m, d};
}

} // namespace measure
