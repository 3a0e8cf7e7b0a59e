/*
 * Shares a link's state between threads under two locks: mutex_ for the state, its message and the
 * first outcome, eventMutex_ for the handler. Tell runs the handler with eventMutex_ held, so
 * LetGo and SetHandler wait for a running call, and a handler must not call any of the three.
 */
#include "broker/Link.h"

#include <ctime>

namespace broker {

void LinkStatus::Set(LinkState state, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
    message_ = message;
    // Stays true from then on, so later waits return at once.
    if (state != LinkState::Connecting)
        outcome_ = true;
    changed_.notify_all();
}

LinkState LinkStatus::State() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

std::string LinkStatus::Message() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return message_;
}

LinkState LinkStatus::AwaitFirstOutcome(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return outcome_; });
    return state_;
}

void LinkStatus::Tell(const Event& event) {
    std::lock_guard<std::mutex> lock(eventMutex_);
    if (handler_)
        handler_(event);
}

void LinkStatus::SetHandler(std::function<void(const Event&)> handler) {
    std::lock_guard<std::mutex> lock(eventMutex_);
    handler_ = std::move(handler);
}

void LinkStatus::LetGo() {
    std::lock_guard<std::mutex> lock(eventMutex_);
    handler_ = nullptr;
}

} // namespace broker
