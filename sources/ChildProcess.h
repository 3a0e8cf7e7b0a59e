#pragma once
// Running a program as a child with a deadline, reading what it prints line
// by line as it comes: the scans for sources run apart, so that a driver
// that hangs or crashes takes only the child with it. Plain POSIX
// (posix_spawn, pipes, poll and a pidfd); no Qt, so any thread may use it.
//
//   sources::ChildOptions o;
//   o.argv = {"/proc/self/exe", "--list-ports"};
//   o.deadline = std::chrono::seconds(10);
//   auto end = sources::RunChild(o, [](std::string_view line) { ... });
//   if (end.end == sources::ChildEnd::TimedOut) ...

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sources {

enum class ChildEnd {
    Exited,     // ended by itself: code is its exit status
    Signalled,  // killed by a signal it did not ask for: code is the signal
    TimedOut,   // still running at the deadline: killed
    Cancelled,  // cancelFd became readable: killed
    NotStarted, // could not be started: code is the errno
};

struct ChildOutcome {
    ChildEnd end = ChildEnd::NotStarted;
    int code = 0;
};

struct ChildOptions {
    // The program's name first (its path, unless path says), then its
    // arguments.
    std::vector<std::string> argv;
    std::string path;
    // "KEY=VALUE" entries added to this process's environment (replacing
    // the same key) for the child; "KEY" alone takes KEY out.
    std::vector<std::string> environment;
    std::chrono::milliseconds deadline{10000};
    // A descriptor that becomes readable when the child is to be stopped
    // early; -1 for none.
    int cancelFd = -1;
    // Its standard error is read too (onErrorLine), else it shares ours.
    bool captureErrors = false;
    // In a process group of its own, stopped with whatever it started. Off
    // for a child that should end with ours on Ctrl+C at a terminal.
    bool ownProcessGroup = false;
};

// Runs the child to its end, the deadline or a cancel, handing on each whole
// line of its standard output (and error, when captured) without the line
// end, as it comes; a last line cut off by the end is not handed on, nor
// are lines over 64 KiB. A child stopped early is killed (SIGKILL) and, as
// every child, reaped before this returns: it leaves no zombie. Its standard
// input is /dev/null, and it inherits no other descriptor of ours.
ChildOutcome RunChild(const ChildOptions& options, const std::function<void(std::string_view)>& onLine,
                      const std::function<void(std::string_view)>& onErrorLine = {});

} // namespace sources
