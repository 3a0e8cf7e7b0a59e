// The broker away for 20 s while readings come at 100 a second: the tick
// never waits, and once the broker is back (on the same port, with its
// persistence, as a restarted service is) every reading arrives, in order.

#include "BrokerFixture.h"
#include "EventLog.h"
#include "broker/Publisher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace brokertest;
using broker::Event;
using broker::LinkState;
using broker::Publisher;

namespace {

TEST(BrokerOutage, TwentySecondsAwayAndNoReadingLost) {
    TempDir dir;
    Mosquitto mosquitto(dir);
    mosquitto.persistence = true;
    ASSERT_TRUE(mosquitto.Start());
    // mosquitto_sub with a session the broker keeps: it reconnects by
    // itself and gets what was published meanwhile.
    Collector bench(dir, "bench");
    ASSERT_TRUE(bench.Start(mosquitto.port, "lab/bancada/readings", true));

    Publisher::Options options;
    std::string error;
    ASSERT_TRUE(broker::ParseAddress("mqtt://127.0.0.1:" + std::to_string(mosquitto.port) + "/lab/bancada",
                                     options.address, error));
    Publisher publisher(options);
    EventLog events;
    publisher.OnEvent = events.Handler();
    ASSERT_TRUE(publisher.Start(error)) << error;
    ASSERT_EQ(publisher.AwaitFirstOutcome(kLong), LinkState::Connected);

    // The tick: a reading every 10 ms, timed.
    std::atomic<bool> ticking{true};
    std::atomic<long> handed{0};
    std::atomic<long long> longestNs{0};
    std::thread tick([&] {
        auto next = std::chrono::steady_clock::now();
        for (long i = 0; ticking.load(); ++i) {
            const broker::Sample s = MakeSample(i);
            const auto before = std::chrono::steady_clock::now();
            const bool taken = publisher.Put(s);
            const long long ns = (std::chrono::steady_clock::now() - before).count();
            if (ns > longestNs.load())
                longestNs.store(ns);
            if (taken)
                handed.store(i + 1);
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    });

    ASSERT_TRUE(WaitFor([&] { return publisher.Totals().published >= 300; }));
    mosquitto.Stop();
    ASSERT_TRUE(WaitFor([&] { return publisher.State() == LinkState::Waiting; }));
    // The outage itself: its length is the scenario, not a wait for anything.
    std::this_thread::sleep_for(20s);
    ASSERT_TRUE(mosquitto.Start());
    ASSERT_TRUE(WaitFor([&] { return publisher.State() == LinkState::Connected; }, 90s)) << events.Text();
    // Readings keep coming while the queue is sent.
    const long target = handed.load() + 300;
    ASSERT_TRUE(WaitFor([&] { return handed.load() >= target; }));
    ticking = false;
    tick.join();
    const long total = handed.load();
    ASSERT_TRUE(WaitFor([&] { return publisher.Totals().published == std::uint64_t(total); }, 120s))
        << publisher.Totals().published << " of " << total;
    ASSERT_TRUE(WaitFor([&] {
        return Decode(bench.Messages("lab/bancada/readings")).readings.size() >= std::size_t(total);
    }));

    // Every reading, with its texts; in order, second deliveries allowed.
    const std::vector<std::string> payloads = bench.Messages("lab/bancada/readings");
    const Received r = Decode(payloads);
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.readings.size(), std::size_t(total));
    for (long i = 0; i < total; ++i) {
        const auto it = r.readings.find(std::uint64_t(i));
        ASSERT_NE(it, r.readings.end()) << "seq " << i << " missing";
        ASSERT_EQ(it->second.second, MakeSample(i).value) << i;
    }
    std::uint64_t end = 0;
    auto batch = std::make_unique<broker::Batch>();
    for (const std::string& p : payloads) {
        const char* why = nullptr;
        ASSERT_TRUE(broker::ReadBatch(p.data(), p.size(), *batch, why));
        EXPECT_LE(batch->seq, end) << "out of order: seq " << batch->seq << " after " << end;
        end = std::max<std::uint64_t>(end, batch->seq + batch->count);
    }

    EXPECT_EQ(publisher.Totals().dropped, 0u);
    EXPECT_LT(longestNs.load(), std::chrono::nanoseconds(10ms).count());
    EXPECT_EQ(events.Count(Event::Kind::Unreachable), 1) << events.Text();
    EXPECT_EQ(events.Count(Event::Kind::Connected), 2) << events.Text();
    EXPECT_TRUE(publisher.Stop()) << publisher.Message();
}

} // namespace
