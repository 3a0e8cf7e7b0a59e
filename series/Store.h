#pragma once
// Readings over time: each a time (whole milliseconds) and a value, in the
// order they were taken, with the gaps between them, and a pyramid of
// aggregates above them so that drawing any span at any zoom and the
// statistics of any span take O(log n) steps instead of a pass over the
// readings.
//
// Layout, per reading: the time as 4 bytes (milliseconds after the first
// reading of its block of kLeaf = 64; a reading 49 days or more after it,
// after a long silence, is kept apart, whole) and the value as the double it was
// read as (8 bytes), plus one gap bit. Per block: the time of its first
// reading and a leaf node; above the leaves, one node per 4 nodes below
// (Node, 64 bytes: min, max, count, sum and sum of squares, the overloads,
// invalid readings and gaps under it). A node's first and last values are
// those of the readings at its edges, looked up, not kept. That comes to
// about 13.6 bytes per reading.
//
// The values are kept as the doubles parsed from the file, not as floats:
// statistics of a span that starts or ends inside a block are summed from
// the readings themselves, so they equal a computation over the file's
// values. Sums are kept as Sum (hi + lo pairs), which makes them
// independent of how a span is cut into nodes.
//
// Readings are numbers, overloads (+inf, -inf) or invalid (nan). Statistics
// are over the numbers; overloads and invalid readings are counted apart.
// Drawing takes overloads as readings beyond any value (a spike to the edge)
// and leaves invalid readings out of the column's extent, flagging them.
//
// Two uses:
//  - the live history: a ring that keeps the newest N readings and forgets
//    older ones (MakeRing), appended one at a time with no allocation
//    (Append). The gap rule (GapRule.h) is applied to the steps before each
//    reading; the caller also marks gaps it knows of (MarkGap).
//  - a recording file: filled at once, from several threads, by the
//    recording reader (the Fill functions), then grown as the file grows.
//
// Not thread-safe: one thread changes a store while nobody reads it.

#include "series/GapRule.h"
#include "series/Sum.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace series {

class Index;

// A span's statistics. min, max, mean and rms are over the readings that
// are numbers (count of them); NaN when there are none.
struct Statistics {
    std::size_t readings = 0;  // in the span, of every kind
    std::size_t count = 0;     // numbers
    std::size_t overloads = 0; // +inf and -inf
    std::size_t invalid = 0;   // nan
    double min = std::numeric_limits<double>::quiet_NaN();
    double max = std::numeric_limits<double>::quiet_NaN();
    // sum / count (Sum.h), within [min, max]; sqrt(sum of v*v / count), NaN
    // when the squares pass what a sum holds (values beyond 5.7e163)
    double mean = std::numeric_limits<double>::quiet_NaN();
    double rms = std::numeric_limits<double>::quiet_NaN();
    // The first and last readings of the span (of any kind), when there are any.
    std::size_t first = 0, last = 0;
    std::int64_t firstMs = 0, lastMs = 0;
    // The sums behind mean and rms, so that spans of two stores add up
    // exactly.
    Sum sum, squares;
};

// The mean and RMS of sums over count numbers between min and max.
double MeanOf(const Sum& sum, std::size_t count, double min, double max) noexcept;
double RmsOf(const Sum& squares, std::size_t count) noexcept;

// Adds the statistics of a span that follows another (b's readings after
// a's).
Statistics Join(const Statistics& a, const Statistics& b) noexcept;

// Readings [first, end) of a series.
struct IndexSpan {
    std::size_t first = 0, end = 0;
};

// One pixel column of a drawing: its readings' first, lowest, highest and
// last values (M4), as lines from the previous column's last to this
// column's first, then from min to max, draw them.
struct Column {
    double first = 0, min = 0, max = 0, last = 0;
    std::uint32_t readings = 0; // 0: nothing to draw (a gap, or before or after the readings)
    bool gapBefore = false;     // no line from the previous reading to this column's first
    bool gapInside = false;     // a gap between two of this column's readings
    // A reading marked invalid among them; min and max leave them out (NaN
    // when there is nothing else).
    bool invalid = false;
};

// One reading, when a span is drawn reading by reading.
struct Point {
    std::int64_t ms = 0;
    double value = 0;
    bool gapBefore = false; // no line from the point before
};

