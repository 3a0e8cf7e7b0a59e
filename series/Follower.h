#pragma once
// Follows a recording that is still being written: every quarter of a
// second, on the thread it lives on, it reads the whole lines written
// since (Recording::Follow), so new readings show within a second. Calls
// OnGrow with how many came, and OnEnd once, with the reason, when the file
// can no longer be followed (deleted, cut short).

#include "series/Recording.h"

#include <QTimer>

#include <functional>

namespace series {

class Follower {
public:
    static constexpr int kIntervalMs = 250;

    // Starts at once; recording must outlive the follower.
    explicit Follower(Recording& recording, int intervalMs = kIntervalMs);
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    // One look at the file, as the timer makes it.
    void Poll();

    std::function<void(std::size_t readings)> OnGrow;
    std::function<void(const QString& why)> OnEnd;

private:
    Recording& recording_;
    QTimer timer_;
};

} // namespace series
