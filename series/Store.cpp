/*
 * Holds readings in time order in blocks of kLeaf slots, either in an array that grows or in a
 * ring that drops the oldest, under a tree of nodes that sum up blocks, so a question about a long
 * range reads few of them. Append stores one reading and brings its gap bit and tree path up to
 * date at once. Filling in bulk goes by stages: Reserve makes room, Put writes slots, then
 * FillGaps, FillLeaves and FillLevels run in that order, and the last makes the readings part of
 * the store. Lookups take indexes counted from the oldest reading, turn them into slots from
 * first_ on, and split a range that wraps round the ring.
 */
#include "series/Store.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace series {
namespace {

// Offsets from a block's first time kept in 32 bits (kFar marks the others).
constexpr std::int64_t kMaxOffset = std::int64_t(UINT32_MAX) - 1;

// Times given as doubles (a view's edges) to whole milliseconds, held
// inside the range a time can have.
std::int64_t CeilMs(double ms) noexcept {
    // The comparison is negated so that a NaN lands here too: converting a NaN or a double outside
    // 64 bits to an integer is undefined.
    if (!(ms > -9.2e18))
        return INT64_MIN;
    if (ms >= 9.2e18)
        return INT64_MAX;
    return std::int64_t(std::ceil(ms));
}
// The partner of CeilMs for a range's right edge: a view from 10.2 to 12.7 becomes the whole
// milliseconds 11 to 12, so no reading outside the view is taken in.
std::int64_t FloorMs(double ms) noexcept {
    if (!(ms > -9.2e18))
        return INT64_MIN;
    if (ms >= 9.2e18)
        return INT64_MAX;
    return std::int64_t(std::floor(ms));
}

// Bits [from, to) of a 64-bit word (from < to <= 64).
std::uint64_t Bits(std::size_t from, std::size_t to) noexcept {
    // Shifting a 64-bit word by 64 is undefined, so to = 64 takes the full mask by itself. Bits(2,
    // 5) is 11111 without 11, in binary 11100.
    const std::uint64_t high = to >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << to) - 1;
    return high & ~((std::uint64_t(1) << from) - 1);
}

// Asks for huge pages under a large array (a hint the kernel may ignore):
// filling a day's readings then takes 18,000 page faults instead of 43,000,
// and tensiograf --stats over it measured 15 % faster on this project's
// 2-core machine (alternating runs, 1.51 s against 1.78 s under load).
void Huge(void* p, std::size_t n) {
    if (n < (std::size_t(2) << 20))
        return;
    // madvise wants a start on a page boundary, so the start is rounded up and the end down to
    // 4096 bytes, and neighbours sharing the outer pages are left out. An address of 4100 becomes
    // 8192.
    const std::uintptr_t a = (reinterpret_cast<std::uintptr_t>(p) + 4095) & ~std::uintptr_t(4095);
    const std::uintptr_t e = (reinterpret_cast<std::uintptr_t>(p) + n) & ~std::uintptr_t(4095);
    if (e > a)
        madvise(reinterpret_cast<void*>(a), e - a, MADV_HUGEPAGE);
}

// Null when there is no memory, without throwing. Plain integers come uninitialised, so Allocate
// has to fill its arrays before they are read.
template <class T, class D> std::unique_ptr<T[], D> Take(std::size_t n) noexcept {
    return std::unique_ptr<T[], D>(new (std::nothrow) T[n]);
}

// Room for n elements where p's first keep are, by realloc when p is
// ours (a large block is moved by remapping its pages, with no copy, and
// no new page is touched), else a copy out of the borrowed pages.
template <class T, class D> bool Regrow(std::unique_ptr<T, D>& p, std::size_t n, std::size_t keep) noexcept {
    if (p.get_deleter().own) {
        // When this fails the old block is untouched and p still owns it, so the store goes on as
        // it was.
        void* q = std::realloc(p.get(), n * sizeof(T));
        if (!q)
            return false;
        // realloc has already dealt with the old block; without the release, reset would free it a
        // second time.
        p.release();
        p.reset(static_cast<T*>(q));
        return true;
    }
    void* q = std::malloc(n * sizeof(T));
    if (!q)
        return false;
    std::memcpy(q, p.get(), std::min(n, keep) * sizeof(T));
    p = std::unique_ptr<T, D>(static_cast<T*>(q), D{});
    return true;
}

