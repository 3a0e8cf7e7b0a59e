#include "Scope.h"

#include <QPainter>
#include <climits>
#include <cmath>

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
    DrawGridRows(0, W, G);

    canvas_.setPenColor(ToQRgb(basecolor_));
    canvas_.Line(0, baselineRow_, W, baselineRow_);

    olderRow_ = lastRow_ = baselineRow_;
    gridTick_ = 1;
}

void TScope::SweepStep() {
    FollowSize();
    const int W = width(), H = height();
    const QRgb grid = ToQRgb(gridcolor_);
    const int G = Spacing();

    // Scroll two pixels to the left.
    canvas_.setPenColor(grid);
    canvas_.CopyRect(0, 0, 2, 0, W - 2, H);

    // Blank the two new columns.
    canvas_.setPenColor(ToQRgb(color_));
    canvas_.setPenWidth(2);
    canvas_.Line(W - 1, 0, W - 1, H);

    // A vertical grid line every G pixels, in phase with the full redraw's.
    canvas_.setPenColor(grid);
    canvas_.setPenWidth(1);
    if (G / 2 == gridTick_) {
        canvas_.Line(W - 1, 0, W - 1, H);
        gridTick_ = 0;
    }
    ++gridTick_;

    DrawGridRows(W - 2, W, G);
    canvas_.setPenColor(ToQRgb(basecolor_));
    canvas_.Line(W - 2, baselineRow_, W, baselineRow_);

    // The segment of one tick ago again, two pixels further left, then the
    // new one: the trace stays joined across the blanked columns.
    canvas_.setPenColor(ToQRgb(linecolor_));
    const int newRow = PercentToRow(H, position_);
    canvas_.MoveTo(W - 4, olderRow_);
    canvas_.LineTo(W - 2, lastRow_);
    canvas_.LineTo(W, newRow);
    olderRow_ = lastRow_;
    lastRow_ = newRow;

    PaintNow();
    Fire(OnUpdate, this);
}

void TScope::DrawGridRows(int x0, int x1, int spacing) {
    // Every row that differs from the baseline by a non-zero multiple of the
    // spacing, walked only inside the picture however far the baseline lies
    // outside it.
    const long long B = baselineRow_, G = spacing, H = height();
    for (long long y = ((B % G) + G) % G; y < H; y += G) {
        if (y != B)
            canvas_.Line(x0, int(y), x1, int(y));
    }
}

const QImage& TScope::Picture() const {
    FollowSize();
    return offscreenBitmap_;
}

void TScope::FollowSize() const {
    if (offscreenBitmap_.width() == width() && offscreenBitmap_.height() == height())
        return;
    tg::ResizeKeepingContent(offscreenBitmap_, width(), height(), ToQRgb(brushColor_));
}

void TScope::PaintNow() {
    FollowSize();
    ready_ = true;
    // A region kept from tick to tick spares Qt building one per repaint.
    if (wholeArea_.boundingRect() != rect())
        wholeArea_ = QRegion(rect());
    repaint(wholeArea_);
}

void TScope::paintEvent(QPaintEvent*) {
    FollowSize();
    // The painter object lives as long as the scope, so a tick does not create
    // one; a paint requested from inside a paint (a grab) gets its own.
    if (painter_.isActive()) {
        QPainter nested(this);
        nested.drawImage(0, 0, offscreenBitmap_);
    } else {
        painter_.begin(this);
        painter_.drawImage(0, 0, offscreenBitmap_);
        painter_.end();
    }
    ready_ = true;
}

void TScope::resizeEvent(QResizeEvent*) {
    FollowSize();
}
