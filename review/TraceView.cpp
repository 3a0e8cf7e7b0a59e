/*
 * Draws a trace with its grid, labels and two cursors, and turns mouse and stepping input into
 * changes of view or cursor. Layout works out what to draw from span_ and trace_: counts, ticks
 * and labels go into a Model, the readings themselves into the shared buffers columns_ and
 * points_. Paint and Svg read both, so a Layout for the same size and scale has to come just
 * before them. ChangeView, setView and Refresh pass the view through Keep, which pins it to the
 * newest reading while following_ is on and otherwise fits it to the trace. The setters ask for a
 * repaint, and callbacks tell the owner of moves.
 */
#include "review/TraceView.h"

#include "measure/Time.h"

#include <QFontInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace review {
namespace {

// A press that moves less than this is a click.
constexpr double kClickSlop = 4;
// A cursor is grabbed this close to its line.
constexpr double kGrab = 5;
// One wheel notch zooms by this.
constexpr double kWheelZoom = 0.8;

using measure::CeilMs;
using measure::FloorMs;

// Quotes are escaped as well, so the result also fits inside an attribute such as font-family in
// Svg.
QString Escape(const QString& text) {
    return text.toHtmlEscaped();
}

// Said when RunsInView reports scattered; no columns are filled then.
const QString kScattered =
    QStringLiteral("Unidades diferentes alternam demais neste trecho: aproxime a vista");
// Why a plot is empty, said in it.
const QString kNoReadings = QStringLiteral("Sem leituras");
// Said when the trace has readings but no column of the view holds one.
const QString kInGap = QStringLiteral("Sem leituras neste trecho (uma lacuna)");
// Said when the distance between the axis ends is not a finite double.
const QString kOffScale = QStringLiteral("Valores fora da escala");

// What the view leaves out of its axis.
QString OtherUnitsText(const QStringList& units) {
    return QStringLiteral("fora do eixo: leituras em %1").arg(units.join(QStringLiteral(", ")));
}

// Writes a number as short as two decimals allow: 12.50 becomes 12.5 and 3.00 becomes 3. The zeros
// go before the point, which also stops the loop: 100.00 ends as 100, not as 1.
QByteArray Num(double v) {
    char buf[32];
    // An SVG's numbers take a '.' in every locale.
    QByteArray s(buf, int(FixedDigits(v, 2, buf, sizeof buf)));
    while (s.endsWith('0'))
        s.chop(1);
    if (s.endsWith('.'))
        s.chop(1);
    // A small negative such as -0.001 rounds to -0.00, which the steps above cut down to -0.
    if (s == "-0")
        s = "0";
    return s;
}

QByteArray Colour(const QColor& c) {
    return c.name(QColor::HexRgb).toLatin1();
}

} // namespace

// WA_OpaquePaintEvent tells Qt not to clear the background, so Paint has to fill the whole widget.
// Mouse tracking brings moves without a button, which mouseMoveEvent needs to show that a cursor
// can be grabbed.
TTraceView::TTraceView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Vista"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(320, 180);
    setMouseTracking(true);
    setLocale(QLocale());
}

// The pointer is kept and read at later paints and mouse events, so the trace must live until
// another one, or nullptr, is set. The cursors are dropped without a call to OnCursorsChanged.
// With an empty trace FitAll changes nothing, and span_ stays as it was.
void TTraceView::setTrace(const Trace* trace) {
    trace_ = trace;
    a_ = b_ = Cursor{};
    FitAll();
    update();
}

// The separator is one character: the first of the locale's decimal point, or '.' when that is
// empty.
void TTraceView::setLocale(const QLocale& locale) {
    locale_ = locale;
    const QString point = locale.decimalPoint();
    separator_ = point.isEmpty() ? QChar(u'.') : point.front();
    update();
}

void TTraceView::setMessage(const QString& text) {
    if (text == message_)
        return;
    message_ = text;
    update();
}

void TTraceView::setCorner(const QString& text) {
    if (text == corner_)
        return;
    corner_ = text;
    update();
}

// In preview no cursor can be placed, stepped or grabbed and a click does nothing, but a left drag
// still pans. Columns are drawn as separate points.
void TTraceView::setPreview(bool on) {
    if (on == preview_)
        return;
    preview_ = on;
    update();
}

// The times of the oldest and newest reading; false, with both set to 0, when there is nothing to
// measure.
bool TTraceView::Extent(double& first, double& last) const {
    if (!trace_ || trace_->Empty()) {
        first = last = 0;
        return false;
    }
    first = double(trace_->TimeMs(0));
    last = double(trace_->TimeMs(trace_->Size() - 1));
    return true;
}

// Brings span_ back within the rules after a change; without readings it is left alone.
void TTraceView::Keep() {
    double first, last;
    if (!Extent(first, last))
        return;
    if (following_) {
        span_ = AtEnd(Span{span_.t0, span_.t1}, last);
        // Only the start moves, so the end stays at the newest reading. Written as a negation so
        // that a NaN length is caught too.
        if (!(span_.Length() >= kMinSpanMs))
            span_.t0 = span_.t1 - kMinSpanMs;
        return;
    }
    span_ = Kept(span_, first, last);
}

// Unlike ChangeView this does not call OnViewChanged, so an owner that sets the view is not called
// back for it. While following, Keep moves the given span to the newest reading.
void TTraceView::setView(const Span& span) {
    span_ = span;
    Keep();
    update();
}

void TTraceView::setFollowing(bool on) {
    if (following_ == on)
        return;
    following_ = on;
    Keep();
    update();
}