bool RunStart(std::size_t i, const std::vector<Run>& runs) noexcept {
    if (runs.size() <= 1 || i == 0)
        return false;
    // The runs must be in order of their first index. The first run is left out, as nothing comes
    // before it: with runs at 0, 100 and 250, index 100 is a start, while 101 finds 250 and is
    // none.
    auto r = std::lower_bound(runs.begin() + 1, runs.end(), i,
                              [](const Run& run, std::size_t v) { return run.first < v; });
    return r != runs.end() && r->first == i;
}

} // namespace

// ---- Room

std::size_t Store::BytesFor(std::size_t n) noexcept {
    // Room for no readings still counts one block. The loop adds up the tree's levels, each the
    // one below divided by kFan and rounded up, down to a single root: with a fan of 16, 100
    // blocks would need 100 + 7 + 1 nodes. Times kept apart in far_ are not counted.
    const std::size_t leaves = std::max<std::size_t>(1, LeavesFor(n));
    std::size_t nodes = 0;
    for (std::size_t level = leaves;; level = (level + kFan - 1) / kFan) {
        nodes += level;
        if (level == 1)
            break;
    }
    return leaves * kLeaf * (sizeof(std::uint32_t) + sizeof(double)) +
           leaves * (sizeof(std::uint64_t) + sizeof(std::int64_t)) + nodes * sizeof(Node);
}

std::size_t Store::Bytes() const noexcept {
    return cap_ == 0 ? 0 : BytesFor(cap_);
}

// The levels lie one after another in nodes_, blocks first and the root last, so the last start
// plus one is the number of nodes; Clear relies on that. A span is how many slots one node of the
// level covers.
void Store::BuildLevelSizes() {
    levelStart_.clear();
    levelSize_.clear();
    levelSpan_.clear();
    std::size_t start = 0, span = kLeaf;
    for (std::size_t level = leaves_;; level = (level + kFan - 1) / kFan) {
        levelStart_.push_back(start);
        levelSize_.push_back(level);
        levelSpan_.push_back(span);
        start += level;
        span *= kFan;
        if (level == 1)
            break;
    }
}

// cap must be a whole number of blocks and at least one, as the callers see to: with zero blocks
// the loop below would never reach a level of 1.
bool Store::Allocate(std::size_t cap, std::size_t filled) {
    const std::size_t leaves = cap / kLeaf;
    std::size_t nodes = 0;
    for (std::size_t level = leaves;; level = (level + kFan - 1) / kFan) {
        nodes += level;
        if (level == 1)
            break;
    }
    // The three small arrays are taken before the large ones are touched, so running out of memory
    // here leaves the store unchanged.
    auto gap = Take<std::uint64_t, Delete<std::uint64_t>>(leaves);
    auto leafFirst = Take<std::int64_t, Delete<std::int64_t>>(leaves);
    auto n = Take<Node, Delete<Node>>(nodes);
    if (!gap || !leafFirst || !n)
        return false;
    // The readings and values keep what they hold: realloc moves a large
    // block by remapping its pages, with no copy, and touches no new page.
    const std::size_t keep = std::max(size_, filled);
    // keep covers readings already in the store and those only Put so far; a cap below it would
    // cut some off.
    if (keep > cap)
        return false;
    if (!Regrow(t_, cap, keep))
        return false;
    if (!Regrow(v_, cap, keep))
        return false; // the times have room for more than cap_ now: no harm
    Huge(t_.get(), cap * sizeof(std::uint32_t));
    Huge(v_.get(), cap * sizeof(double));
    std::fill(gap.get(), gap.get() + leaves, 0);
    std::fill(leafFirst.get(), leafFirst.get() + leaves, 0);
    if (keep > 0) {
        // The blocks' first times of readings put but not yet part of the
        // store too.
        const std::size_t used = LeavesFor(keep);
        std::memcpy(gap.get(), gap_.get(), used * sizeof(std::uint64_t));
        std::memcpy(leafFirst.get(), leafFirst_.get(), used * sizeof(std::int64_t));
        std::copy(nodes_.get(), nodes_.get() + LeavesFor(size_), n.get());
    }
    gap_ = std::move(gap);
    leafFirst_ = std::move(leafFirst);
    nodes_ = std::move(n);
    // This has to follow the copies above, since the old arrays may lie in the mapped pages.
    mapping_.reset(); // nothing is borrowed any more
    cap_ = cap;
    leaves_ = leaves;
    BuildLevelSizes();
    // The block count decides where each level starts, so the upper levels are built anew from the
    // copied block nodes. FillLevels also sets first_ to 0, which suits a store that has not
    // wrapped; Fit and Reserve turn rings away before they get here.
    if (size_ > 0)
        FillLevels(0, size_);
    return true;
}

