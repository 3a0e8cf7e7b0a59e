// Watching another bench through a real broker: the readings decoded are
// those published, in order and each once; a gap in seq, a publisher killed
// (its Last Will says offline) and the broker going away are told as losses,
// and the readings resume by themselves.

#include "BrokerFixture.h"
#include "EventLog.h"
#include "broker/Publisher.h"
#include "broker/Subscriber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>

using namespace brokertest;
using broker::Event;
using broker::LinkState;
using broker::RemoteReading;
using broker::Subscriber;

namespace {

class BrokerSubscriber : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mosquitto.Start()); }
    // Before what its callbacks write into goes.
    void TearDown() override { subscriber.reset(); }

    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(mosquitto.port) + "/lab/bancada"; }
    void StartSubscriber() {
        Subscriber::Options options;
        std::string error;
        ASSERT_TRUE(broker::ParseAddress(Url(), options.address, error));
        options.firstRetry = 200ms;
        subscriber = std::make_unique<Subscriber>(options);
        subscriber->OnReading = [this](const RemoteReading& r) {
            std::lock_guard<std::mutex> lock(mutex);
            readings.push_back(r);
        };
        subscriber->OnAlarm = [this](const broker::AlarmEvent& a) {
            std::lock_guard<std::mutex> lock(mutex);
            alarms.push_back(a);
        };
        subscriber->OnEvent = events.Handler();
        ASSERT_TRUE(subscriber->Start(error)) << error;
        ASSERT_EQ(subscriber->AwaitFirstOutcome(kLong), LinkState::Connected) << subscriber->Message();
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return readings.size();
    }
    std::vector<std::uint64_t> Seqs() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::uint64_t> seqs;
        for (const RemoteReading& r : readings)
            seqs.push_back(r.seq);
        return seqs;
    }
    void Publish(const std::string& leaf, const std::string& payload) {
        ASSERT_EQ(RunProgram({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(mosquitto.port), "-t",
                              "lab/bancada/" + leaf, "-m", payload, "-q", "1"}),
                  0);
    }

    TempDir dir;
    Mosquitto mosquitto{dir};
    std::unique_ptr<Subscriber> subscriber;
    std::mutex mutex;
    std::vector<RemoteReading> readings;
    std::vector<broker::AlarmEvent> alarms;
    EventLog events;
};

TEST_F(BrokerSubscriber, ReadsWhatTheBenchPublishes) {
    StartSubscriber();
    broker::Publisher::Options options;
    std::string error;
    ASSERT_TRUE(broker::ParseAddress(Url(), options.address, error));
    broker::Publisher publisher(options);
    ASSERT_TRUE(publisher.Start(error)) << error;
    for (long i = 0; i < 200; ++i) {
        broker::Sample s = MakeSample(i, int(i % 5));
        if (i == 150)
            std::strcpy(s.value, "-inf");
        ASSERT_TRUE(publisher.Put(s));
    }
    broker::AlarmEvent alarm;
    std::strcpy(alarm.time, "2026-05-02T14:03:07.125-03:00");
    alarm.count = 4;
    publisher.Alarm(alarm);
    ASSERT_TRUE(WaitFor([&] { return Count() >= 200; })) << events.Text();
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !alarms.empty();
    }));
    EXPECT_EQ(events.Count(Event::Kind::Lost), 0) << events.Text();
    // A clean end is a publisher gone too.
    EXPECT_TRUE(publisher.Stop()) << publisher.Message();
    EXPECT_TRUE(WaitFor([&] { return events.Count(Event::Kind::Lost) == 1; })) << events.Text();

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(readings.size(), 200u);
    for (long i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        const RemoteReading& r = readings[std::size_t(i)];
        const broker::Sample s = MakeSample(i, int(i % 5));
        EXPECT_EQ(r.seq, std::uint64_t(i));
        EXPECT_STREQ(r.unit, "V");
        EXPECT_STREQ(r.secondsText, s.seconds);
        EXPECT_EQ(r.range, 5);
        EXPECT_EQ(r.gain, 1);
        if (i == 150) {
            EXPECT_TRUE(std::isinf(r.value) && r.value < 0);
            continue;
        }
        EXPECT_STREQ(r.text, s.value);
        EXPECT_EQ(r.value, std::strtod(s.value, nullptr));
        EXPECT_EQ(r.digits, i % 5);
    }
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].count, 4);
    EXPECT_STREQ(alarms[0].time, "2026-05-02T14:03:07.125-03:00");
}

