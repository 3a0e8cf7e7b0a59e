#include "Beep.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <canberra.h>

namespace tg {

bool BeepQueue::Request() {
    if (playing_ && waiting_ >= MaxWaiting)
        return false;
    ++waiting_;
    PlayNext();
    return true;
}

void BeepQueue::Finished() {
    playing_ = false;
    PlayNext();
}

void BeepQueue::PlayNext() {
    // A sound that cannot be played is done at once (the player falls back
    // to something immediate), so the loop goes on with the next one.
    while (!playing_ && waiting_ > 0) {
        --waiting_;
        playing_ = play_();
    }
}

struct DesktopBeeper::Impl {
    std::function<void()> fallback;
    ca_context* ctx = nullptr;
    ca_proplist* props = nullptr;
    bool opened = false;
    bool available = true;
    std::weak_ptr<Impl> self;
    BeepQueue queue{[this] { return Play(); }};

    void Fallback() {
        if (fallback)
            fallback();
        else
            QApplication::beep();
    }

    bool Open() {
        if (opened)
            return available;
        opened = true;
        available = ca_context_create(&ctx) == CA_SUCCESS && ca_proplist_create(&props) == CA_SUCCESS &&
                    ca_proplist_sets(props, CA_PROP_EVENT_ID, "bell") == CA_SUCCESS &&
                    ca_proplist_sets(props, CA_PROP_EVENT_DESCRIPTION, "Alarme de nível") == CA_SUCCESS &&
                    ca_proplist_sets(props, CA_PROP_CANBERRA_CACHE_CONTROL, "permanent") == CA_SUCCESS &&
                    ca_context_open(ctx) == CA_SUCCESS;
        return available;
    }

    // Starts one sound; true while it plays (Finished() follows), false
    // when the fallback rang instead.
    bool Play() {
        if (!Open()) {
            Fallback();
            return false;
        }
        auto* keep = new std::weak_ptr<Impl>(self);
        if (ca_context_play_full(ctx, 0, props, &Impl::Finished, keep) != CA_SUCCESS) {
            delete keep;
            available = false;
            Fallback();
            return false;
        }
        return true;
    }

    // Called by libcanberra on its own thread.
    static void Finished(ca_context*, uint32_t, int, void* userdata) {
        auto* keep = static_cast<std::weak_ptr<Impl>*>(userdata);
        std::weak_ptr<Impl> weak = *keep;
        delete keep;
        if (!qApp)
            return;
        QMetaObject::invokeMethod(
            qApp,
            [weak] {
                if (auto impl = weak.lock())
                    impl->queue.Finished();
            },
            Qt::QueuedConnection);
    }

    ~Impl() {
        if (ctx)
            ca_context_destroy(ctx);
        if (props)
            ca_proplist_destroy(props);
    }
};

DesktopBeeper::DesktopBeeper(std::function<void()> fallback) : impl_(std::make_shared<Impl>()) {
    impl_->fallback = std::move(fallback);
    impl_->self = impl_;
}

DesktopBeeper::~DesktopBeeper() = default;

void DesktopBeeper::Beep() {
    impl_->queue.Request();
}

bool DesktopBeeper::SoundAvailable() const {
    return impl_->available;
}

namespace {

Beeper* g_beeper = nullptr;

Beeper& DefaultBeeper() {
    static DesktopBeeper desktop;
    return desktop;
}

} // namespace

Beeper* SetBeeper(Beeper* beeper) {
    Beeper* old = g_beeper;
    g_beeper = beeper;
    return old;
}

void MessageBeep() {
    (g_beeper ? *g_beeper : DefaultBeeper()).Beep();
}

} // namespace tg