// A capacity of 0 becomes 1. With blocks of 64 slots, a capacity of 100 would need two blocks and
// get three, 192 slots, of which window_ keeps 100 in use.
bool Store::MakeRing(std::size_t capacity) {
    capacity = std::max<std::size_t>(capacity, 1);
    if (capacity > kMaxReadings - kLeaf)
        return false;
    // One block more than the readings kept: the block being written never
    // holds a reading still kept.
    const std::size_t cap = (LeavesFor(capacity) + 1) * kLeaf;
    // With no size, Allocate has nothing to carry over. The readings are given up even when it
    // then fails.
    size_ = 0;
    if (!Allocate(cap, 0))
        return false;
    ring_ = true;
    window_ = capacity;
    Clear();
    return true;
}

// Sets the room to just the blocks that filled readings need, which may be fewer than now. It
// refuses a ring, whose room is fixed, and a count that would cut off readings in the store.
bool Store::Fit(std::size_t filled) {
    if (ring_ || filled < size_)
        return false;
    const std::size_t cap = std::max<std::size_t>(1, LeavesFor(filled)) * kLeaf;
    return cap == cap_ || Allocate(cap, filled);
}

// Grows and never shrinks. filled tells how many slots Put has written beyond size_, so that they
// survive the move; a ring cannot grow and just says whether its window is large enough.
bool Store::Reserve(std::size_t capacity, std::size_t filled) {
    if (ring_)
        return capacity <= window_;
    if (capacity <= cap_)
        return true;
    if (capacity > kMaxReadings)
        return false;
    return Allocate(LeavesFor(capacity) * kLeaf, filled);
}

// Room and ring mode stay. Old times and values may stay too: size_ hides them, and Append writes
// a block's first time before it uses it.
void Store::Clear() noexcept {
    size_ = 0;
    first_ = 0;
    head_ = 0;
    lastMs_ = 0;
    far_.clear();
    stepCount_ = 0;
    stepNext_ = 0;
    gapPending_ = false;
    if (cap_ > 0) {
        std::fill(gap_.get(), gap_.get() + leaves_, 0);
        std::fill(nodes_.get(), nodes_.get() + levelStart_.back() + 1, Node{});
    }
}

// ---- Appending

void Store::RebuildAncestors(std::size_t leaf) noexcept {
    // A node can take a reading in but not out, since a minimum or maximum cannot be undone. When
    // a block is emptied, each node above it is therefore summed again from its children.
    std::size_t x = leaf;
    for (std::size_t level = 1; level < levelSize_.size(); ++level) {
        x /= kFan;
        Node n;
        const Node* below = nodes_.get() + levelStart_[level - 1];
        const std::size_t end = std::min((x + 1) * kFan, levelSize_[level - 1]);
        for (std::size_t c = x * kFan; c < end; ++c)
            n.Add(below[c]);
        nodes_[levelStart_[level] + x] = n;
    }
}

bool Store::Append(std::int64_t ms, double value) noexcept {
    if (cap_ == 0 || (!ring_ && size_ == cap_))
        return false;
    // Equal times are accepted, earlier ones are not: LowerBound's binary search needs times that
    // never go back.
    if (size_ > 0 && ms < lastMs_)
        return false;
    const std::size_t leaf = head_ / kLeaf, k = head_ % kLeaf;
    if (k == 0 && !far_.empty())
        ForgetFar(head_, head_ + kLeaf); // a ring's block used again
    // A time too far for a 32-bit offset goes to far_ before anything else changes, so a failure
    // can still be handled by starting over. The second Append cannot come back here: after Clear,
    // head_ is 0 and so is k.
    if (k != 0 && ms - leafFirst_[leaf] > kMaxOffset && !PutFar(head_, ms)) {
        // No memory to keep it apart: the history starts anew.
        Clear();
        return Append(ms, value);
    }
    bool gap = false;
    if (size_ > 0) {
        const std::int64_t step = ms - lastMs_;
        // The typical step is worked out before this step joins the window, so a long pause is not
        // measured against itself. The -1 stands where FillGaps gives the typical step of the
        // readings after, which are not known yet.
        gap = gapPending_ || IsGap(step, TypicalStep(steps_, stepCount_), -1);
        steps_[stepNext_] = step;
        stepNext_ = (stepNext_ + 1) % kGapWindow;
        stepCount_ = std::min(stepCount_ + 1, kGapWindow);
    }
    gapPending_ = false;

    if (k == 0) {
        // A new block: in a ring it held readings long forgotten.
        leafFirst_[leaf] = ms;
        gap_[leaf] = 0;
        nodes_[leaf] = Node{};
        // The emptied block must leave the sums above it before the new value is added, or the
        // readings it held would still count there.
        RebuildAncestors(leaf);
    }
    // A far slot is passed over, as PutFar has already put its mark there.
    if (k == 0 || ms - leafFirst_[leaf] <= kMaxOffset)
        t_.get()[head_] = std::uint32_t(ms - leafFirst_[leaf]);
    v_.get()[head_] = value;
    if (gap)
        gap_[leaf] |= std::uint64_t(1) << k;
    // The value goes into one node per level, from its block up to the root, so the tree is right
    // after each append.
    std::size_t x = leaf;
    for (std::size_t level = 0; level < levelSize_.size(); ++level, x /= kFan) {
        Node& n = nodes_[levelStart_[level] + x];
        n.Add(value);
        if (gap)
            n.flags |= Node::kGap;
    }

    head_ = head_ + 1 == cap_ && ring_ ? 0 : head_ + 1;
    // In a full window the oldest reading falls out just by moving first_. Its block's node still
    // includes it, which does no harm: lookups use a node whole when all its slots lie in the
    // range asked for, and scan the slots otherwise.
    if (ring_ && size_ == window_)
        first_ = first_ + 1 == cap_ ? 0 : first_ + 1;
    else
        ++size_;
    lastMs_ = ms;
    return true;
}

