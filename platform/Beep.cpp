#include "Beep.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <canberra.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <unordered_map>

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

namespace {

// The sound ends' pipe, opened once and never closed; and, on the event
// loop's thread, its reader and the listeners by token.
int g_ends[2] = {-1, -1};
std::once_flag g_endsOpened;
QPointer<QSocketNotifier> g_endsReader;
std::unordered_map<std::uintptr_t, std::function<void()>*> g_listeners;
std::uintptr_t g_lastToken = 0;

bool OpenEnds() {
    std::call_once(g_endsOpened, [] {
        if (::pipe2(g_ends, O_CLOEXEC | O_NONBLOCK) != 0)
            g_ends[0] = g_ends[1] = -1;
    });
    return g_ends[0] >= 0;
}

void ReadEnds() {
    // Each report is one token, written whole (far below PIPE_BUF).
    std::uintptr_t tokens[64];
    for (;;) {
        const ssize_t n = ::read(g_ends[0], tokens, sizeof tokens);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (std::size_t i = 0; i < std::size_t(n) / sizeof tokens[0]; ++i) {
            const auto it = g_listeners.find(tokens[i]);
            if (it != g_listeners.end())
                (*it->second)(); // may make or free listeners: found afresh each time
        }
    }
}

} // namespace

SoundEnds::SoundEnds(std::function<void()> onEnd) : token_(reinterpret_cast<void*>(++g_lastToken)) {
    if (!QCoreApplication::instance() || !OpenEnds())
        return;
    if (!g_endsReader) {
        // Goes with the application object; a later one makes its own.
        g_endsReader = new QSocketNotifier(g_ends[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(g_endsReader.data(), &QSocketNotifier::activated, g_endsReader.data(),
                         [] { ReadEnds(); });
    }
    g_listeners[reinterpret_cast<std::uintptr_t>(token_)] = new std::function<void()>(std::move(onEnd));
    listening_ = true;
}

SoundEnds::~SoundEnds() {
    const auto it = g_listeners.find(reinterpret_cast<std::uintptr_t>(token_));
    if (it != g_listeners.end()) {
        delete it->second;
        g_listeners.erase(it);
    }
}

void SoundEnds::Report(void* token) noexcept {
    if (g_ends[1] < 0)
        return;
    const std::uintptr_t t = reinterpret_cast<std::uintptr_t>(token);
    [[maybe_unused]] const ssize_t n = ::write(g_ends[1], &t, sizeof t);
}

struct DesktopBeeper::Impl {
    std::function<void()> fallback;
    ca_context* ctx = nullptr;
    ca_proplist* props = nullptr;
    bool opened = false;
    bool available = true;
    BeepQueue queue{[this] { return Play(); }};
    SoundEnds ends{[this] { queue.Finished(); }};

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
        // A sound's end is heard of through the event loop; without one the
        // queue would wait for it forever.
        available = ends.Listening() && ca_context_create(&ctx) == CA_SUCCESS &&
                    ca_proplist_create(&props) == CA_SUCCESS &&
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
        if (ca_context_play_full(ctx, 0, props, &Impl::Finished, ends.Token()) != CA_SUCCESS) {
            available = false;
            Fallback();
            return false;
        }
        return true;
    }

    // Called by libcanberra on its own thread: only the report, nothing of Qt.
    static void Finished(ca_context*, uint32_t, int, void* token) { SoundEnds::Report(token); }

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
