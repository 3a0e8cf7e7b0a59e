#pragma once
// One frame per display tick. A control that "paints at once" calls
// ShowAtOnce after changing its look. Outside a tick that is a repaint():
// the control is painted and flushed there and then. While a tick's
// FrameScope is open, the control is only marked with update(), and when the
// tick's outermost FrameScope closes, Qt paints everything marked in each
// window touched and flushes that window once, by delivering the window's
// update request at once. Either way the change is on the screen before the
// tick or event that made it is over; nothing waits for the event loop, and
// every pixel still comes from the controls' own paint events.

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <array>

namespace tg {

// Shows the widget's current look at once: now, or at the end of the open
// frame. With a rectangle (in the widget's coordinates) only that part is
// painted again. A widget that is not visible is left alone, as a repaint
// leaves it.
void ShowAtOnce(QWidget* widget);
void ShowAtOnce(QWidget* widget, const QRect& rect);

// The frame of one tick, from construction to destruction. Frames nest, and
// the outermost shows what was marked. A frame opened inside a nested event
// loop (a modal box) is a frame of its own, and what that loop shows outside
// any frame is not held back by the frame that waits below it.
class FrameScope {
public:
    FrameScope();
    ~FrameScope();
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;

    // Windows one frame gathers; a control of a further window is shown at
    // once as it comes.
    static constexpr int kCapacity = 4;

private:
    friend void ShowAtOnce(QWidget* widget, const QRect& rect);
    bool Note(QWidget* window);

    FrameScope* outer_ = nullptr; // the frame this one hides, if any
    int loopLevel_ = 0;
    bool owner_ = false; // the outermost at its loop level: it shows the frame
    int count_ = 0;
    std::array<QPointer<QWidget>, kCapacity> windows_;
};

// Frames shown so far (each one paint and one flush of a window), for tests
// and benchmarks.
struct FrameCounts {
    long long shown = 0;
};
FrameCounts ShownFrames();

} // namespace tg