// ---- Looking up

bool Store::GapBefore(std::size_t i) const noexcept {
    // The oldest reading has none before it, even when its slot's bit was set while an older one
    // was still kept.
    return i > 0 && GapBit(Slot(i));
}

// Index of the first reading at or after ms, searched from index from on, or size_ when there is
// none. It picks the block by the blocks' first times, then searches inside it.
std::size_t Store::LowerBound(std::int64_t ms, std::size_t from) const noexcept {
    if (from >= size_)
        return size_;
    // Unwrapped slots: u in [first_, first_ + size_), the slot u or u - cap_.
    const std::size_t u0 = first_ + from, u1 = first_ + size_;
    auto slot = [this](std::size_t u) { return u >= cap_ ? u - cap_ : u; };
    auto leafTime = [this](std::size_t l) { return leafFirst_[l >= leaves_ ? l - leaves_ : l]; };
    // These two exits leave a start before ms and a last reading at or after it, so the search
    // below has an answer and may begin at the start's block.
    if (TimeAt(slot(u0)) >= ms)
        return from;
    if (TimeAt(slot(u1 - 1)) < ms)
        return size_;
    // The last block whose first reading is before ms, galloping from u0's.
    std::size_t lo = u0 / kLeaf;
    const std::size_t last = (u1 - 1) / kLeaf;
    // Doubling steps make a near answer cheap, which suits Columns, where each search starts from
    // the last one's result.
    std::size_t step = 1;
    while (lo + step <= last && leafTime(lo + step) < ms) {
        lo += step;
        step *= 2;
    }
    std::size_t hi = std::min(lo + step, last + 1); // leafTime(hi) >= ms, or hi past the last
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (leafTime(mid) < ms)
            lo = mid;
        else
            hi = mid;
    }
    // Within that block.
    std::size_t a = std::max(u0, lo * kLeaf), b = std::min(u1, (lo + 1) * kLeaf);
    const std::size_t block = slot(lo * kLeaf);
    // When the whole block is before ms, a ends at the next block's first slot, which is the
    // answer.
    while (a < b) {
        const std::size_t mid = a + (b - a) / 2;
        if (TimeAt(block + (mid - lo * kLeaf)) < ms)
            a = mid + 1;
        else
            b = mid;
    }
    return a - first_;
}

std::size_t Store::UpperBound(std::int64_t ms, std::size_t from) const noexcept {
    // Times are whole milliseconds, so the first one after ms is the first at or after ms + 1. The
    // largest value is taken apart because adding 1 would overflow.
    return ms == INT64_MAX ? size_ : LowerBound(ms + 1, from);
}

// An empty store gives 0 as well, so the caller has to check the size. A tie goes to the earlier
// reading: with times 10 and 20, 15 finds the one at 10.
std::size_t Store::Nearest(double ms) const noexcept {
    if (size_ == 0)
        return 0;
    const std::size_t i = LowerBound(CeilMs(ms));
    if (i == 0)
        return 0;
    if (i == size_)
        return size_ - 1;
    return ms - double(TimeMs(i - 1)) <= double(TimeMs(i)) - ms ? i - 1 : i;
}