// Which crossings of a threshold count, as the level alarm's "Subida" and
// "Descida" choose them.
enum class Crossing { Up, Down, Both };

// The alarm's latches between two spans counted one after the other: a
// latch is raised by a reading beyond the threshold and re-armed by one on
// the other side.
struct CrossingLatches {
    bool rise = false;
    bool fall = false;
};

// How the raw times of a file (its seconds column, in ms) lie on the
// store's time line: from reading `first` on, they are offsetMs later. A
// file has one run unless its seconds start again (files joined together).
struct Run {
    std::size_t first = 0;
    std::int64_t offsetMs = 0;
};

// How a store lets go of an array: its own are freed, those borrowed from
// a mapping are not.
struct StoreFree {
    bool own = true;
    void operator()(void* p) const noexcept {
        if (own)
            std::free(p);
    }
};
template <class T> struct StoreDelete {
    bool own = true;
    void operator()(T* p) const noexcept {
        if (own)
            delete[] p;
    }
};

class Store {
public:
    static constexpr std::size_t kLeaf = 64;
    static constexpr std::size_t kFan = 4;
    // The nodes count in 32 bits.
    static constexpr std::size_t kMaxReadings = (std::size_t(1) << 32) - 2 * kLeaf;
    // Times lie within [-kMaxTimeMs, kMaxTimeMs] (146 million years), so
    // that the difference of any two is a 64-bit number.
    static constexpr std::int64_t kMaxTimeMs = std::int64_t(1) << 62;

    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // A ring for the newest `capacity` readings (at least 1); empties the
    // store. The memory is taken here, once. False when it cannot be had.
    bool MakeRing(std::size_t capacity);
    // Room for `capacity` readings in a store that is not a ring, keeping
    // what it holds (a new allocation and a copy), and the first `filled`
    // slots being filled. False when the memory cannot be had (the store is
    // left as it was) or capacity is too large.
    bool Reserve(std::size_t capacity, std::size_t filled = 0);

    // The next reading, taken at ms (never before the one before). No
    // allocation: a full store that is not a ring refuses it (false), a ring
    // forgets its oldest reading. (A reading 49 days or more after the first
    // of its block of 64, after a long silence, is kept apart, which takes
    // a small allocation.)
    bool Append(std::int64_t ms, double value) noexcept;
    // There was no reading for a while (the source was lost, or gave none):
    // the next reading follows a gap.
    void MarkGap() noexcept { gapPending_ = true; }
    // The pace changed (another time base): the steps before are no
    // measure for the next ones.
    void ResetPace() noexcept {
        stepCount_ = 0;
        stepNext_ = 0;
    }
    void Clear() noexcept;

    std::size_t Size() const noexcept { return size_; }
    bool Empty() const noexcept { return size_ == 0; }
    std::size_t Capacity() const noexcept { return ring_ ? window_ : cap_; }
    bool Ring() const noexcept { return ring_; }
    // Reading i (0 the oldest kept).
    std::int64_t TimeMs(std::size_t i) const noexcept { return TimeAt(Slot(i)); }
    double Value(std::size_t i) const noexcept { return v_.get()[Slot(i)]; }
    // Whether there is a gap between reading i - 1 and reading i.
    bool GapBefore(std::size_t i) const noexcept;

    // The first reading at or after ms, at or after index from (Size() when
    // none); the first reading after ms.
    std::size_t LowerBound(std::int64_t ms, std::size_t from = 0) const noexcept;
    std::size_t UpperBound(std::int64_t ms, std::size_t from = 0) const noexcept;
    // The reading nearest to ms (the earlier on a tie); Size() when empty.
    std::size_t Nearest(double ms) const noexcept;

    // Statistics of readings [first, end), and of the readings taken from
    // fromMs to toMs, both ends included.
    Statistics Stats(std::size_t first, std::size_t end) const noexcept;
    Statistics StatsBetween(std::int64_t fromMs, std::int64_t toMs) const noexcept;
    // Of the readings of spans in order, one after the other.
    Statistics Stats(const std::vector<IndexSpan>& spans) const noexcept;
    // Crossings of threshold among readings [first, end), counted as the
    // level alarm counts them had it been switched on at the first: one
    // latch per direction, raised by a reading strictly beyond the
    // threshold, re-armed only by one strictly on the other side. Overloads
    // count as readings beyond any threshold; invalid readings are passed
    // over. Spans whose readings all lie on one side are taken whole.
    std::size_t Crossings(std::size_t first, std::size_t end, double threshold,
                          Crossing which) const noexcept;
    // The same, going on from the latches a span before left (and leaving
    // them as this span does).
    std::size_t Crossings(std::size_t first, std::size_t end, double threshold, Crossing which,
                          CrossingLatches& latches) const noexcept;

