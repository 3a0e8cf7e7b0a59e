#pragma once
// The view over a trace: time left to right in local wall time, values up
// in the source's unit, and the two cursors. Drawn from the pyramid, one
// vertical span per pixel column (each column's first, lowest, highest and
// last reading, joined to the column before), so a reading that stands out
// stays on the screen at every zoom; zoomed in until no column holds more
// than one reading, each reading is a point, joined to the next by a line.
// A gap (no readings, a source that was lost) is left open, never bridged.
//
// The mouse: a click sets cursor A (the right button, or Shift with the
// left, cursor B), a cursor is dragged along its readings, a drag elsewhere
// pans and the wheel zooms about the pointer. The keys belong to the
// window's menu, which calls the functions here.
//
// What is drawn is laid out once per paint (Layout) and then painted, into
// the widget, into a picture of any scale (Image), or written as SVG with
// at most four points per pixel column (Svg).

#include "review/Axis.h"
#include "review/Figures.h"
#include "review/Span.h"
#include "review/Trace.h"

#include <QByteArray>
#include <QImage>
#include <QLocale>
#include <QWidget>

#include <functional>
#include <vector>

namespace review {

class TTraceView : public QWidget {
    Q_OBJECT
public:
    explicit TTraceView(QWidget* parent = nullptr);

    // The trace shown (not owned); nullptr shows nothing.
    void setTrace(const Trace* trace);
    const Trace* trace() const noexcept { return trace_; }

    Span View() const noexcept { return span_; }
    // Shows that stretch, kept on the readings.
    void setView(const Span& span);
    // Pinned to the newest reading as readings come (a live trace).
    bool Following() const noexcept { return following_; }
    void setFollowing(bool on);
    // The trace changed (readings came or went): a following view moves
    // to the newest, and it is drawn again.
    void Refresh();

    void FitAll();
    // factor times as long, about the middle (or, when following, its end).
    void Zoom(double factor);
    // By a part of the view's length (negative: back).
    void Pan(double part);
    void GoToStart();
    void GoToEnd();

    Cursor CursorA() const noexcept { return a_; }
    Cursor CursorB() const noexcept { return b_; }
    // Puts a cursor on the reading nearest to ms.
    void PlaceCursor(bool b, double ms);
    // Moves a cursor by `readings` readings (placing it at the view's edge
    // when it is not placed), keeping it in view.
    void StepCursor(bool b, long readings);
    void ClearCursors();

    // The user's decimal separator and language, for the labels.
    void setLocale(const QLocale& locale);
    QChar Separator() const noexcept { return separator_; }
    // A text in the middle of an empty view ("Lendo...").
    void setMessage(const QString& text);
    // A short text above the plot's right end ("Segurada").
    void setCorner(const QString& text);
    // The trace is a preview: readings here and there, drawn as points of
    // their own, and no cursors.
    void setPreview(bool on);
    bool Preview() const noexcept { return preview_; }

    // Called when the user moved the view (not when readings came), before
    // the cursors' callbacks.
    std::function<void()> OnViewChanged;
    // Called when the user panned or dragged a live view (it is held).
    std::function<void()> OnUserMoved;
    std::function<void()> OnCursorsChanged;

    // ---- Geometry, as plain values (also for tests)
    QRectF PlotRect(const QSizeF& size) const;
    QRectF PlotRect() const { return PlotRect(QSizeF(size())); }
    double XOf(double ms) const;
    double TimeAtX(double x) const;
    // The value range drawn at the last layout, bottom to top.
    double Bottom() const noexcept { return model_.bottom; }
    double Top() const noexcept { return model_.top; }
    // Whether the last layout drew single readings as points.
    bool DrewPoints() const noexcept { return model_.points; }
    // What the last picture says in the middle of the plot (empty when it
    // shows readings).
    QString CentreText() const;
    // The last picture's time axis labels, each with its place (left edge,
    // width): texts shown whole within the widget.
    struct PlacedLabel {
        QString text;
        double left = 0, width = 0;
        bool date = false;
    };
    std::vector<PlacedLabel> AxisLabels() const;

    // ---- Export
    // The view as a picture at scale times its pixels (1 or 2).
    QImage Image(double scale);
    // The view as SVG, at its size.
    QByteArray Svg();

    // Colours of the plot.
    static QColor Background() { return QColor(0, 0, 0); }
    static QColor Grid() { return QColor(0, 88, 0); }
    static QColor Line() { return QColor(0, 255, 0); }
    static QColor CursorColor(bool b) { return b ? QColor(0, 220, 255) : QColor(255, 220, 0); }
    static QColor Invalid() { return QColor(170, 170, 170); }
    static QColor PreviewLine() { return QColor(0, 150, 0); }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    // What a paint draws, laid out for a size and device pixel ratio.
    struct Model {
        QSizeF size;
        QRectF plot;
        double dpr = 1;
        Span span;
        double bottom = 0, top = 1;
        std::vector<TimeTick> timeTicks;
        std::int64_t timeStep = 1000;
        std::vector<double> valueTicks;
        int valueDecimals = 0;
        QString unit;
        // The units in view besides the one drawn, which are left out: a
        // value is never drawn on another unit's axis.
        QStringList otherUnits;
        bool unitsScattered = false; // more runs of it than kMostUnitRuns: none drawn
        QString why;                 // why nothing is drawn, when it is empty for a reason
        // The time axis' labels and the dates below them: text and left
        // edge (NaN: left out), placed whole inside the widget.
        std::vector<QString> timeTexts, dateTexts;
        std::vector<double> timeLeft, dateLeft;
        bool empty = true;
        bool points = false;
        int columns = 0; // device columns over the plot
        std::size_t pointCount = 0;
    };
    void Layout(const QSizeF& size, double dpr, Model& m);
    // The readings of runs (of one unit) in view, into columns_, and into
    // points_ when they are single readings.
    void Readings(const std::vector<series::IndexSpan>& runs, Model& m);
    void Paint(QPainter& p, const Model& m) const;
    QString Centre(const Model& m) const;
    double Y(const Model& m, double v) const noexcept;
    // The readings' first and last times (0 when empty).
    bool Extent(double& first, double& last) const;
    void Keep();
    void ChangeView(const Span& span);
    void CursorsChanged();
    int CursorNear(double x) const; // 0: A, 1: B, -1: none

    const Trace* trace_ = nullptr;
    Span span_{0, 30000};
    bool following_ = false;
    Cursor a_, b_;
    QLocale locale_;
    QChar separator_ = QChar(u'.');
    QString message_;
    QString corner_;
    bool preview_ = false;
    Model model_;
    mutable std::vector<series::Column> columns_, scratch_;
    mutable std::vector<series::Point> points_;

    // Mouse state.
    enum class Drag { None, Pending, Pan, CursorA, CursorB } drag_ = Drag::None;
    QPointF pressAt_;
    Span pressSpan_;
    bool pressB_ = false;
};

} // namespace review