// ---- Aggregates

template <bool kSums> void Store::Scan(std::size_t p, std::size_t q, Node& node) const noexcept {
    for (std::size_t s = p; s < q; ++s)
        node.Add<kSums>(v_.get()[s]);
    // Gap bits are tested a word at a time. With blocks of 64, slots 70 to 129 would test bits 6
    // to 63 of word 1 and bits 0 and 1 of word 2.
    for (std::size_t w = p / kLeaf; w * kLeaf < q; ++w) {
        const std::size_t from = std::max(p, w * kLeaf) - w * kLeaf;
        const std::size_t to = std::min(q, (w + 1) * kLeaf) - w * kLeaf;
        if (gap_[w] & Bits(from, to))
            node.flags |= Node::kGap;
    }
}

template <bool kSums> void Store::Gather(std::size_t p, std::size_t q, Node& node) const noexcept {
    if (p >= q)
        return;
    // The start is rounded up and the end down to whole blocks. When both ends fall inside one
    // block x passes y, and the slots are simply scanned.
    std::size_t x = (p + kLeaf - 1) / kLeaf, y = q / kLeaf; // whole blocks [x, y)
    if (x >= y) {
        Scan<kSums>(p, q, node);
        return;
    }
    Scan<kSums>(p, x * kLeaf, node);
    Scan<kSums>(y * kLeaf, q, node);
    // At each level the nodes that do not fill a parent are added from both ends, and the rest is
    // left to the level above. With a fan of 4, blocks 3 to 8 are block 3, block 8 and one parent
    // for 4 to 7. Nodes are not added in time order, which is why Crossings needs its own descent.
    for (std::size_t level = 0; x < y; ++level) {
        const Node* n = nodes_.get() + levelStart_[level];
        while (x < y && x % kFan)
            node.Add<kSums>(n[x++]);
        while (x < y && y % kFan)
            node.Add<kSums>(n[--y]);
        x /= kFan;
        y /= kFan;
    }
}

// Turns indexes into slots. A ring's range may lie before the array's end, wholly past it, or
// across it, and is then gathered in two parts.
template <bool kSums> void Store::GatherSpan(std::size_t first, std::size_t end, Node& node) const noexcept {
    if (first >= end)
        return;
    const std::size_t u0 = first_ + first, u1 = first_ + end;
    if (u1 <= cap_) {
        Gather<kSums>(u0, u1, node);
    } else if (u0 >= cap_) {
        Gather<kSums>(u0 - cap_, u1 - cap_, node);
    } else {
        Gather<kSums>(u0, cap_, node);
        Gather<kSums>(0, u1 - cap_, node);
    }
}

Statistics Store::Stats(std::size_t first, std::size_t end) const noexcept {
    Statistics s;
    end = std::min(end, size_);
    if (first >= end)
        return s;
    Node n;
    GatherSpan<true>(first, end, n);
    s.readings = end - first;
    s.count = n.count;
    s.overloads = n.overloads;
    s.invalid = n.invalid;
    // Without a counted reading there is no minimum or mean to give, and the fields keep their
    // initial values.
    if (n.count) {
        s.min = n.min;
        s.max = n.max;
        s.mean = MeanOf(n.sum, n.count, n.min, n.max);
        s.rms = RmsOf(n.squares, n.count);
    }
    s.first = first;
    s.last = end - 1;
    s.firstMs = TimeMs(first);
    s.lastMs = TimeMs(end - 1);
    s.sum = n.sum;
    s.squares = n.squares;
    return s;
}

// Both ends are included. The second search starts at the first one's result, since the end cannot
// come before it.
Statistics Store::StatsBetween(std::int64_t fromMs, std::int64_t toMs) const noexcept {
    if (toMs < fromMs)
        return {};
    const std::size_t first = LowerBound(fromMs);
    return Stats(first, UpperBound(toMs, first));
}

double MeanOf(const Sum& sum, std::size_t count, double min, double max) noexcept {
    // The last guard: a mean outside its readings is no mean of theirs.
    return std::clamp(sum.Mean(count), min, max);
}

double RmsOf(const Sum& squares, std::size_t count) noexcept {
    // Squares beyond what the sum holds (values past 5.7e163): not known.
    const double m = squares.Mean(count);
    return std::isfinite(m) ? std::sqrt(m) : std::numeric_limits<double>::quiet_NaN();
}

