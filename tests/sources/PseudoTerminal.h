#pragma once
// A pseudo-terminal pair for the serial line tests: the source opens the
// device end (/dev/pts/N) as it would /dev/ttyACM0, and the test writes into
// the other end as the microcontroller would.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <ctime>

class PseudoTerminal {
public:
    PseudoTerminal() {
        // Non-blocking, so that a writer whose reader is gone can give up.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
            char name[128];
            if (::ptsname_r(master_, name, sizeof name) == 0)
                device_ = name;
        }
    }
    ~PseudoTerminal() { CloseWriter(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool Ok() const { return master_ >= 0 && !device_.empty(); }
    const std::string& Device() const { return device_; }

    // Writes everything, waiting while the terminal's buffer is full; false
    // when stop is set meanwhile or nothing drains it for seconds.
    bool Write(const std::string& bytes, const std::atomic<bool>* stop = nullptr) {
        std::size_t done = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if ((stop && *stop) || std::chrono::steady_clock::now() > end)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (n <= 0)
                return false;
            done += std::size_t(n);
        }
        return true;
    }

    // The microcontroller goes away: the device end sees a hang-up.
    void CloseWriter() {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    std::string device_;
};

// Polls until cond() is true or a generous deadline passes (a sanitized
// build on a busy machine); returns cond()'s last value.
template <typename F> bool WaitFor(F cond, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A device sending readings at its own pace: count lines ("<i>.25\n"), the
// i-th at start + i/rate on the monotonic clock, from a thread of its own.
// Sent() gives, once Done(), the wall-clock ms at which each line was
// written.
class PacedWriter {
public:
    PacedWriter(PseudoTerminal& pty, int rate, int count)
        : sent_(std::size_t(count)), thread_([this, &pty, rate, count] {
              const auto start = std::chrono::steady_clock::now();
              for (int i = 0; i < count; ++i) {
                  std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * i / rate));
                  if (!pty.Write(std::to_string(i) + ".25\n"))
                      break;
                  timespec wall{};
                  ::clock_gettime(CLOCK_REALTIME, &wall);
                  sent_[std::size_t(i)] = (long long)wall.tv_sec * 1000 + wall.tv_nsec / 1000000;
                  written_.store(i + 1);
              }
              done_.store(true);
          }) {}
    ~PacedWriter() { thread_.join(); }
    bool Done() const { return done_.load(); }
    int Written() const { return written_.load(); }
    const std::vector<long long>& Sent() const { return sent_; }

private:
    std::vector<long long> sent_;
    std::atomic<int> written_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};