// For when readings came or went. A following view moves along with them; any other view keeps its
// times and is only drawn again. OnViewChanged is not called.
void TTraceView::Refresh() {
    if (following_)
        Keep();
    update();
}

// The comparison comes after Keep, so a pan that Keep undoes at the end of the trace causes
// neither a repaint nor a callback.
void TTraceView::ChangeView(const Span& span) {
    const Span before = span_;
    span_ = span;
    Keep();
    if (span_ != before) {
        update();
        if (OnViewChanged)
            OnViewChanged();
    }
}

void TTraceView::FitAll() {
    double first, last;
    if (!Extent(first, last))
        return;
    // Readings that span less than kMinSpanMs, or a single one, get a view of that length ending
    // at the newest. OnViewChanged is called here even if the view comes out the same.
    if (following_) {
        // All of it, still pinned to the newest.
        span_ = Span{last - std::max(last - first, kMinSpanMs), last};
        update();
        if (OnViewChanged)
            OnViewChanged();
        return;
    }
    ChangeView(review::FitAll(first, last));
}

// The fixed point is the end of the view while following, otherwise its middle. A factor below 1
// shortens the view.
void TTraceView::Zoom(double factor) {
    if (following_) {
        // Longer or shorter, still ending at the newest reading.
        Span s = Zoomed(span_, factor, span_.t1);
        // The minimum is applied to the length and the start then counted back from t1, so zooming
        // cannot move the end.
        const double length = std::max(s.Length(), kMinSpanMs);
        span_ = Span{span_.t1 - length, span_.t1};
        update();
        if (OnViewChanged)
            OnViewChanged();
        return;
    }
    ChangeView(Zoomed(span_, factor, span_.t0 + span_.Length() / 2));
}

// part is a share of the view's length: 0.5 moves half a view later, -0.5 half a view earlier.
// OnUserMoved comes first so that the owner can turn following off; if following_ is still on,
// Keep pins the view to the end again.
void TTraceView::Pan(double part) {
    if (following_ && OnUserMoved)
        OnUserMoved();
    ChangeView(Panned(span_, span_.Length() * part));
}

void TTraceView::GoToStart() {
    double first, last;
    if (!Extent(first, last))
        return;
    if (following_ && OnUserMoved)
        OnUserMoved();
    // The length is kept. As in Pan, OnUserMoved had to come before this for the move to hold.
    ChangeView(Span{first, first + span_.Length()});
}

// Going to the end agrees with following, so OnUserMoved is not called.
void TTraceView::GoToEnd() {
    double first, last;
    if (!Extent(first, last))
        return;
    ChangeView(AtEnd(span_, last));
}

// ---- Cursors

void TTraceView::CursorsChanged() {
    update();
    if (OnCursorsChanged)
        OnCursorsChanged();
}

// Snaps to the reading nearest to ms and keeps that reading's time. CursorsChanged runs even when
// the cursor lands where it already was.
void TTraceView::PlaceCursor(bool b, double ms) {
    if (!trace_ || trace_->Empty() || preview_)
        return;
    const std::size_t i = trace_->Nearest(ms);
    Cursor& c = b ? b_ : a_;
    c.placed = true;
    c.ms = trace_->TimeMs(i);
    CursorsChanged();
}

// Moves a cursor by a number of readings, negative for back, and stops at the first or last one. A
// cursor that is not placed, or whose reading CursorReading does not find, enters at an edge of
// the view instead, and the count then gives only the direction.
void TTraceView::StepCursor(bool b, long readings) {
    if (!trace_ || trace_->Empty() || preview_)
        return;
    Cursor& c = b ? b_ : a_;
    const std::size_t n = trace_->Size();
    std::size_t i;
    if (!c.placed || !CursorReading(*trace_, c, i)) {
        // From the edge of the view it moves in from.
        i = readings >= 0 ? std::min(n - 1, trace_->LowerBound(CeilMs(span_.t0)))
                          : trace_->UpperBound(FloorMs(span_.t1));
        // Going back, UpperBound gave the first reading after the view, so one less is the last
        // reading not after t1. Going forward, the index is only held to the last reading.
        i = i > 0 && readings < 0 ? i - 1 : std::min(i, n - 1);
    } else if (readings > 0) {
        // Past any reading of the same millisecond.
        const std::size_t after = trace_->UpperBound(trace_->TimeMs(i));
        // Times 10, 20, 20, 30 and a cursor at 20: UpperBound gives reading 3, so one step lands
        // on 30. Adding 1 to the index could land on the other 20, and as the cursor keeps just
        // its time, it would never get past.
        i = std::min(n - 1, after + std::size_t(readings - 1));
    } else if (readings < 0) {
        // Counts from the first reading of this millisecond. With times 10, 20, 20, 30 and a
        // cursor at 20 that is reading 1, so one step back lands on 10.
        const std::size_t at = trace_->LowerBound(trace_->TimeMs(i));
        const std::size_t back = std::size_t(-readings);
        i = at >= back ? at - back : 0;
    }
    c.placed = true;
    c.ms = trace_->TimeMs(i);
    // Kept in view.
    const double t = double(c.ms);
    if (t < span_.t0 || t > span_.t1) {
        if (following_ && OnUserMoved)
            OnUserMoved();
        // Moves the view just far enough to have the cursor at its edge: with a view of 1000 to
        // 2000 and the cursor at 2100, by 100 to 1100 to 2100.
        ChangeView(Panned(span_, t < span_.t0 ? t - span_.t0 : t - span_.t1));
    }
    CursorsChanged();
}

