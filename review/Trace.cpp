/*
 * Answers index and time queries over a trace of readings, for one recording or for the running
 * session. The session's trace joins two stores under one index: readings of a recording's file
 * come first, then those the history's ring still holds. FilePart sets the seam between them, and
 * the session's queries split there, shifting the file's times by offsetMs_ and settling gaps,
 * units and statistics across it. SetFile must have given a file before any of its readings count;
 * until then the ring answers alone. The two functions at the end cut a view into runs of one unit
 * and draw those runs into pixel columns.
 */
#include "review/Trace.h"

#include "measure/Time.h"
#include "series/LiveHistory.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace review {
namespace {

using measure::CeilMs;
using measure::FloorMs;

// The lower and the higher of two drawn extents; NaN (nothing but invalid
// readings) gives way to a number.
double Lower(double a, double b) noexcept {
    // Two NaNs give NaN, so a column of invalid readings alone stays without extent. std::min by
    // itself would depend on the order of its arguments, as every comparison with NaN is false.
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return std::min(a, b);
}
double Higher(double a, double b) noexcept {
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return std::max(a, b);
}

} // namespace

// Finds the first reading at or after ms and compares it with the one before; a tie goes to the
// earlier. With readings at 100 and 110, 105 gives the first and 105.5 the second. Times past
// either end give the end reading. An empty trace gives 0, which is no valid index, so check
// Empty() first.
std::size_t Trace::Nearest(double ms) const noexcept {
    const std::size_t n = Size();
    if (n == 0)
        return 0;
    const std::size_t i = LowerBound(CeilMs(ms));
    if (i == 0)
        return 0;
    if (i == n)
        return n - 1;
    return ms - double(TimeMs(i - 1)) <= double(TimeMs(i)) - ms ? i - 1 : i;
}

series::WallTime Trace::WallAt(double ms) const {
    if (Empty())
        return {};
    const std::size_t i = Nearest(ms);
    series::WallTime w = Wall(i);
    // Floor, not truncation, so times before the reading round the same way as times after it: 1.5
    // ms before it gives -2, 1.5 ms after it gives 1.
    w.utcMs += std::int64_t(std::floor(ms - double(TimeMs(i))));
    return w;
}

// The answer for a trace with at most one file behind it. Both ends are inclusive, so the span
// ends at fileFirst + (last - first), the line of the last reading itself.
std::vector<FileSpan> Trace::FilesOf(std::size_t first, std::size_t last) const {
    std::size_t fileFirst = 0;
    const series::Recording* file = FileOf(first, last, fileFirst);
    if (!file)
        return {};
    return {FileSpan{file, fileFirst, fileFirst + (last - first)}};
}

// ---- A recording

series::WallTime FileTrace::LineWall(std::size_t i) const {
    series::Line line;
    if (series::ReadingLine(*recording_, i, line))
        return series::WallTime{line.utcMs, line.offsetSeconds};
    return Wall(i);
}

// The store is reached through recording_ because the parameter is empty after the move. Members
// are initialised in the order they are declared, so recording_ has to stay declared before
// store_.
FileTrace::FileTrace(std::unique_ptr<series::Recording> recording)
    : recording_(std::move(recording)), store_(recording_->Readings()) {}

const series::Recording* FileTrace::FileOf(std::size_t first, std::size_t,
                                           std::size_t& fileFirst) const noexcept {
    fileFirst = first;
    return recording_.get();
}

// ---- This session

LiveTrace::LiveTrace(const LiveHistory& history) : history_(history) {}

LiveTrace::~LiveTrace() = default;

const series::Store& LiveTrace::Ring() const noexcept {
    return history_.Readings();
}

// firstReading is the file's first reading in the session's own numbering, the one FirstHeld()
// counts in; offsetMs is added to the file's times to put them on the session's time line. A null
// file leaves the ring alone.
void LiveTrace::SetFile(std::unique_ptr<series::Recording> file, std::uint64_t firstReading,
                        std::int64_t offsetMs) {
    file_ = std::move(file);
    fileFirst_ = firstReading;
    offsetMs_ = offsetMs;
    ++fileVersion_;
}

// How many of the file's readings lie before the ring's oldest. With the file starting at reading
// 1000 and the ring at 5000, a file of 6000 readings gives 4000, the rest being the ring's
// already; a file of 3000 gives 3000 and leaves a hole before the ring. The early return also
// keeps the unsigned subtraction from wrapping.
std::size_t LiveTrace::FilePart() const noexcept {
    if (!file_)
        return 0;
    const std::uint64_t held = history_.FirstHeld();
    if (held <= fileFirst_)
        return 0;
    return std::size_t(std::min<std::uint64_t>(held - fileFirst_, file_->Readings().Size()));
}

