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
        return R"({"run":"00000000000000aa","seq":)" + std::to_string(seq) +
               R"(,"time":"2026-05-02T14:03:07.125-03:00","seconds":[)" + seconds + R"(],"values":[)" +
               values + R"(],"unit":"V","range":5,"gain":1})";
    };
    Publish("status", "online");
    Publish("readings", batch(0, 5));
    Publish("readings", batch(0, 5));  // delivered twice
    Publish("readings", batch(3, 5));  // no batch of ours: out of sequence
    Publish("readings", batch(10, 2)); // 5 to 9 never came
    Publish("readings", "isto não é JSON");
    Publish("readings", R"({"seq":12})");
    Publish("readings", batch(12, 1)); // it follows: the gap was one
    ASSERT_TRUE(WaitFor([&] { return Count() >= 8; })) << events.Text();

    EXPECT_EQ(Seqs(), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 10, 11, 12}));
    EXPECT_EQ(events.Count(Event::Kind::Lost), 1) << events.Text();
    EXPECT_NE(events.Last(Event::Kind::Lost).find("Faltam 5 medidas"), std::string::npos) << events.Text();
    EXPECT_EQ(events.Count(Event::Kind::Skipped), 1) << events.Text();
    const Subscriber::Counts totals = subscriber->Totals();
    EXPECT_EQ(totals.lost, 5u);
    EXPECT_EQ(totals.duplicates, 5u);
    EXPECT_EQ(totals.skipped, 3u);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_STREQ(readings[5].text, "10.5");
        EXPECT_EQ(readings[5].digits, 1);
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
    Publish(
        "readings",
        R"({"run":"00000000000000aa","seq":0,"time":"t","seconds":[1.000],"values":[1.5],"unit":"V","range":5,"gain":1})");
    ASSERT_TRUE(WaitFor([&] { return Count() == 1; }));
    mosquitto.Stop();
    ASSERT_TRUE(WaitFor([&] { return events.Count(Event::Kind::Lost) == 1; })) << events.Text();
    EXPECT_NE(events.Last(Event::Kind::Lost).find("Sem medidas do instrumento remoto"), std::string::npos);
    ASSERT_TRUE(mosquitto.Start());
    ASSERT_TRUE(WaitFor([&] { return subscriber->State() == LinkState::Connected; })) << events.Text();
    EXPECT_EQ(events.Count(Event::Kind::Connected), 2) << events.Text();
    // Whatever seq comes after the outage is taken as it is: the loss was told.
    Publish(
        "readings",
        R"({"run":"00000000000000aa","seq":40,"time":"t","seconds":[9.000],"values":[2.5],"unit":"V","range":5,"gain":1})");
    ASSERT_TRUE(WaitFor([&] { return Count() == 2; }));
    EXPECT_EQ(Seqs().back(), 40u);
    EXPECT_EQ(events.Count(Event::Kind::Lost), 1) << events.Text();
}

// ---- Hostile peers: anyone allowed to publish under the prefix.