void TTraceView::ClearCursors() {
    if (!a_.placed && !b_.placed)
        return;
    a_ = b_ = Cursor{};
    CursorsChanged();
}

// Gives 0 for A, 1 for B and -1 when neither is within kGrab of x. When both are equally near, the
// <= lets B win.
int TTraceView::CursorNear(double x) const {
    int best = -1;
    double distance = kGrab;
    for (int k = 0; k < 2; ++k) {
        const Cursor& c = k ? b_ : a_;
        if (!c.placed)
            continue;
        const double d = std::fabs(XOf(double(c.ms)) - x);
        if (d <= distance) {
            distance = d;
            best = k;
        }
    }
    return best;
}

// ---- Geometry

QRectF TTraceView::PlotRect(const QSizeF& size) const {
    // The margins come from the font and a fixed sample text, not from the labels shown, so the
    // plot does not shift sideways as values change. The bottom has room for two lines, times and
    // dates. The plot is at least 10 by 10, so later divisions by its width and height hold.
    const QFontMetricsF fm(font());
    const double left = std::ceil(fm.horizontalAdvance(QStringLiteral("-00000,000")) + 12);
    const double top = std::ceil(fm.height() + 6);
    const double bottom = std::ceil(2 * fm.height() + 10);
    const double right = 12;
    return QRectF(left, top, std::max(10.0, size.width() - left - right),
                  std::max(10.0, size.height() - top - bottom));
}

// Uses span_ as it is now, not the span of the last layout, so it is right between a change of
// view and the next paint.
double TTraceView::XOf(double ms) const {
    const QRectF plot = PlotRect();
    return ToX(ms, span_, plot.left(), plot.width());
}

double TTraceView::TimeAtX(double x) const {
    const QRectF plot = PlotRect();
    return ToTime(x, span_, plot.left(), plot.width());
}

// The height of a value, snapped down to a whole device pixel. With an axis of 0 to 10 on a plot
// 100 high starting at 20, 2.5 gives 20 + 0.75 * 100 = 95. m.top must lie above m.bottom, and
// callers test for NaN first. The lowest result is one device pixel above the plot's bottom, so a
// line that thick still lies inside.
double TTraceView::Y(const Model& m, double v) const noexcept {
    if (v == std::numeric_limits<double>::infinity())
        return m.plot.top();
    if (v == -std::numeric_limits<double>::infinity())
        return m.plot.bottom() - 1 / m.dpr;
    double y = m.plot.top() + (m.top - v) / (m.top - m.bottom) * m.plot.height();
    y = std::clamp(y, m.plot.top(), m.plot.bottom() - 1 / m.dpr);
    return std::floor(y * m.dpr) / m.dpr;
}

// ---- Layout

void TTraceView::Layout(const QSizeF& size, double dpr, Model& m) {
    // Starts from a fresh Model so that no ticks or labels of the last layout remain. The readings
    // go to the shared columns_ and points_, so a new Layout also invalidates what an earlier
    // Model counted there.
    m = Model{};
    m.size = size;
    m.dpr = dpr;
    m.plot = PlotRect(size);
    m.span = span_;
    // One column per device pixel: a plot 300 wide at a ratio of 2 gets 600.
    m.columns = std::max(1, int(std::lround(m.plot.width() * dpr)));
    // The negated comparison also takes a NaN span as empty.
    m.empty = !trace_ || trace_->Empty() || !(span_.Length() > 0);
    if (m.empty)
        return;
    const Trace& t = *trace_;
    // The buffer grows and is not shrunk, so m.columns and not its size says how many entries are
    // current.
    if (columns_.size() < std::size_t(m.columns))
        columns_.resize(std::size_t(m.columns));

    // The axis carries one unit. Readings in others are left out and named in otherUnits.
    const UnitRuns inView = RunsInView(t, span_.t0, span_.t1);
    m.unit = inView.unit;
    m.otherUnits = inView.others;
    if (inView.scattered) {
        m.empty = true;
        m.unitsScattered = true;
        return;
    }
    const bool whole = inView.whole;
    if (whole)
        t.Columns(span_.t0, span_.t1, m.columns, columns_.data());
    else
        Readings(inView.runs, m);

    // The values' extent: numbers only (an overload reaches the edge).
    double lo = std::numeric_limits<double>::quiet_NaN(), hi = lo;
    // A column with two or more readings raises most above 1, which rules out drawing single
    // points.
    std::uint32_t most = 0;
    std::uint64_t shown = 0;
    // NaN in lo and hi means that no number was seen yet. If the view holds only invalid or
    // infinite readings, both are still NaN when ValueRange gets them.
    auto take = [&](double v) {
        if (!std::isfinite(v))
            return;
        lo = std::isnan(lo) ? v : std::min(lo, v);
        hi = std::isnan(hi) ? v : std::max(hi, v);
    };
    for (int c = 0; c < m.columns; ++c) {
        const series::Column& col = columns_[std::size_t(c)];
        // The extremes of a column without readings are not looked at.
        if (col.readings == 0)
            continue;
        most = std::max(most, col.readings);
        shown += col.readings;
        take(col.min);
        take(col.max);
    }
    if (shown == 0) {
        m.empty = true;
        m.why = kInGap;
        return;
    }
    // Single readings: drawn as points, joined by lines.
    if (most == 1 && whole) {
        // At most one reading per column, plus the neighbour on each side that lets lines run to
        // the edges. When Points reports more than fit, m.points stays false and the columns are
        // drawn. Views of several runs had this settled in Readings.
        const std::size_t room = std::size_t(m.columns) + 2;
        if (points_.size() < room)
            points_.resize(room);
        const std::size_t n = t.Points(span_.t0, span_.t1, room, points_.data());
        if (n <= room) {
            m.points = true;
            m.pointCount = n;
        }
    }
    ValueRange(lo, hi, m.bottom, m.top);
    // Values of -1.5e308 and 1.5e308 are finite, but their distance is infinite, and Y would
    // divide by it.
    if (!std::isfinite(m.top - m.bottom)) {
        // Values further apart than a double reaches: no axis holds them.
        m.empty = true;
        m.why = kOffScale;
        return;
    }

    const QFontMetricsF fm(font());
    // A view of 60000 ms on a plot 600 wide gives 100 ms per pixel.
    const double msPerPixel = span_.Length() / m.plot.width();
    m.timeStep = ChooseTimeStep(msPerPixel, [&](std::int64_t step) {
        return fm.horizontalAdvance(WidestTimeLabel(step, separator_, locale_)) + 24;
    });
    // Ticks are set by the wall time of the nearest reading, so their labels follow the UTC offset
    // the readings were taken at.
    m.timeTicks = TimeTicks(span_.t0, span_.t1, m.timeStep, [&t](double ms) { return t.WallAt(ms); });
    // Their labels whole inside the widget, the last ones too.
    std::vector<double> centres, widths, dateCentres, dateWidths;
    for (const TimeTick& tick : m.timeTicks) {
        // The same snapping as for the grid lines in Paint, so a label is centred on its line.
        const double x = std::floor(ToX(tick.ms, m.span, m.plot.left(), m.plot.width()) * m.dpr) / m.dpr;
        m.timeTexts.push_back(TimeLabel(tick.localMs, m.timeStep, separator_, locale_));
        centres.push_back(x);
        widths.push_back(fm.horizontalAdvance(m.timeTexts.back()) + 4);
        // The second row names the day where a new one begins. With steps of a day or more it
        // stays empty.
        if (tick.newDay && m.timeStep < 86400000) {
            m.dateTexts.push_back(DateLabel(tick.localMs, locale_));
            dateCentres.push_back(x);
            dateWidths.push_back(fm.horizontalAdvance(m.dateTexts.back()) + 4);
        }
    }
    // A NaN among the results marks a label that is not to be drawn; Paint, Svg and AxisLabels
    // test for it.
    m.timeLeft = PlaceLabels(centres, widths, 0, size.width());
    m.dateLeft = PlaceLabels(dateCentres, dateWidths, 0, size.width());
    const double step = ChooseValueStep(m.top - m.bottom, m.plot.height(), fm.height() * 2.2);
    // The decimals follow from the step, so all value labels show the same number of them.
    m.valueDecimals = StepDecimals(step);
    m.valueTicks = ValueTicks(m.bottom, m.top, step);
}

