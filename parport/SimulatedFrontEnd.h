#pragma once
// A simulated front end on simulated ports, for trying the program without
// hardware. LPT1 is present at 0x378 and free; LPT2 is present at 0x278 but
// held by another program, so its claim fails; LPT3 is absent.
//
// LPT1's registers behave as a plain port's do:
//  - data: the front end drives the data lines with its converter's byte,
//    whatever the direction bit says (the latch written by the program is
//    kept but never read back);
//  - status: 0x7F, the five status inputs left open (they float high, so
//    Error, Slct, PaperEnd and Acknlg read true and, being inverted, bit 7
//    reads 0 for a high Busy line) and the unused bits 0..2 reading 1;
//  - control: bits 0..5 as last written, bits 6 and 7 always reading 1.
// Every other address reads 0xFF, as an empty bus does.
//
// The input is a test signal: a slow sine between about 0.85 V and 4.25 V
// (period 6.4 s) with a little noise and, now and then, a step of a few
// tenths of a volt lasting a few seconds. The converter spans 0..5.1 V
// (byte = volts × 255 / 5.1, rounded, clamped to 0..255). The AutoFeed line
// switches the range: low selects 0-5 V, high (the line's rest level)
// divides the input by the high-range divisor (10) first, as for a 0-50 V
// input.

#include "parport/PortIO.h"

#include <functional>

namespace tg {

class SimulatedFrontEnd : public PortBackend {
public:
    // The time in seconds; the default counts from construction on the
    // steady clock.
    using Clock = std::function<double()>;

    static constexpr std::uint16_t kLpt1Base = 0x378;
    static constexpr std::uint16_t kLpt2Base = 0x278;
    static constexpr std::uint8_t kStatus = 0x7F;

    explicit SimulatedFrontEnd(Clock seconds = {}, std::uint64_t seed = 1);

    std::uint8_t In(std::uint16_t address) noexcept override;
    void Out(std::uint16_t address, std::uint8_t value) noexcept override;
    std::uint16_t LptBase(int n) noexcept override;
    TDeviceHandle Claim(int n) noexcept override;
    void Release(TDeviceHandle handle) noexcept override;

    // The signal at the input, in volts, at time t seconds. Depends only on
    // t and the seed.
    double InputVolts(double t) const noexcept;
    // The converter's byte for an input voltage on the given range.
    std::uint8_t ConverterByte(double volts, bool highRange) const noexcept;

    // The 0-50 V range is selected (AutoFeed line high).
    bool HighRange() const noexcept { return (control_ & 0x02) == 0; }

    double HighRangeDivisor() const noexcept { return highRangeDivisor_; }
    void setHighRangeDivisor(double divisor) noexcept;

    // An unplugged device: claims fail, reads give 0 and writes are lost,
    // as with a port that has gone away. Claims already made stay recorded
    // so that releasing them still works; a claim held while the device was
    // unplugged stays dead after it is plugged back in, until claimed again.
    bool Unplugged() const noexcept { return unplugged_; }
    void setUnplugged(bool unplugged) noexcept {
        unplugged_ = unplugged;
        if (unplugged && held_)
            lost_ = true;
    }
    bool Alive(TDeviceHandle handle) noexcept override;

    // The last byte the program wrote to LPT1's data register.
    std::uint8_t DataLatch() const noexcept { return data_; }

    // Whether this program holds LPT1.
    bool Lpt1Held() const noexcept { return held_; }

private:
    double Now() noexcept;

    Clock seconds_;
    std::uint64_t seed_;
    double lastTime_ = 0;
    double highRangeDivisor_ = 10;
    std::uint8_t data_ = 0;
    std::uint8_t control_ = 0x0C;
    bool held_ = false;
    bool lost_ = false; // the held claim outlived an unplug
    bool unplugged_ = false;
};

} // namespace tg
