#pragma once
// The events a publisher or subscriber told, collected from its thread.

#include "broker/Link.h"

#include <mutex>
#include <string>
#include <vector>

namespace brokertest {

class EventLog {
public:
    std::function<void(const broker::Event&)> Handler() {
        return [this](const broker::Event& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(e);
        };
    }
    int Count(broker::Event::Kind kind) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const broker::Event& e : events_)
            n += e.kind == kind;
        return n;
    }
    std::vector<broker::Event> All() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // The message of the last event of that kind, empty if none.
    std::string Last(broker::Event::Kind kind) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = events_.rbegin(); it != events_.rend(); ++it)
            if (it->kind == kind)
                return it->message;
        return std::string();
    }
    std::string Text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        for (const broker::Event& e : events_)
            text += std::to_string(int(e.kind)) + ": " + e.message + "\n";
        return text;
    }

private:
    mutable std::mutex mutex_;
    std::vector<broker::Event> events_;
};

} // namespace brokertest