std::size_t LiveTrace::Size() const noexcept {
    return FilePart() + Ring().Size();
}

std::int64_t LiveTrace::TimeMs(std::size_t i) const noexcept {
    const std::size_t k = FilePart();
    return i < k ? file_->Readings().TimeMs(i) + offsetMs_ : Ring().TimeMs(i - k);
}

double LiveTrace::Value(std::size_t i) const noexcept {
    const std::size_t k = FilePart();
    return i < k ? file_->Readings().Value(i) : Ring().Value(i - k);
}

bool LiveTrace::GapBefore(std::size_t i) const noexcept {
    const std::size_t k = FilePart();
    if (i < k)
        return file_->Readings().GapBefore(i);
    if (i > k || k == 0)
        return Ring().GapBefore(i - k);
    // The ring's first reading after the file's last taken: the file's own
    // judgement when it holds that reading too, else readings are missing
    // between them.
    const series::Store& f = file_->Readings();
    return k < f.Size() ? f.GapBefore(k) : true;
}

std::size_t LiveTrace::LowerBound(std::int64_t ms) const noexcept {
    const std::size_t k = FilePart();
    // The file answers only if its last reading before the seam is at or after ms. INT64_MIN is
    // passed on unshifted, since subtracting a positive offset from it would overflow.
    if (k > 0 && file_->Readings().TimeMs(k - 1) + offsetMs_ >= ms)
        return std::min(k, file_->Readings().LowerBound(ms == INT64_MIN ? ms : ms - offsetMs_));
    return k + Ring().LowerBound(ms);
}

void LiveTrace::Columns(double t0, double t1, int pixels, series::Column* out, std::size_t from,
                        std::size_t to) const noexcept {
    const std::size_t k = FilePart();
    // The ring's columns go straight into out, and the file's are merged in afterwards. Indexes
    // before the seam clamp to 0 here, so a range wholly in the file's part asks the ring for
    // nothing.
    Ring().Columns(t0, t1, pixels, out, from > k ? from - k : 0, to > k ? to - k : 0);
    if (k == 0 || pixels <= 0)
        return;
    const series::Store& f = file_->Readings();
    if (double(f.TimeMs(0) + offsetMs_) > t1)
        return;
    // The file's part, column by column beside the ring's. A scratch
    // column at a time would cost a query per column: one query for all.
    thread_local std::vector<series::Column> scratch;
    if (scratch.size() < std::size_t(pixels))
        scratch.resize(std::size_t(pixels));
    f.Columns(t0 - double(offsetMs_), t1 - double(offsetMs_), pixels, scratch.data(), std::min(from, k),
              std::min(to, k));
    const bool gapAtRing = GapBefore(k);
    // The seam needs marking only where the ring's first reading falls in view; if it lies before
    // t0, no column holds it.
    bool ringStarted = Ring().Empty() || double(Ring().TimeMs(0)) < t0;
    for (int c = 0; c < pixels; ++c) {
        const series::Column& a = scratch[std::size_t(c)];
        series::Column& b = out[c];
        if (b.readings > 0 && !ringStarted) {
            // The column of the ring's first reading.
            ringStarted = true;
            // With no file readings in this column the break lies at its left edge; otherwise it
            // falls between two readings of the same column.
            if (a.readings == 0) {
                b.gapBefore = gapAtRing;
            } else {
                b.gapInside = b.gapInside || gapAtRing;
            }
        }
        if (a.readings == 0)
            continue;
        if (b.readings == 0) {
            b = a;
            continue;
        }
        // Starting from the file's column keeps its first reading and its gapBefore, as the file's
        // readings are the earlier ones; only the last comes from the ring.
        series::Column m = a;
        m.last = b.last;
        m.min = Lower(a.min, b.min);
        m.max = Higher(a.max, b.max);
        m.readings = a.readings + b.readings;
        m.gapInside = a.gapInside || b.gapInside;
        m.invalid = a.invalid || b.invalid;
        b = m;
    }
}

