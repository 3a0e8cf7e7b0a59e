/*
 * Lays several recordings end to end as one numbered, timed sequence without copying their
 * readings. Place() gives each part its first number and a time offset, and a part's readings
 * count once it has placed them. Lookups of one reading find its part with PartOf() and ask that
 * recording with the local number. Queries over a span go mostly through EachPart(), which cuts
 * the span into pieces in the parts' own numbers, and merge the answers in order. Spans are
 * half-open, except in FileOf() and FilesOf(), where the last reading is included.
 */
#include "review/FilesTrace.h"

#include "measure/Time.h"
#include "series/GapRule.h"

#include <algorithm>
#include <cmath>

namespace review {
namespace {

using measure::CeilMs;
using measure::FloorMs;

// However far apart two files' clocks say they are, the time line holds
// them (a file's own times lie within Store::kMaxTimeMs).
constexpr std::int64_t kMostBetweenMs = series::Store::kMaxTimeMs / 1024;

// The typical step at the end of a store (at least 1 ms); 0 when it has
// fewer than two readings.
std::int64_t StepAtEnd(const series::Store& s) noexcept {
    const std::size_t n = s.Size();
    std::int64_t steps[series::kGapWindow];
    int k = 0;
    for (std::size_t j = n; j >= 2 && k < series::kGapWindow; --j)
        steps[k++] = s.TimeMs(j - 1) - s.TimeMs(j - 2);
    // The floor of 1 ms keeps readings of the same millisecond from giving a step of 0, which
    // Place() takes to mean that there was no step to measure.
    return k == 0 ? 0 : std::max<std::int64_t>(1, series::TypicalStep(steps, k));
}

// As StepAtEnd(), but from the oldest readings on. Place() falls back on it when the file before
// has a single reading.
std::int64_t StepAtStart(const series::Store& s) noexcept {
    const std::size_t n = s.Size();
    std::int64_t steps[series::kGapWindow];
    int k = 0;
    for (std::size_t j = 1; j < n && k < series::kGapWindow; ++j)
        steps[k++] = s.TimeMs(j) - s.TimeMs(j - 1);
    return k == 0 ? 0 : std::max<std::int64_t>(1, series::TypicalStep(steps, k));
}

} // namespace

FilesTrace::FilesTrace(std::vector<std::unique_ptr<series::Recording>> files) {
    parts_.reserve(files.size());
    for (auto& f : files) {
        Part p;
        p.recording = std::move(f);
        parts_.push_back(std::move(p));
    }
    Place();
}

// Goes on after the last part placed, so a second call leaves the numbers and offsets already
// given as they are. A part that is still empty gets the number the next reading will have,
// without using it up.
void FilesTrace::Place() {
    std::size_t next = lastPlaced_ == SIZE_MAX ? 0 : parts_[lastPlaced_].first + Held(lastPlaced_);
    for (std::size_t k = lastPlaced_ == SIZE_MAX ? 0 : lastPlaced_ + 1; k < parts_.size(); ++k) {
        Part& p = parts_[k];
        p.first = next;
        const series::Store& s = StoreOf(k);
        if (s.Empty())
            continue;
        if (lastPlaced_ != SIZE_MAX) {
            const Part& before = parts_[lastPlaced_];
            const series::Store& b = StoreOf(lastPlaced_);
            const std::int64_t lastMs = b.TimeMs(b.Size() - 1) + before.offsetMs;
            // What the clocks say lay between them, but never less than a
            // step: the file comes after the one before.
            std::int64_t step = StepAtEnd(b);
            // A single reading has no step, so the start of this file lends one; failing that too,
            // 1 ms still keeps the files' times rising.
            if (step == 0)
                step = std::max<std::int64_t>(1, StepAtStart(s));
            const std::int64_t wall = p.recording->Wall(0).utcMs - before.recording->Wall(b.Size() - 1).utcMs;
            // The upper bound is never below step, as std::clamp needs. Say the file before ends
            // at 5000 with a step of 1000, and this store starts at 200: clocks 60000 apart (if
            // within the limit) give an offset of 64800, so it starts at 65000; clocks at -3000
            // give 1000 between, so it starts at 6000.
            const std::int64_t between = std::clamp(wall, step, std::max(step, kMostBetweenMs));
            p.offsetMs = lastMs + between - s.TimeMs(0);
        }
        p.placed = true;
        lastPlaced_ = k;
        // LowerBound() searches this list rather than parts_, since an empty part has no last
        // reading to compare.
        held_.push_back(k);
        next = p.first + s.Size();
    }
}

std::size_t FilesTrace::Size() const noexcept {
    return lastPlaced_ == SIZE_MAX ? 0 : parts_[lastPlaced_].first + StoreOf(lastPlaced_).Size();
}

// Part sizes of 3, 0 and 2 give first numbers 0, 3 and 3: reading 2 is in part 0 and reading 3 in
// part 2, past the empty one. i has to be below Size().
std::size_t FilesTrace::PartOf(std::size_t i) const noexcept {
    // Parts with no readings share their number with the next: the last
    // of those starting at or before i holds it.
    const auto it = std::upper_bound(parts_.begin(), parts_.end(), i,
                                     [](std::size_t n, const Part& p) { return n < p.first; });
    return it == parts_.begin() ? 0 : std::size_t(it - parts_.begin()) - 1;
}

std::int64_t FilesTrace::TimeMs(std::size_t i) const noexcept {
    const std::size_t k = PartOf(i);
    return StoreOf(k).TimeMs(i - parts_[k].first) + parts_[k].offsetMs;
}

double FilesTrace::Value(std::size_t i) const noexcept {
    const std::size_t k = PartOf(i);
    return StoreOf(k).Value(i - parts_[k].first);
}

bool FilesTrace::GapBefore(std::size_t i) const noexcept {
    const std::size_t k = PartOf(i);
    const std::size_t local = i - parts_[k].first;
    // Nothing is known of what came between two files.
    if (local == 0)
        return i > 0;
    return StoreOf(k).GapBefore(local);
}

std::size_t FilesTrace::LowerBound(std::int64_t ms) const noexcept {
    // The first file whose last reading is at or after ms: files lie one
    // after the other on the time line.
    const auto it = std::partition_point(held_.begin(), held_.end(), [&](std::size_t k) {
        const series::Store& s = StoreOf(k);
        return s.TimeMs(s.Size() - 1) + parts_[k].offsetMs < ms;
    });
    if (it == held_.end())
        return Size();
    const std::size_t k = *it;
    const series::Store& s = StoreOf(k);
    const std::int64_t o = parts_[k].offsetMs;
    // An ms between two files, or before the first, ends here. Past this point ms lies within the
    // file, so taking the offset off gives a time its store can search.
    if (ms <= s.TimeMs(0) + o)
        return parts_[k].first;
    return parts_[k].first + s.LowerBound(ms - o);
}

// Cuts end to Size(), so callers may pass SIZE_MAX. With parts of 3 and 2 readings, [2, 5) becomes
// f(0, 2, 3) and f(1, 0, 2). The calls come in trace order, which the merging callers rely on, and
// from is below to in each, so to - 1 is a reading.
template <typename F> void FilesTrace::EachPart(std::size_t first, std::size_t end, F&& f) const {
    end = std::min(end, Size());
    if (first >= end)
        return;
    for (std::size_t k = PartOf(first); k < parts_.size() && parts_[k].first < end; ++k) {
        const std::size_t n = Held(k), at = parts_[k].first;
        if (n == 0)
            continue;
        const std::size_t from = std::max(first, at) - at, to = std::min(end, at + n) - at;
        if (from < to)
            f(k, from, to);
    }
}

// out has to hold pixels columns. Each store is asked for t0 to t1 less its offset, so column c is
// the same stretch of time in every answer and the answers can be merged one to one.
void FilesTrace::Columns(double t0, double t1, int pixels, series::Column* out, std::size_t from,
                         std::size_t to) const noexcept {
    if (pixels <= 0)
        return;
    std::fill(out, out + pixels, series::Column{});
    // One query per file in view, merged column by column.
    thread_local std::vector<series::Column> scratch;
    if (scratch.size() < std::size_t(pixels))
        scratch.resize(std::size_t(pixels));
    // Only the files in view are asked.
    from = std::max(from, LowerBound(CeilMs(t0)));
    to = std::min(to, UpperBound(FloorMs(t1)));
    EachPart(from, to, [&](std::size_t k, std::size_t lf, std::size_t lt) {
        const series::Store& s = StoreOf(k);
        const double o = double(parts_[k].offsetMs);
        if (double(s.TimeMs(lt - 1)) + o < t0 || double(s.TimeMs(lf)) + o > t1)
            return;
        s.Columns(t0 - o, t1 - o, pixels, scratch.data(), lf, lt);
        // The column of a file's first reading follows a gap.
        bool boundary = parts_[k].first > 0 && lf == 0 && double(s.TimeMs(0)) + o >= t0;
        for (int c = 0; c < pixels; ++c) {
            const series::Column& a = scratch[std::size_t(c)];
            if (a.readings == 0)
                continue;
            series::Column& b = out[c];
            if (b.readings == 0) {
                b = a;
                b.gapBefore = b.gapBefore || boundary;
            } else {
                // NaN means no number so far and gives way to the other side; it stays when both
                // are NaN.
                b.min = std::isnan(b.min) ? a.min : std::isnan(a.min) ? b.min : std::min(a.min, b.min);
                b.max = std::isnan(b.max) ? a.max : std::isnan(a.max) ? b.max : std::max(a.max, b.max);
                b.last = a.last;
                b.readings += a.readings;
                // An earlier file's readings are already in this column, so the step between the
                // files falls inside it, not before it.
                b.gapInside = b.gapInside || a.gapInside || boundary;
                b.invalid = b.invalid || a.invalid;
            }
            boundary = false;
        }
    });
}

// Returns how many points the stretch needs. When that is more than maxPoints nothing is written,
// so the caller must compare the two before reading out.
std::size_t FilesTrace::Points(double t0, double t1, std::size_t maxPoints, series::Point* out,
                               std::size_t from, std::size_t to) const noexcept {
    // As Store::Points, over the whole time line.
    to = std::min(to, Size());
    if (from >= to || !(t1 >= t0))
        return 0;
    const std::size_t i0 = std::min(to, std::max(from, LowerBound(CeilMs(t0))));
    const std::size_t i1 = std::min(to, std::max(i0, UpperBound(FloorMs(t1))));
    // One reading more on either side, where from and to allow it. With 10 readings and 3 to 5 in
    // view, i0 is 3 and i1 is 6, so a is 2, b is 7 and n is 5.
    const std::size_t a = i0 > from ? i0 - 1 : from, b = i1 < to ? i1 + 1 : to;
    const std::size_t n = b - a;
    if (n > maxPoints)
        return n;
    for (std::size_t i = a; i < b; ++i)
        out[i - a] = series::Point{TimeMs(i), Value(i), i > a && GapBefore(i)};
    return n;
}

series::Statistics FilesTrace::Stats(std::size_t first, std::size_t end) const noexcept {
    end = std::min(end, Size());
    if (first >= end)
        return {};
    series::Statistics s;
    EachPart(first, end, [&](std::size_t k, std::size_t lf, std::size_t lt) {
        s = series::Join(s, StoreOf(k).Stats(lf, lt));
    });
    // The parts were asked in their own numbers and times, so the ends are set again in the
    // trace's.
    s.first = first;
    s.last = end - 1;
    s.firstMs = TimeMs(first);
    s.lastMs = TimeMs(end - 1);
    return s;
}

std::size_t FilesTrace::Crossings(std::size_t first, std::size_t end, double threshold,
                                  series::Crossing which) const noexcept {
    // The alarm would have gone on from one file to the next.
    series::CrossingLatches latches;
    std::size_t n = 0;
    EachPart(first, end, [&](std::size_t k, std::size_t lf, std::size_t lt) {
        n += StoreOf(k).Crossings(lf, lt, threshold, which, latches);
    });
    return n;
}

series::WallTime FilesTrace::Wall(std::size_t i) const {
    const std::size_t k = PartOf(i);
    return parts_[k].recording->Wall(i - parts_[k].first);
}

series::WallTime FilesTrace::LineWall(std::size_t i) const {
    const std::size_t k = PartOf(i);
    series::Line line;
    if (series::ReadingLine(*parts_[k].recording, i - parts_[k].first, line))
        return series::WallTime{line.utcMs, line.offsetSeconds};
    return Wall(i);
}

QString FilesTrace::Unit(std::size_t i) const {
    const std::size_t k = PartOf(i);
    return parts_[k].recording->Unit(i - parts_[k].first);
}

QStringList FilesTrace::Units(std::size_t first, std::size_t end) const {
    QStringList units;
    EachPart(first, end, [&](std::size_t k, std::size_t lf, std::size_t lt) {
        for (const QString& u : parts_[k].recording->Units(lf, lt))
            if (!units.contains(u))
                units << u;
    });
    return units;
}

std::size_t FilesTrace::UnitEnd(std::size_t i) const {
    const std::size_t n = Size();
    if (i >= n)
        return n;
    std::size_t k = PartOf(i);
    const QString unit = Unit(i);
    std::size_t end = parts_[k].first + parts_[k].recording->UnitEnd(i - parts_[k].first);
    // A run goes on into the next file when that starts in the same unit.
    while (end == parts_[k].first + Held(k)) {
        // Empty parts are stepped over, as they have no reading 0 to ask the unit of. With parts
        // of 3, 0 and 2 readings in one unit, end goes from 3 to 5.
        std::size_t j = k + 1;
        while (j < parts_.size() && Held(j) == 0)
            ++j;
        if (j == parts_.size() || parts_[j].recording->Unit(0) != unit)
            break;
        k = j;
        end = parts_[k].first + parts_[k].recording->UnitEnd(0);
    }
    return std::min(end, n);
}

const series::Recording* FilesTrace::FileOf(std::size_t first, std::size_t last,
                                            std::size_t& fileFirst) const noexcept {
    if (first > last || last >= Size())
        return nullptr;
    const std::size_t k = PartOf(first);
    if (PartOf(last) != k)
        return nullptr;
    fileFirst = first - parts_[k].first;
    return parts_[k].recording.get();
}

std::vector<FileSpan> FilesTrace::FilesOf(std::size_t first, std::size_t last) const {
    std::vector<FileSpan> spans;
    if (first > last)
        return spans;
    // EachPart() wants the end past the last reading and FileSpan the last reading itself, hence +
    // 1 here and - 1 below.
    EachPart(first, last + 1, [&](std::size_t k, std::size_t lf, std::size_t lt) {
        spans.push_back(FileSpan{parts_[k].recording.get(), lf, lt - 1});
    });
    return spans;
}

} // namespace review
