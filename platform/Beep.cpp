#include "Beep.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <canberra.h>

namespace tg {

struct DesktopBeeper::Impl {
    std::function<void()> fallback;
    ca_context* ctx = nullptr;
    ca_proplist* props = nullptr;
    bool opened = false;
    bool available = true;
    int pending = 0;      // requests not yet started
    bool playing = false; // one sound is being played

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

    // Starts the next queued sound. Runs on the user-interface thread.
    void PlayNext(const std::shared_ptr<Impl>& self) {
        if (playing || pending == 0)
            return;
        --pending;
        if (!Open()) {
            Fallback();
            return PlayNext(self);
        }
        playing = true;
        auto* keep = new std::weak_ptr<Impl>(self);
        const int r = ca_context_play_full(ctx, 0, props, &Impl::Finished, keep);
        if (r != CA_SUCCESS) {
            delete keep;
            playing = false;
            available = false;
            Fallback();
            PlayNext(self);
        }
    }

    static void Finished(ca_context*, uint32_t, int, void* userdata) {
        auto* keep = static_cast<std::weak_ptr<Impl>*>(userdata);
        std::weak_ptr<Impl> weak = *keep;
        delete keep;
        if (!qApp)
            return;
        QMetaObject::invokeMethod(
            qApp,
            [weak] {
                if (auto self = weak.lock()) {
                    self->playing = false;
                    self->PlayNext(self);
                }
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
}

DesktopBeeper::~DesktopBeeper() = default;

void DesktopBeeper::Beep() {
    ++impl_->pending;
    impl_->PlayNext(impl_);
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
