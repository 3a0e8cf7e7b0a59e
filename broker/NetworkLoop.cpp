/*
 * Each Step may open an attempt, then runs the connection's loop once. The callback set in the
 * constructor only raises a flag; Step turns it into Accepted before it looks at the outcome, so a
 * connection won and lost within one step goes through Accepted and then Ended. Ended either
 * settles on Refused, which later steps return at once, or takes the next wait from Backoff.
 */
#include "broker/NetworkLoop.h"

#include <utility>

namespace broker {

NetworkLoop::NetworkLoop(Connection& connection, LinkStatus& status, Backoff backoff,
                         std::string connectedText)
    : conn_(connection), status_(status), backoff_(backoff), connectedText_(std::move(connectedText)) {
    // The callback holds this, so the object must stay in place while the connection can still
    // call it.
    conn_.OnConnected = [this] { justConnected_ = true; };
}

NetworkLoop::State NetworkLoop::Step(int timeoutMs) {
    if (state_ == State::Refused)
        return state_;
    if (state_ == State::Waiting) {
        if (MonotonicNs() < attemptDueNs_)
            return state_;
        state_ = State::Connecting;
        const Connection::Outcome outcome = conn_.Connect();
        if (outcome != Connection::Outcome::Pending && outcome != Connection::Outcome::Connected) {
            Ended(outcome);
            return state_;
        }
    }
    const Connection::Outcome outcome = conn_.Loop(timeoutMs);
    if (justConnected_)
        Accepted();
    if (outcome != Connection::Outcome::Connected && outcome != Connection::Outcome::Pending)
        Ended(outcome);
    return state_;
}

void NetworkLoop::Accepted() {
    justConnected_ = false;
    backoff_.Reset();
    state_ = State::Connected;
    if (OnConnected)
        OnConnected(MonotonicNs());
    status_.Set(LinkState::Connected, connectedText_);
    if (!everConnected_ || toldAway_)
        status_.Tell({Event::Kind::Connected, connectedText_});
    everConnected_ = true;
    toldAway_ = false;
}

void NetworkLoop::Ended(Connection::Outcome outcome) {
    justConnected_ = false;
    // A copy taken before OnEnded runs, so nothing the callback does to the connection changes the
    // text told below.
    const std::string message = conn_.Message();
    if (OnEnded)
        OnEnded();
    if (outcome == Connection::Outcome::Refused || outcome == Connection::Outcome::Untrusted) {
        state_ = State::Refused;
        status_.Set(LinkState::Refused, message);
        status_.Tell({Event::Kind::Refused, message});
        return;
    }
    state_ = State::Waiting;
    attemptDueNs_ = MonotonicNs() + std::chrono::nanoseconds(backoff_.Next()).count();
    status_.Set(LinkState::Waiting, message);
    // Further failed attempts in the same outage update the state but tell no event, until
    // Accepted clears the flag.
    if (!toldAway_) {
        toldAway_ = true;
        status_.Tell(Away ? Away(message, everConnected_) : Event{Event::Kind::Unreachable, message});
    }
}

} // namespace broker