TEST_F(BrokerSubscriber, AGapIsALossSecondDeliveriesAreLeftOutAndJunkIsToldOnce) {
    StartSubscriber();
    auto batch = [](int seq, int count) {
        std::string seconds, values;
        for (int i = 0; i < count; ++i) {
            seconds += (i ? "," : "") + std::to_string(seq + i) + ".000";
            values += (i ? "," : "") + std::to_string(seq + i) + ".5";
        }
        return R"({"seq":)" + std::to_string(seq) + R"(,"time":"2026-05-02T14:03:07.125-03:00","seconds":[)" +
               seconds + R"(],"values":[)" + values + R"(],"unit":"V","range":5,"gain":1})";
    };
    Publish("status", "online");
    Publish("readings", batch(0, 5));
    Publish("readings", batch(3, 5));  // 3 and 4 again
    Publish("readings", batch(10, 2)); // 8 and 9 never came
    Publish("readings", "isto não é JSON");
    Publish("readings", R"({"seq":12})");
    Publish("readings", batch(12, 1));
    ASSERT_TRUE(WaitFor([&] { return Count() >= 11; })) << events.Text();

    EXPECT_EQ(Seqs(), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12}));
    EXPECT_EQ(events.Count(Event::Kind::Lost), 1) << events.Text();
    EXPECT_NE(events.Last(Event::Kind::Lost).find("Faltam 2 medidas"), std::string::npos) << events.Text();
    EXPECT_EQ(events.Count(Event::Kind::Skipped), 1) << events.Text();
    const Subscriber::Counts totals = subscriber->Totals();
    EXPECT_EQ(totals.lost, 2u);
    EXPECT_EQ(totals.duplicates, 2u);
    EXPECT_EQ(totals.skipped, 2u);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_STREQ(readings[8].text, "10.5");
        EXPECT_EQ(readings[8].digits, 1);
    }
}

TEST_F(BrokerSubscriber, AKilledPublisherIsALossAndItsReadingsResume) {
    StartSubscriber();
    const std::string output = dir.File("bench.txt");
    Child bench;
    ASSERT_TRUE(bench.Start({TG_BROKER_TEST_PUBLISHER, Url()}, output));
    ASSERT_TRUE(WaitFor([&] { return Count() >= 50; })) << ReadFile(output);
    // A crash: the broker publishes the bench's Last Will.
    bench.Kill(SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return events.Count(Event::Kind::Lost) == 1; })) << events.Text();
    EXPECT_NE(events.Last(Event::Kind::Lost).find("não está publicando"), std::string::npos) << events.Text();
    EXPECT_EQ(subscriber->Totals().lost, 0u); // how many is not known

    // Started again, it numbers from 0: that is no gap, and no second delivery.
    const std::size_t before = Count();
    Child again;
    ASSERT_TRUE(again.Start({TG_BROKER_TEST_PUBLISHER, Url()}, output));
    ASSERT_TRUE(WaitFor([&] { return Count() >= before + 50; })) << events.Text();
    const std::vector<std::uint64_t> seqs = Seqs();
    EXPECT_EQ(seqs[before], 0u);
    for (std::size_t i = before + 1; i < seqs.size(); ++i)
        ASSERT_EQ(seqs[i], seqs[i - 1] + 1) << i;
    EXPECT_EQ(events.Count(Event::Kind::Lost), 1) << events.Text();
}

TEST_F(BrokerSubscriber, TheBrokerGoneIsALossAndReadingsResumeWhenItIsBack) {
    StartSubscriber();
    Publish("readings",
            R"({"seq":0,"time":"t","seconds":[1.000],"values":[1.5],"unit":"V","range":5,"gain":1})");
    ASSERT_TRUE(WaitFor([&] { return Count() == 1; }));
    mosquitto.Stop();
    ASSERT_TRUE(WaitFor([&] { return events.Count(Event::Kind::Lost) == 1; })) << events.Text();
    EXPECT_NE(events.Last(Event::Kind::Lost).find("Sem medidas do instrumento remoto"), std::string::npos);
    ASSERT_TRUE(mosquitto.Start());
    ASSERT_TRUE(WaitFor([&] { return subscriber->State() == LinkState::Connected; })) << events.Text();
    EXPECT_EQ(events.Count(Event::Kind::Connected), 2) << events.Text();
    // Whatever seq comes after the outage is taken as it is: the loss was told.
    Publish("readings",
            R"({"seq":40,"time":"t","seconds":[9.000],"values":[2.5],"unit":"V","range":5,"gain":1})");
    ASSERT_TRUE(WaitFor([&] { return Count() == 2; }));
    EXPECT_EQ(Seqs().back(), 40u);
    EXPECT_EQ(events.Count(Event::Kind::Lost), 1) << events.Text();
}

} // namespace
