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