// Fills the buffers for a view of several runs, and decides between points and columns as Layout
// does for a whole view. columns_ is filled in either case, as Layout takes the values' extent
// from it.
void TTraceView::Readings(const std::vector<series::IndexSpan>& runs, Model& m) {
    const Trace& t = *trace_;
    RunColumns(t, runs, span_.t0, span_.t1, m.columns, columns_.data(), scratch_);
    std::uint32_t most = 0;
    for (int c = 0; c < m.columns; ++c)
        most = std::max(most, columns_[std::size_t(c)].readings);
    if (most != 1)
        return;
    // Single readings: points, each run's first cut from the one before.
    const std::size_t room = std::size_t(m.columns) + 2;
    if (points_.size() < room)
        points_.resize(room);
    std::size_t n = 0;
    for (const series::IndexSpan& run : runs) {
        // Each run writes after the ones before it and gets the room that is left. If it does not
        // fit, m.points is still false, so the part already written goes unused and the columns
        // are drawn.
        const std::size_t k = t.Points(span_.t0, span_.t1, room - n, points_.data() + n, run.first, run.end);
        if (k > room - n)
            return;
        // Without this mark a line would join two runs across the readings of another unit between
        // them.
        if (k > 0 && n > 0)
            points_[n].gapBefore = true;
        n += k;
    }
    m.points = true;
    m.pointCount = n;
    return;
}

// ---- Painting