// a must be the earlier part, because first comes from a and last from b. Mean and rms are worked
// out again from the joined sums: one reading of 10 and three averaging 2 give 16 / 4 = 4, not the
// 6 between the two means.
Statistics Join(const Statistics& a, const Statistics& b) noexcept {
    if (a.readings == 0)
        return b;
    if (b.readings == 0)
        return a;
    Statistics s;
    s.readings = a.readings + b.readings;
    s.count = a.count + b.count;
    s.overloads = a.overloads + b.overloads;
    s.invalid = a.invalid + b.invalid;
    s.sum = a.sum;
    s.sum.Add(b.sum);
    s.squares = a.squares;
    s.squares.Add(b.squares);
    if (s.count) {
        // A part with no counted reading has no minimum or maximum of its own, so the other part's
        // is used.
        s.min = a.count == 0 ? b.min : b.count == 0 ? a.min : std::min(a.min, b.min);
        s.max = a.count == 0 ? b.max : b.count == 0 ? a.max : std::max(a.max, b.max);
        s.mean = MeanOf(s.sum, s.count, s.min, s.max);
        s.rms = RmsOf(s.squares, s.count);
    }
    s.first = a.first;
    s.firstMs = a.firstMs;
    s.last = b.last;
    s.lastMs = b.lastMs;
    return s;
}

// The spans should be in time order for first and last to be right, and a reading in two spans
// counts twice.
Statistics Store::Stats(const std::vector<IndexSpan>& spans) const noexcept {
    Statistics s;
    for (const IndexSpan& span : spans)
        s = Join(s, Stats(span.first, span.end));
    return s;
}

// ---- Crossings

struct Store::Latches {
    double threshold;
    bool up, down;
    bool rise = false, fall = false;
    std::size_t count = 0;

    // A crossing counts once, then its latch holds until a value is strictly on the other side.
    // With a threshold of 5, the values 4, 6, 5, 7, 3, 8 cross upwards twice, at 6 and 8: the 5
    // lets nothing go. As the latches start open, a first reading above the threshold counts as
    // well.
    void Take(double v) noexcept {
        if (up) {
            if (!rise && v > threshold) {
                ++count;
                rise = true;
            }
            if (v < threshold)
                rise = false;
        }
        if (down) {
            if (!fall && v < threshold) {
                ++count;
                fall = true;
            }
            if (v > threshold)
                fall = false;
        }
    }
    // A node whose readings all lie on one side (or on the threshold) acts
    // as any one of them; false when it must be looked into.
    bool TakeWhole(const Node& n) noexcept {
        const double lo = n.DrawMin(), hi = n.DrawMax();
        if (std::isnan(lo))
            return true; // only invalid readings
        if (lo > threshold) {
            Take(lo);
            return true;
        }
        if (hi < threshold) {
            Take(hi);
            return true;
        }
        // Readings all on the threshold change no latch. A node that touches it and also goes
        // beyond, say from 5 to 7 at threshold 5, is opened up.
        return lo == threshold && hi == threshold;
    }
};

std::size_t Store::NodeBegin(std::size_t level, std::size_t x) const noexcept {
    return x * levelSpan_[level];
}

std::size_t Store::NodeEnd(std::size_t level, std::size_t x) const noexcept {
    return std::min((x + 1) * levelSpan_[level], cap_);
}

void Store::CrossScan(std::size_t p, std::size_t q, Latches& l) const noexcept {
    for (std::size_t s = p; s < q; ++s)
        if (!std::isnan(v_.get()[s]))
            l.Take(v_.get()[s]);
}

// Visits the nodes over slots [p, q) strictly in slot order, as the latches depend on what came
// before. A node partly outside the range is opened even if it lies on one side, since its
// extremes may come from slots not asked for.
void Store::Cross(std::size_t level, std::size_t x, std::size_t p, std::size_t q, Latches& l) const noexcept {
    const std::size_t nb = NodeBegin(level, x), ne = NodeEnd(level, x);
    if (ne <= p || nb >= q)
        return;
    if (p <= nb && ne <= q && l.TakeWhole(nodes_[levelStart_[level] + x]))
        return;
    if (level == 0) {
        CrossScan(std::max(nb, p), std::min(ne, q), l);
        return;
    }
    const std::size_t end = std::min((x + 1) * kFan, levelSize_[level - 1]);
    for (std::size_t c = x * kFan; c < end; ++c)
        Cross(level - 1, c, p, q, l);
}

std::size_t Store::Crossings(std::size_t first, std::size_t end, double threshold,
                             Crossing which) const noexcept {
    CrossingLatches latches;
    return Crossings(first, end, threshold, which, latches);
}

