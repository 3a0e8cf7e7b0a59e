#pragma once
// The parallel port's converter as a source: every Latest() reads the data
// register once, as the display tick does, and gives the byte with the
// voltage the window shows for it on the chosen range. The range also sets
// the port's AutoFeed line, which switches the front end.

#include "parport/ParallelPort.h"
#include "sources/Source.h"
#include "sources/SourceName.h"

#include <memory>
#include <string>

namespace sources {

// The front end's calibration: the voltage of byte b is ((b x 5) x factor)
// x (1/255) in extended precision, with 1.02 and 22.15 held as 40-bit-
// significand reals (exact doubles), as the display computes it.
constexpr long double kOneOver255 = 1.0L / 255.0L;
constexpr double kVoltsFactor5 = 0x1.051eb851ecp+0;  // 1.02 as held
constexpr double kVoltsFactor50 = 0x1.6266666666p+4; // 22.15 as held
long double PortVolts(std::uint8_t b, bool range50) noexcept;

} // namespace sources

class TParallelPortSource final : public TSource {
public:
    // Claims the port; nullptr with the port's message when it cannot.
    static std::unique_ptr<TParallelPortSource> Open(const sources::SourceName& name, std::string& error);
    ~TParallelPortSource() override;

    // One register read per call: a new reading every time (raw = the byte,
    // value = its volts, 2 decimals). A port whose device went away reads 0.
    bool Latest(sources::Reading& out) noexcept override;
    bool Lost() const noexcept override { return port_.Lost(); }
    std::string LostReason() const override;

    // 5: AutoFeed low, the 0-5 V calibration; 50: AutoFeed high, 0-50 V.
    // Other values leave the range as it is. Until the first call the port
    // rests as claimed (AutoFeed high) and readings use the 0-5 V factor.
    void setFullScale(int volts) noexcept override;
    void Close() noexcept override;

    const TParallelPort& Port() const noexcept { return port_; }

private:
    explicit TParallelPortSource(const sources::SourceName& name)
        : TSource(sources::SourceKind::ParallelPort, name.text) {}

    TParallelPort port_;
    bool range50_ = false;
    std::uint64_t sequence_ = 0;
};
