#pragma once
// A sum of doubles kept as an unevaluated pair hi + lo (about 106 bits),
// so that the sum of a day of readings does not depend on the order the
// pieces were added in: the pyramid adds leaf blocks, and spans add nodes,
// in orders a plain loop never would. For readings written with a few
// decimals over a few decades (the values recordings hold) no bit is lost
// at all, and the sum is the same double a plain exact summation (Python's
// math.fsum) gives. Values whose binary digits span more than the pair
// holds (1e16 and 0.001 in one sum) keep the leading 106 bits of the sum.
//
// The pair holds the sum times 2^-kScale, an exact change of exponent: a
// sum of values near the largest double does not overflow, and only
// values below 2^-958 (1e-288) lose digits.

#include <cmath>
#include <cstdint>

namespace series {

class Sum {
public:
    static constexpr int kScale = 64;

    void Add(double x) noexcept { AddScaled(x * kDown); }
    // x * x, with no overflow below 2^544 (5.7e163).
    void AddSquare(double x) noexcept {
        const double s = x * kHalfDown;
        AddScaled(s * s);
    }
    void Add(const Sum& other) noexcept {
        double s, e, t, f;
        TwoSum(hi_, other.hi_, s, e);
        if (!std::isfinite(s)) {
            hi_ = s;
            lo_ = 0;
            return;
        }
        TwoSum(lo_, other.lo_, t, f);
        e += t;
        Normalize(s, e);
        lo_ += f;
        Normalize(hi_, lo_);
    }
    // The sum rounded to the nearest double (inf beyond the largest).
    double Value() const noexcept { return (hi_ + lo_) * kUp; }
    // The sum divided by count (not 0), from the whole pair: the division
    // of hi's remainder and lo together.
    double Mean(std::uint64_t count) const noexcept {
        const double n = double(count);
        const double q = hi_ / n;
        const double r = std::fma(-q, n, hi_) + lo_;
        return (q + r / n) * kUp;
    }

private:
    static constexpr double kDown = 0x1p-64;
    static constexpr double kHalfDown = 0x1p-32;
    static constexpr double kUp = 0x1p64;

    void AddScaled(double x) noexcept {
        double s, e;
        TwoSum(hi_, x, s, e);
        if (!std::isfinite(s)) {
            hi_ = s;
            lo_ = 0;
            return;
        }
        Normalize(s, e + lo_);
    }
    // s + e == a + b exactly, s the rounded sum.
    static void TwoSum(double a, double b, double& s, double& e) noexcept {
        s = a + b;
        const double bb = s - a;
        e = (a - (s - bb)) + (b - bb);
    }
    void Normalize(double s, double e) noexcept { TwoSum(s, e, hi_, lo_); }

    double hi_ = 0;
    double lo_ = 0;
};

} // namespace series
