#include "parport/SimulatedFrontEnd.h"

#include <chrono>
#include <cmath>

namespace tg {

namespace {

constexpr TDeviceHandle kLpt1Handle = 1;
constexpr double kPi = 3.14159265358979323846;

// Signal shape.
constexpr double kCentre = 2.55;    // volts: mid-scale of the 0-5 V range
constexpr double kAmplitude = 1.7;  // volts
constexpr double kPeriod = 6.4;     // seconds
constexpr double kNoise = 0.04;     // volts, peak
constexpr double kNoiseStep = 0.01; // seconds a noise sample lasts
constexpr double kSegment = 10.0;   // seconds; at most one step per segment
constexpr double kFullScale = 5.1;  // volts at byte 255

// A counter-based generator: the same input always gives the same 64 bits.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Uniform in [0, 1) from 16 bits of h starting at bit shift.
double Unit(std::uint64_t h, int shift) {
    return double((h >> shift) & 0xFFFF) / 65536.0;
}

} // namespace

SimulatedFrontEnd::SimulatedFrontEnd(Clock seconds, std::uint64_t seed)
    : seconds_(std::move(seconds)), seed_(seed) {
    if (!seconds_) {
        const auto start = std::chrono::steady_clock::now();
        seconds_ = [start] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
    }
}

double SimulatedFrontEnd::Now() noexcept {
    try {
        lastTime_ = seconds_();
    } catch (...) {
        // A failing clock keeps the last time; the trace just stands still.
    }
    return lastTime_;
}

double SimulatedFrontEnd::InputVolts(double t) const noexcept {
    double v = kCentre + kAmplitude * std::sin(2 * kPi * t / kPeriod);

    // Now and then a step: in about four segments of ten, for 1.5..3.5 s
    // starting 1..6 s into the segment, up or down by 0.5..0.9 V.
    const double segment = std::floor(t / kSegment);
    const std::uint64_t h = Mix(seed_ ^ Mix(std::uint64_t(std::int64_t(segment))));
    if ((h & 0xFF) < 102) {
        const double start = segment * kSegment + 1 + 5 * Unit(h, 8);
        const double length = 1.5 + 2 * Unit(h, 24);
        if (t >= start && t < start + length) {
            const double size = 0.5 + 0.4 * Unit(h, 40);
            v += (h >> 63) ? size : -size;
        }
    }

    // Noise: triangular, held for each short sample slot.
    const std::uint64_t slot = std::uint64_t(std::int64_t(std::floor(t / kNoiseStep)));
    const std::uint64_t n = Mix(~seed_ ^ Mix(slot));
    v += kNoise * (Unit(n, 0) + Unit(n, 16) - 1);
    return v;
}

std::uint8_t SimulatedFrontEnd::ConverterByte(double volts, bool highRange) const noexcept {
    if (highRange)
        volts /= highRangeDivisor_;
    const double code = std::round(volts * 255 / kFullScale);
    if (!(code > 0)) // also NaN
        return 0;
    return code >= 255 ? 255 : std::uint8_t(code);
}

void SimulatedFrontEnd::setHighRangeDivisor(double divisor) noexcept {
    if (divisor > 0 && std::isfinite(divisor))
        highRangeDivisor_ = divisor;
}

std::uint8_t SimulatedFrontEnd::In(std::uint16_t address) noexcept {
    if (unplugged_ || lost_)
        return 0;
    switch (address) {
    case kLpt1Base:
        return ConverterByte(InputVolts(Now()), HighRange());
    case kLpt1Base + 1:
        return kStatus;
    case kLpt1Base + 2:
        return std::uint8_t(control_ | 0xC0);
    default:
        return 0xFF;
    }
}

void SimulatedFrontEnd::Out(std::uint16_t address, std::uint8_t value) noexcept {
    if (unplugged_ || lost_)
        return;
    if (address == kLpt1Base)
        data_ = value;
    else if (address == kLpt1Base + 2)
        control_ = std::uint8_t(value & 0x3F);
}

std::uint16_t SimulatedFrontEnd::LptBase(int n) noexcept {
    if (unplugged_)
        return 0;
    return n == 1 ? kLpt1Base : n == 2 ? kLpt2Base : 0;
}

TDeviceHandle SimulatedFrontEnd::Claim(int n) noexcept {
    // LPT2 is someone else's, LPT3 is not there; LPT1 can be held once.
    if (unplugged_ || n != 1 || held_)
        return InvalidDeviceHandle;
    held_ = true;
    lost_ = false;
    return kLpt1Handle;
}

bool SimulatedFrontEnd::Alive(TDeviceHandle handle) noexcept {
    return handle == kLpt1Handle && held_ && !lost_;
}

void SimulatedFrontEnd::Release(TDeviceHandle handle) noexcept {
    if (handle == kLpt1Handle)
        held_ = false;
}

} // namespace tg
