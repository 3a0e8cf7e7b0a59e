#include "Scope.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Timer period in ms for an interval in tens of ms; a period beyond the int
// range is limited to it, and one of 0 or below never ticks.
int PeriodMs(int tens) {
    const long long ms = 10LL * tens;
    return ms > INT_MAX ? INT_MAX : ms < INT_MIN ? INT_MIN : int(ms);
}

} // namespace

TScope::TScope(QWidget* parent) : QWidget(parent) {
    ready_ = false;
    // The picture starts with a black solid brush and a solid pen of width 1
    // (its members were created in that order, before the timer).
    brushColor_ = clBlack;
    canvas_.setPenWidth(1);
    canvas_.setPenVisible(true);

    sweepTimer_.setEnabled(false);
    sweepTimer_.setOnTimer([this] { SweepStep(); });
    sweepTimer_.setInterval(500);

    resize(width(), 120);
    FollowSize();
    resize(208, 120);
    FollowSize();

    color_ = clBlack;
    gridcolor_ = clGreen;
    linecolor_ = clLime;
    basecolor_ = clRed;
    setBaseline(50); // not ready yet: only the baseline row is computed
    setGridsize(16);
    position_ = 50;
    setInterval(50);
    gridTick_ = 1;
    // The scope covers all of its area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    ready_ = true;
}

// The timer is declared after the picture, so it goes first.
TScope::~TScope() = default;

int TScope::PercentToRow(int height, int percent) {
    // (H * 0.01) * p in 80-bit extended precision, where 0.01 is slightly
    // below a hundredth; exact halves may therefore round down.
    const long double scaled = static_cast<long double>(height) * 0.01L * percent;
    const long double row = static_cast<long double>(height) - std::nearbyint(scaled);
    if (row > INT_MAX)
        return INT_MAX;
    if (row < INT_MIN)
        return INT_MIN;
    return static_cast<int>(row);
}

void TScope::setBaseline(int percent) {
    baseline_ = percent;
    baselineRow_ = PercentToRow(height(), percent);
    if (ready_) {
        DrawBackground();
        if (parentWidget())
            PaintNow();
    }
}

void TScope::setGridsize(int pixels) {
    gridsize_ = pixels / 2 * 2;
    if (ready_) {
        DrawBackground();
        if (parentWidget())
            PaintNow();
    }
}

void TScope::setInterval(int tens) {
    sweepTimer_.setEnabled(false);
    baselineRow_ = PercentToRow(height(), baseline_);
    sweepTimer_.setInterval(PeriodMs(tens));
    interval_ = tens;
    sweepTimer_.setEnabled(active_);
}

void TScope::setActive(bool on) {
    baselineRow_ = PercentToRow(height(), baseline_);
    sweepTimer_.setInterval(PeriodMs(interval_));
    sweepTimer_.setEnabled(on);
    active_ = on;
}

void TScope::DrawBackground() {
    FollowSize();
    const int W = width(), H = height();
    baselineRow_ = PercentToRow(H, baseline_);
    // Every pixel is drawn again, so the ring may start anywhere.
    origin_ = 0;
    Changed();

    brushColor_ = color_;
    canvas_.setBrushColor(ToQRgb(color_));
    canvas_.setPenVisible(false);
    canvas_.Rectangle(0, 0, W + 1, H + 1);

    canvas_.setPenVisible(true);
    canvas_.setPenColor(ToQRgb(gridcolor_));
    canvas_.setPenWidth(1);
    const int G = Spacing();
    for (int x = W; x > 0; x -= G)
        canvas_.Line(x - 1, 0, x - 1, H);
    DrawGridRows(canvas_, 0, W, G);

    canvas_.setPenColor(ToQRgb(basecolor_));
    canvas_.Line(0, baselineRow_, W, baselineRow_);

    olderRow_ = lastRow_ = baselineRow_;
    // A trace in a gap stays in it: it is not drawn on from the baseline.
    olderValid_ = lastValid_;
    gridTick_ = 1;
}

