// A microcontroller on a serial line, for the end-to-end tests: opens a
// pseudo-terminal, prints the path of its device end (as /dev/ttyACM0 would
// be), then writes LINE every PERIOD_MS milliseconds until SIGTERM or SIGINT
// comes, and closes its end as a board that is unplugged goes away. SIGUSR1
// makes it fall silent while still plugged in, and the next SIGUSR1 makes it
// print again, as a board whose program stalls and recovers.
//
// Usage: pty_feed LINE [PERIOD_MS]   (default 20 ms)

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_silent = 0;

void Stop(int) {
    g_stop = 1;
}

void Silence(int) {
    g_silent = !g_silent;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LINE [PERIOD_MS]\n", argv[0]);
        return 2;
    }
    const std::string line = std::string(argv[1]) + "\n";
    const long periodMs = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 20;
    struct sigaction sa {};
    sa.sa_handler = Stop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    struct sigaction quiet {};
    quiet.sa_handler = Silence;
    sigaction(SIGUSR1, &quiet, nullptr);

    // Non-blocking: while nobody reads, lines are dropped, as a board's are.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
        std::perror("pty_feed");
        return 1;
    }
    std::printf("%s\n", name);
    std::fflush(stdout);
    // Each line at its own time on the clock, so the pace is exact however
    // long a write takes.
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!g_stop) {
        if (!g_silent && write(master, line.data(), line.size()) < 0 && errno != EAGAIN && errno != EINTR &&
            errno != EIO) {
            std::perror("pty_feed: write");
            return 1;
        }
        next.tv_nsec += (periodMs % 1000) * 1000000L;
        next.tv_sec += periodMs / 1000 + next.tv_nsec / 1000000000L;
        next.tv_nsec %= 1000000000L;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    close(master);
    return 0;
}