std::size_t LiveTrace::Points(double t0, double t1, std::size_t maxPoints, series::Point* out,
                              std::size_t from, std::size_t to) const noexcept {
    const std::size_t k = FilePart();
    const series::Store& ring = Ring();
    const std::size_t ringFrom = from > k ? from - k : 0, ringTo = to > k ? to - k : 0;
    // The ring suffices when it holds a reading before t0 too, because the line entering the view
    // from the left then starts in the ring.
    if (k == 0 || from >= k || (!ring.Empty() && ring.LowerBound(CeilMs(t0), ringFrom) > ringFrom))
        return ring.Points(t0, t1, maxPoints, out, ringFrom, ringTo);
    const series::Store& f = file_->Readings();
    const double o = double(offsetMs_);
    const std::size_t fileEnd =
        std::min(to, std::min(k, f.UpperBound(std::int64_t(std::floor(t1 - o)), from)));
    const std::size_t n = f.Points(t0 - o, t1 - o, maxPoints, out, from, std::min(k, to));
    if (fileEnd < std::min(k, to) || ring.Empty() || to <= k) {
        // The file's part holds the range and the reading after it.
        if (n <= maxPoints)
            for (std::size_t j = 0; j < n; ++j)
                out[j].ms += offsetMs_;
        return n;
    }
    // When the file's points alone exceed maxPoints, the ring is asked with no room and no buffer,
    // just for its count. A result above maxPoints means out holds no usable points: 60 from the
    // file and 70 from the ring with room for 100 return 130.
    const std::size_t room = n <= maxPoints ? maxPoints - n : 0;
    const std::size_t m = ring.Points(t0, t1, room, n <= maxPoints ? out + n : nullptr, 0, ringTo);
    if (n + m > maxPoints)
        return n + m;
    for (std::size_t j = 0; j < n; ++j)
        out[j].ms += offsetMs_;
    // The ring knows nothing of the file's readings before its first, so the gap is set here; the
    // first point of all gets none.
    if (m > 0)
        out[n].gapBefore = n > 0 && GapBefore(k);
    return n + m;
}

series::Statistics LiveTrace::Stats(std::size_t first, std::size_t end) const noexcept {
    const std::size_t k = FilePart();
    end = std::min(end, Size());
    if (first >= end)
        return {};
    series::Statistics a, b;
    if (first < k)
        a = file_->Readings().Stats(first, std::min(end, k));
    if (end > k)
        b = Ring().Stats(std::max(first, k) - k, end - k);
    // Each part counts indexes and times from its own start, so the joined result gets the trace's
    // own afterwards. Its last is inclusive, unlike end.
    series::Statistics s = Join(a, b);
    s.first = first;
    s.last = end - 1;
    s.firstMs = TimeMs(first);
    s.lastMs = TimeMs(end - 1);
    return s;
}

std::size_t LiveTrace::Crossings(std::size_t first, std::size_t end, double threshold,
                                 series::Crossing which) const noexcept {
    const std::size_t k = FilePart();
    // The same latches pass through the file's part and then the ring's, so the ring starts from
    // the state the file left. The order of the two calls matters.
    series::CrossingLatches latches;
    std::size_t n = 0;
    if (first < k)
        n += file_->Readings().Crossings(first, std::min(end, k), threshold, which, latches);
    if (end > k)
        n += Ring().Crossings(std::max(first, k) - k, end - k, threshold, which, latches);
    return n;
}

series::WallTime LiveTrace::Wall(std::size_t i) const {
    const std::size_t k = FilePart();
    return i < k ? file_->Wall(i) : history_.Wall(i - k);
}

series::WallTime LiveTrace::LineWall(std::size_t i) const {
    std::size_t fileFirst = 0;
    series::Line line;
    if (const series::Recording* file = FileOf(i, i, fileFirst);
        file && series::ReadingLine(*file, fileFirst, line))
        return series::WallTime{line.utcMs, line.offsetSeconds};
    return Wall(i);
}

QString LiveTrace::Unit(std::size_t i) const {
    const std::size_t k = FilePart();
    return i < k ? file_->Unit(i) : history_.Unit(i - k);
}

QStringList LiveTrace::Units(std::size_t first, std::size_t end) const {
    const std::size_t k = FilePart();
    QStringList units;
    if (first < k)
        units = file_->Units(first, std::min(end, k));
    if (end > k)
        for (const QString& u : history_.Units(std::max(first, k) - k, end - k))
            if (!units.contains(u))
                units << u;
    return units;
}

// A run may cross the seam: with 4000 readings in the file's part, a run reaching it and a ring
// whose first run of the same unit ends at 500, the result is 4500.
std::size_t LiveTrace::UnitEnd(std::size_t i) const {
    const std::size_t k = FilePart(), n = Size();
    if (i >= k)
        return k + history_.UnitEnd(i - k);
    const std::size_t end = std::min(file_->UnitEnd(i), k);
    // The file's part goes on into the ring in the same unit.
    if (end == k && k < n && history_.Unit(0) == file_->Unit(i))
        return k + history_.UnitEnd(0);
    return end;
}

