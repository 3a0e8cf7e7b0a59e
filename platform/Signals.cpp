#include "Signals.h"

#include "platform/Application.h"

#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tg {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The signal handler's side: the first signal is written into the pipe that
// the event loop watches; the flag tells the handler a second one came.
int g_pipe[2] = {-1, -1};
std::atomic<int> g_received{0};

QPointer<QSocketNotifier> g_notifier;
// Which of the signals this program handles (not those found ignored).
bool g_handled[3] = {};

int SlotOf(int signo) {
    return signo == SIGTERM ? 0 : signo == SIGINT ? 1 : 2;
}
std::function<void(int)> g_onSignal;

void OnSignal(int signo) {
    int none = 0;
    if (!g_received.compare_exchange_strong(none, signo)) {
        // Already closing: end now. The signal is blocked inside its own
        // handler, so it takes effect, with its default action, on return.
        ::signal(signo, SIG_DFL);
        ::raise(signo);
        return;
    }
    const int saved = errno;
    const char byte = char(signo);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

bool OpenPipe() {
    if (g_pipe[0] >= 0)
        return true;
    return ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) == 0;
}

void Deliver() {
    char bytes[16];
    int signo = 0;
    for (ssize_t n; (n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0;)
        signo = bytes[n - 1];
    if (signo == 0 || !g_onSignal)
        return;
    // Copied: the handler may replace itself.
    const std::function<void(int)> handler = g_onSignal;
    Guard([&] { handler(signo); });
}

} // namespace

bool EndOnSignals(QObject* context, std::function<void(int signo)> onSignal) {
    if (!OpenPipe())
        return false;
    delete g_notifier.data();
    g_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, context);
    QObject::connect(g_notifier.data(), &QSocketNotifier::activated, g_notifier.data(), [] { Deliver(); });
    g_onSignal = std::move(onSignal);
    g_received = 0;

    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals)
        sigaddset(&sa.sa_mask, s); // one handler at a time
    sa.sa_flags = SA_RESTART;
    for (int s : kSignals) {
        // A signal ignored when the program started stays ignored, as the
        // one who started it asked (nohup, a job started in the background).
        struct sigaction old = {};
        if (::sigaction(s, nullptr, &old) != 0)
            return false;
        if (old.sa_handler == SIG_IGN && !(old.sa_flags & SA_SIGINFO) && !g_handled[SlotOf(s)])
            continue;
        if (::sigaction(s, &sa, nullptr) != 0)
            return false;
        g_handled[SlotOf(s)] = true;
    }
    return true;
}

void StopEndingOnSignals() {
    for (int s : kSignals) {
        if (g_handled[SlotOf(s)])
            ::signal(s, SIG_DFL);
        g_handled[SlotOf(s)] = false;
    }
    delete g_notifier.data();
    g_onSignal = nullptr;
    if (g_pipe[0] >= 0) {
        char bytes[16];
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
    }
    g_received = 0;
}

} // namespace tg