    // The readings from t0 to t1 (ms) in `pixels` columns of equal time:
    // column c holds those at or after t0 + (t1 - t0) c / pixels and before
    // the next column's start; the last one holds those at t1 too. Only
    // readings [from, to) are taken (a view over two stores takes part of
    // each).
    void Columns(double t0, double t1, int pixels, Column* out, std::size_t from = 0,
                 std::size_t to = SIZE_MAX) const noexcept;
    // The readings from t0 to t1 themselves, with the one before and the one
    // after them (so lines run to the edges): how many there are, written
    // to out only when they are at most maxPoints. Only readings [from, to).
    std::size_t Points(double t0, double t1, std::size_t maxPoints, Point* out, std::size_t from = 0,
                       std::size_t to = SIZE_MAX) const noexcept;

    // The memory a store (not a ring) of n readings takes.
    static std::size_t BytesFor(std::size_t n) noexcept;
    std::size_t Bytes() const noexcept;

    // Gives back the room beyond `filled` slots (readings and slots being
    // filled); false when that cannot be done.
    bool Fit(std::size_t filled);

    // ---- Filling from a file: many readings at once. The reader reserves
    // room, puts the new readings in the order of their slots from Size()
    // on (Put), then has the gap bits made (FillGaps, over disjoint runs of
    // whole blocks from several threads, or from any reading on one), then
    // the blocks (FillLeaves, over disjoint blocks) and last the levels above
    // (FillLevels, which makes the new readings part of the store).
    // A block's first reading is at ms (StartBlock, before Put of any of
    // its readings); Put is false when ms lies before that, or when a time
    // far after it finds no memory to be kept in.
    void StartBlock(std::size_t index, std::int64_t ms) noexcept { leafFirst_[index / kLeaf] = ms; }
    bool Put(std::size_t index, std::int64_t ms, double value) noexcept;
    // The time of a reading put, part of the store yet or not.
    std::int64_t PutTime(std::size_t index) const noexcept { return TimeAt(index); }
    // Gap bits of readings [from, to), the store to hold newSize readings;
    // the first reading of every run after the first follows a gap.
    void FillGaps(std::size_t from, std::size_t to, std::size_t newSize,
                  const std::vector<Run>& runs) noexcept;
    void FillLeaves(std::size_t leafFrom, std::size_t leafTo, std::size_t newSize) noexcept;
    void FillLevels(std::size_t leafFrom, std::size_t newSize) noexcept;
    static std::size_t LeavesFor(std::size_t n) noexcept { return (n + kLeaf - 1) / kLeaf; }

    // An aggregate of readings: a node of the pyramid, or a span summed up.
    struct Node {
        enum : std::uint32_t { kPosInf = 1, kNegInf = 2, kGap = 4 };
        double min = std::numeric_limits<double>::infinity(); // of the numbers
        double max = -std::numeric_limits<double>::infinity();
        Sum sum, squares;
        std::uint32_t count = 0, overloads = 0, invalid = 0;
        std::uint32_t flags = 0;

