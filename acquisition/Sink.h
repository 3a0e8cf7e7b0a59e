#pragma once
// Where the acquisition hands each new reading: once, in the order taken,
// with the time it was taken. The window's display history, a recording, a
// publisher: each is a sink, wired alike in the window and the logger, and
// none knows of another.
//
// Take and Missing are called from the tick: they must not block, lock or
// allocate.

#include "sources/Reading.h"

#include <cstdint>

namespace acquisition {

// Room for the number as the field shows it.
constexpr int kShownSize = 16;

// One reading, new to every sink.
struct Taken {
    // From the parallel port: `byte` is the converter's reading, taken at
    // reading.arrivedNs; the rest of `reading` is unused.
    bool port = false;
    std::uint8_t byte = 0;
    // Another source's reading, with its value, unit, digits, qualifier and
    // the monotonic time it was taken (arrivedNs).
    sources::Reading reading;
    // That reading as the voltage field shows it, before its unit, with a
    // '.' point (measure::ShownValue), so that a recording writes exactly
    // what is shown. Empty when no text of it fits.
    char shown[kShownSize] = {};
    int shownLength = 0;
};

class Sink {
public:
    virtual ~Sink() = default;
    // A new reading.
    virtual void Take(const Taken& taken) noexcept = 0;
    // A tick on which the display has no reading (nothing chosen, a source
    // being opened, silent or gone).
    virtual void Missing(std::int64_t nowNs) noexcept { (void)nowNs; }
};

} // namespace acquisition
