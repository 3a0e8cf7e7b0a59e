// Publishing to a real broker (mosquitto on 127.0.0.1), read back by
// mosquitto_sub and by Python's paho-mqtt: the readings arrive whole and in
// order, with the state, the status, the alarms and Home Assistant's
// discovery; a broker that is not there at the start, and a queue that
// overflows while it is away.

#include "BrokerFixture.h"
#include "EventLog.h"
#include "broker/Publisher.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

using namespace brokertest;
using broker::Event;
using broker::LinkState;
using broker::Publisher;

namespace {

// Runs the publisher against a real mosquitto process on the local machine and compares what a
// subscriber collected with what was handed over. The test's thread plays the display tick and
// calls Put; the publisher sends from its own thread, so results are awaited with WaitFor and not
// read straight away. Because MakeSample gives the same sample for the same number, nothing sent
// needs to be stored: Decode keys the received readings by seq, and ExpectReadings makes each
// sample again to compare. The broker's port has to be settled, by starting it or by assigning
// one, before Options builds the address.
class BrokerPublisher : public ::testing::Test {
protected:
    Publisher::Options Options(const std::string& prefix = "lab/bancada") {
        Publisher::Options o;
        std::string error;
        EXPECT_TRUE(broker::ParseAddress("mqtt://127.0.0.1:" + std::to_string(mosquitto.port) + "/" + prefix,
                                         o.address, error))
            << error;
        return o;
    }
    // Hands readings first..last-1 over at a tick's pace (every 10 ms); the
    // longest time one hand-over took.
    std::chrono::nanoseconds Hand(Publisher& p, long first, long last) {
        std::chrono::nanoseconds longest{0};
        // Each deadline is counted from the previous deadline, not from the end of the work, so a
        // slow turn does not push the later ones back: 300 readings take about 3 s.
        auto next = std::chrono::steady_clock::now();
        for (long i = first; i < last; ++i) {
            const broker::Sample s = MakeSample(i);
            // Only Put is inside the timed stretch; making the sample and sleeping are left out.
            const auto before = std::chrono::steady_clock::now();
            EXPECT_TRUE(p.Put(s));
            longest = std::max(longest, std::chrono::steady_clock::now() - before);
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
        return longest;
    }
    // Checks the half-open range first to last-1, relying on seq counting the readings from 0 in
    // the order they were handed over. The size is compared first, so readings from outside the
    // range fail as well. A failed ASSERT leaves only this helper, and the calling test goes on.
    void ExpectReadings(const Received& r, long first, long last) {
        ASSERT_TRUE(r.error.empty()) << r.error;
        ASSERT_EQ(r.readings.size(), std::size_t(last - first));
        for (long i = first; i < last; ++i) {
            const broker::Sample s = MakeSample(i);
            const auto it = r.readings.find(std::uint64_t(i));
            ASSERT_NE(it, r.readings.end()) << "seq " << i << " missing";
            // Seconds and value are compared as text, so a lost trailing zero is a failure even
            // though the number is the same.
            EXPECT_EQ(it->second.first, s.seconds) << i;
            EXPECT_EQ(it->second.second, s.value) << i;
        }
    }

    // The order of these members matters: the broker is built on the directory, and as members are
    // destroyed in reverse, it is gone before the directory is. The event log outlives the
    // publishers, which are locals of the test bodies.
    TempDir dir;
    Mosquitto mosquitto{dir};
    EventLog events;
};

TEST_F(BrokerPublisher, ReadingsArriveWholeAndInOrderWithStateStatusAndDiscovery) {
    ASSERT_TRUE(mosquitto.Start());
    Collector bench(dir, "bench");
    // The wildcard takes in readings, state and status under the prefix; the discovery lies
    // outside it and needs a filter of its own.
    ASSERT_TRUE(bench.Start(mosquitto.port, "lab/bancada/#", false, {"-t", "homeassistant/#"}));

    Publisher publisher(Options());
    // Set before Start, because events can come from the publisher's thread as soon as it runs.
    publisher.OnEvent = events.Handler();
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    EXPECT_EQ(publisher.AwaitFirstOutcome(kLong), LinkState::Connected) << publisher.Message();
    const auto longest = Hand(publisher, 0, 300);
    ASSERT_TRUE(WaitFor([&] {
        return Decode(bench.Messages("lab/bancada/readings")).readings.size() >= 300;
    })) << events.Text();
    const Received r = Decode(bench.Messages("lab/bancada/readings"));
    ExpectReadings(r, 0, 300);
    // Batches of at most 100 ms at 100 readings a second.
    EXPECT_GE(r.messages, 25);
    // The link is never broken in this test, so nothing has a reason to be delivered a second
    // time.
    EXPECT_EQ(r.duplicates, 0);
    // Handing over never waits for the network (the tick's period is the
    // bound that matters).
    EXPECT_LT(longest, 10ms);

    // The state names the latest reading while readings come.
    ASSERT_TRUE(WaitFor([&] { return !bench.Messages("lab/bancada/state").empty(); }));
    const QJsonObject state =
        QJsonDocument::fromJson(QByteArray::fromStdString(bench.Messages("lab/bancada/state").back()))
            .object();
    // A number is required here, since the state holds null when there is no reading.
    EXPECT_TRUE(state.value("value").isDouble());
    EXPECT_EQ(state.value("unit").toString(), "V");
    // The discovery, with the unit the readings have.
    broker::Address address = Options().address;
    const auto configs = bench.Messages(broker::DiscoveryTopic("homeassistant", address));
    ASSERT_FALSE(configs.empty());
    const QJsonObject config = QJsonDocument::fromJson(QByteArray::fromStdString(configs.back())).object();
    EXPECT_EQ(config.value("device_class").toString(), "voltage");
    EXPECT_EQ(config.value("state_topic").toString(), "lab/bancada/state");

    // No reading now (the tick says so; nor did one come for 2 s): the
    // state says so within its period, no last value standing in for one.
    publisher.Missing();
    ASSERT_TRUE(WaitFor([&] {
        return bench.Messages("lab/bancada/state").back() == R"({"time":null,"value":null,"unit":null})";
    }));
    EXPECT_EQ(bench.Messages("lab/bancada/status").back(), "online");

    EXPECT_TRUE(publisher.Stop()) << publisher.Message();
    // Read after Stop, so the counts cover the whole run.
    const Publisher::Counts totals = publisher.Totals();
    EXPECT_EQ(totals.handed, 300u);
    EXPECT_EQ(totals.published, 300u);
    EXPECT_EQ(totals.dropped, 0u);
    EXPECT_EQ(events.Count(Event::Kind::Connected), 1) << events.Text();
    EXPECT_EQ(events.Count(Event::Kind::Unreachable), 0) << events.Text();

    // A clean end: offline, and a state with no reading.
    ASSERT_TRUE(WaitFor([&] {
        // Taken once into a local, so that the emptiness check and the last element refer to the
        // same list.
        const auto status = bench.Messages("lab/bancada/status");
        return !status.empty() && status.back() == "offline";
    }));
    EXPECT_EQ(bench.Messages("lab/bancada/status").front(), "online");
    ASSERT_TRUE(WaitFor([&] {
        return bench.Messages("lab/bancada/state").back() == R"({"time":null,"value":null,"unit":null})";
    }));
}

TEST_F(BrokerPublisher, AlarmsAndHomeAssistantComingBack) {
    ASSERT_TRUE(mosquitto.Start());
    Collector bench(dir, "bench");
    ASSERT_TRUE(bench.Start(mosquitto.port, "lab/bancada/alarm", false, {"-t", "homeassistant/sensor/#"}));
    Publisher publisher(Options());
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    ASSERT_EQ(publisher.AwaitFirstOutcome(kLong), LinkState::Connected);
    // A few readings go first because the discovery carries their unit.
    Hand(publisher, 0, 5);
    for (int i = 1; i <= 3; ++i) {
        broker::AlarmEvent alarm;
        std::snprintf(alarm.time, sizeof alarm.time, "2026-05-02T14:03:0%d.000-03:00", i);
        // Gives 1, 0, 1 for the three alarms, so both directions are sent and a mix-up in their
        // order would show.
        alarm.up = i % 2;
        alarm.count = i;
        EXPECT_TRUE(publisher.Alarm(alarm));
    }
    ASSERT_TRUE(WaitFor([&] { return bench.Messages("lab/bancada/alarm").size() >= 3; }));
    const auto alarms = bench.Messages("lab/bancada/alarm");
    // The wait above is content with three or more; this also catches an alarm that was delivered
    // twice by then.
    ASSERT_EQ(alarms.size(), 3u);
    for (int i = 1; i <= 3; ++i) {
        const QJsonObject o =
            QJsonDocument::fromJson(QByteArray::fromStdString(alarms[std::size_t(i - 1)])).object();
        EXPECT_EQ(o.value("count").toInt(), i);
        EXPECT_EQ(o.value("direction").toString(), i % 2 ? "up" : "down");
    }

    // Home Assistant starting again asks for the discovery again.
    const std::string topic = broker::DiscoveryTopic("homeassistant", Options().address);
    ASSERT_TRUE(WaitFor([&] { return !bench.Messages(topic).empty(); }));
    // The discovery sent again may have the same text as before, so the sign of an answer is one
    // more message and not a different one.
    const std::size_t before = bench.Messages(topic).size();
    // A separate client plays Home Assistant's part. With QoS 1 it exits only after the broker has
    // acknowledged the message, so status 0 means the broker has it.
    ASSERT_EQ(RunProgram({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(mosquitto.port), "-t",
                          "homeassistant/status", "-m", "online", "-q", "1"}),
              0);
    EXPECT_TRUE(WaitFor([&] { return bench.Messages(topic).size() > before; }));
}

TEST_F(BrokerPublisher, PythonsPahoReadsTheJson) {
    ASSERT_TRUE(mosquitto.Start());
    const std::string output = dir.File("paho.txt");
    Child paho;
    ASSERT_TRUE(paho.Start({"/usr/bin/python3", TG_BROKER_TEST_DIR "/paho_reader.py", "127.0.0.1",
                            std::to_string(mosquitto.port), "lab/bancada", "200"},
                           output));
    // The reader must be subscribed before the first reading is published, or it could miss the
    // beginning and never see all 200.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(output).find("SUBSCRIBED") != std::string::npos; }))
        << ReadFile(output);
    Publisher publisher(Options());
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    Hand(publisher, 0, 200);
    // Waiting for the process to end comes before reading its file, so the output is complete.
    const int status = paho.Wait();
    const std::string text = ReadFile(output);
    ASSERT_EQ(status, 0) << text;
    ASSERT_NE(text.find("DONE"), std::string::npos) << text;
    std::istringstream lines(text);
    std::string line;
    long readings = 0;
    while (std::getline(lines, line)) {
        // Only lines beginning with "R " hold a reading, as seq and value; the others, such as
        // SUBSCRIBED and DONE, are passed over.
        if (line.rfind("R ", 0) != 0)
            continue;
        std::istringstream fields(line.substr(2));
        long seq;
        std::string value;
        fields >> seq >> value;
        // Compared as numbers, because Python prints a float in its own way: 2.50 would come out
        // as 2.5.
        EXPECT_EQ(std::strtod(value.c_str(), nullptr), std::strtod(MakeSample(seq).value, nullptr)) << line;
        ++readings;
    }
    EXPECT_EQ(readings, 200);
}

TEST_F(BrokerPublisher, ABrokerNotThereAtTheStartIsWaitedFor) {
    // A collector whose session the broker keeps while it is away.
    mosquitto.persistence = true;
    // The broker runs briefly just so that the collector's session gets registered. Its
    // persistence carries the session over the stop, so readings published after the restart still
    // reach the collector.
    ASSERT_TRUE(mosquitto.Start());
    Collector bench(dir, "bench");
    ASSERT_TRUE(bench.Start(mosquitto.port, "lab/bancada/readings", true));
    mosquitto.Stop();
    Publisher::Options options = Options();
    options.firstRetry = 200ms; // the backoff itself is the outage test's
    Publisher publisher(options);
    publisher.OnEvent = events.Handler();
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    EXPECT_EQ(publisher.AwaitFirstOutcome(kLong), LinkState::Waiting);
    EXPECT_NE(publisher.Message().find("não responde"), std::string::npos) << publisher.Message();
    // This takes about 1 s, well past the first retry at 200 ms, and yet the broker's absence is
    // to be told only once.
    Hand(publisher, 0, 100);
    EXPECT_EQ(events.Count(Event::Kind::Unreachable), 1) << events.Text();

    ASSERT_TRUE(mosquitto.Start());
    ASSERT_TRUE(WaitFor([&] { return publisher.Totals().published == 100; })) << events.Text();
    ASSERT_TRUE(
        WaitFor([&] { return Decode(bench.Messages("lab/bancada/readings")).readings.size() >= 100; }));
    ExpectReadings(Decode(bench.Messages("lab/bancada/readings")), 0, 100);
    // Counted again after the connection: the whole wait gives one Unreachable and one Connected,
    // however many attempts were made.
    EXPECT_EQ(events.Count(Event::Kind::Unreachable), 1) << events.Text();
    EXPECT_EQ(events.Count(Event::Kind::Connected), 1) << events.Text();
}

TEST_F(BrokerPublisher, PastTheQueuesSizeTheOldestAreDroppedCountedAndToldOnce) {
    mosquitto.persistence = true;
    ASSERT_TRUE(mosquitto.Start());
    Collector bench(dir, "bench");
    ASSERT_TRUE(bench.Start(mosquitto.port, "lab/bancada/readings", true));
    mosquitto.Stop();
    Publisher::Options options = Options();
    // With room for 50, the first 200 readings push out 150. The next 200 push out the 50 that
    // were left and 150 of their own, which makes 350 dropped and leaves seq 350 to 399.
    options.capacity = 50;
    options.firstRetry = options.lastRetry = 200ms;
    Publisher publisher(options);
    publisher.OnEvent = events.Handler();
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    // Put still returns true when the queue is full: the new reading is taken and the oldest one
    // makes way.
    for (long i = 0; i < 200; ++i)
        ASSERT_TRUE(publisher.Put(MakeSample(i)));
    // The publisher's thread may count the first drops while readings are
    // still being handed over: all 150 are counted, and told once.
    ASSERT_TRUE(WaitFor([&] { return publisher.Totals().dropped == 150; })) << publisher.Totals().dropped;
    ASSERT_TRUE(WaitFor([&] { return events.Count(Event::Kind::Dropped) == 1; })) << events.Text();
    // A second wave during the same outage: the count has to go on rising without a second Dropped
    // event.
    for (long i = 200; i < 400; ++i)
        ASSERT_TRUE(publisher.Put(MakeSample(i)));
    ASSERT_TRUE(WaitFor([&] { return publisher.Totals().dropped == 350; }));

    ASSERT_TRUE(mosquitto.Start());
    ASSERT_TRUE(WaitFor([&] { return publisher.Totals().published == 50; })) << events.Text();
    ASSERT_TRUE(
        WaitFor([&] { return Decode(bench.Messages("lab/bancada/readings")).readings.size() >= 50; }));
    // The newest 50, and a gap in seq where the others were.
    ExpectReadings(Decode(bench.Messages("lab/bancada/readings")), 350, 400);
    EXPECT_EQ(events.Count(Event::Kind::Dropped), 1) << events.Text();
    // Stop returns false even though the queue was sent to the end, because readings were lost on
    // the way; the message gives their number.
    EXPECT_FALSE(publisher.Stop());
    EXPECT_NE(publisher.Message().find("350 descartadas"), std::string::npos) << publisher.Message();
}

TEST_F(BrokerPublisher, AfterAnOutageTheQueueIsSentInOrderAtABoundedPace) {
    mosquitto.persistence = true;
    ASSERT_TRUE(mosquitto.Start());
    Collector bench(dir, "bench");
    ASSERT_TRUE(bench.Start(mosquitto.port, "lab/bancada/readings", true));
    mosquitto.Stop();
    Publisher::Options options = Options();
    // Equal first and last delays keep the retries at a steady 200 ms, so the publisher notices
    // the returning broker soon.
    options.firstRetry = options.lastRetry = 200ms;
    options.maxBatchesPerSecond = 50;
    Publisher publisher(options);
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    // Units taking turns: every reading is a batch of its own.
    for (long i = 0; i < 200; ++i)
        ASSERT_TRUE(publisher.Put(MakeSample(i, 4, i % 2 ? "V" : "mV")));
    ASSERT_TRUE(mosquitto.Start());
    ASSERT_TRUE(WaitFor([&] { return publisher.State() == LinkState::Connected; }));
    // The clock starts once the connection is seen, so the time spent waiting for the broker does
    // not count towards the pace.
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return publisher.Totals().published == 200; }));
    // 200 batches at 50 a second, less the first burst: not all at once.
    EXPECT_GE(std::chrono::steady_clock::now() - back, 3s);
    ASSERT_TRUE(WaitFor([&] { return bench.Messages("lab/bancada/readings").size() >= 200; }));
    const Received r = Decode(bench.Messages("lab/bancada/readings"));
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.readings.size(), 200u);
    std::uint64_t previous = 0;
    int message = 0;
    auto batch = std::make_unique<broker::Batch>();
    for (const std::string& p : bench.Messages("lab/bancada/readings")) {
        const char* why = nullptr;
        ASSERT_TRUE(broker::ReadBatch(p.data(), p.size(), *batch, why));
        // One reading per message confirms that the alternating units really split the queue into
        // 200 batches, which the timing above depends on.
        ASSERT_EQ(batch->count, 1u);
        // The first message has none before it to compare with. From then on each seq must be
        // exactly one higher, so a gap, a repeat and a swap all fail.
        if (message++ > 0) {
            EXPECT_EQ(batch->seq, previous + 1);
        }
        previous = batch->seq;
    }
}

