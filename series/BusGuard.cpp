#include "series/BusGuard.h"

#include <mutex>
#include <signal.h>

namespace series::detail {
namespace {

// Read by the handler: initial-exec TLS, which a signal handler may touch.
__attribute__((tls_model("initial-exec"))) thread_local BusJump* tJump = nullptr;
struct sigaction gPrevious;

void OnBus(int sig, siginfo_t* info, void* context) {
    if (BusJump* j = tJump) {
        tJump = nullptr;
        siglongjmp(j->where, 1);
    }
    // Not a page being read under a guard: what was there before decides.
    if (gPrevious.sa_flags & SA_SIGINFO) {
        if (gPrevious.sa_sigaction) {
            gPrevious.sa_sigaction(sig, info, context);
            return;
        }
    } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
        gPrevious.sa_handler(sig);
        return;
    }
    // The default action: the access is made again on return and ends the
    // program with SIGBUS, as it would have without this handler.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGBUS, &dfl, nullptr);
}

} // namespace

void InstallBusHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_sigaction = OnBus;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &gPrevious);
    });
}

void SetBusJump(BusJump* jump) noexcept {
    tJump = jump;
}

} // namespace series::detail