void TScope::SweepStep() {
    // The tick's frame: the picture and everything OnUpdate changes reach the
    // screen together when the tick ends, also when OnUpdate throws.
    tg::FrameScope frame;
    FollowSize();
    const int W = width(), H = height();
    const int newRow = PercentToRow(H, position_);
    const bool newValid = hasPosition_;
    const int G = Spacing();
    // A vertical grid line every G pixels, in phase with the full redraw's.
    const bool gridLine = G / 2 == gridTick_;
    if (gridLine)
        gridTick_ = 0;
    ++gridTick_;
    if (W > 0 && H > 0) {
        const QRgb grid = ToQRgb(gridcolor_);

        // Scroll two pixels to the left: the ring starts two columns later.
        // Columns W-2 and W-1 now hold the old columns 0 and 1; they are
        // blanked below.
        origin_ = int((origin_ + 2LL) % W);

        // The rest is drawn on a strip of the four newest columns (W-4 ..
        // W-1), which holds all this tick draws: the columns W-4 and W-3 are
        // brought in for the trace segment drawn again over them.
        const int x0 = W - kStripWidth;
        if (strip_.height() == H && stripVersion_ == version_) {
            // Nothing changed since the last tick: its two newest columns
            // are these two, already in the strip.
            const qsizetype line = strip_.bytesPerLine();
            uchar* bits = strip_.bits();
            for (int y = 0; y < H; ++y) {
                auto* row = reinterpret_cast<QRgb*>(bits + y * line);
                row[0] = row[2];
                row[1] = row[3];
            }
        } else {
            if (strip_.height() != H)
                strip_ = QImage(kStripWidth, H, QImage::Format_RGB32);
            LoadStripColumn(x0, 0);
            LoadStripColumn(x0 + 1, 1);
        }
        const int w = kStripWidth; // W in strip coordinates

        // Blank the two new columns.
        stripCanvas_.setPenColor(ToQRgb(color_));
        stripCanvas_.setPenWidth(2);
        stripCanvas_.Line(w - 1, 0, w - 1, H);

        stripCanvas_.setPenColor(grid);
        stripCanvas_.setPenWidth(1);
        if (gridLine)
            stripCanvas_.Line(w - 1, 0, w - 1, H);

        DrawGridRows(stripCanvas_, w - 2, w, G);
        stripCanvas_.setPenColor(ToQRgb(basecolor_));
        stripCanvas_.Line(w - 2, baselineRow_, w, baselineRow_);

        // The segment of one tick ago again, two pixels further left, then
        // the new one: the trace stays joined across the blanked columns.
        // A segment whose end is missing is its first pixel alone, one whose
        // start is missing is not drawn: gaps stay gaps.
        stripCanvas_.setPenColor(ToQRgb(linecolor_));
        const auto segment = [this](int x0, int y0, bool valid0, int x1, int y1, bool valid1) {
            if (!valid0)
                return;
            stripCanvas_.MoveTo(x0, y0);
            if (valid1)
                stripCanvas_.LineTo(x1, y1);
            else
                stripCanvas_.LineTo(x0 + 1, y0);
        };
        segment(w - 4, olderRow_, olderValid_, w - 2, lastRow_, lastValid_);
        segment(w - 2, lastRow_, lastValid_, w, newRow, newValid);

        StoreStrip(x0);
        Changed();
        stripVersion_ = version_;
    }
    olderRow_ = lastRow_;
    lastRow_ = newRow;
    olderValid_ = lastValid_;
    lastValid_ = newValid;

    ShowStep();
    Fire(OnUpdate, this);
}

void TScope::ShowStep() {
    FollowSize();
    const int W = width(), H = height();
    // When the window shows the picture as it was before this tick, what it
    // shows moves two columns to the left as the picture did, and only the
    // four newest columns are painted again (Qt paints the whole control
    // instead where it cannot move it). Else the whole picture is painted.
    if (!isVisible() || shownVersion_ != version_ - 1 || W <= kStripWidth) {
        PaintNow();
        return;
    }
    ready_ = true;
    scroll(-2, 0);
    tg::ShowAtOnce(this, QRect(W - kStripWidth, 0, kStripWidth, H));
    shownVersion_ = version_;
}

