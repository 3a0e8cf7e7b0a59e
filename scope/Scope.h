#pragma once
// TScope: the strip-chart display. It keeps a grid, a baseline and a trace in
// an off-screen picture; on every tick of its own timer it scrolls the picture
// two pixels to the left, draws the newest trace segment at the height stored
// in Position one tick earlier, shows the picture at once and then fires
// OnUpdate, where the owner stores the next Position. The tick is one frame:
// the picture and whatever OnUpdate changes are painted by Qt together and
// reach the screen in one flush, before the tick returns.
//
// The picture is kept as a ring: scrolling moves the column where it starts
// instead of moving every pixel, and a tick draws only its four newest
// columns. Picture() gives it in plain order.
//
// Baseline and Position are whole percentages of the height above the bottom
// edge (100 is the top row, 0 lies just below the picture); Interval counts in
// units of 10 ms.

#include "platform/Colors.h"
#include "platform/Events.h"
#include "platform/Frame.h"
#include "platform/Timer.h"
#include "scope/PixelCanvas.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

class TScope : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Baseline READ Baseline WRITE setBaseline)
    Q_PROPERTY(int Gridsize READ Gridsize WRITE setGridsize)
    Q_PROPERTY(bool Active READ Active WRITE setActive)
    Q_PROPERTY(int Position READ Position WRITE setPosition)
    Q_PROPERTY(int Interval READ Interval WRITE setInterval)
    Q_PROPERTY(TColor Color READ Color WRITE setColor)
    Q_PROPERTY(TColor Gridcolor READ Gridcolor WRITE setGridcolor)
    Q_PROPERTY(TColor Linecolor READ Linecolor WRITE setLinecolor)
    Q_PROPERTY(TColor Basecolor READ Basecolor WRITE setBasecolor)

public:
    explicit TScope(QWidget* parent = nullptr);
    ~TScope() override;

    // Every assignment redraws the whole picture (the trace is erased) and,
    // when the scope sits on a parent widget, shows it at once.
    int Baseline() const { return baseline_; }
    void setBaseline(int percent);
    // Stored rounded toward zero to an even value (15 -> 14, -3 -> -2); every
    // assignment redraws like Baseline. A spacing below 2 draws as 2.
    int Gridsize() const { return gridsize_; }
    void setGridsize(int pixels);
    // Starts or stops the timer; true on a running scope changes nothing.
    bool Active() const { return active_; }
    void setActive(bool on);
    // The height of the next trace point; used by the next tick.
    int Position() const { return position_; }
    void setPosition(int percent) {
        position_ = percent;
        hasPosition_ = true;
    }
    // No point for the next tick: a reading that is missing leaves a gap in
    // the trace, never a line at a made-up height. The trace goes on from
    // the next point set; a lone point is one pixel. Position() keeps the
    // last height set.
    void setNoPosition() { hasPosition_ = false; }
    bool HasPosition() const { return hasPosition_; }
    // Timer period in units of 10 ms; 0 (or less) never ticks. Every
    // assignment restarts the period while active.
    int Interval() const { return interval_; }
    void setInterval(int tens);

    // Background, grid, trace and baseline colours: they show from the next
    // drawing step that uses them.
    TColor Color() const { return color_; }
    void setColor(TColor c) { color_ = c; }
    TColor Gridcolor() const { return gridcolor_; }
    void setGridcolor(TColor c) { gridcolor_ = c; }
    TColor Linecolor() const { return linecolor_; }
    void setLinecolor(TColor c) { linecolor_ = c; }
    TColor Basecolor() const { return basecolor_; }
    void setBasecolor(TColor c) { basecolor_ = c; }

    // Called at the end of every tick with the scope as sender.
    TNotifyEvent OnUpdate;

    // The picture row of a percentage of height, computed in 80-bit extended
    // precision as the instrument always has: round(height * 0.01 * percent),
    // an exact half to even, subtracted from height. Rows beyond the int range
    // are limited to it.
    static int PercentToRow(int height, int percent);

    // Redraws the whole picture: background, grid, baseline; the trace
    // restarts on the baseline. Does not show the picture.
    void DrawBackground();
    // One tick: scroll, draw the new columns and the newest trace segment,
    // fire OnUpdate, and show the picture with what OnUpdate changed, at
    // once, in one frame.
    void SweepStep();

    // The off-screen picture, at the control's current size, from its left
    // column on.
    const QImage& Picture() const;

    const TTimer& SweepTimer() const { return sweepTimer_; }
    int BaselineRow() const { return baselineRow_; }
    int LastRow() const { return lastRow_; }
    int GridTick() const { return gridTick_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Brings the picture to the control's size: content kept at the top-left,
    // the added area in the current brush colour. Qt tells a hidden widget of
    // a new size only when it is shown, so every user of the picture calls
    // this first.
    void FollowSize() const;
    // The picture onto the screen, at once (with the tick's frame).
    void PaintNow();
    // A tick's change onto the screen, at once (with the tick's frame).
    void ShowStep();
    // Rows BaselineRow + k * spacing (k != 0) inside the picture, from x0 to
    // x1, on the given canvas (the picture or the tick's strip).
    void DrawGridRows(tg::PixelCanvas& canvas, int x0, int x1, int spacing);
    // Turns the ring back into plain order (the left column first).
    void Unwind() const;
    // Column x of the picture (in plain order) into column i of the strip.
    void LoadStripColumn(int x, int i);
    // The strip back into the picture's columns x0 .. x0+3.
    void StoreStrip(int x0);
    int Spacing() const { return gridsize_ < 2 ? 2 : gridsize_; }

    static constexpr int kStripWidth = 4;

    // Declared before the timer: the timer is destroyed first. The picture
    // is a ring: its column x lies in column (x + origin_) % width.
    mutable QImage offscreenBitmap_;
    mutable int origin_ = 0;
    tg::PixelCanvas canvas_{offscreenBitmap_};
    // A tick's drawing: the picture's four newest columns, drawn with the
    // picture's own rules and copied back into the ring.
    QImage strip_;
    tg::PixelCanvas stripCanvas_{strip_};
    // The strip's two newest columns are the picture's, as of this version
    // of the picture: the next tick need not load them again.
    long long stripVersion_ = -1;
    mutable long long version_ = 0;
    // The version of the picture last shown whole on the window, or -1.
    // Whatever Qt paints of the control later is the picture as it is then,
    // so the window never shows an older one than this.
    long long shownVersion_ = -1;
    void Changed() const { ++version_; }
    // The picture's brush: the fill of area added by a resize.
    TColor brushColor_ = clBlack;
    TTimer sweepTimer_{this};
    QPainter painter_;

    int baseline_ = 0;
    int gridsize_ = 0;
    bool active_ = false;
    int position_ = 0;
    int interval_ = 0;
    TColor color_ = clBlack;
    TColor gridcolor_ = clBlack;
    TColor linecolor_ = clBlack;
    TColor basecolor_ = clBlack;

    int baselineRow_ = 0;
    int lastRow_ = 0;
    int olderRow_ = 0;
    bool hasPosition_ = true;
    // Whether the points one and two ticks ago were there.
    bool lastValid_ = true;
    bool olderValid_ = true;
    int gridTick_ = 1;
    bool ready_ = false;
};