void TTraceView::Paint(QPainter& p, const Model& m) const {
    // One device pixel in the painter's units. Lines of the grid and cursors are rectangles this
    // thick, which keeps them sharp at any ratio. What is drawn later covers what came before:
    // grid, shade, trace, cursors, texts.
    const double px = 1 / m.dpr;
    const QRectF plot = m.plot;
    p.fillRect(QRectF(QPointF(0, 0), m.size), palette().window());
    p.fillRect(plot, Background());
    const QFontMetricsF fm(font());
    p.setPen(palette().windowText().color());

    if (!m.empty) {
        // Grid and labels.
        for (double v : m.valueTicks) {
            const double y = Y(m, v);
            p.fillRect(QRectF(plot.left(), y, plot.width(), px), Grid());
            const QString text = TickText(v, m.valueDecimals, separator_);
            p.drawText(QRectF(0, y - fm.height() / 2, plot.left() - 6, fm.height()),
                       Qt::AlignRight | Qt::AlignVCenter, text);
        }
        for (const TimeTick& tick : m.timeTicks) {
            const double x = std::floor(ToX(tick.ms, m.span, plot.left(), plot.width()) * m.dpr) / m.dpr;
            p.fillRect(QRectF(x, plot.top(), px, plot.height()), Grid());
        }
        auto labels = [&](const std::vector<QString>& texts, const std::vector<double>& left, double y) {
            for (std::size_t k = 0; k < texts.size(); ++k)
                if (!std::isnan(left[k]))
                    p.drawText(QRectF(left[k], y, fm.horizontalAdvance(texts[k]) + 4, fm.height()),
                               Qt::AlignCenter, texts[k]);
        };
        labels(m.timeTexts, m.timeLeft, plot.bottom() + 3);
        labels(m.dateTexts, m.dateLeft, plot.bottom() + 3 + fm.height());
        if (!m.unit.isEmpty())
            p.drawText(QRectF(0, 0, plot.left() - 6, plot.top() - 2), Qt::AlignRight | Qt::AlignBottom,
                       m.unit);
    }

    // The span between the cursors, shaded.
    auto cursorX = [&](const Cursor& c) {
        return std::floor(ToX(double(c.ms), m.span, plot.left(), plot.width()) * m.dpr) / m.dpr;
    };
    // Drawn before the trace, so readings stay on top. The ends are cut to the plot, and px is
    // added to take in the right cursor's line. With both cursors out on the same side x1 is not
    // above x0, and nothing is shaded.
    if (!m.empty && a_.placed && b_.placed) {
        const double x0 = std::max(plot.left(), std::min(cursorX(a_), cursorX(b_)));
        const double x1 = std::min(plot.right(), std::max(cursorX(a_), cursorX(b_)) + px);
        if (x1 > x0)
            p.fillRect(QRectF(x0, plot.top(), x1 - x0, plot.height()), QColor(255, 255, 255, 36));
    }

    p.save();
    // The neighbours just outside the view are among the readings. Clipping cuts their lines at
    // the plot's edge.
    p.setClipRect(plot);
    if (!m.empty && m.points) {
        // A width of 0 makes the pen cosmetic: one device pixel at any scale.
        QPen pen(Line(), 0);
        p.setPen(pen);
        const series::Point* pts = points_.data();
        for (std::size_t j = 0; j < m.pointCount; ++j) {
            const double v = pts[j].value;
            const double x = ToX(double(pts[j].ms), m.span, plot.left(), plot.width());
            // An invalid reading has no height, so it gets a mark at the foot of the plot. The
            // next reading sees its NaN and draws no line from it.
            if (std::isnan(v)) {
                p.fillRect(QRectF(x - 1, plot.bottom() - 4, 3, 4), Invalid());
                continue;
            }
            const double y = Y(m, v);
            if (j > 0 && !pts[j].gapBefore && !std::isnan(pts[j - 1].value)) {
                const double x0 = ToX(double(pts[j - 1].ms), m.span, plot.left(), plot.width());
                // Half a pixel is added so the line runs through the centres of the snapped
                // pixels.
                p.drawLine(QPointF(x0 + px / 2, Y(m, pts[j - 1].value) + px / 2),
                           QPointF(x + px / 2, y + px / 2));
            }
            p.fillRect(QRectF(x - 1, y - 1, 2 + px, 2 + px), preview_ ? PreviewLine() : Line());
        }
    } else if (!m.empty) {
        const double w = plot.width() / m.columns;
        // The last value and index of the latest column drawn. NaN and -1 mean there is nothing to
        // join to.
        double prevLast = std::numeric_limits<double>::quiet_NaN();
        int prev = -1;
        QPen pen(Line(), 0);
        p.setPen(pen);
        for (int c = 0; c < m.columns; ++c) {
            const series::Column& col = columns_[std::size_t(c)];
            if (col.readings == 0)
                continue;
            const double x = plot.left() + c * w;
            if (col.invalid)
                p.fillRect(QRectF(x, plot.bottom() - 4, std::max(w, px), 4), Invalid());
            double lo = col.min, hi = col.max;
            const bool join = !col.gapBefore && prev >= 0 && !std::isnan(prevLast) && !std::isnan(col.first);
            // The column's bar is stretched to the last value of its neighbour. If that ended at 5
            // and this one covers 8 to 9, the bar runs from 5 to 9 and the trace has no break.
            if (join && prev == c - 1) {
                lo = std::isnan(lo) ? prevLast : std::min(lo, prevLast);
                hi = std::isnan(hi) ? prevLast : std::max(hi, prevLast);
            } else if (join) {
                // Across columns that hold no reading (but no gap).
                const double x0 = plot.left() + prev * w;
                p.drawLine(QPointF(x0 + px / 2, Y(m, prevLast) + px / 2),
                           QPointF(x + px / 2, Y(m, col.first) + px / 2));
            }
            if (preview_) {
                // Readings here and there: each a point of its own.
                for (double v : {col.min, col.max})
                    if (!std::isnan(v))
                        p.fillRect(QRectF(x - 1, Y(m, v) - 1, 2 + px, 2 + px), PreviewLine());
                // Skips the update of prev, which therefore stays -1 throughout a preview, so no
                // columns are joined.
                continue;
            }
            if (!std::isnan(lo)) {
                // y grows downwards, so the highest value gives the top. The added px leaves a bar
                // one pixel high when both values are equal.
                const double yTop = Y(m, hi), yBottom = Y(m, lo);
                p.fillRect(QRectF(x, yTop, std::max(w, px), yBottom - yTop + px), Line());
            }
            // NaN when the column ended in an invalid reading; the next column then starts anew.
            prevLast = col.last;
            prev = c;
        }
    }
    // The clip must end here, as the cursors' letters and the corner text stand above the plot.
    p.restore();

    // The cursors.
    for (int k = 0; k < 2 && !m.empty; ++k) {
        const Cursor& c = k ? b_ : a_;
        if (!c.placed)
            continue;
        const double x = cursorX(c);
        // A cursor outside the view stays placed but is not drawn.
        if (x < plot.left() || x >= plot.right())
            continue;
        p.fillRect(QRectF(x, plot.top(), px, plot.height()), CursorColor(k == 1));
        p.setPen(CursorColor(k == 1).darker(k ? 160 : 140));
        const QString name = k ? QStringLiteral("B") : QStringLiteral("A");
        p.drawText(QRectF(x - 20, 0, 40, plot.top() - 2), Qt::AlignHCenter | Qt::AlignBottom, name);
    }

    if (!corner_.isEmpty()) {
        p.setPen(palette().windowText().color());
        p.drawText(QRectF(plot.left(), 0, plot.width(), plot.top() - 2), Qt::AlignRight | Qt::AlignBottom,
                   corner_);
    }
    if (!m.empty && !m.otherUnits.isEmpty()) {
        p.setPen(palette().windowText().color());
        p.drawText(plot.adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignTop, OtherUnitsText(m.otherUnits));
    }
    const QString centre = Centre(m);
    if (!centre.isEmpty()) {
        p.setPen(QColor(200, 200, 200));
        p.drawText(plot, Qt::AlignCenter | Qt::TextWordWrap, centre);
    }
}

