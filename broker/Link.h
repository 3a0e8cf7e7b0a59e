#pragma once
// What the publisher and the subscriber have in common: the state of their
// link to the broker as the caller sees it, the events they tell once, and
// the wait between attempts (1 s, doubling up to 60 s).

#include "measure/Time.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace broker {

enum class LinkState {
    Stopped,    // not started, or ended
    Connecting, // the first attempt is under way
    Connected,
    Waiting, // the broker is away: trying again, the readings wait
    Refused, // refused (user, password, certificate): not tried again
};

struct Event {
    enum class Kind {
        Connected,   // the broker took the connection (again)
        Unreachable, // the broker is not there, or went away: told once per outage
        Refused,     // the broker refused the user or the password, or its certificate did not verify
        Dropped, // the publisher's queue of readings, or of alarms, overflowed: the oldest were dropped (told
                 // once each)
        Lost,    // the subscriber lost readings: a gap, a publisher gone, the broker gone
        Skipped, // the subscriber skipped a message that was not one (told once)
        Restarted, // the subscriber reads a new run of the publisher: its numbers start again
    };
    Kind kind;
    std::string message;     // in Portuguese
    std::uint64_t count = 0; // readings dropped or lost, where that applies
};

// The link's state, shared by the client's thread and the caller.
class LinkStatus {
public:
    void Set(LinkState state, const std::string& message);
    LinkState State() const;
    std::string Message() const;
    // Waits until the first attempt has an outcome (connected, waiting,
    // refused) or the timeout passes; returns the state then.
    LinkState AwaitFirstOutcome(std::chrono::milliseconds timeout) const;

    // Calls OnEvent, unless the caller has let go.
    void Tell(const Event& event);
    void SetHandler(std::function<void(const Event&)> handler);
    // After this, no event is told and none is being told.
    void LetGo();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    LinkState state_ = LinkState::Stopped;
    bool outcome_ = false;
    std::string message_;
    std::mutex eventMutex_;
    std::function<void(const Event&)> handler_;
};

// The wait before the next attempt: 1 s, doubling, at most 60 s; back to
// the first once a connection was made.
class Backoff {
public:
    Backoff(std::chrono::milliseconds first, std::chrono::milliseconds last) : first_(first), last_(last) {}
    std::chrono::milliseconds Next() noexcept {
        const auto now = next_ == std::chrono::milliseconds::zero() ? first_ : next_;
        next_ = std::min(now * 2, last_);
        return now;
    }
    void Reset() noexcept { next_ = std::chrono::milliseconds::zero(); }

private:
    std::chrono::milliseconds first_, last_;
    std::chrono::milliseconds next_{0};
};

// The monotonic clock in ns.
using measure::MonotonicNs;

} // namespace broker
