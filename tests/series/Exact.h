#pragma once
// The exactly rounded sum of doubles, as Python's math.fsum computes it
// (Shewchuk's partials, then a correctly rounded total), and the exact sum
// divided by their number, rounded once: the references the store's sums
// and means are held to.

#include <algorithm>
#include <cmath>
#include <vector>

namespace testing_series {

inline double ExactSum(const std::vector<double>& values) {
    std::vector<double> partials;
    for (double x : values) {
        std::size_t i = 0;
        for (double y : partials) {
            if (std::fabs(x) < std::fabs(y))
                std::swap(x, y);
            const double hi = x + y;
            const double lo = y - (hi - x);
            if (lo != 0.0)
                partials[i++] = lo;
            x = hi;
        }
        partials.resize(i);
        partials.push_back(x);
    }
    if (partials.empty())
        return 0.0;
    std::size_t n = partials.size();
    double hi = partials[--n], lo = 0;
    while (n > 0) {
        const double x = hi, y = partials[--n];
        hi = x + y;
        lo = y - (hi - x);
        if (lo != 0.0)
            break;
    }
    // Half-way cases rounded as the partials below them say.
    if (n > 0 && ((lo < 0 && partials[n - 1] < 0) || (lo > 0 && partials[n - 1] > 0))) {
        const double y = lo * 2, x = hi + y;
        if (y == x - hi)
            hi = x;
    }
    return hi;
}

// The exact sum over n, rounded once: the quotient of the rounded sum,
// corrected by what the exact remainder over n adds.
inline double ExactMean(const std::vector<double>& values) {
    const double n = double(values.size());
    const double q = ExactSum(values) / n;
    std::vector<double> rest = values;
    const double p = q * n;
    rest.push_back(-p);
    rest.push_back(-std::fma(q, n, -p));
    return q + ExactSum(rest) / n;
}

} // namespace testing_series
