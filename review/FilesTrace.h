#pragma once
// Several recordings shown as one trace: a day per file makes a month of
// files, looked at as one. Each file is a series::Recording of its own,
// kept once; the trace numbers their readings one after the other, in the
// order the files are given (series::FindRecordings: by their first
// readings' times).
//
// Time line: the first file's readings lie where its store has them; each
// next file follows the one before by the real time between them (its
// first reading's time column less the last reading's of the file
// before), and at least a typical step of the file before later, so files
// never overlap when clocks overlapped or were set back. The step from one
// file to the next is always a gap: nobody knows what came in between.
//
// Only the last file can grow (a recording still being written is
// followed there alone); Place() takes readings it got while it had none.

#include "review/Trace.h"

#include <memory>
#include <vector>

namespace review {

class FilesTrace final : public Trace {
public:
    // files in the order they are shown; none of them null.
    explicit FilesTrace(std::vector<std::unique_ptr<series::Recording>> files);

    std::size_t Files() const noexcept { return parts_.size(); }
    series::Recording& File(std::size_t k) noexcept { return *parts_[k].recording; }
    const series::Recording& File(std::size_t k) const noexcept { return *parts_[k].recording; }
    // The trace's number of file k's first reading, and what its times
    // are moved by on the trace's time line.
    std::size_t FirstOf(std::size_t k) const noexcept { return parts_[k].first; }
    std::int64_t OffsetOf(std::size_t k) const noexcept { return parts_[k].offsetMs; }
    // The file reading i lies in.
    std::size_t PartOf(std::size_t i) const noexcept;
    // The last file got its first readings: they are placed on the time
    // line (until then they are not part of the trace).
    void Place();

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
    std::uint64_t Version() const noexcept override { return Size(); }
    const series::Recording* FileOf(std::size_t first, std::size_t last,
                                    std::size_t& fileFirst) const noexcept override;
    // Readings [first, last] file by file, in order.
    std::vector<FileSpan> FilesOf(std::size_t first, std::size_t last) const override;

private:
    struct Part {
        std::unique_ptr<series::Recording> recording;
        std::size_t first = 0;     // its first reading's number in the trace
        std::int64_t offsetMs = 0; // added to its store's times
        bool placed = false;       // on the time line (it has readings)
    };
    const series::Store& StoreOf(std::size_t k) const noexcept { return parts_[k].recording->Readings(); }
    // Readings of part k in the trace (none until it is placed).
    std::size_t Held(std::size_t k) const noexcept { return parts_[k].placed ? StoreOf(k).Size() : 0; }
    // Calls f(k, from, to) for each part holding readings of [first, end),
    // with the part's own numbers.
    template <typename F> void EachPart(std::size_t first, std::size_t end, F&& f) const;

    std::vector<Part> parts_;
    std::vector<std::size_t> held_;     // the parts with readings placed, in order
    std::size_t lastPlaced_ = SIZE_MAX; // the last of them
};

} // namespace review
