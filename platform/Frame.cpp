#include "Frame.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsEffect>
#include <QRegion>
#include <QThread>
#include <QWindow>

namespace tg {
namespace {

FrameScope* g_current = nullptr;
FrameCounts g_counts;

int LoopLevel() {
    return QThread::currentThread()->loopLevel();
}

// A widget to show, with its direct look if it has one.
struct Item {
    QWidget* widget;
    const DirectLook* look;
};

bool RgbTarget(const QImage& image) {
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return image.devicePixelRatio() == 1.0;
    default:
        return false;
    }
}

// The regions of the last few direct frames: ticks show the same few sets of
// controls (with or without a new text), and reusing their regions spares
// building one each time (and Qt's backing store compares a region it was
// given before cheaply with the one it keeps).
class DirectRegions {
public:
    const QRegion& For(const QRect* r, int n) {
        for (Entry& e : entries_) {
            if (e.Matches(r, n)) {
                e.used = ++clock_;
                return e.region;
            }
        }
        Entry* oldest = &entries_[0];
        for (Entry& e : entries_)
            if (e.used < oldest->used)
                oldest = &e;
        QRegion built;
        for (int i = 0; i < n; ++i) {
            built += r[i];
            oldest->rects[std::size_t(i)] = r[i];
        }
        oldest->count = n;
        oldest->region = built;
        oldest->used = ++clock_;
        return oldest->region;
    }

private:
    struct Entry {
        std::array<QRect, FrameScope::kCapacity> rects;
        int count = -1;
        QRegion region;
        long long used = 0;
        bool Matches(const QRect* r, int n) const {
            if (n != count)
                return false;
            for (int i = 0; i < n; ++i)
                if (rects[std::size_t(i)] != r[i])
                    return false;
            return true;
        }
    };
    std::array<Entry, 4> entries_;
    long long clock_ = 0;
};

// Copies the looks straight into the backing store and flushes once; false
// when that cannot be done, before anything was painted.
bool ShowDirect(QWidget* window, const Item* items, int n) {
    QBackingStore* store = window->backingStore();
    QWindow* handle = window->windowHandle();
    if (!store || !handle || !handle->isExposed() || !window->testAttribute(Qt::WA_Mapped) ||
        store->size() != window->size())
        return false;
    std::array<QRect, FrameScope::kCapacity> rects;
    for (int i = 0; i < n; ++i)
        rects[std::size_t(i)] = QRect(items[i].widget->mapTo(window, QPoint(0, 0)), items[i].widget->size());
    static DirectRegions regions;
    const QRegion& region = regions.For(rects.data(), n);

    store->beginPaint(region);
    QPaintDevice* device = store->paintDevice();
    if (!device || device->devType() != QInternal::Image || !RgbTarget(*static_cast<QImage*>(device))) {
        store->endPaint();
        return false;
    }
    auto& target = *static_cast<QImage*>(device);
    for (int i = 0; i < n; ++i)
        items[i].look->CopyLook(target, rects[std::size_t(i)].topLeft());
    store->endPaint();
    store->flush(region);
    return true;
}

// Shows the widgets of one window: all copied directly when each can be,
// else through Qt's repaint of the window (one paint, one flush).
void ShowWindow(QWidget* window, const Item* items, int n) {
    bool direct = true;
    for (int i = 0; i < n && direct; ++i) {
        const Item& it = items[i];
        direct = it.look && it.look->HasDirectLook() && it.widget->updatesEnabled() && WhollySeen(it.widget);
    }
    ++g_counts.shown;
    if (direct && ShowDirect(window, items, n)) {
        ++g_counts.direct;
        return;
    }
    for (int i = 0; i < n; ++i)
        items[i].widget->update();
    // Paints everything of the window waiting for a paint, now, and flushes
    // it once.
    QEvent sync(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window, &sync);
}

// Shows the visible widgets, window by window, in the order they were noted.
void Show(const Item* items, int n) {
    std::array<Item, FrameScope::kCapacity> same;
    std::array<bool, FrameScope::kCapacity> done{};
    std::array<QWidget*, FrameScope::kCapacity> windows;
    for (int i = 0; i < n; ++i)
        windows[std::size_t(i)] = items[i].widget->window();
    for (int i = 0; i < n; ++i) {
        if (done[std::size_t(i)])
            continue;
        QWidget* window = windows[std::size_t(i)];
        int m = 0;
        for (int j = i; j < n; ++j) {
            if (!done[std::size_t(j)] && windows[std::size_t(j)] == window) {
                same[std::size_t(m++)] = items[j];
                done[std::size_t(j)] = true;
            }
        }
        ShowWindow(window, same.data(), m);
    }
}

} // namespace

// Only when the widget is wholly seen is a copy of its look into the
// backing store what Qt's own painting would put there.
bool WhollySeen(const QWidget* w) {
    if (w->testAttribute(Qt::WA_NativeWindow) && !w->isWindow())
        return false;
    QRect r = w->rect();
    for (const QWidget* c = w; !c->isWindow(); c = c->parentWidget()) {
        const QWidget* p = c->parentWidget();
        if (!p)
            return false;
        if (!c->mask().isEmpty() || c->graphicsEffect() || (c != w && c->testAttribute(Qt::WA_NativeWindow)))
            return false;
        r.translate(c->pos());
        if (!p->rect().contains(r))
            return false;
        // Children are stacked in list order: those after c lie over it.
        const QObjectList& siblings = p->children();
        bool above = false;
        for (const QObject* o : siblings) {
            if (o == c) {
                above = true;
                continue;
            }
            if (!above || !o->isWidgetType())
                continue;
            const auto* s = static_cast<const QWidget*>(o);
            if (s->isWindow() || !s->isVisible() || !s->geometry().intersects(r))
                continue;
            // A masked sibling covers only its mask.
            const QRegion mask = s->mask();
            if (mask.isEmpty() || mask.intersects(r.translated(-s->pos())))
                return false;
        }
    }
    return true;
}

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
    // Nothing noted from here on belongs to this frame.
    g_current = outer_;
    std::array<Item, kCapacity> shown;
    int n = 0;
    for (int i = 0; i < count_; ++i) {
        QWidget* w = widgets_[std::size_t(i)].data();
        if (w && w->isVisible())
            shown[std::size_t(n++)] = Item{w, looks_[std::size_t(i)]};
    }
    if (n > 0)
        Show(shown.data(), n);
}

bool FrameScope::Note(QWidget* widget, const DirectLook* look) {
    for (int i = 0; i < count_; ++i) {
        if (widgets_[std::size_t(i)] == widget)
            return true;
    }
    if (count_ == kCapacity)
        return false;
    widgets_[std::size_t(count_)] = widget;
    looks_[std::size_t(count_)] = look;
    ++count_;
    return true;
}

void ShowAtOnce(QWidget* widget, const DirectLook* look) {
    if (!widget || !widget->isVisible())
        return;
    FrameScope* frame = g_current;
    if (frame && frame->loopLevel_ == LoopLevel() && frame->Note(widget, look))
        return;
    const Item item{widget, look};
    Show(&item, 1);
}

FrameCounts ShownFrames() {
    return g_counts;
}

} // namespace tg
