#pragma once
// This session's readings, as the display took them: a ring that keeps the
// newest kReadings (an hour at the shortest time base, longer at longer
// ones) in memory taken once, at the start; its pages are touched only as
// readings come. The display's tick appends one reading or marks a tick
// without one, with no allocation and a fixed amount of work.
//
// Beside the readings it keeps what labels them: how the wall clock stood
// against the monotonic clock (marked again when the clock is set), and the
// unit each reading came in (marked where it changes). Both are kept in
// rings of marks as long as the readings' ring (taken at once, its pages
// touched only as marks come), so every reading held keeps its own label
// and unit however often they changed.
//
// It also notes the recording made in the window (its file, when it
// started, and which reading was its first), so that a review of the
// session can read older readings back from the file.

#include "series/Recording.h"
#include "series/Store.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace series {

class LiveHistory {
public:
    // An hour of readings at a tick every 10 ms.
    static constexpr std::size_t kReadings = 360000;
    // Room for a unit's UTF-8 bytes (sources::Reading's unit field).
    static constexpr std::size_t kUnitBytes = 16;

    // Takes the ring's memory now: Ok() says whether it could be had.
    explicit LiveHistory(std::size_t readings = kReadings);
    LiveHistory(const LiveHistory&) = delete;
    LiveHistory& operator=(const LiveHistory&) = delete;
    bool Ok() const noexcept { return ok_; }

    // A reading taken at monoNs (CLOCK_MONOTONIC) in unit (UTF-8,
    // NUL-terminated). No allocation.
    void Append(std::int64_t monoNs, double value, const char* unit) noexcept;
    // A tick without a reading: the next one follows a gap.
    void MarkGap() noexcept { store_.MarkGap(); }
    // The time base changed: the steps before are no measure of the next.
    void ResetPace() noexcept { store_.ResetPace(); }

    // The readings held, on the monotonic clock in ms.
    const Store& Readings() const noexcept { return store_; }
    // Every reading appended so far; the oldest held is number
    // Appended() - Readings().Size().
    std::uint64_t Appended() const noexcept { return appended_; }
    std::uint64_t FirstHeld() const noexcept { return appended_ - store_.Size(); }

    // The label of reading i held: the wall clock's instant then, and the
    // local UTC offset at that instant.
    WallTime Wall(std::size_t i) const;
    QString Unit(std::size_t i) const;
    QStringList Units(std::size_t first, std::size_t end) const;
    // The end of the readings from i on in the unit of reading i.
    std::size_t UnitEnd(std::size_t i) const noexcept;

    // The recording made in the window: noted when it starts (after the
    // last reading before its first line), with its file as the system
    // names it and the monotonic time its seconds count from.
    struct RecordingNote {
        QByteArray path;
        std::int64_t startNs = 0;
        std::uint64_t firstReading = 0; // the history's number of its first line's reading
        std::uint64_t serial = 0;       // 0: none yet; grows with every recording
    };
    void NoteRecording(const QByteArray& path, std::int64_t startNs);
    const RecordingNote& Recording() const noexcept { return recording_; }

private:
    struct ClockMark {
        std::uint64_t reading; // from this reading on
        std::int64_t wallMinusMonoMs;
    };
    struct UnitMark {
        std::uint64_t reading;
        char unit[kUnitBytes];
    };
    // The newest marks, one slot more than readings held: each mark starts
    // at a reading of its own, so the marks of the readings held and the
    // one in force before the oldest of them all fit.
    template <class Mark> struct Marks {
        std::unique_ptr<Mark[]> ring; // not zeroed: untouched until used
        std::size_t size = 0;
        std::uint64_t count = 0; // marks ever made; the last `size` are kept
        bool Make(std::size_t n);
        const Mark& At(std::uint64_t j) const noexcept { return ring[j % size]; }
        Mark& Next() noexcept { return ring[count++ % size]; }
        // The first kept mark.
        std::uint64_t Oldest() const noexcept { return count < size ? 0 : count - size; }
        // The mark in force for reading number n (the oldest kept when n is
        // older than all).
        std::uint64_t For(std::uint64_t n) const noexcept;
    };

    Store store_;
    bool ok_ = false;
    std::uint64_t appended_ = 0;
    Marks<ClockMark> clock_;
    Marks<UnitMark> units_;
    RecordingNote recording_;
    // The recording's first line is not appended yet: readings taken before
    // it started may still come (they were waiting for the tick).
    bool firstPending_ = false;
};

} // namespace series
