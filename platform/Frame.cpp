#include "Frame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace tg {
namespace {

FrameScope* g_current = nullptr;
FrameCounts g_counts;

int LoopLevel() {
    return QThread::currentThread()->loopLevel();
}

// Has Qt paint what is marked in the window and flush it, now: the update
// request it posted for itself when the first control was marked, delivered
// at once (and taken from the queue, where it would find nothing left to
// do). A request posted while this one is delivered stays queued.
void Sync(QWidget* window) {
    ++g_counts.shown;
    QCoreApplication::removePostedEvents(window, QEvent::UpdateRequest);
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window, &request);
}

} // namespace

FrameScope::FrameScope() : loopLevel_(LoopLevel()) {
    if (g_current && g_current->loopLevel_ == loopLevel_)
        return; // nested: the outer scope shows the frame
    owner_ = true;
    outer_ = g_current;
    g_current = this;
}

FrameScope::~FrameScope() {
    if (!owner_)
        return;
    // Nothing marked from here on belongs to this frame.
    g_current = outer_;
    for (int i = 0; i < count_; ++i) {
        QWidget* window = windows_[std::size_t(i)].data();
        if (window && window->isVisible())
            Sync(window);
    }
}

bool FrameScope::Note(QWidget* window) {
    for (int i = 0; i < count_; ++i) {
        if (windows_[std::size_t(i)] == window)
            return true;
    }
    if (count_ == kCapacity)
        return false;
    windows_[std::size_t(count_++)] = window;
    return true;
}

void ShowAtOnce(QWidget* widget) {
    if (widget)
        ShowAtOnce(widget, widget->rect());
}

void ShowAtOnce(QWidget* widget, const QRect& rect) {
    if (!widget || !widget->isVisible())
        return;
    FrameScope* frame = g_current;
    if (frame && frame->loopLevel_ == LoopLevel()) {
        widget->update(rect);
        if (frame->Note(widget->window()))
            return;
        Sync(widget->window());
        return;
    }
    ++g_counts.shown;
    widget->repaint(rect);
}

FrameCounts ShownFrames() {
    return g_counts;
}

} // namespace tg
