#pragma once
// Publishing a bench's readings to an MQTT broker (the topics and their
// messages are in Payloads.h).
//
//   broker::Publisher::Options options;
//   broker::ParseAddress("mqtt://bancada@broker.local/lab/bancada1", options.address, error);
//   broker::Publisher publisher(options);
//   publisher.OnEvent = [](const broker::Event& e) { ... };   // on the publisher's thread
//   if (!publisher.Start(error)) report(error);                // a password file that cannot be read, ...
//   ...on every tick:
//   publisher.Put(sample);              // or publisher.Missing() when the tick has no reading
//   publisher.Alarm(alarm);             // a crossing the alarm counted
//   ...at the end:
//   if (!publisher.Stop()) report(publisher.Message());
//
// Each start of publishing is a run (Payloads.h): a random id, with the
// readings numbered from 0 within it; so is each BeginRun().
//
// The status is "online" while publishing and "offline" after it (the Last
// Will says so for a bench that crashed). A bench started again before the
// broker noticed its old connection gone may see that connection's Last
// Will land after its own "online": it says "online" again at once.
//
// The tick hands readings over as it hands lines to the recorder: into a
// fixed ring, without waiting, locking, allocating or a system call. The
// publisher's own thread (libmosquitto's network loop runs on it) takes
// them from there in batches of 100 ms and publishes them with QoS 1.
//
// A broker that is away changes nothing for the tick. The readings wait in
// the ring (by default 72,000 of them: 12 minutes at 100 readings a second,
// in about 10 MB allocated at the start) while the thread tries again after
// 1 s, 2 s, 4 s, ... up to every 60 s; once the broker is back they are
// sent in order, at most 100 batches a second. Past the ring's size the
// oldest readings are written over: they are counted, told once, and their
// numbers (seq) are missing from what the broker gets.
//
// Refused credentials, or a certificate that does not verify, are told
// (Event::Kind::Refused) and not tried again. A broker not reachable at the
// start is not fatal: publishing starts when it comes.

#include "broker/Address.h"
#include "broker/Link.h"
#include "broker/Payloads.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace broker {

class Publisher {
public:
    // 12 minutes of readings at 100 a second: the 10 minutes a broker may be
    // away without a reading lost, with room to spare.
    static constexpr std::size_t kDefaultCapacity = 72'000;

    struct Options {
        Address address;
        std::string passwordFile; // else TENSIOGRAF_MQTT_PASSWORD (Address.h)
        // A password given as it is (the window's field, kept for the
        // session only), in place of the file and the variable; emptied
        // once Start has handed it to the connection.
        Secret password;
        bool havePassword = false;
        std::string caFile;                      // mqtts: these authorities instead of the system's
        std::size_t capacity = kDefaultCapacity; // readings the queue holds
        std::size_t alarmCapacity = 4096;
        // Batches a second at most, while the queue is sent after an outage.
        int maxBatchesPerSecond = 100;
        std::string discoveryPrefix = "homeassistant";
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds lastRetry{60000};
        // The broker takes the connection for gone (and publishes the Last
        // Will) after 1.5 times this without a word; 5 s at least.
        int keepAliveSeconds = 20;
    };

    explicit Publisher(Options options);
    // Stops publishing if it runs.
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Reads the password, sets the connection up and starts the thread,
    // which connects at once. False with a message (Message()) when it
    // cannot start: nothing is then running.
    bool Start(std::string& error);

    // The tick's side. One thread hands everything over; none of these
    // waits, locks or allocates. A sample must be what the recording writes
    // (ValidSample): false, and nothing taken, otherwise or when not started.
    bool Put(const Sample& sample) noexcept;
    // The tick has no reading now (being opened, lost): the state says so
    // until the next one.
    void Missing() noexcept;
    // The next reading put starts a new run (a new id, seq from 0): the
    // seconds that follow count from another origin. Each start is a new
    // run already.
    void BeginRun() noexcept;
    bool Alarm(const AlarmEvent& alarm) noexcept;

    // Publishes what is left (waiting at most `wait` for the broker to take
    // it), sets the status to offline and ends the connection. False when
    // readings were not published (dropped, or left when the broker was away
    // or slow); Message() then says how many.
    bool Stop(std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

    LinkState State() const;
    // The last thing told about the link (why it waits, why it was refused).
    std::string Message() const;
    // Waits, at most timeout, for the first attempt's outcome (the logger
    // refuses to start when the broker refuses it).
    LinkState AwaitFirstOutcome(std::chrono::milliseconds timeout) const;

    struct Counts {
        std::uint64_t handed = 0;    // readings put since the start
        std::uint64_t published = 0; // of those, acknowledged by the broker
        std::uint64_t dropped = 0;   // written over in the queue
    };
    Counts Totals() const noexcept;

    // Told on the publisher's thread; assign before Start.
    std::function<void(const Event&)> OnEvent;

    struct Shared;

private:
    Options options_;
    std::shared_ptr<Shared> shared_;
    Shared* s_ = nullptr; // shared_.get(), for the tick
    std::thread thread_;
    std::string message_;
    Counts lastCounts_;
    bool beginRun_ = false; // the tick's: the next Put starts a run
};

} // namespace broker
