#pragma once
// A first look at a large recording while it is read: a few thousand of its
// lines, taken at even steps through the file, each read with pread and
// parsed as the reader parses it. Shown as what it is, readings taken here
// and there and nothing between them (points, never joined), until the
// whole file is indexed; nothing is measured from it.
//
// A file the reader would refuse gives no preview (it says why itself), nor
// does one whose seconds go back (recordings joined one after the other),
// whose readings are only placed right by reading it whole.

#include "review/Trace.h"

#include <QByteArray>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace review {

class PreviewTrace final : public Trace {
public:
    // Up to `samples` readings of the recording at path, and how many lines
    // the file holds about; nullptr when there is nothing to show.
    static std::unique_ptr<PreviewTrace> Sample(const QByteArray& path, int samples,
                                                const std::atomic<bool>* cancel = nullptr);

    // The readings the whole file holds, as its size suggests.
    std::size_t LinesAbout() const noexcept { return linesAbout_; }

    std::size_t Size() const noexcept override { return store_.Size(); }
    std::int64_t TimeMs(std::size_t i) const noexcept override { return store_.TimeMs(i); }
    double Value(std::size_t i) const noexcept override { return store_.Value(i); }
    bool GapBefore(std::size_t) const noexcept override { return true; }
    std::size_t LowerBound(std::int64_t ms) const noexcept override { return store_.LowerBound(ms); }
    void Columns(double t0, double t1, int pixels, series::Column* out, std::size_t from = 0,
                 std::size_t to = SIZE_MAX) const noexcept override;
    std::size_t Points(double t0, double t1, std::size_t maxPoints, series::Point* out, std::size_t from = 0,
                       std::size_t to = SIZE_MAX) const noexcept override;
    series::Statistics Stats(std::size_t, std::size_t) const noexcept override { return {}; }
    std::size_t Crossings(std::size_t, std::size_t, double, series::Crossing) const noexcept override {
        return 0;
    }
    series::WallTime Wall(std::size_t i) const override { return walls_[i]; }
    QString Unit(std::size_t i) const override;
    QStringList Units(std::size_t first, std::size_t end) const override;
    std::size_t UnitEnd(std::size_t i) const override;
    std::uint64_t Version() const noexcept override { return store_.Size(); }
    const series::Recording* FileOf(std::size_t, std::size_t, std::size_t&) const noexcept override {
        return nullptr;
    }

private:
    PreviewTrace() = default;

    series::Store store_;
    std::vector<series::WallTime> walls_;
    std::vector<std::string> units_;
    std::size_t linesAbout_ = 0;
};

} // namespace review
