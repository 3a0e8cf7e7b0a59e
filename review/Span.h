#pragma once
// The stretch of the time line a view shows, and how zooming and panning
// move it, as plain functions: time to pixels and back, zoom about a point
// that keeps its place, and the rule that keeps a view on its readings.

#include <algorithm>
#include <cmath>

namespace review {

// Never narrower than this: a few readings at the shortest time base.
constexpr double kMinSpanMs = 20;

struct Span {
    double t0 = 0, t1 = 1; // ms
    double Length() const noexcept { return t1 - t0; }
    bool operator==(const Span& o) const noexcept { return t0 == o.t0 && t1 == o.t1; }
    bool operator!=(const Span& o) const noexcept { return !(*this == o); }
};

// Pixels across `width` from `left`: t0 at left, t1 at left + width.
inline double ToX(double t, const Span& s, double left, double width) noexcept {
    return left + (t - s.t0) * width / s.Length();
}
inline double ToTime(double x, const Span& s, double left, double width) noexcept {
    return s.t0 + (x - left) * s.Length() / width;
}

// Everything from first to last (at least kMinSpanMs, centred).
inline Span FitAll(double first, double last) noexcept {
    if (last - first >= kMinSpanMs)
        return Span{first, last};
    const double mid = first + (last - first) / 2;
    return Span{mid - kMinSpanMs / 2, mid + kMinSpanMs / 2};
}

// factor times as long (below 1 zooms in), with `anchor` where it was.
inline Span Zoomed(const Span& s, double factor, double anchor) noexcept {
    return Span{anchor - (anchor - s.t0) * factor, anchor + (s.t1 - anchor) * factor};
}

inline Span Panned(const Span& s, double dt) noexcept {
    return Span{s.t0 + dt, s.t1 + dt};
}

// The same length, ending at `last`.
inline Span AtEnd(const Span& s, double last) noexcept {
    return Span{last - s.Length(), last};
}

// A span kept on the readings from first to last: at least kMinSpanMs,
// never longer than all of them (or than minLongest, for a live view that
// shows more than it has yet), and inside them; when it is longer than
// they are, they lie inside it, against its end where it was past them.
inline Span Kept(const Span& s, double first, double last, double minLongest = 0) noexcept {
    const double total = std::max(0.0, last - first);
    const double longest = std::max({total, kMinSpanMs, minLongest});
    double length = s.Length();
    if (!(length >= kMinSpanMs))
        length = kMinSpanMs;
    length = std::min(length, longest);
    if (length >= total) {
        const double t1 = std::clamp(s.t1, last, first + length);
        return Span{t1 - length, t1};
    }
    const double t0 = std::clamp(s.t0, first, last - length);
    return Span{t0, t0 + length};
}

} // namespace review