TEST_F(BrokerPublisher, StoppingWhileTheBrokerIsAwaySaysWhatWasNotPublished) {
    // A port is assigned but no broker is started on it, so the publisher has nothing to connect
    // to.
    mosquitto.port = FreePort();
    Publisher publisher(Options());
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    for (long i = 0; i < 30; ++i)
        publisher.Put(MakeSample(i));
    // The argument limits how long Stop waits for the queue to empty. Nothing can be sent, so it
    // gives up with all 30 readings unconfirmed and returns false.
    EXPECT_FALSE(publisher.Stop(200ms));
    EXPECT_NE(publisher.Message().find("30 não confirmadas"), std::string::npos) << publisher.Message();
    // Once stopped, the publisher takes no more readings, not even valid ones.
    EXPECT_FALSE(publisher.Put(MakeSample(31)));
}

TEST_F(BrokerPublisher, ABadSampleIsNotTaken) {
    mosquitto.port = FreePort();
    Publisher publisher(Options());
    // The sample is valid to begin with, so the first refusal is due to the publisher not running
    // and not to the sample.
    broker::Sample s = MakeSample(1);
    EXPECT_FALSE(publisher.Put(s)); // not started
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    // A decimal comma is not a number in the recording's form, so the sample is refused although
    // the publisher is now running.
    std::strcpy(s.value, "2,56");
    EXPECT_FALSE(publisher.Put(s));
    // Neither refused reading counts as handed over; the total covers only what Put accepted.
    EXPECT_EQ(publisher.Totals().handed, 0u);
}

} // namespace
