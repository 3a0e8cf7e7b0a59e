/*
 * Draws a whole trace squeezed into a thin strip, with the shown stretch marked on it, and turns
 * mouse presses and drags into times for OnSeek. paintEvent() sets whole_, the stretch that XOf()
 * and Seek() convert with, so both answer for the strip as last painted. It also keeps the pixel
 * columns and the value range, and makes them again when the trace's version or the width in
 * device pixels has changed.
 */
#include "review/Overview.h"

#include "review/Axis.h"
#include "review/TraceView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace review {

TOverview::TOverview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Visao"));
    // Qt no longer clears the background with this set, so paintEvent() has to fill the whole
    // widget itself, margins included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedHeight(56);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("A gravação inteira: clique ou arraste para ver outro trecho"));
}

// Keeps the pointer without owning it, so the trace must live until another one, or null, is set.
// Resetting version_ makes the columns again even if the new trace has the old one's version
// number.
void TOverview::setTrace(const Trace* trace) {
    trace_ = trace;
    version_ = UINT64_MAX;
    update();
}

void TOverview::setMarked(const Span& span) {
    if (span == marked_)
        return;
    marked_ = span;
    update();
}

void TOverview::setPreview(bool on) {
    if (on == preview_)
        return;
    preview_ = on;
    update();
}

void TOverview::Refresh() {
    if (trace_ && trace_->Version() != version_)
        update();
}

QRectF TOverview::StripRect() const {
    // Lined up under the view's plot.
    const QRectF r(QPointF(0, 0), QSizeF(size()));
    return r.adjusted(2, 2, -2, -2);
}

double TOverview::XOf(double ms) const {
    const QRectF strip = StripRect();
    return ToX(ms, whole_, strip.left(), strip.width());
}

void TOverview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QRectF strip = StripRect();
    p.fillRect(strip, TTraceView::Background());
    if (!trace_ || trace_->Empty())
        return;
    const double dpr = devicePixelRatioF();
    const int columns = std::max(1, int(std::lround(strip.width() * dpr)));
    whole_ = FitAll(double(trace_->TimeMs(0)), double(trace_->TimeMs(trace_->Size() - 1)));
    if (trace_->Version() != version_ || columns != width_) {
        version_ = trace_->Version();
        width_ = columns;
        columns_.assign(std::size_t(columns), series::Column{});
        // The unit the view would show over the whole, as the view shows it.
        const UnitRuns inView = RunsInView(*trace_, whole_.t0, whole_.t1);
        if (inView.whole)
            trace_->Columns(whole_.t0, whole_.t1, columns, columns_.data());
        else if (!inView.scattered)
            RunColumns(*trace_, inView.runs, whole_.t0, whole_.t1, columns, columns_.data(), scratch_);
        double lo = std::numeric_limits<double>::quiet_NaN(), hi = lo;
        for (const series::Column& c : columns_) {
            if (c.readings == 0)
                continue;
            // Infinite values stay out of the range, or one of them would flatten the rest; y()
            // puts them at the strip's edges instead.
            for (double v : {c.min, c.max})
                if (std::isfinite(v)) {
                    lo = std::isnan(lo) ? v : std::min(lo, v);
                    hi = std::isnan(hi) ? v : std::max(hi, v);
                }
        }
        ValueRange(lo, hi, bottom_, top_);
    }
    const double px = 1 / dpr, w = strip.width() / columns;
    // Snaps down to a whole device pixel, held within the strip. With a range of 0 to 10, a strip
    // from 2 and 52 high, the value 5 lands on 2 + 5 / 10 * 52 = 28. NaN must be kept out by the
    // caller.
    auto y = [&](double v) {
        if (v == std::numeric_limits<double>::infinity())
            return strip.top();
        if (v == -std::numeric_limits<double>::infinity())
            return strip.bottom() - px;
        const double at = strip.top() + (top_ - v) / (top_ - bottom_) * strip.height();
        return std::floor(std::clamp(at, strip.top(), strip.bottom() - px) * dpr) / dpr;
    };
    double prevLast = std::numeric_limits<double>::quiet_NaN();
    int prev = -1;
    for (int c = 0; c < columns; ++c) {
        const series::Column& col = columns_[std::size_t(c)];
        if (col.readings == 0)
            continue;
        double lo = col.min, hi = col.max;
        if (preview_) {
            for (double v : {lo, hi})
                if (!std::isnan(v))
                    p.fillRect(QRectF(strip.left() + c * w - 0.5, y(v) - 0.5, 1 + px, 1 + px),
                               TTraceView::PreviewLine());
            continue;
        }
        // Stretches the bar to the last value of the column just before, so the line has no
        // breaks: after a last value of 3, a column of 5 to 8 is drawn from 3 to 8. A gap or an
        // empty column in between leaves it unjoined.
        if (!col.gapBefore && prev == c - 1 && !std::isnan(prevLast)) {
            lo = std::isnan(lo) ? prevLast : std::min(lo, prevLast);
            hi = std::isnan(hi) ? prevLast : std::max(hi, prevLast);
        }
        if (!std::isnan(lo)) {
            const double top = y(hi), bottom = y(lo);
            p.fillRect(QRectF(strip.left() + c * w, top, std::max(w, px), bottom - top + px),
                       TTraceView::Line());
        }
        prevLast = col.last;
        prev = c;
    }
    // The view's stretch.
    const double x0 = std::clamp(XOf(marked_.t0), strip.left(), strip.right());
    const double x1 = std::clamp(XOf(marked_.t1), strip.left(), strip.right());
    // At least 2 wide, so that a short stretch of a long trace can still be seen.
    const QRectF mark(x0, strip.top(), std::max(2.0, x1 - x0), strip.height());
    p.fillRect(mark, QColor(255, 255, 255, 60));
    p.setPen(QPen(QColor(255, 255, 255), 0));
    p.drawRect(mark.adjusted(0, 0, -px, -px));
}

// A drag past either end of the strip is held at that end, so the time given stays within whole_.
void TOverview::Seek(double x) {
    if (!trace_ || trace_->Empty() || !OnSeek)
        return;
    const QRectF strip = StripRect();
    OnSeek(ToTime(std::clamp(x, strip.left(), strip.right()), whole_, strip.left(), strip.width()));
}

void TOverview::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        Seek(e->position().x());
}

void TOverview::mouseMoveEvent(QMouseEvent* e) {
    // buttons() is needed here: in a move event button() names no button.
    if (e->buttons() & Qt::LeftButton)
        Seek(e->position().x());
}

} // namespace review