std::uint64_t LiveTrace::Version() const noexcept {
    // The file's version sits above bit 40 so that a change of file shows even when the counts add
    // up alike, as when a file of 500 readings gives way to one of 400 while 100 are appended.
    return (fileVersion_ << 40) + history_.Appended() + (file_ ? file_->Readings().Size() : 0);
}

const series::Recording* LiveTrace::FileOf(std::size_t first, std::size_t last,
                                           std::size_t& fileFirst) const noexcept {
    if (!file_ || first > last)
        return nullptr;
    // A reading in the ring may have a line in the file as well, so both ends are looked up
    // through the session's numbering. If both have one, so do all between them. fileFirst is
    // written only on success.
    const std::size_t k = FilePart();
    // The file's line number of a reading of the trace, when it has one.
    auto line = [&](std::size_t i, std::uint64_t& at) {
        if (i < k) {
            at = i;
            return true;
        }
        const std::uint64_t n = history_.FirstHeld() + (i - k);
        if (n < fileFirst_)
            return false;
        at = n - fileFirst_;
        return at < file_->Readings().Size();
    };
    std::uint64_t a = 0, b = 0;
    if (!line(first, a) || !line(last, b))
        return nullptr;
    fileFirst = std::size_t(a);
    return file_.get();
}

UnitRuns RunsInView(const Trace& t, double t0, double t1) {
    UnitRuns r;
    if (t.Empty())
        return r;
    const std::size_t first = t.LowerBound(CeilMs(t0));
    const std::size_t end = t.UpperBound(FloorMs(t1));
    if (first >= end)
        return r;
    r.unit = t.Unit(end - 1);
    // Run by run, a bounded number of them: a drawing never walks every
    // reading in view.
    const std::size_t lo = first > 0 ? first - 1 : 0, hi = std::min(t.Size(), end + 1);
    // One reading on either side of the view is included, so lines can run on to its edges. The
    // unit drawn is that of the last reading in view; past the limits the walk stops and the runs
    // found so far are incomplete.
    std::size_t walked = 0;
    for (std::size_t i = lo; i < hi;) {
        if (++walked > 4 * kMostUnitRuns || r.runs.size() > kMostUnitRuns) {
            r.scattered = true;
            break;
        }
        // At least one step forward, so the loop ends whatever UnitEnd returns.
        const std::size_t next = std::max(i + 1, t.UnitEnd(i));
        const QString u = t.Unit(i);
        if (u == r.unit)
            r.runs.push_back(series::IndexSpan{i, next});
        else if (i < end && next > first && !r.others.contains(u))
            r.others << u;
        i = next;
    }
    // True only when a single run covers the view and both neighbours, so nothing needs cutting
    // out.
    r.whole = !r.scattered && r.runs.size() == 1 && r.runs[0].first == lo && r.runs[0].end >= hi;
    return r;
}

// Merges the runs into out one at a time. They must come in time order, since a shared column
// keeps the first reading of the earlier run and takes its last from the later.
void RunColumns(const Trace& trace, const std::vector<series::IndexSpan>& runs, double t0, double t1,
                int pixels, series::Column* out, std::vector<series::Column>& scratch) {
    if (pixels <= 0)
        return;
    std::fill(out, out + pixels, series::Column{});
    if (scratch.size() < std::size_t(pixels))
        scratch.resize(std::size_t(pixels));
    for (std::size_t r = 0; r < runs.size(); ++r) {
        trace.Columns(t0, t1, pixels, scratch.data(), runs[r].first, runs[r].end);
        bool started = false;
        for (int c = 0; c < pixels; ++c) {
            const series::Column& a = scratch[std::size_t(c)];
            if (a.readings == 0)
                continue;
            series::Column& b = out[std::size_t(c)];
            // Another unit's readings lie before this run's first.
            const bool cut = r > 0 && !started;
            started = true;
            if (b.readings == 0) {
                b = a;
                b.gapBefore = b.gapBefore || cut;
            } else {
                b.min = std::isnan(b.min) ? a.min : std::isnan(a.min) ? b.min : std::min(a.min, b.min);
                b.max = std::isnan(b.max) ? a.max : std::isnan(a.max) ? b.max : std::max(a.max, b.max);
                b.last = a.last;
                b.readings += a.readings;
                // Two runs meeting in one column are separate stretches, so the column is marked
                // as broken whatever each says of itself.
                b.gapInside = true;
                b.invalid = b.invalid || a.invalid;
            }
        }
    }
}

} // namespace review