void TScope::LoadStripColumn(int x, int i) {
    const int W = offscreenBitmap_.width(), H = strip_.height();
    if (x < 0 || x >= W)
        return;
    const int p = int((x + (long long)origin_) % W);
    const uchar* from = offscreenBitmap_.constBits();
    uchar* to = strip_.bits();
    const qsizetype fromLine = offscreenBitmap_.bytesPerLine(), toLine = strip_.bytesPerLine();
    for (int y = 0; y < H; ++y)
        reinterpret_cast<QRgb*>(to + y * toLine)[i] = reinterpret_cast<const QRgb*>(from + y * fromLine)[p];
}

void TScope::StoreStrip(int x0) {
    // Columns x0 .. x0+3 of the picture, those inside it, in one pass over
    // the rows: in the ring they lie side by side, or in two runs when they
    // wrap round its end.
    const int W = offscreenBitmap_.width(), H = strip_.height();
    const int first = std::max(0, -x0), count = kStripWidth - first;
    if (count <= 0 || W <= 0)
        return;
    const int p = int((x0 + first + (long long)origin_) % W);
    const int run = std::min(count, W - p);
    const uchar* from = strip_.constBits();
    uchar* to = offscreenBitmap_.bits();
    const qsizetype fromLine = strip_.bytesPerLine(), toLine = offscreenBitmap_.bytesPerLine();
    for (int y = 0; y < H; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(from + y * fromLine) + first;
        auto* dst = reinterpret_cast<QRgb*>(to + y * toLine);
        std::memcpy(dst + p, src, std::size_t(run) * sizeof(QRgb));
        if (run < count)
            std::memcpy(dst, src + run, std::size_t(count - run) * sizeof(QRgb));
    }
}

void TScope::DrawGridRows(tg::PixelCanvas& canvas, int x0, int x1, int spacing) {
    // Every row that differs from the baseline by a non-zero multiple of the
    // spacing, walked only inside the picture however far the baseline lies
    // outside it.
    const long long B = baselineRow_, G = spacing, H = height();
    for (long long y = ((B % G) + G) % G; y < H; y += G) {
        if (y != B)
            canvas.Line(x0, int(y), x1, int(y));
    }
}

const QImage& TScope::Picture() const {
    FollowSize();
    Unwind();
    return offscreenBitmap_;
}

void TScope::Unwind() const {
    if (origin_ == 0)
        return;
    const int W = offscreenBitmap_.width(), H = offscreenBitmap_.height();
    uchar* bits = offscreenBitmap_.bits();
    const qsizetype bpl = offscreenBitmap_.bytesPerLine();
    for (int y = 0; y < H; ++y) {
        auto* row = reinterpret_cast<QRgb*>(bits + y * bpl);
        std::rotate(row, row + origin_, row + W);
    }
    origin_ = 0;
}

void TScope::FollowSize() const {
    if (offscreenBitmap_.width() == width() && offscreenBitmap_.height() == height())
        return;
    Unwind();
    tg::ResizeKeepingContent(offscreenBitmap_, width(), height(), ToQRgb(brushColor_));
    Changed();
}

void TScope::PaintNow() {
    FollowSize();
    ready_ = true;
    tg::ShowAtOnce(this);
    shownVersion_ = isVisible() ? version_ : -1;
}

void TScope::paintEvent(QPaintEvent* event) {
    FollowSize();
    // The painter object lives as long as the scope, so a paint does not
    // create one; a paint requested from inside a paint (a grab) gets its own.
    const bool nested = painter_.isActive();
    QPainter own;
    QPainter& p = nested ? own : painter_;
    p.begin(this);
    // The ring in two parts: from its start column to its end, then the
    // columns that wrapped round to its beginning; of each only what the
    // paint asks for.
    const QRect asked = event->rect() & rect();
    const int W = offscreenBitmap_.width(), H = offscreenBitmap_.height();
    const int split = W - origin_; // control column of the ring's column 0
    const QRect first = asked & QRect(0, 0, split, H);
    if (!first.isEmpty())
        p.drawImage(first.topLeft(), offscreenBitmap_, first.translated(origin_, 0));
    const QRect second = asked & QRect(split, 0, origin_, H);
    if (!second.isEmpty())
        p.drawImage(second.topLeft(), offscreenBitmap_, second.translated(-split, 0));
    p.end();
    ready_ = true;
}

void TScope::resizeEvent(QResizeEvent*) {
    FollowSize();
}