// A bench in a process of its own publishing every 10 ms, watched until
// its readings come.
class HostileSubscriber : public BrokerSubscriber {
protected:
    void StartBench() {
        ASSERT_NO_FATAL_FAILURE(StartSubscriber());
        ASSERT_TRUE(bench.Start({TG_BROKER_TEST_PUBLISHER, Url()}, dir.File("bench.txt")));
        ASSERT_TRUE(WaitFor([&] { return Count() >= 30; })) << ReadFile(dir.File("bench.txt"));
    }
    RemoteReading Last() {
        std::lock_guard<std::mutex> lock(mutex);
        return readings.back();
    }
    // Readings arrived after ns.
    std::size_t CountSince(std::int64_t ns) {
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t n = 0;
        for (const RemoteReading& r : readings)
            n += r.arrivedNs > ns;
        return n;
    }
    // What came is the bench's own stream: each seq once, in order, of one
    // run, never the forged value, and never a second without a reading.
    void ExpectTheBenchsStreamWhole(double forged) {
        std::lock_guard<std::mutex> lock(mutex);
        for (std::size_t i = 1; i < readings.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_NE(readings[i].value, forged);
            ASSERT_EQ(readings[i].run, readings[0].run);
            ASSERT_EQ(readings[i].seq, readings[i - 1].seq + 1);
            ASSERT_LT(readings[i].arrivedNs - readings[i - 1].arrivedNs, 1'000'000'000);
        }
    }
    static std::string Forged(const char* run, std::uint64_t seq, int count, const char* value) {
        std::string seconds, values;
        for (int i = 0; i < count; ++i) {
            seconds += std::string(i ? "," : "") + "1.000";
            values += std::string(i ? "," : "") + value;
        }
        return std::string(R"({"run":")") + run + R"(","seq":)" + std::to_string(seq) +
               R"(,"time":"2026-05-02T14:03:07.125-03:00","seconds":[)" + seconds + R"(],"values":[)" +
               values + R"(],"unit":"V","range":5,"gain":1})";
    }
    static std::string RunOf(const RemoteReading& r) {
        char text[broker::kRunText + 1];
        broker::RunText(r.run, text);
        return text;
    }

    Child bench;
};

TEST_F(HostileSubscriber, AForgedBatchNeverHoldsTheBenchsReadingsBack) {
    ASSERT_NO_FATAL_FAILURE(StartBench());
    const struct {
        const char* what;
        bool ownRun;
        std::uint64_t seq; // from the latest seq when relative
        bool relative;
    } cases[] = {
        {"a seq no publisher reaches", true, std::uint64_t(1) << 53, false},
        {"a seq 1000 ahead", true, 1000, true},
        {"seq 0 again", true, 0, false},
        {"seq 0 of a run never seen", false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RemoteReading last = Last();
        const std::string run = c.ownRun ? RunOf(last) : std::string("feedfacefeedface");
        const std::uint64_t seq = c.relative ? last.seq + c.seq : c.seq;
        Publish("readings", Forged(run.c_str(), seq, 100, "666.5"));
        const std::int64_t sent = broker::MonotonicNs();
        ASSERT_TRUE(WaitFor([&] { return CountSince(sent) >= 50; }, 10s)) << events.Text();
    }
    ExpectTheBenchsStreamWhole(666.5);
    EXPECT_EQ(events.Count(Event::Kind::Lost), 0) << events.Text();
    EXPECT_EQ(events.Count(Event::Kind::Restarted), 0) << events.Text();
    EXPECT_EQ(subscriber->Totals().lost, 0u);
    EXPECT_EQ(subscriber->Totals().skipped, 4u) << "each counted as out of sequence";
    EXPECT_EQ(events.Count(Event::Kind::Skipped), 1) << "and told once";
}

// A batch the broker kept is an old one: never a reading, whatever the
// bench's status says.
TEST_F(HostileSubscriber, ARetainedBatchIsNeverAReading) {
    for (const char* status : {"online", "offline"}) {
        SCOPED_TRACE(status);
        Publish("status", status);
        ASSERT_EQ(RunProgram({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(mosquitto.port), "-t",
                              "lab/bancada/readings", "-m", Forged("00000000000000aa", 0, 5, "666.5"), "-q",
                              "1", "-r"}),
                  0);
        ASSERT_NO_FATAL_FAILURE(StartSubscriber());
        Publish("readings", Forged("00000000000000bb", 0, 1, "1.5"));
        ASSERT_TRUE(WaitFor([&] { return Count() == 1; })) << events.Text();
        EXPECT_EQ(Last().value, 1.5);
        EXPECT_EQ(subscriber->Totals().skipped, 1u);
        subscriber.reset();
        std::lock_guard<std::mutex> lock(mutex);
        readings.clear();
    }
}

namespace {
// This process's resident memory, in kB, as the kernel counts it.
long StatusKb(const char* field) {
    const std::string status = ReadFile("/proc/self/status");
    const std::size_t at = status.find(std::string(field) + ":");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + std::strlen(field) + 1);
}
} // namespace

// The broker is asked to keep what is larger than a message we read: a
// 100 MB message never comes into the process, and readings go on.
TEST_F(HostileSubscriber, AHugeMessageNeverComesIntoTheProcess) {
    ASSERT_NO_FATAL_FAILURE(StartBench());
    const std::string file = dir.File("huge.json");
    {
        std::string huge = R"({"run":"feedfacefeedface","seq":0,"time":"t","seconds":[)";
        huge.resize(100u << 20, ' ');
        WriteFile(file, huge);
    }
    // The peak is counted from here on (the kernel's own reset).
    WriteFile("/proc/self/clear_refs", "5");
    const long before = StatusKb("VmHWM");
    ASSERT_GT(before, 0);
    ASSERT_EQ(RunProgram({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(mosquitto.port), "-t",
                          "lab/bancada/readings", "-f", file, "-q", "1"}),
              0);
    const std::int64_t sent = broker::MonotonicNs();
    ASSERT_TRUE(WaitFor([&] { return CountSince(sent) >= 50; }, 10s)) << events.Text();
    EXPECT_LT(StatusKb("VmHWM") - before, 16 * 1024) << "kB more at the peak";
    ExpectTheBenchsStreamWhole(666.5);
}

// A bench started again before the broker took its old connection for gone
// (a machine that froze or lost its network: no end of the connection ever
// reaches the broker): the old Last Will lands after the new "online", and
// the status is "online" again at once.
TEST_F(HostileSubscriber, ABenchStartedAgainWithinTheKeepaliveIsOnline) {
    Collector status(dir, "status");
    ASSERT_TRUE(status.Start(mosquitto.port, "lab/bancada/status"));
    ASSERT_NO_FATAL_FAILURE(StartSubscriber());
    const std::string output = dir.File("bench.txt");
    ASSERT_TRUE(bench.Start({TG_BROKER_TEST_PUBLISHER, Url(), "5"}, output));
    ASSERT_TRUE(WaitFor([&] { return Count() >= 30; })) << ReadFile(output);
    ASSERT_EQ(::kill(bench.Pid(), SIGSTOP), 0); // frozen, its connection left open
    Child again;
    ASSERT_TRUE(again.Start({TG_BROKER_TEST_PUBLISHER, Url(), "5"}, output));
    const auto messages = [&] { return status.Messages("lab/bancada/status"); };
    // online, online again, then the old connection's Last Will.
    ASSERT_TRUE(WaitFor([&] {
        const auto m = messages();
        return m.size() >= 3 && m[2] == "offline";
    })) << ReadFile(output)
        << ::testing::PrintToString(messages());
    ASSERT_TRUE(WaitFor([&] { return messages().back() == "online"; }, 1s))
        << "the status stays offline while the bench publishes";
    EXPECT_EQ(messages().size(), 4u);
    const std::size_t before = Count();
    ASSERT_TRUE(WaitFor([&] { return Count() >= before + 30; })) << events.Text();
    bench.Kill(SIGKILL);
    again.Kill(SIGTERM);
}

// A new run starts with the next reading put: its own id, seq from 0, told
// once as a restart; the value texts and qualifiers travel as written.
TEST_F(BrokerSubscriber, ARunBegunAndTheTextsAsWritten) {
    StartSubscriber();
    broker::Publisher::Options options;
    std::string error;
    ASSERT_TRUE(broker::ParseAddress(Url(), options.address, error));
    broker::Publisher publisher(options);
    ASSERT_TRUE(publisher.Start(error)) << error;
    const char* texts[] = {"1e-30", "1.5E+3", "-0.000", "2.50"};
    for (long i = 0; i < 8; ++i) {
        if (i == 4)
            publisher.BeginRun();
        broker::Sample s = MakeSample(i);
        std::strcpy(s.value, texts[i % 4]);
        std::strcpy(s.qualifiers, i < 2 ? "AC RMS" : "");
        ASSERT_TRUE(publisher.Put(s));
    }
    ASSERT_TRUE(WaitFor([&] { return Count() >= 8; })) << events.Text();
    EXPECT_EQ(events.Count(Event::Kind::Restarted), 1) << events.Text();
    EXPECT_EQ(events.Count(Event::Kind::Lost), 0) << events.Text();
    EXPECT_TRUE(publisher.Stop());
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(readings.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(readings[i].seq, i % 4);
        EXPECT_EQ(readings[i].run, readings[i < 4 ? 0 : 4].run);
        EXPECT_STREQ(readings[i].text, texts[i % 4]);
        EXPECT_STREQ(readings[i].qualifiers, i < 2 ? "AC RMS" : "");
    }
    EXPECT_NE(readings[0].run, readings[4].run);
    EXPECT_EQ(readings[0].digits, 30);
    EXPECT_EQ(readings[1].digits, 0);
}

} // namespace
