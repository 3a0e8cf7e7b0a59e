#pragma once
// Watching another bench: what a Tensiograf publishes under a prefix
// (Payloads.h), read back reading by reading.
//
//   broker::Subscriber::Options options;
//   broker::ParseAddress("mqtt://broker.local/lab/bancada1", options.address, error);
//   broker::Subscriber subscriber(options);
//   subscriber.OnReading = [](const broker::RemoteReading& r) { ... };  // in order
//   subscriber.OnEvent = [](const broker::Event& e) { ... };            // Lost: no reading now
//   subscriber.Start(error);
//
// Each reading comes with its value text, unit, qualifiers and decimals as
// the publisher wrote them, and its seconds. Readings come in order, each
// once (QoS 1's second deliveries are recognised by run and seq and left
// out). What cannot be delivered is told as a loss (Event::Kind::Lost),
// never made up: a gap in seq (with the number of readings missing), the
// publisher gone (its status "offline", set by its Last Will if it
// crashed), the broker gone. A new run of the publisher is told as a
// restart (Event::Kind::Restarted). Readings resume by themselves when they
// come again.
//
// Anyone allowed to publish under the prefix can send messages; none of
// them can hold the bench's own readings back for long: a batch that does
// not follow the run being read (another run, a seq behind, or ahead) is
// only taken once the next batch follows it, or the run being read stays
// silent for 500 ms; otherwise it is counted as out of sequence. A message
// the broker kept (retained) is never a reading, and the broker is asked
// (MQTT v5's maximum packet size) not to hand over messages larger than
// those read.
//
// Messages are read strictly (bounded sizes, every field checked); one that
// is not what a Tensiograf publishes is skipped, counted and told once.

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

struct RemoteReading {
    std::uint64_t run = 0; // the publisher's run (Payloads.h)
    std::uint64_t seq = 0; // the publisher's number of this reading within it
    double value = 0;      // +-infinity for an overload, NaN for an invalid reading
    std::int32_t digits = 0;
    char text[32] = ""; // the value as published: "2.56", "inf"
    char unit[16] = "";
    char qualifiers[24] = ""; // "AC RMS"; empty for none
    double seconds = 0;       // the publisher's seconds since it started
    char secondsText[24] = "";
    char batchTime[40] = ""; // the wall-clock time of the batch's first reading
    std::int32_t range = 0;  // 0: none
    std::int64_t gain = 1;
    std::int64_t arrivedNs = 0; // when it arrived, on the monotonic clock
};

class Subscriber {
public:
    struct Options {
        Address address;
        std::string passwordFile;
        std::string caFile;
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds lastRetry{60000};
    };

    explicit Subscriber(Options options);
    ~Subscriber();
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    // Reads the password, sets the connection up and starts the thread.
    bool Start(std::string& error);
    // Ends the subscription; no callback runs after it returns.
    void Stop();

    LinkState State() const;
    std::string Message() const;
    LinkState AwaitFirstOutcome(std::chrono::milliseconds timeout) const;

    struct Counts {
        std::uint64_t readings = 0;   // delivered
        std::uint64_t lost = 0;       // missing from seq
        std::uint64_t duplicates = 0; // delivered twice by the broker, left out
        std::uint64_t skipped = 0;    // messages that were not readable, retained or out of sequence
    };
    Counts Totals() const noexcept;

    // On the subscriber's thread; assign before Start.
    std::function<void(const RemoteReading&)> OnReading;
    std::function<void(const AlarmEvent&)> OnAlarm;
    std::function<void(const Event&)> OnEvent;

    struct Shared;

private:
    Options options_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    Counts last_;
};

} // namespace broker
