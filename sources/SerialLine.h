#pragma once
// What a microcontroller prints over a serial line, one reading per line:
//
//   3.27                 the first number on the line, in volts
//   512mV, 3.3 V         a unit may follow, glued or after blanks: V, v,
//                        volt, volts, mV, uV, µV, kV (scaled into volts)
//   A0:3.27 A1:1.10      with label=A1, the number after "A1:" (or "A1=")
//   512                  with counts=1023, a converter count: 512 of 1023 at
//                        full scale (vref, or the chosen range's full scale)
//
// A number starts at the beginning of the line or after a character that
// is not a letter, a digit, '_' or '.', so "A0:512" gives 512, not 0. It
// ends at a separator (blank, tab, ',' or ';'), at the end of the line or at
// a unit that itself ends so: "0x10", "12a" and "3.3.3" are no numbers,
// and neither is "512mVx". A word after a blank is text ("3.3 V1" is 3.3 V),
// except a prefixed volt glued to more letters ("512 mVrms"), which could
// not be read without guessing. The decimal point is '.', whatever the
// user's locale. Lines end with LF, CR or both.
//
// A line that gives no reading is skipped and told with one of the reasons
// below. The line under way when reading starts is not a line (its
// beginning was missed) and is dropped untold, unless it runs past
// kMaxLine. Empty and blank lines are nothing to tell.

#include "sources/Reading.h"
#include "sources/SourceName.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sources {

// The longest line kept, in bytes; a longer one is skipped.
inline constexpr std::size_t kMaxSerialLine = 256;

// Why a line gave no reading; short static texts for "12 linhas ignoradas: …".
namespace skip {
inline constexpr const char* kTooLong = "linha longa demais";
inline constexpr const char* kControl = "caracteres de controle";
inline constexpr const char* kNoNumber = "sem número";
inline constexpr const char* kNoLabel = "sem o rótulo";
inline constexpr const char* kMalformed = "número malformado";
inline constexpr const char* kOutOfRange = "número fora da faixa";
inline constexpr const char* kNotANumber = "valor nan ou inf";
inline constexpr const char* kNotInteger = "contagem não inteira";
inline constexpr const char* kCountWithUnit = "contagem com unidade";
} // namespace skip

// The reading one line gives into out (its sequence and arrival left
// alone), and true. Else false, with why set to one of the skip reasons, or
// to nullptr for a line with nothing on it. fullScale is the chosen range's
// volts, for counts without vref.
bool ParseSerialLine(std::string_view line, const SerialOptions& options, double fullScale, Reading& out,
                     const char*& why) noexcept;

class SerialLineParser {
public:
    static constexpr std::size_t kMaxLine = kMaxSerialLine;

    // dropFirstLine: the first line may have been joined in the middle.
    SerialLineParser(SerialOptions options, bool dropFirstLine) noexcept;

    void setFullScale(double volts) noexcept { fullScale_ = volts; }

    // Takes bytes received at arrivedNs (the monotonic clock). Calls
    // onReading(const Reading&) for every whole line that gives a reading,
    // numbered from 1 in the order received and stamped with arrivedNs, and
    // onSkip(const char* reason) for every line skipped.
    template <typename R, typename S>
    void Feed(const char* data, std::size_t size, std::int64_t arrivedNs, R&& onReading, S&& onSkip) {
        for (std::size_t i = 0; i < size; ++i) {
            const char c = data[i];
            if (c == '\n' || c == '\r') {
                if (state_ == State::Line && length_ > 0) {
                    Reading r;
                    const char* why = nullptr;
                    if (ParseSerialLine(std::string_view(line_, length_), options_, fullScale_, r, why)) {
                        r.sequence = ++readings_;
                        r.arrivedNs = arrivedNs;
                        onReading(static_cast<const Reading&>(r));
                    } else if (why) {
                        onSkip(why);
                    }
                }
                state_ = State::Line;
                length_ = 0;
            } else if (state_ != State::TooLong) {
                if (length_ == kMaxLine) {
                    // Told at once: a wrong line speed may never give a line end.
                    state_ = State::TooLong;
                    length_ = 0;
                    onSkip(skip::kTooLong);
                } else {
                    line_[length_++] = c;
                }
            }
        }
    }

private:
    enum class State { Fragment, Line, TooLong };
    SerialOptions options_;
    double fullScale_ = 5;
    char line_[kMaxLine];
    std::size_t length_ = 0;
    State state_;
    std::uint64_t readings_ = 0;
};

} // namespace sources
