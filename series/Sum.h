#pragma once
// A sum of doubles kept as an unevaluated pair hi + lo (about 106 bits),
// so that the sum of a day of readings is the exactly rounded sum of its
// values whatever order the pieces were added in: the pyramid adds leaf
// blocks, and spans add nodes, in orders a plain loop never would. For
// readings written with a few decimals over a few decades (the values
// recordings hold) no bit is lost at all, and hi + lo is the same double a
// plain exact summation (Python's math.fsum) gives.

#include <cmath>

namespace series {

class Sum {
public:
    void Add(double x) noexcept {
        double s, e;
        TwoSum(hi_, x, s, e);
        if (!std::isfinite(s)) {
            hi_ = s;
            lo_ = 0;
            return;
        }
        Normalize(s, e + lo_);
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
    // The sum rounded to the nearest double.
    double Value() const noexcept { return hi_ + lo_; }

private:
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