// Continues from the latches of an earlier call, so a signal cut into several spans is not counted
// again at each cut. The count returned is this call's alone, and an empty range leaves the
// latches as they were.
std::size_t Store::Crossings(std::size_t first, std::size_t end, double threshold, Crossing which,
                             CrossingLatches& latches) const noexcept {
    end = std::min(end, size_);
    if (first >= end || std::isnan(threshold))
        return 0;
    Latches l{threshold, which != Crossing::Down, which != Crossing::Up, latches.rise, latches.fall};
    const std::size_t top = levelSize_.size() - 1;
    const std::size_t u0 = first_ + first, u1 = first_ + end;
    if (u1 <= cap_) {
        Cross(top, 0, u0, u1, l);
    } else if (u0 >= cap_) {
        Cross(top, 0, u0 - cap_, u1 - cap_, l);
    } else {
        // The part up to the array's end holds the older readings, so it has to go first.
        Cross(top, 0, u0, cap_, l);
        Cross(top, 0, 0, u1 - cap_, l);
    }
    latches.rise = l.rise;
    latches.fall = l.fall;
    return l.count;
}

// ---- Drawing

void Store::Columns(double t0, double t1, int pixels, Column* out, std::size_t from,
                    std::size_t to) const noexcept {
    if (pixels <= 0)
        return;
    std::fill(out, out + pixels, Column{});
    to = std::min(to, size_);
    // Written as a negation so that a NaN edge is refused too; the columns are then all empty.
    if (from >= to || !(t1 >= t0))
        return;
    const double span = t1 - t0;
    std::size_t i = std::max(from, LowerBound(CeilMs(t0), from));
    for (int c = 0; c < pixels && i < to; ++c) {
        // A column includes its left edge and not its right, except the last, which includes t1.
        // From 0 to 100 in 4 columns, a reading at 25 goes to column 1 and one at 100 to column 3.
        const std::size_t end =
            std::min(to, c == pixels - 1 ? UpperBound(FloorMs(t1), i)
                                         : LowerBound(CeilMs(t0 + span * double(c + 1) / double(pixels)), i));
        if (end > i) {
            Column& col = out[c];
            col.readings = std::uint32_t(std::min<std::size_t>(end - i, UINT32_MAX));
            col.first = Value(i);
            col.last = Value(end - 1);
            col.gapBefore = GapBefore(i);
            Node n;
            // The first reading is left out because its gap flag tells of the time before the
            // column, which gapBefore already reports; its value is added on its own afterwards.
            GatherSpan<false>(i + 1, end, n);
            col.gapInside = (n.flags & Node::kGap) != 0;
            n.Add<false>(col.first);
            col.min = n.DrawMin();
            col.max = n.DrawMax();
            col.invalid = n.invalid > 0;
        }
        i = end;
    }
}

std::size_t Store::Points(double t0, double t1, std::size_t maxPoints, Point* out, std::size_t from,
                          std::size_t to) const noexcept {
    to = std::min(to, size_);
    if (from >= to || !(t1 >= t0))
        return 0;
    const std::size_t i0 = std::min(to, LowerBound(CeilMs(t0), from));
    const std::size_t i1 = std::min(to, UpperBound(FloorMs(t1), i0));
    // One reading beyond each edge is taken along, where from and to allow it, so that a line can
    // be drawn up to the edges.
    const std::size_t a = i0 > from ? i0 - 1 : from, b = i1 < to ? i1 + 1 : to;
    const std::size_t n = b - a;
    // Nothing is written when the points do not fit; the count returned, larger than maxPoints,
    // tells the caller so.
    if (n > maxPoints)
        return n;
    for (std::size_t i = a; i < b; ++i)
        out[i - a] = Point{TimeMs(i), Value(i), i > a && GapBefore(i)};
    return n;
}

// ---- Filling from a file

bool Store::Put(std::size_t index, std::int64_t ms, double value) noexcept {
    // The block's first time must be in leafFirst_ already. Size, gap bits and nodes are not
    // touched here, so the reading stays out of lookups until the Fill steps have run.
    const std::int64_t d = ms - leafFirst_[index / kLeaf];
    if (d < 0)
        return false;
    if (d <= kMaxOffset) {
        t_.get()[index] = std::uint32_t(d);
    } else {
        // far_ is one map for the whole store, so writers take turns at it; the arrays are written
        // just at the given index and need no lock.
        std::lock_guard<std::mutex> lock(farMutex_);
        if (!PutFar(index, ms))
            return false;
    }
    v_.get()[index] = value;
    return true;
}

