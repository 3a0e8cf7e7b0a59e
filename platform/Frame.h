#pragma once
// One frame per display tick. Controls that "paint at once" call ShowAtOnce:
// outside a tick the control reaches the screen there and then, as a repaint
// would do it; while a tick's FrameScope is open, the control is only noted,
// and when the tick's outermost FrameScope closes, everything noted reaches
// the screen together, in one paint and one flush of its window. Either way
// the change is on the screen before the tick or event that made it is over;
// nothing waits for the event loop.
//
// A control whose whole look is one opaque picture it keeps itself (the
// scope's picture, an LED's image) implements DirectLook: a frame made only
// of such controls is copied straight into the window's backing store and
// flushed, without Qt's paint events, regions and painters, so it allocates
// nothing. A frame with any other control (a label that took a new caption)
// goes through Qt: every noted control is marked for update and the window
// is synced once, which paints all of it and flushes once.

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <array>

namespace tg {

class DirectLook {
public:
    // Whether the whole look can be copied now (an LED stretched to another
    // size than its image cannot).
    virtual bool HasDirectLook() const = 0;
    // Copies the whole look onto target with its top-left corner at `at`
    // (clipped to target). target is Format_RGB32, ARGB32 or
    // ARGB32_Premultiplied; the look is opaque.
    virtual void CopyLook(QImage& target, QPoint at) const = 0;

protected:
    ~DirectLook() = default;
};

// Shows the widget's current look at once: now, or at the end of the open
// frame. A widget with a direct look passes it too (itself). A widget that
// is not visible is left alone, as a repaint leaves it.
void ShowAtOnce(QWidget* widget, const DirectLook* look = nullptr);

// The whole widget is seen on its window's surface: inside every parent,
// under no visible sibling, without mask, graphics effect or native child
// window on the way. Only then is a copy of its look into the backing store
// what Qt's own painting would put there.
bool WhollySeen(const QWidget* widget);

// The frame of one tick, from construction to destruction. Frames nest, and
// the outermost shows what was noted. A frame opened inside a nested event
// loop (a modal box) is a frame of its own, and what that loop shows outside
// any frame is not held back by the frame that waits below it.
class FrameScope {
public:
    FrameScope();
    ~FrameScope();
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;

    // Widgets one frame gathers; more are shown at once as they come.
    static constexpr int kCapacity = 16;

private:
    friend void ShowAtOnce(QWidget* widget, const DirectLook* look);
    bool Note(QWidget* widget, const DirectLook* look);

    FrameScope* outer_ = nullptr; // the frame this one hides, if any
    int loopLevel_ = 0;
    bool owner_ = false; // the outermost at its loop level: it shows the frame
    int count_ = 0;
    std::array<QPointer<QWidget>, kCapacity> widgets_;
    std::array<const DirectLook*, kCapacity> looks_{};
};

// Frames shown so far, for tests and benchmarks: all of them (each one paint
// and one flush of a window), and those copied straight into the backing
// store.
struct FrameCounts {
    long long shown = 0;
    long long direct = 0;
};
FrameCounts ShownFrames();

} // namespace tg
