#pragma once
// What the review window draws and measures: readings on one time line (in
// ms), in the order they were taken, with their labels (the wall time each
// was taken at) and units. Two kinds:
//  - FileTrace: a recording read from its file (series::Recording);
//  - LiveTrace: this session's readings (LiveHistory's ring), and, once the
//    ring has forgotten readings that a recording made in the window holds,
//    that recording's file before them: the file is the history.
//
// Readings are numbered from 0, the oldest held. In a live trace the
// numbers move as the ring forgets, so a view keeps times, not numbers.
// Everything here runs on the window's thread.

#include "series/Recording.h"
#include "series/Store.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace series {
class LiveHistory;
}

namespace review {

using series::LiveHistory;

// Readings [first, last] of a trace that lie in one file, as that file
// numbers them.
struct FileSpan {
    const series::Recording* recording = nullptr;
    std::size_t first = 0, last = 0;
};

class Trace {
public:
    virtual ~Trace() = default;

    virtual std::size_t Size() const noexcept = 0;
    bool Empty() const noexcept { return Size() == 0; }
    virtual std::int64_t TimeMs(std::size_t i) const noexcept = 0;
    virtual double Value(std::size_t i) const noexcept = 0;
    virtual bool GapBefore(std::size_t i) const noexcept = 0;
    // The first reading at or after ms (Size() when none), the first after.
    virtual std::size_t LowerBound(std::int64_t ms) const noexcept = 0;
    std::size_t UpperBound(std::int64_t ms) const noexcept {
        return ms == INT64_MAX ? Size() : LowerBound(ms + 1);
    }
    // The reading nearest to ms (the earlier on a tie); Size() when empty.
    std::size_t Nearest(double ms) const noexcept;

    // As series::Store draws and measures, of readings [from, to) only.
    virtual void Columns(double t0, double t1, int pixels, series::Column* out, std::size_t from = 0,
                         std::size_t to = SIZE_MAX) const noexcept = 0;
    virtual std::size_t Points(double t0, double t1, std::size_t maxPoints, series::Point* out,
                               std::size_t from = 0, std::size_t to = SIZE_MAX) const noexcept = 0;
    virtual series::Statistics Stats(std::size_t first, std::size_t end) const noexcept = 0;
    virtual std::size_t Crossings(std::size_t first, std::size_t end, double threshold,
                                  series::Crossing which) const noexcept = 0;

    // The label of reading i: the instant and UTC offset it was taken at.
    virtual series::WallTime Wall(std::size_t i) const = 0;
    // The label of reading i exactly as its line has it, where it has one
    // (a file's time column may stand a millisecond off the seconds it is
    // kept along with); else Wall(i).
    virtual series::WallTime LineWall(std::size_t i) const { return Wall(i); }
    // The wall time at a point of the time line: the nearest reading's,
    // moved by the distance to it.
    series::WallTime WallAt(double ms) const;
    virtual QString Unit(std::size_t i) const = 0;
    // The units of readings [first, end), each once, in the order they come.
    virtual QStringList Units(std::size_t first, std::size_t end) const = 0;
    // The end of the readings from i on in the unit of reading i (the first
    // in another unit, or Size()).
    virtual std::size_t UnitEnd(std::size_t i) const = 0;

    // Grows whenever readings come or go: a view redraws when it changed.
    virtual std::uint64_t Version() const noexcept = 0;

    // The recording whose lines hold readings [first, last], and the
    // number of reading first in it; nullptr when some of them are in no
    // file (a live trace's readings held only in memory).
    virtual const series::Recording* FileOf(std::size_t first, std::size_t last,
                                            std::size_t& fileFirst) const noexcept = 0;
    // Readings [first, last] file by file, in order, each as its file
    // numbers them; empty when some of them are in no file. A trace of one
    // file gives FileOf's.
    virtual std::vector<FileSpan> FilesOf(std::size_t first, std::size_t last) const;
};

// A recording read from its file.
class FileTrace final : public Trace {
public:
    explicit FileTrace(std::unique_ptr<series::Recording> recording);

    series::Recording& Recording() noexcept { return *recording_; }
    const series::Recording& Recording() const noexcept { return *recording_; }