// ---- Times far after their block's first

std::int64_t Store::FarTime(std::size_t slot) const noexcept {
    const auto f = far_.find(slot);
    return f != far_.end() ? f->second : leafFirst_[slot / kLeaf] + kFar;
}

bool Store::PutFar(std::size_t slot, std::int64_t ms) noexcept {
    try {
        far_[slot] = ms;
    } catch (...) {
        return false;
    }
    // The mark is set after the entry exists, so a failed insertion leaves no slot pointing to a
    // missing time.
    t_.get()[slot] = kFar;
    return true;
}

void Store::ForgetFar(std::size_t from, std::size_t to) noexcept {
    far_.erase(far_.lower_bound(from), far_.lower_bound(to));
}

// Decides the gap bits of [from, to). Times up to newSize must already be Put, as the steps after
// a reading are looked at too, even those past to.
void Store::FillGaps(std::size_t from, std::size_t to, std::size_t newSize,
                     const std::vector<Run>& runs) noexcept {
    std::int64_t before = from > 0 ? TimeAt(from - 1) : 0;
    for (std::size_t i = from; i < to; ++i) {
        const std::int64_t now = TimeAt(i);
        bool gap = false;
        if (i > 0) {
            if (RunStart(i, runs)) {
                gap = true;
            } else if (now - before >= kGapMinMs) {
                std::int64_t steps[kGapWindow];
                int n = 0;
                // Starts one reading back so that the step in question stays out of its own
                // yardstick; the loop after it starts one reading on for the same reason.
                for (std::size_t j = i - 1; j >= 1 && n < kGapWindow; --j)
                    steps[n++] = TimeAt(j) - TimeAt(j - 1);
                const std::int64_t typicalBefore = TypicalStep(steps, n);
                n = 0;
                for (std::size_t j = i + 1; j < newSize && n < kGapWindow; ++j)
                    steps[n++] = TimeAt(j) - TimeAt(j - 1);
                gap = IsGap(now - before, typicalBefore, TypicalStep(steps, n));
            }
        }
        // The bit is cleared as well as set, so a range can be decided again when more readings
        // follow. Slots of one block share a word, so work split among threads must be cut at
        // block boundaries.
        const std::uint64_t bit = std::uint64_t(1) << (i % kLeaf);
        if (gap)
            gap_[i / kLeaf] |= bit;
        else
            gap_[i / kLeaf] &= ~bit;
        before = now;
    }
}

// Needs the gap bits from FillGaps. leafTo must not pass the blocks newSize fills, or e - b would
// wrap below zero.
void Store::FillLeaves(std::size_t leafFrom, std::size_t leafTo, std::size_t newSize) noexcept {
    for (std::size_t leaf = leafFrom; leaf < leafTo; ++leaf) {
        const std::size_t b = leaf * kLeaf, e = std::min(b + kLeaf, newSize);
        Node n;
        for (std::size_t i = b; i < e; ++i)
            n.Add(v_.get()[i]);
        if (gap_[leaf] & Bits(0, e - b))
            n.flags |= Node::kGap;
        nodes_[leaf] = n;
    }
}

void Store::FillLevels(std::size_t leafFrom, std::size_t newSize) noexcept {
    // From here on the readings Put before are part of the store. first_ is set before TimeMs is
    // asked for the last time, since an index is counted from it.
    size_ = newSize;
    head_ = newSize;
    first_ = 0;
    if (newSize > 0)
        lastMs_ = TimeMs(newSize - 1);
    const std::size_t leafTo = LeavesFor(newSize); // blocks [leafFrom, leafTo) changed
    std::size_t x0 = leafFrom, x1 = leafTo;
    for (std::size_t level = 1; level < levelSize_.size() && x0 < x1; ++level) {
        // Rounding outwards takes in parents that changed only in part: with a fan of 4, blocks 5
        // to 8 touch parents 1 and 2.
        x0 /= kFan;
        x1 = (x1 + kFan - 1) / kFan;
        const Node* below = nodes_.get() + levelStart_[level - 1];
        for (std::size_t x = x0; x < x1; ++x) {
            Node n;
            const std::size_t end = std::min((x + 1) * kFan, levelSize_[level - 1]);
            // Children that begin at or past newSize are left out, as their nodes have not been
            // filled.
            for (std::size_t c = x * kFan; c < end; ++c)
                if (c * levelSpan_[level - 1] < newSize)
                    n.Add(below[c]);
            nodes_[levelStart_[level] + x] = n;
        }
    }
}

} // namespace series