// The text in the middle of the plot. A set message comes first, even over drawn readings.
// unitsScattered is tested before empty because Layout sets both, and the general text would hide
// the reason.
QString TTraceView::Centre(const Model& m) const {
    if (!message_.isEmpty())
        return message_;
    if (m.unitsScattered)
        return kScattered;
    if (m.empty)
        return m.why.isEmpty() ? kNoReadings : m.why;
    return QString();
}

// Speaks for the last layout, which may have been an export's, but takes message_ as it is now.
QString TTraceView::CentreText() const {
    return Centre(model_);
}

// The labels that were given a place in the last layout, with the width Layout reserved for them:
// the text plus 4.
std::vector<TTraceView::PlacedLabel> TTraceView::AxisLabels() const {
    std::vector<PlacedLabel> labels;
    const QFontMetricsF fm(font());
    for (int date = 0; date < 2; ++date) {
        const auto& texts = date ? model_.dateTexts : model_.timeTexts;
        const auto& left = date ? model_.dateLeft : model_.timeLeft;
        for (std::size_t k = 0; k < texts.size(); ++k)
            if (!std::isnan(left[k]))
                labels.push_back(
                    PlacedLabel{texts[k], left[k], fm.horizontalAdvance(texts[k]) + 4, date == 1});
    }
    return labels;
}

// The layout is made anew at every paint, so a change of state needs no more than update() to be
// seen.
void TTraceView::paintEvent(QPaintEvent*) {
    Layout(QSizeF(size()), devicePixelRatioF(), model_);
    QPainter p(this);
    Paint(p, model_);
}

void TTraceView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    update();
}

// ---- Export