        // A reading; without kSums the sums are left out (for drawing).
        template <bool kSums = true> void Add(double v) noexcept {
            if (std::isnan(v)) {
                ++invalid;
            } else if (std::isinf(v)) {
                ++overloads;
                flags |= v > 0 ? kPosInf : kNegInf;
            } else {
                ++count;
                min = v < min ? v : min;
                max = v > max ? v : max;
                if (kSums) {
                    sum.Add(v);
                    squares.AddSquare(v);
                }
            }
        }
        template <bool kSums = true> void Add(const Node& n) noexcept {
            if (n.count) {
                min = n.min < min ? n.min : min;
                max = n.max > max ? n.max : max;
                if (kSums) {
                    sum.Add(n.sum);
                    squares.Add(n.squares);
                }
                count += n.count;
            }
            overloads += n.overloads;
            invalid += n.invalid;
            flags |= n.flags;
        }
        // The extent as drawn: overloads beyond everything, invalid out
        // (NaN when there is nothing else).
        double DrawMin() const noexcept {
            if (flags & kNegInf)
                return -std::numeric_limits<double>::infinity();
            if (count)
                return min;
            return (flags & kPosInf) ? std::numeric_limits<double>::infinity()
                                     : std::numeric_limits<double>::quiet_NaN();
        }
        double DrawMax() const noexcept {
            if (flags & kPosInf)
                return std::numeric_limits<double>::infinity();
            if (count)
                return max;
            return (flags & kNegInf) ? -std::numeric_limits<double>::infinity()
                                     : std::numeric_limits<double>::quiet_NaN();
        }
    };

private:
    std::size_t Slot(std::size_t i) const noexcept {
        const std::size_t s = first_ + i;
        return s < cap_ ? s : s - cap_;
    }
    // A time offset that does not fit in 32 bits is kept in far_.
    static constexpr std::uint32_t kFar = UINT32_MAX;
    std::int64_t TimeAt(std::size_t slot) const noexcept {
        const std::uint32_t t = t_.get()[slot];
        return t != kFar ? leafFirst_[slot / kLeaf] + t : FarTime(slot);
    }
    std::int64_t FarTime(std::size_t slot) const noexcept;
    // Keeps ms as the time of slot; false when there is no memory for it.
    bool PutFar(std::size_t slot, std::int64_t ms) noexcept;
    void ForgetFar(std::size_t from, std::size_t to) noexcept;
    bool GapBit(std::size_t slot) const noexcept { return (gap_[slot / kLeaf] >> (slot % kLeaf)) & 1u; }
    bool Allocate(std::size_t cap, std::size_t filled);
    void BuildLevelSizes();
    void RebuildAncestors(std::size_t leaf) noexcept;
    // Adds what slots [p, q) (not wrapping) hold to node.
    template <bool kSums> void Gather(std::size_t p, std::size_t q, Node& node) const noexcept;
    template <bool kSums> void GatherSpan(std::size_t first, std::size_t end, Node& node) const noexcept;
    template <bool kSums> void Scan(std::size_t p, std::size_t q, Node& node) const noexcept;
    // The crossing latches over physical slots [p, q).
    struct Latches;
    void Cross(std::size_t level, std::size_t x, std::size_t p, std::size_t q, Latches& l) const noexcept;
    void CrossScan(std::size_t p, std::size_t q, Latches& l) const noexcept;
    // Node x of level covers physical slots [NodeBegin, NodeEnd).
    std::size_t NodeBegin(std::size_t level, std::size_t x) const noexcept;
    std::size_t NodeEnd(std::size_t level, std::size_t x) const noexcept;

    // The arrays are the store's own, or borrowed from an index file
    // mapped copy-on-write (mapping_ keeps it): a change to a borrowed page
    // makes it the process's own, and growing copies them into its own.
    using Free = StoreFree;
    template <class T> using Delete = StoreDelete<T>;
    template <class T> using Array = std::unique_ptr<T[], Delete<T>>;
    friend class Index;
    std::shared_ptr<void> mapping_;
    std::unique_ptr<std::uint32_t, Free> t_; // ms after the block's first reading (raw times while filling)
    std::unique_ptr<double, Free> v_;        // values
    Array<std::uint64_t> gap_;               // one word per block: bit k, a gap before its reading k
    Array<std::int64_t> leafFirst_;          // time of each block's first reading
    Array<Node> nodes_;                      // the levels, leaves first
    std::map<std::size_t, std::int64_t> far_;   // slot -> time, for the few times kFar stands for
    std::mutex farMutex_;                       // Puts from several threads
    std::vector<std::size_t> levelStart_, levelSize_, levelSpan_;
    std::size_t cap_ = 0;    // slots, a multiple of kLeaf
    std::size_t leaves_ = 0; // cap_ / kLeaf
    bool ring_ = false;
    std::size_t window_ = 0; // a ring keeps this many readings
    std::size_t first_ = 0;  // the slot of reading 0
    std::size_t head_ = 0;   // the slot of the next reading
    std::size_t size_ = 0;
    std::int64_t lastMs_ = 0;

    // The live history's steps, for the gap rule.
    std::int64_t steps_[kGapWindow] = {};
    int stepCount_ = 0;
    int stepNext_ = 0;
    bool gapPending_ = false;
};

} // namespace series