    std::size_t Size() const noexcept override { return store_.Size(); }
    std::int64_t TimeMs(std::size_t i) const noexcept override { return store_.TimeMs(i); }
    double Value(std::size_t i) const noexcept override { return store_.Value(i); }
    bool GapBefore(std::size_t i) const noexcept override { return store_.GapBefore(i); }
    std::size_t LowerBound(std::int64_t ms) const noexcept override { return store_.LowerBound(ms); }
    void Columns(double t0, double t1, int pixels, series::Column* out, std::size_t from = 0,
                 std::size_t to = SIZE_MAX) const noexcept override {
        store_.Columns(t0, t1, pixels, out, from, to);
    }
    std::size_t Points(double t0, double t1, std::size_t maxPoints, series::Point* out, std::size_t from = 0,
                       std::size_t to = SIZE_MAX) const noexcept override {
        return store_.Points(t0, t1, maxPoints, out, from, to);
    }
    series::Statistics Stats(std::size_t first, std::size_t end) const noexcept override {
        return store_.Stats(first, end);
    }
    std::size_t Crossings(std::size_t first, std::size_t end, double threshold,
                          series::Crossing which) const noexcept override {
        return store_.Crossings(first, end, threshold, which);
    }
    series::WallTime Wall(std::size_t i) const override { return recording_->Wall(i); }
    series::WallTime LineWall(std::size_t i) const override;
    QString Unit(std::size_t i) const override { return recording_->Unit(i); }
    QStringList Units(std::size_t first, std::size_t end) const override {
        return recording_->Units(first, end);
    }
    std::size_t UnitEnd(std::size_t i) const override { return recording_->UnitEnd(i); }
    std::uint64_t Version() const noexcept override { return store_.Size(); }
    const series::Recording* FileOf(std::size_t, std::size_t, std::size_t& fileFirst) const noexcept override;

private:
    std::unique_ptr<series::Recording> recording_;
    const series::Store& store_;
};

// This session's readings: the ring, with a recording's file before it.
class LiveTrace final : public Trace {
public:
    explicit LiveTrace(const LiveHistory& history);
    ~LiveTrace() override;

    const LiveHistory& History() const noexcept { return history_; }
    // The recording made in the window from reading `firstReading` of the
    // history on (LiveHistory::Appended() when it started), read from its
    // file: its readings before the ring's first are taken from it. Its
    // line k holds the history's reading firstReading + k, so the two meet
    // reading for reading; offsetMs puts its seconds on the history's time
    // line.
    void SetFile(std::unique_ptr<series::Recording> file, std::uint64_t firstReading, std::int64_t offsetMs);
    series::Recording* File() noexcept { return file_.get(); }
    std::uint64_t FileFirstReading() const noexcept { return fileFirst_; }

    std::size_t Size() const noexcept override;
    std::int64_t TimeMs(std::size_t i) const noexcept override;
    double Value(std::size_t i) const noexcept override;
    bool GapBefore(std::size_t i) const noexcept override;
    std::size_t LowerBound(std::int64_t ms) const noexcept override;
    void Columns(double t0, double t1, int pixels, series::Column* out, std::size_t from = 0,
                 std::size_t to = SIZE_MAX) const noexcept override;
    std::size_t Points(double t0, double t1, std::size_t maxPoints, series::Point* out, std::size_t from = 0,
                       std::size_t to = SIZE_MAX) const noexcept override;
    series::Statistics Stats(std::size_t first, std::size_t end) const noexcept override;
    std::size_t Crossings(std::size_t first, std::size_t end, double threshold,
                          series::Crossing which) const noexcept override;
    series::WallTime Wall(std::size_t i) const override;
    series::WallTime LineWall(std::size_t i) const override;
    QString Unit(std::size_t i) const override;
    QStringList Units(std::size_t first, std::size_t end) const override;
    std::size_t UnitEnd(std::size_t i) const override;
    std::uint64_t Version() const noexcept override;
    const series::Recording* FileOf(std::size_t first, std::size_t last,
                                    std::size_t& fileFirst) const noexcept override;

    // How many of the trace's readings come from the file (those before
    // the ring's first).
    std::size_t FilePart() const noexcept;

private:
    const series::Store& Ring() const noexcept;

    const LiveHistory& history_;
    std::unique_ptr<series::Recording> file_;
    std::uint64_t fileFirst_ = 0;
    std::int64_t offsetMs_ = 0;
    std::uint64_t fileVersion_ = 0;
};

using series::Join;

// Which readings a drawing from t0 to t1 takes: one unit on the value axis,
// that of the newest reading in view, and of it the runs of readings in
// view (with the one on each side, so lines run to the edges). Readings of
// another unit are left out, and no line joins across them.
struct UnitRuns {
    QString unit;
    QStringList others; // the units in view left out
    std::vector<series::IndexSpan> runs;
    bool whole = true;      // one run holds all that is in view: draw as usual
    bool scattered = false; // more than kMostUnitRuns runs (or 4 times as many of any unit): none drawn
};
inline constexpr std::size_t kMostUnitRuns = 64;
UnitRuns RunsInView(const Trace& trace, double t0, double t1);
// The columns of the runs' readings, each run's first cut from the run
// before (scratch: room for pixels columns).
void RunColumns(const Trace& trace, const std::vector<series::IndexSpan>& runs, double t0, double t1,
                int pixels, series::Column* out, std::vector<series::Column>& scratch);

} // namespace review
