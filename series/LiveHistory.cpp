/*
 * Keeps a session's readings in a ring and answers which wall time and unit belong to each. Append
 * numbers the readings the store accepts and adds a clock or unit mark only when that label
 * changes. Lookups take a position in the ring, add FirstHeld() to get the reading's lasting
 * number, and search the marks for the one in force. NoteRecording ties a file to the next number,
 * which Append may still move on.
 */
#include "series/LiveHistory.h"

#include "measure/Time.h"

#include <cstring>
#include <ctime>
#include <new>

namespace series {
namespace {

// The wall clock is marked again when it moved against the monotonic clock
// by more than this (the clock was set, or slewed far).
constexpr std::int64_t kClockStepMs = 100;

std::int64_t WallMs() noexcept {
    const timespec t = measure::WallNow();
    return std::int64_t(t.tv_sec) * 1000 + measure::FloorDiv(t.tv_nsec, 1000000);
}

} // namespace

template <class Mark> bool LiveHistory::Marks<Mark>::Make(std::size_t n) {
    // Default-initialised: the pages stay untouched until marks come.
    ring.reset(new (std::nothrow) Mark[n]);
    // A failed allocation leaves size 0, so At and Next, which divide by size, must not run; ok_
    // keeps Append out.
    size = ring ? n : 0;
    count = 0;
    return bool(ring);
}

template <class Mark> std::uint64_t LiveHistory::Marks<Mark>::For(std::uint64_t n) const noexcept {
    // The last kept mark starting at or before n; marks start in order.
    std::uint64_t lo = Oldest(), hi = count;
    // Needs at least one mark, hence the callers' count checks. With marks at readings 0, 40 and
    // 90, n = 60 moves lo to 1, then hi to 2, and gives mark 1.
    while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (At(mid).reading <= n)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

LiveHistory::LiveHistory(std::size_t readings) {
    ok_ =
        store_.MakeRing(readings) && clock_.Make(store_.Capacity() + 1) && units_.Make(store_.Capacity() + 1);
}

void LiveHistory::Append(std::int64_t monoNs, double value, const char* unit) noexcept {
    if (!ok_)
        return;
    const std::int64_t ms = measure::FloorDiv(monoNs, 1000000);
    // A refused reading gets no number and no marks, so numbers stay in step with the store.
    if (!store_.Append(ms, value))
        return;
    const std::uint64_t n = appended_++;
    if (firstPending_) {
        // A reading taken before the recording started is not its line.
        if (monoNs >= recording_.startNs)
            firstPending_ = false;
        else
            recording_.firstReading = n + 1;
    }

    const std::int64_t offset = WallMs() - ms;
    // Measured against the last mark, not the last reading, so slow drift adds up until it passes
    // the limit.
    if (clock_.count == 0 || std::llabs(offset - clock_.At(clock_.count - 1).wallMinusMonoMs) > kClockStepMs)
        clock_.Next() = ClockMark{n, offset};
    const std::size_t length = strnlen(unit, kUnitBytes - 1);
    const UnitMark* last = units_.count ? &units_.At(units_.count - 1) : nullptr;
    // The NUL check tells "m" from an earlier "mm", whose first byte alone would match.
    if (!last || last->unit[length] != '\0' || std::memcmp(last->unit, unit, length) != 0) {
        UnitMark& m = units_.Next();
        m.reading = n;
        std::memcpy(m.unit, unit, length);
        std::memset(m.unit + length, 0, kUnitBytes - length);
    }
}

WallTime LiveHistory::Wall(std::size_t i) const {
    if (i >= store_.Size() || clock_.count == 0)
        return {};
    const std::int64_t ms = store_.TimeMs(i);
    const ClockMark& m = clock_.At(clock_.For(FirstHeld() + i));
    const std::int64_t utc = ms + m.wallMinusMonoMs;
    // The local offset at that instant, as the recorder writes it.
    const std::time_t seconds = std::time_t(measure::FloorDiv(utc, 1000));
    std::tm local{};
    localtime_r(&seconds, &local);
    return WallTime{utc, std::int32_t(local.tm_gmtoff)};
}

QString LiveHistory::Unit(std::size_t i) const {
    if (i >= store_.Size() || units_.count == 0)
        return QString();
    return QString::fromUtf8(units_.At(units_.For(FirstHeld() + i)).unit);
}

QStringList LiveHistory::Units(std::size_t first, std::size_t end) const {
    QStringList units;
    end = std::min(end, store_.Size());
    if (first >= end || units_.count == 0)
        return units;
    const std::uint64_t b = FirstHeld() + end;
    // Starts at the mark in force at first, which may have been made before it.
    for (std::uint64_t j = units_.For(FirstHeld() + first); j < units_.count && units_.At(j).reading < b;
         ++j) {
        const QString text = QString::fromUtf8(units_.At(j).unit);
        if (!units.contains(text))
            units << text;
    }
    return units;
}

std::size_t LiveHistory::UnitEnd(std::size_t i) const noexcept {
    const std::size_t n = store_.Size();
    if (i >= n || units_.count == 0)
        return n;
    const std::uint64_t j = units_.For(FirstHeld() + i) + 1;
    // With 1000 appended and 600 held, a next mark at reading 700 ends the unit at position 300.
    return j < units_.count ? std::size_t(std::min<std::uint64_t>(units_.At(j).reading - FirstHeld(), n)) : n;
}

void LiveHistory::NoteRecording(const QByteArray& path, std::int64_t startNs) {
    recording_.path = path;
    recording_.startNs = startNs;
    recording_.firstReading = appended_;
    firstPending_ = true;
    ++recording_.serial;
}

} // namespace series
