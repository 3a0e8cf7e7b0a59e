#pragma once
// One open libsigrok device and its session (internal to the libsigrok
// source): the packets it sends become readings, and it is closed in order.
// Everything here runs on the libsigrok thread.

#include "sources/SigrokHost.h"
#include "sources/SigrokPacer.h"
#include "sources/SigrokSource.h"

#include <glib.h>
#include <libsigrok/libsigrok.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TSigrokSource::Session {
    std::shared_ptr<sources::SourceState> state;
    std::string text; // the name, for messages
    std::atomic<bool> abandoned{false};

    // The libsigrok thread only.
    sources::sigrok::Host* host = nullptr;
    sr_dev_driver* driver = nullptr;
    sr_dev_inst* sdi = nullptr;
    sr_session* session = nullptr;
    sr_channel* channel = nullptr;
    bool opened = false;   // sdi open, counted in host->users
    bool running = false;  // session started and not yet stopped
    bool closing = false;  // closed by its owner: never lost
    bool ended = false;    // stopped on its own: lost once the pacer is through
    bool finished = false; // device released, out of host->sessions
    std::string endReason;
    std::vector<float> floats;
    std::vector<float> samples;
    sources::sigrok::Pacer pacer;
    GSource* timer = nullptr; // the pacer's, while samples wait; the host holds the session meanwhile
    std::vector<std::function<void()>> onFinished;
};

namespace sources::sigrok {

using Session = TSigrokSource::Session;

// libsigrok's callbacks for a session; data is the Session.
void OnPacket(const sr_dev_inst*, const sr_datafeed_packet* packet, void* data);
void OnStopped(void* data);

// Ends the session and closes the device for good; the driver's found
// devices are cleared when no other session uses it. Stops the pacer and
// lets go of the session.
void Finish(const std::shared_ptr<Session>& s);

// Destroys the session and closes the device, leaving the pacer running.
void Release(Session& s);

// Asks the session to stop; Finish follows when libsigrok says it stopped.
void BeginClose(const std::shared_ptr<Session>& s);

} // namespace sources::sigrok
