/*
 * Keeps the latest readings of a live source in a ring, with their wall clock and unit held apart
 * as marks, written when either changes. Append() numbers the readings it stores by a count that
 * keeps rising, and a mark holds the number of the first reading it applies to. Wall(), Unit() and
 * Units() turn a place in the ring into that number with FirstHeld() and look up the mark in
 * force.
 */
#include "review/LiveHistory.h"

#include <cstring>
#include <ctime>

namespace review {
namespace {

// The wall clock is marked again when it moved against the monotonic clock
// by more than this (the clock was set, or slewed far).
constexpr std::int64_t kClockStepMs = 100;

std::int64_t WallNs() noexcept {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Rounds down where C++ division rounds towards zero, so times before zero fall in the right
// millisecond: -1 / 1000 gives -1, not 0. b must not be 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

LiveHistory::LiveHistory(std::size_t readings) {
    ok_ = store_.MakeRing(readings);
}

// Finds the last mark at or before reading n: with marks at 0, 500 and 900, reading 700 gets the
// one at 500. A reading older than the oldest kept mark gets that mark. count must not be 0, which
// the callers check first.
template <class Mark>
const Mark& LiveHistory::MarkFor(const std::array<Mark, kMarks>& marks, std::size_t count,
                                 std::uint64_t n) noexcept {
    // The kept marks, oldest first, are count - kept .. count - 1.
    const std::size_t kept = count < kMarks ? count : kMarks;
    std::size_t k = count - kept;
    for (std::size_t j = count - kept + 1; j < count; ++j) {
        if (marks[j % kMarks].reading > n)
            break;
        k = j;
    }
    return marks[k % kMarks];
}

void LiveHistory::Append(std::int64_t monoNs, double value, const char* unit) noexcept {
    if (!ok_)
        return;
    const std::int64_t ms = FloorDiv(monoNs, 1000000);
    if (!store_.Append(ms, value))
        return;
    // Counted after the store took the reading, so a refused one uses up no number and leaves no
    // mark.
    const std::uint64_t n = appended_++;

    const std::int64_t offset = FloorDiv(WallNs(), 1000000) - ms;
    if (clockCount_ == 0 ||
        std::llabs(offset - clock_[(clockCount_ - 1) % kMarks].wallMinusMonoMs) > kClockStepMs) {
        clock_[clockCount_ % kMarks] = ClockMark{n, offset};
        ++clockCount_;
    }
    const std::size_t length = strnlen(unit, kUnitBytes - 1);
    const UnitMark* last = unitCount_ ? &units_[(unitCount_ - 1) % kMarks] : nullptr;
    // The byte at length tells a shorter new unit from a longer old one: "m" after "mV" matches in
    // one byte, but the old unit has 'V' next. This reads past the old text, so the zero fill
    // below has to stay.
    if (!last || last->unit[length] != '\0' || std::memcmp(last->unit, unit, length) != 0) {
        UnitMark& m = units_[unitCount_ % kMarks];
        m.reading = n;
        std::memcpy(m.unit, unit, length);
        std::memset(m.unit + length, 0, kUnitBytes - length);
        ++unitCount_;
    }
}

series::WallTime LiveHistory::Wall(std::size_t i) const {
    if (i >= store_.Size() || clockCount_ == 0)
        return {};
    const std::int64_t ms = store_.TimeMs(i);
    const ClockMark& m = MarkFor(clock_, clockCount_, FirstHeld() + i);
    const std::int64_t utc = ms + m.wallMinusMonoMs;
    // The local offset at that instant, as the recorder writes it.
    const std::time_t seconds = std::time_t(FloorDiv(utc, 1000));
    std::tm local{};
    localtime_r(&seconds, &local);
    return series::WallTime{utc, std::int32_t(local.tm_gmtoff)};
}

QString LiveHistory::Unit(std::size_t i) const {
    if (i >= store_.Size() || unitCount_ == 0)
        return QString();
    return QString::fromUtf8(MarkFor(units_, unitCount_, FirstHeld() + i).unit);
}

QStringList LiveHistory::Units(std::size_t first, std::size_t end) const {
    QStringList units;
    end = std::min(end, store_.Size());
    if (first >= end || unitCount_ == 0)
        return units;
    const std::uint64_t a = FirstHeld() + first, b = FirstHeld() + end;
    const std::size_t kept = unitCount_ < kMarks ? unitCount_ : kMarks;
    for (std::size_t j = unitCount_ - kept; j < unitCount_; ++j) {
        const UnitMark& m = units_[j % kMarks];
        const std::uint64_t until = j + 1 < unitCount_ ? units_[(j + 1) % kMarks].reading : UINT64_MAX;
        // The first kept mark stands for everything before it too.
        const std::uint64_t from = j == unitCount_ - kept ? 0 : m.reading;
        // With marks at 0, 500 and 900, readings 600 to 799 meet just the mark at 500.
        if (until <= a || from >= b)
            continue;
        const QString text = QString::fromUtf8(m.unit);
        if (!units.contains(text))
            units << text;
    }
    return units;
}

void LiveHistory::NoteRecording(const QByteArray& path, std::int64_t startNs) {
    recording_.path = path;
    recording_.startNs = startNs;
    recording_.firstReading = appended_;
    ++recording_.serial;
}

} // namespace review
