#include "sources/ChildProcess.h"

#include "broker/Address.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sources {

namespace {

constexpr std::size_t kMaxLine = 64 * 1024;

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A pipe whose reading end does not block; both ends close on exec (the
// child gets its end as a standard descriptor by dup2, which clears that).
bool MakePipe(Descriptor& readEnd, Descriptor& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    return ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK) == 0;
}

// Whole lines out of a stream of bytes.
class Lines {
public:
    explicit Lines(const std::function<void(std::string_view)>& onLine) : onLine_(onLine) {}

    void Feed(const char* data, std::size_t n) {
        while (n > 0) {
            const char* end = static_cast<const char*>(std::memchr(data, '\n', n));
            const std::size_t take = end ? std::size_t(end - data) : n;
            if (!skipping_) {
                if (buffer_.size() + take > kMaxLine) {
                    buffer_.clear();
                    skipping_ = true;
                } else {
                    buffer_.append(data, take);
                }
            }
            if (end) {
                if (!skipping_ && onLine_)
                    onLine_(buffer_);
                buffer_.clear();
                skipping_ = false;
            }
            const std::size_t used = end ? take + 1 : take;
            data += used;
            n -= used;
        }
    }

private:
    const std::function<void(std::string_view)>& onLine_;
    std::string buffer_;
    bool skipping_ = false; // inside a line too long to keep
};

// Reads what is there now; false once the writing end is closed everywhere.
bool Drain(int fd, Lines& lines) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            lines.Feed(buf, std::size_t(n));
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// This process's environment with the given entries added or replaced; an
// entry without '=' takes the variable of that name out. The broker's
// password is never handed on: no child of ours needs it.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view key = entry.substr(0, entry.find('='));
        bool replaced = key == broker::kPasswordVariable;
        for (const std::string& x : extra)
            replaced = replaced || std::string_view(x).substr(0, x.find('=')) == key;
        if (!replaced)
            env.emplace_back(entry);
    }
    for (const std::string& x : extra)
        if (x.find('=') != std::string::npos)
            env.push_back(x);
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

pid_t Spawn(const ChildOptions& options, int out, int err, int& error) {
    std::vector<std::string> args = options.argv;
    std::vector<std::string> env = Environment(options.environment);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    if (err >= 0)
        posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    // Descriptors another library opened without close-on-exec stay here.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The child starts as a program started from a shell does: no signal
    // blocked or ignored because this thread or process has them so.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    if (options.ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = -1;
    const std::string& path = options.path.empty() ? options.argv[0] : options.path;
    error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? pid : -1;
}

// A descriptor that becomes readable when the child ends, whatever holds
// its pipes open; -1 where the kernel has none (before Linux 5.3).
int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return fd >= 0 ? int(fd) : -1;
#else
    (void)pid;
    return -1;
#endif
}

int Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1; // reaped by someone else (SIGCHLD ignored): status unknown
    }
    return status;
}

} // namespace

ChildOutcome RunChild(const ChildOptions& options, const std::function<void(std::string_view)>& onLine,
                      const std::function<void(std::string_view)>& onErrorLine) {
    ChildOutcome outcome;
    if (options.argv.empty()) {
        outcome.code = EINVAL;
        return outcome;
    }
    Descriptor outRead, outWrite, errRead, errWrite;
    if (!MakePipe(outRead, outWrite) || (options.captureErrors && !MakePipe(errRead, errWrite))) {
        outcome.code = errno;
        return outcome;
    }
    int error = 0;
    const pid_t pid = Spawn(options, outWrite.Get(), errWrite.Get(), error);
    if (pid < 0) {
        outcome.code = error;
        return outcome;
    }
    // Ours closed, so that the pipes end when the child's ends close.
    outWrite.Reset();
    errWrite.Reset();
    const Descriptor exitFd(OpenPidfd(pid));

    Lines out(onLine), err(onErrorLine);
    bool outOpen = true, errOpen = options.captureErrors, exited = false;
    const auto deadline = std::chrono::steady_clock::now() + options.deadline;
    ChildEnd stop = ChildEnd::Exited;
    for (;;) {
        if (exited) {
            // What it wrote before it ended is all in the pipes now; a child
            // it left behind may hold them open, and is not waited for.
            if (outOpen)
                Drain(outRead.Get(), out);
            if (errOpen)
                Drain(errRead.Get(), err);
            break;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            stop = ChildEnd::TimedOut;
            break;
        }
        pollfd fds[4];
        nfds_t n = 0;
        int outAt = -1, errAt = -1, exitAt = -1, cancelAt = -1;
        if (outOpen)
            outAt = int(n), fds[n++] = {outRead.Get(), POLLIN, 0};
        if (errOpen)
            errAt = int(n), fds[n++] = {errRead.Get(), POLLIN, 0};
        if (exitFd.Get() >= 0)
            exitAt = int(n), fds[n++] = {exitFd.Get(), POLLIN, 0};
        if (options.cancelFd >= 0)
            cancelAt = int(n), fds[n++] = {options.cancelFd, POLLIN, 0};
        // Without a pidfd, once its pipes are closed, the child's end is
        // looked for every few milliseconds.
        const bool lookForEnd = exitFd.Get() < 0 && !outOpen && !errOpen;
        const int timeout = int(std::min<long long>(left.count(), lookForEnd ? 10 : 60000));
        const int ready = ::poll(fds, n, timeout);
        if (ready < 0 && errno != EINTR) {
            stop = ChildEnd::Cancelled; // poll itself failed: stopped as a cancel would
            break;
        }
        if (ready > 0) {
            if (cancelAt >= 0 && fds[cancelAt].revents) {
                stop = ChildEnd::Cancelled;
                break;
            }
            if (outAt >= 0 && fds[outAt].revents)
                outOpen = Drain(outRead.Get(), out);
            if (errAt >= 0 && fds[errAt].revents)
                errOpen = Drain(errRead.Get(), err);
            if (exitAt >= 0 && fds[exitAt].revents)
                exited = true;
        }
        if (lookForEnd) {
            // Ended, and left unreaped until its group is dealt with below.
            siginfo_t info{};
            const int r = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
            exited = (r == 0 && info.si_pid == pid) || (r < 0 && errno == ECHILD);
        }
    }

    // Whatever it started in its own group goes with it.
    if (options.ownProcessGroup)
        ::kill(-pid, SIGKILL);
    if (stop != ChildEnd::Exited)
        ::kill(pid, SIGKILL);
    const int status = Reap(pid);
    if (stop != ChildEnd::Exited) {
        outcome.end = stop;
    } else if (status >= 0 && WIFSIGNALED(status)) {
        outcome.end = ChildEnd::Signalled;
        outcome.code = WTERMSIG(status);
    } else {
        outcome.end = ChildEnd::Exited;
        outcome.code = status >= 0 ? WEXITSTATUS(status) : 0;
    }
    return outcome;
}

} // namespace sources