QImage TTraceView::Image(double scale) {
    // The widget's size times scale in pixels: 400 wide at 2 gives 800. With the same ratio set on
    // the image, Paint works in the widget's units, and text and lines come out finer, not
    // smaller.
    QImage image(QSize(int(std::lround(width() * scale)), int(std::lround(height() * scale))),
                 QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    // Replaces model_ and the buffers, which the next paint lays out again for the screen.
    Layout(QSizeF(size()), scale, model_);
    QPainter p(&image);
    Paint(p, model_);
    // The painter has to let go of the image before it is returned.
    p.end();
    return image;
}

// Lays out at a ratio of 1, so a column is one unit wide, then writes the same Model as paths and
// text.
QByteArray TTraceView::Svg() {
    Layout(QSizeF(size()), 1, model_);
    const Model& m = model_;
    const QRectF plot = m.plot;
    const QFontMetricsF fm(font());
    const QByteArray family = Escape(font().family()).toUtf8();
    // Taken from QFontInfo because a font set in points has no pixel size of its own: QFont gives
    // -1.
    const QByteArray fontSize = Num(QFontInfo(font()).pixelSize());
    QByteArray svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(m.size.width()) + "\" height=\"" +
           Num(m.size.height()) + "\" viewBox=\"0 0 " + Num(m.size.width()) + " " + Num(m.size.height()) +
           "\">\n";
    // This has to stay the first rect in the document: the clip is inserted in front of it at the
    // end.
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"" + Colour(palette().window().color()) + "\"/>\n";
    svg += "<rect x=\"" + Num(plot.left()) + "\" y=\"" + Num(plot.top()) + "\" width=\"" + Num(plot.width()) +
           "\" height=\"" + Num(plot.height()) + "\" fill=\"" + Colour(Background()) + "\"/>\n";
    const QByteArray textStyle = "font-family=\"" + family + "\" font-size=\"" + fontSize + "\" fill=\"" +
                                 Colour(palette().windowText().color()) + "\"";
    // y is the baseline of the text, not its top, which is why callers add the font's ascent.
    auto text = [&](double x, double y, const QString& s, const char* anchor) {
        svg += "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" text-anchor=\"" + anchor + "\" " + textStyle +
               ">" + Escape(s).toUtf8() + "</text>\n";
    };
    if (!m.empty) {
        QByteArray grid;
        for (double v : m.valueTicks) {
            // With half a unit added, a stroke 1 wide covers exactly one row of pixels instead of
            // half of two.
            const double y = Y(m, v) + 0.5;
            grid += "M" + Num(plot.left()) + " " + Num(y) + "H" + Num(plot.right());
            text(plot.left() - 6, y + fm.ascent() / 2 - 1, TickText(v, m.valueDecimals, separator_), "end");
        }
        for (const TimeTick& tick : m.timeTicks) {
            const double x = std::floor(ToX(tick.ms, m.span, plot.left(), plot.width())) + 0.5;
            grid += "M" + Num(x) + " " + Num(plot.top()) + "V" + Num(plot.bottom());
        }
        // As on the screen: each label whole, where it was placed.
        for (std::size_t k = 0; k < m.timeTexts.size(); ++k)
            if (!std::isnan(m.timeLeft[k]))
                text(m.timeLeft[k] + 2, plot.bottom() + 3 + fm.ascent(), m.timeTexts[k], "start");
        for (std::size_t k = 0; k < m.dateTexts.size(); ++k)
            if (!std::isnan(m.dateLeft[k]))
                text(m.dateLeft[k] + 2, plot.bottom() + 3 + fm.height() + fm.ascent(), m.dateTexts[k],
                     "start");
        if (!grid.isEmpty())
            svg += "<path d=\"" + grid + "\" stroke=\"" + Colour(Grid()) +
                   "\" stroke-width=\"1\" fill=\"none\"/>\n";
        if (!m.unit.isEmpty())
            text(plot.left() - 6, plot.top() - 4, m.unit, "end");
        if (!m.otherUnits.isEmpty())
            text(plot.left() + 4, plot.top() + 2 + fm.ascent(), OtherUnitsText(m.otherUnits), "start");

        // The trace: per pixel column a vertical span (two points), and
        // where columns without readings lie between two joined ones, a
        // line to it (two more); single readings as points on a line.
        QByteArray d, dots, invalid;
        const double w = plot.width() / m.columns;
        if (m.points) {
            // Says whether the next point may continue the path with L. After an invalid reading
            // or a gap it starts a new piece with M.
            bool open = false;
            for (std::size_t j = 0; j < m.pointCount; ++j) {
                const series::Point& pt = points_[j];
                const double x = ToX(double(pt.ms), m.span, plot.left(), plot.width());
                if (std::isnan(pt.value)) {
                    invalid += "M" + Num(x) + " " + Num(plot.bottom() - 4) + "V" + Num(plot.bottom());
                    open = false;
                    continue;
                }
                const double y = Y(m, pt.value) + 0.5;
                d += (open && !pt.gapBefore ? "L" : "M") + Num(x) + " " + Num(y);
                // A piece of no length, which the square caps of the dots' path turn into a square
                // as wide as the stroke.
                dots += "M" + Num(x) + " " + Num(y) + "h0";
                open = true;
            }
        } else {
            // Each column's first, lowest, highest and last reading (the
            // nearer extreme first), equal heights once; a line from the
            // column before unless a gap lies between.
            bool open = false;
            // The first of a row of columns with invalid readings, or -1. The row becomes one
            // stroke: for columns 3 to 5, column 6 ends it, and it runs from 3 * w to 6 * w.
            int invalidFrom = -1;
            auto endInvalid = [&](int c) {
                if (invalidFrom < 0)
                    return;
                invalid += "M" + Num(plot.left() + invalidFrom * w) + " " + Num(plot.bottom() - 2) + "H" +
                           Num(plot.left() + c * w);
                invalidFrom = -1;
            };
            for (int c = 0; c < m.columns; ++c) {
                const series::Column& col = columns_[std::size_t(c)];
                // Done before columns without readings are skipped, so one of those without the
                // mark ends the stroke too.
                if (col.invalid && invalidFrom < 0)
                    invalidFrom = c;
                else if (!col.invalid)
                    endInvalid(c);
                // open is left as it is, so the next column with readings is still joined across
                // this one unless it has a gap before it.
                if (col.readings == 0)
                    continue;
                if (std::isnan(col.min)) {
                    open = false; // nothing but invalid readings
                    continue;
                }
                const double x = plot.left() + (c + 0.5) * w;
                // An invalid reading at either end of the column has no height, so an extreme
                // stands in for it.
                const double first = std::isnan(col.first) ? col.min : col.first;
                const double last = std::isnan(col.last) ? col.max : col.last;
                // With a first value of 2 between 1 and 9, the lowest is nearer and the path goes
                // 2, 1, 9; from 8 it goes 8, 9, 1. Then it goes on to the last value.
                const bool lowFirst = std::fabs(first - col.min) <= std::fabs(col.max - first);
                const double ys[4] = {Y(m, first) + 0.5, Y(m, lowFirst ? col.min : col.max) + 0.5,
                                      Y(m, lowFirst ? col.max : col.min) + 0.5, Y(m, last) + 0.5};
                d += (open && !col.gapBefore ? "L" : "M") + Num(x) + " " + Num(ys[0]);
                double y = ys[0];
                for (int k = 1; k < 4; ++k) {
                    // Heights are compared after snapping, so a column whose readings share one
                    // height adds just its first point.
                    if (ys[k] != y)
                        d += "V" + Num(ys[k]);
                    y = ys[k];
                }
                open = true;
            }
            // Ends a row of invalid columns that reaches the right edge.
            endInvalid(m.columns);
        }
        svg += "<g clip-path=\"url(#plot)\">\n";
        if (!d.isEmpty())
            svg += "<path d=\"" + d + "\" stroke=\"" + Colour(Line()) +
                   "\" stroke-width=\"1\" fill=\"none\" stroke-linejoin=\"round\"/>\n";
        if (!dots.isEmpty())
            svg += "<path d=\"" + dots + "\" stroke=\"" + Colour(Line()) +
                   "\" stroke-width=\"3\" stroke-linecap=\"square\" fill=\"none\"/>\n";
        if (!invalid.isEmpty())
            svg += "<path d=\"" + invalid + "\" stroke=\"" + Colour(Invalid()) +
                   "\" stroke-width=\"2\" fill=\"none\"/>\n";
        svg += "</g>\n";
        for (int k = 0; k < 2; ++k) {
            const Cursor& c = k ? b_ : a_;
            if (!c.placed)
                continue;
            const double x = std::floor(ToX(double(c.ms), m.span, plot.left(), plot.width())) + 0.5;
            if (x < plot.left() || x >= plot.right())
                continue;
            svg += "<path d=\"M" + Num(x) + " " + Num(plot.top()) + "V" + Num(plot.bottom()) +
                   "\" stroke=\"" + Colour(CursorColor(k == 1)) + "\" stroke-width=\"1\"/>\n";
            text(x, plot.top() - 4, k ? QStringLiteral("B") : QStringLiteral("A"), "middle");
        }
    }
    // The clip goes first in the file for readers that want it defined
    // before use.
    const QByteArray clip = "<defs><clipPath id=\"plot\"><rect x=\"" + Num(plot.left()) + "\" y=\"" +
                            Num(plot.top()) + "\" width=\"" + Num(plot.width()) + "\" height=\"" +
                            Num(plot.height()) + "\"/></clipPath></defs>\n";
    // Everything is written by now, so the definition is put in ahead of the first rectangle, and
    // with it ahead of the group that refers to it.
    const int at = svg.indexOf("<rect");
    svg.insert(at, clip);
    svg += "</svg>\n";
    return svg;
}

// ---- Mouse

void TTraceView::mousePressEvent(QMouseEvent* e) {
    // Notes where the press was and the view at that time, which a pan measures from, then decides
    // what the drag moves. Outside the plot or without readings it moves nothing.
    setFocus(Qt::MouseFocusReason);
    pressAt_ = e->position();
    pressSpan_ = span_;
    if (!trace_ || trace_->Empty() || !PlotRect().contains(e->position()) ||
        (preview_ && e->button() != Qt::LeftButton)) {
        drag_ = Drag::None;
        return;
    }
    if (e->button() == Qt::RightButton) {
        // The right button places B at once and goes on to drag it.
        PlaceCursor(true, TimeAtX(e->position().x()));
        drag_ = Drag::CursorB;
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    // A cursor close by is taken before a pan is considered.
    const int near = preview_ ? -1 : CursorNear(e->position().x());
    if (near >= 0) {
        drag_ = near ? Drag::CursorB : Drag::CursorA;
        return;
    }
    // Not yet known to be a click or a pan: moving by kClickSlop makes it a pan, a release before
    // that places a cursor. Shift, as held at the press, chooses B.
    drag_ = Drag::Pending;
    pressB_ = e->modifiers() & Qt::ShiftModifier;
}

void TTraceView::mouseMoveEvent(QMouseEvent* e) {
    const double x = e->position().x();
    if (drag_ == Drag::None) {
        setCursor(CursorNear(x) >= 0 ? Qt::SizeHorCursor : Qt::CrossCursor);
        return;
    }
    if (drag_ == Drag::CursorA || drag_ == Drag::CursorB) {
        const QRectF plot = PlotRect();
        // Held to the plot's edges, so a cursor dragged beyond them stops at the edge of the view
        // and does not scroll it.
        PlaceCursor(drag_ == Drag::CursorB, TimeAtX(std::clamp(x, plot.left(), plot.right())));
        return;
    }
    if (drag_ == Drag::Pending && std::fabs(x - pressAt_.x()) < kClickSlop)
        return;
    if (drag_ == Drag::Pending) {
        // Happens once per drag, so OnUserMoved is called once, before the first ChangeView, for
        // the reason given in Pan.
        drag_ = Drag::Pan;
        if (following_ && OnUserMoved)
            OnUserMoved();
    }
    const QRectF plot = PlotRect();
    // Measured from the press and the view at the press, not from the last move, so the time taken
    // hold of stays under the pointer. On a plot 600 wide showing 60000 ms, 30 to the right gives
    // -3000: the view goes 3 seconds earlier.
    const double dt = (pressAt_.x() - x) * pressSpan_.Length() / plot.width();
    ChangeView(Panned(pressSpan_, dt));
}

void TTraceView::mouseReleaseEvent(QMouseEvent* e) {
    // Still Pending means the pointer hardly moved, so this was a click.
    if (drag_ == Drag::Pending && e->button() == Qt::LeftButton && !preview_)
        PlaceCursor(pressB_, TimeAtX(e->position().x()));
    drag_ = Drag::None;
}

void TTraceView::wheelEvent(QWheelEvent* e) {
    const double notches = e->angleDelta().y() / 120.0;
    if (notches == 0 || !trace_ || trace_->Empty())
        return;
    // Qt reports 120 per notch. Two notches forward give 0.8 * 0.8 = 0.64 of the length, one back
    // gives 1.25 times it.
    const double factor = std::pow(kWheelZoom, notches);
    if (following_) {
        // While following, the end of the view stays fixed and not the time under the pointer.
        Zoom(factor);
        return;
    }
    const QRectF plot = PlotRect();
    // Over the axis labels the nearer edge of the plot becomes the fixed point.
    const double x = std::clamp(e->position().x(), plot.left(), plot.right());
    ChangeView(Zoomed(span_, factor, TimeAtX(x)));
}

} // namespace review
