#pragma once
// The network loop the publisher and the subscriber share: one connection
// driven on its owner's thread, from attempt to connection to outage and
// back, with the wait between attempts (Backoff), and the link's state told
// to the caller (LinkStatus) as it changes. The owner adds what it does
// while connected (OnConnected, and its own work between steps).
//
//   Waiting --due--> Connecting --accepted--> Connected --lost--> Waiting
//                        \--refused, untrusted--> Refused (never tried again)

#include "broker/Connection.h"
#include "broker/Link.h"

#include <cstdint>
#include <functional>
#include <string>

namespace broker {

class NetworkLoop {
public:
    enum class State {
        Waiting,    // no connection: the next attempt is due at AttemptDueNs()
        Connecting, // an attempt is under way
        Connected,
        Refused, // trying again will not help
    };

    // connectedText: what the link's state says while connected ("Lendo X.").
    NetworkLoop(Connection& connection, LinkStatus& status, Backoff backoff, std::string connectedText);

    // The event that tells an outage (once per outage), from the
    // connection's message and whether a connection was ever made.
    std::function<Event(const std::string& message, bool everConnected)> Away;
    // The broker took the connection; called before the state says so.
    std::function<void(std::int64_t nowNs)> OnConnected;
    // The connection (or the attempt) ended, whatever the reason.
    std::function<void()> OnEnded;

    // One step: an attempt if one is due and none is open, then the network
    // for at most timeoutMs. Returns the state after it.
    State Step(int timeoutMs);
    State Current() const noexcept { return state_; }
    std::int64_t AttemptDueNs() const noexcept { return attemptDueNs_; }

private:
    void Ended(Connection::Outcome outcome);
    void Accepted();

    Connection& conn_;
    LinkStatus& status_;
    Backoff backoff_;
    std::string connectedText_;
    State state_ = State::Waiting;
    std::int64_t attemptDueNs_ = 0; // the first attempt at once
    bool justConnected_ = false;
    bool everConnected_ = false;
    bool toldAway_ = false;
};

} // namespace broker
