#pragma once
// What a microcontroller prints over a serial line, one reading per line:
//
//   3.27                 the first number on the line, in volts
//   A0:3.27 A1:1.10      with label=A1, the number after "A1:" (or "A1=")
//   512                  with counts=1023, a converter count: 512 of 1023 at
//                        full scale (vref, or the chosen range's full scale)
//
// A number starts at the beginning of the line or after a character that
// is not a letter, a digit, '_' or '.', so "A0:512" gives 512, not 0; what
// follows it may be a unit ("3.27V"). The decimal point is '.', whatever the
// user's locale. Lines end with LF, CR or both.
//
// The parser keeps at most kMaxLine bytes of a line: a longer line is
// dropped whole, as are lines with control characters (binary noise), with
// no number where one is expected, or with a number that is too long or out
// of range. The line under way when reading starts is dropped too, since its
// beginning may have been missed.

#include "sources/Reading.h"
#include "sources/SourceName.h"

#include <cstddef>
#include <string_view>

namespace sources {

// The reading one line gives; false when it gives none. fullScale is the
// chosen range's volts, for counts without vref. out's sequence is left alone.
bool ParseSerialLine(std::string_view line, const SerialOptions& options, double fullScale,
                     Reading& out) noexcept;

class SerialLineParser {
public:
    static constexpr std::size_t kMaxLine = 256;

    // dropFirstLine: the first line may have been joined in the middle.
    SerialLineParser(SerialOptions options, bool dropFirstLine) noexcept;

    void setFullScale(double volts) noexcept { fullScale_ = volts; }

    // Takes received bytes; calls onReading(const Reading&) for every whole
    // line that gives a reading, numbered from 1 in the order received.
    template <typename F> void Feed(const char* data, std::size_t size, F&& onReading) {
        for (std::size_t i = 0; i < size; ++i) {
            const char c = data[i];
            if (c == '\n' || c == '\r') {
                if (!discarding_ && length_ > 0) {
                    Reading r;
                    if (ParseSerialLine(std::string_view(line_, length_), options_, fullScale_, r)) {
                        r.sequence = ++readings_;
                        onReading(static_cast<const Reading&>(r));
                    } else {
                        ++rejected_;
                    }
                } else if (discarding_) {
                    ++rejected_;
                }
                discarding_ = false;
                length_ = 0;
            } else if (!discarding_) {
                if (length_ == kMaxLine) {
                    discarding_ = true; // too long: dropped up to its end
                    length_ = 0;
                } else {
                    line_[length_++] = c;
                }
            }
        }
    }

    // Lines dropped so far (not counting empty lines).
    std::size_t Rejected() const noexcept { return rejected_; }

private:
    SerialOptions options_;
    double fullScale_ = 5;
    char line_[kMaxLine];
    std::size_t length_ = 0;
    bool discarding_;
    std::uint64_t readings_ = 0;
    std::size_t rejected_ = 0;
};

} // namespace sources
