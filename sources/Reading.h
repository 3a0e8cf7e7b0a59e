#pragma once
// One reading of a source: a value with its unit, as the source gives it.
// A plain, fixed-size value with no pointers, so that it can be handed from
// a source's own thread to the display tick through atomics alone.

#include "measure/Time.h"

#include <cstdint>
#include <cstring>
#include <ctime>

namespace sources {

struct Reading {
    // The value in `unit`. A meter's overload ("OL") is +infinity or
    // -infinity; a reading the meter itself marks invalid is NaN.
    double value = 0;
    // How many readings the source has taken so far; this one is number
    // `sequence`, counted from 1. It grows with every new reading, by more
    // than one when readings were taken in between that nobody looked at.
    std::uint64_t sequence = 0;
    // The converter's raw output when the source has one: the parallel
    // port's byte, a serial line's counts. kNoRaw otherwise.
    std::int64_t raw = kNoRaw;
    // Decimals: the resolution the source itself gives the value in (0 to
    // kMaxDigits; 12 for a value read as 1e-12).
    std::int32_t digits = 2;
    std::int32_t reserved = 0;
    // When the source took or received it, on the monotonic clock
    // (MonotonicNs()); the age of a reading is measured from here.
    std::int64_t arrivedNs = 0;
    // UTF-8, NUL-terminated: "V", "A", "Ω", "°C", "Hz", ... ; empty for a
    // quantity without a unit.
    char unit[16] = "V";
    // What the meter says about the value besides its unit, UTF-8, as
    // libsigrok names it: "DC", "AC RMS", "HOLD", ...; empty when nothing.
    char qualifier[24] = "";
    // The value exactly as the source wrote it, when it must be recorded
    // so (a remote bench's published text, e.g. "1e-30"); empty: the value
    // is written from `value` and `digits`.
    char text[32] = "";

    static constexpr std::int64_t kNoRaw = INT64_MIN;
    static constexpr std::int32_t kMaxDigits = 30;
    bool HasRaw() const noexcept { return raw != kNoRaw; }
};

// The monotonic clock in nanoseconds, as readings are stamped with it.
using measure::MonotonicNs;

// Copies a text into a fixed field, cut at a whole UTF-8 character so the
// field never ends inside one.
template <std::size_t N> void SetText(char (&field)[N], const char* text) noexcept {
    std::size_t n = text ? std::strlen(text) : 0;
    if (n >= N) {
        n = N - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    if (n)
        std::memcpy(field, text, n);
    field[n] = '\0';
}

} // namespace sources
