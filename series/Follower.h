#pragma once
// Follows a recording that is still being written: every quarter of a
// second it has the whole lines written since read and parsed on a thread
// of its own (Recording::ReadNew), so a large append never holds up the
// thread it lives on, and adds them there (Recording::TakeNew), so new
// readings show within a second. A large append comes in blocks, one after
// the other. Calls OnGrow with how many came, and OnEnd once, with the
// reason, when the file can no longer be followed (deleted, cut short).
// Needs the event loop of the thread it lives on.

#include "series/Recording.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace series {

class Follower {
public:
    static constexpr int kIntervalMs = 250;

    // Starts at once; recording must outlive the follower.
    explicit Follower(Recording& recording, int intervalMs = kIntervalMs);
    // Stops a look in progress and waits for it (a few milliseconds).
    ~Follower();
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    // One look at the file, as the timer makes it: its lines are taken
    // later, from the event loop; nothing when a look is in progress.
    void Poll();
    bool Looking() const noexcept { return thread_.joinable(); }

    std::function<void(std::size_t readings)> OnGrow;
    std::function<void(const QString& why)> OnEnd;

private:
    void Took(std::unique_ptr<Recording::NewLines> lines);

    Recording& recording_;
    QTimer timer_;
    QObject context_; // where the thread hands its lines back
    std::thread thread_;
    std::atomic<bool> cancel_{false};
};

} // namespace series
