// Another bench as a source, through a real broker (mosquitto started by
// the test, tests/broker's fixture): its readings come at the pace it took
// them, with their values, unit and decimals; a gap, the publisher gone and
// the broker gone interrupt the source with their reason until readings come
// again, and it is never lost for that; a broker that is not there or
// refuses the user is told when the source is opened, and one that refuses
// it later loses it.

#include "BrokerFixture.h"
#include "sources/Sources.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace brokertest;

namespace {

class RemoteSource : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv(broker::kPasswordVariable);
        ASSERT_TRUE(mosquitto.Start());
    }
    void TearDown() override {
        source.reset();
        ::unsetenv(broker::kPasswordVariable);
    }

    std::string Url(const std::string& user = "") const {
        return "mqtt://" + (user.empty() ? "" : user + "@") + "127.0.0.1:" + std::to_string(mosquitto.port) +
               "/lab/bancada";
    }
    void Open(const std::string& url) {
        sources::OpenResult opened = sources::OpenSource(url);
        ASSERT_TRUE(opened.source) << opened.error;
        EXPECT_EQ(opened.source->Kind(), sources::SourceKind::Remote);
        EXPECT_EQ(opened.source->Name(), url);
        source = std::move(opened.source);
    }
    void Publish(const std::string& leaf, const std::string& payload, bool retain = false) {
        std::vector<std::string> args = {"mosquitto_pub",
                                         "-h",
                                         "127.0.0.1",
                                         "-p",
                                         std::to_string(mosquitto.port),
                                         "-t",
                                         "lab/bancada/" + leaf,
                                         "-m",
                                         payload,
                                         "-q",
                                         "1"};
        if (retain)
            args.push_back("-r");
        ASSERT_EQ(RunProgram(args), 0);
    }
    // A batch of readings seq.. taken 10 ms apart from `seconds` on.
    static std::string Batch(int seq, int count, double seconds) {
        std::string s, v;
        for (int i = 0; i < count; ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "%s%.3f", i ? "," : "", seconds + 0.01 * i);
            s += text;
            std::snprintf(text, sizeof text, "%s%d.25", i ? "," : "", seq + i);
            v += text;
        }
        return R"({"run":"00000000000000aa","seq":)" + std::to_string(seq) +
               R"(,"time":"2026-05-02T14:03:07.125-03:00","seconds":[)" + s + R"(],"values":[)" + v +
               R"(],"unit":"V","range":5,"gain":1})";
    }
    // Watches the source every millisecond until done() holds: each new
    // reading, and whether it was ever interrupted meanwhile.
    bool Watch(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kLong;
        while (std::chrono::steady_clock::now() < deadline) {
            sources::Reading r;
            if (source->Latest(r) && (seen.empty() || r.sequence != seen.back().sequence))
                seen.push_back(r);
            sawInterrupted = sawInterrupted || source->Interrupted();
            if (done())
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    double LastValue() const { return seen.empty() ? -1 : seen.back().value; }

    TempDir dir;
    Mosquitto mosquitto{dir};
    std::unique_ptr<TSource> source;
    std::vector<sources::Reading> seen;
    bool sawInterrupted = false;
};

TEST_F(RemoteSource, AnotherBenchsReadingsComeAtThePaceTheyWereTaken) {
    Child bench;
    ASSERT_TRUE(bench.Start({TG_BROKER_TEST_PUBLISHER, Url()}, dir.File("bench.txt")));
    ASSERT_TRUE(
        WaitFor([&] { return ReadFile(dir.File("bench.txt")).find("CONNECTED") != std::string::npos; }));
    ASSERT_NO_FATAL_FAILURE(Open(Url()));
    ASSERT_TRUE(Watch([&] { return seen.size() >= 150; })) << seen.size();
    // Each value is one the bench published, in the order it did.
    long i = 0;
    for (const sources::Reading& r : seen) {
        const long from = i;
        while (i < from + 100000 && std::strtod(MakeSample(i).value, nullptr) != r.value)
            ++i;
        ASSERT_LT(i, from + 100000) << "a value the bench never published: " << r.value;
        if (&r != &seen.front()) {
            EXPECT_LE(i - from, 10) << "readings skipped in the middle of the stream";
        }
        EXPECT_EQ(r.digits, 4);
        EXPECT_STREQ(r.unit, "V");
        EXPECT_FALSE(r.HasRaw());
    }
    // Stamped when handed on: about 10 ms apart, not in bursts of a batch.
    int bursts = 0;
    for (std::size_t k = 1; k < seen.size(); ++k)
        bursts += seen[k].arrivedNs - seen[k - 1].arrivedNs < 2'000'000;
    EXPECT_LT(bursts, int(seen.size()) / 4) << "readings come in bursts";
    EXPECT_NEAR(double(source->PeriodNs()), 10e6, 5e6);
    EXPECT_FALSE(sawInterrupted);
    EXPECT_FALSE(source->Lost());
}

TEST_F(RemoteSource, AGapInterruptsTheSourceUntilTheNextReadings) {
    ASSERT_NO_FATAL_FAILURE(Open(Url()));
    Publish("status", "online");
    Publish("readings", Batch(0, 10, 1.0));
    ASSERT_TRUE(Watch([&] { return LastValue() == 9.25; })) << LastValue();
    EXPECT_FALSE(source->Interrupted());
    // 10 to 14 never come.
    Publish("readings", Batch(15, 5, 1.15));
    ASSERT_TRUE(Watch([&] { return LastValue() == 19.25; })) << LastValue();
    EXPECT_TRUE(sawInterrupted) << "no reading was given for the gap";
    EXPECT_FALSE(source->Interrupted()) << "the readings after it end it";
    EXPECT_NE(source->InterruptionReason().find("Faltam 5 medidas"), std::string::npos)
        << source->InterruptionReason();
    ASSERT_EQ(seen.size(), 15u);
    EXPECT_EQ(seen[10].value, 15.25) << "the first after the gap follows the last before it";
    EXPECT_FALSE(source->Lost());
}

TEST_F(RemoteSource, APublisherGoneInterruptsTheSourceAndItsReadingsResume) {
    Child bench;
    ASSERT_TRUE(bench.Start({TG_BROKER_TEST_PUBLISHER, Url()}, dir.File("bench.txt")));
    ASSERT_NO_FATAL_FAILURE(Open(Url()));
    ASSERT_TRUE(Watch([&] { return seen.size() >= 20; }));
    // A crash: the broker publishes the bench's Last Will.
    bench.Kill(SIGKILL);
    ASSERT_TRUE(Watch([&] { return source->Interrupted(); }));
    EXPECT_NE(source->InterruptionReason().find("não está publicando"), std::string::npos)
        << source->InterruptionReason();
    const std::size_t before = seen.size();
    Child again;
    ASSERT_TRUE(again.Start({TG_BROKER_TEST_PUBLISHER, Url()}, dir.File("bench.txt")));
    ASSERT_TRUE(Watch([&] { return seen.size() >= before + 20 && !source->Interrupted(); }));
    EXPECT_FALSE(source->Lost());
}

// Opened while the bench is off: told at once (its retained status), not
// after the wait for a first reading.
TEST_F(RemoteSource, ABenchThatIsOffWhenOpenedIsToldAtOnce) {
    Publish("status", "offline", true);
    ASSERT_NO_FATAL_FAILURE(Open(Url()));
    ASSERT_TRUE(Watch([&] { return source->Interrupted(); }));
    EXPECT_NE(source->InterruptionReason().find("não está publicando"), std::string::npos);
    Publish("status", "online", true);
    Publish("readings", Batch(0, 3, 0.0));
    ASSERT_TRUE(Watch([&] { return LastValue() == 2.25; }));
    EXPECT_FALSE(source->Interrupted());
}

TEST_F(RemoteSource, TheBrokerGoneInterruptsAndABrokerThatRefusesLaterLosesTheSource) {
    ASSERT_NO_FATAL_FAILURE(Open(Url()));
    Publish("readings", Batch(0, 3, 0.0));
    ASSERT_TRUE(Watch([&] { return LastValue() == 2.25; }));
    mosquitto.Stop();
    ASSERT_TRUE(Watch([&] { return source->Interrupted(); }));
    EXPECT_NE(source->InterruptionReason().find("até o broker voltar"), std::string::npos)
        << source->InterruptionReason();
    EXPECT_FALSE(source->Lost());
    // Back, but now for users with a password only: trying again cannot help.
    mosquitto.anonymous = false;
    ASSERT_TRUE(mosquitto.Start());
    ASSERT_TRUE(WaitFor([&] { return source->Lost(); }, 90s));
    EXPECT_NE(source->LostReason().find("recusou"), std::string::npos) << source->LostReason();
}

TEST_F(RemoteSource, OpeningSaysWhyWhenTheBrokerIsNotThereOrRefuses) {
    WriteFile(dir.File("passwords"), "bancada:Senha-7f3a\n");
    ASSERT_EQ(RunProgram({"mosquitto_passwd", "-U", dir.File("passwords")}), 0);
    mosquitto.Stop();
    mosquitto.anonymous = false;
    mosquitto.extra = {"password_file " + dir.File("passwords")};
    ASSERT_TRUE(mosquitto.Start());
    const std::string nobody = "mqtt://127.0.0.1:" + std::to_string(FreePort()) + "/lab/bancada";
    const struct {
        std::string url;
        const char* password;
        const char* says;
    } cases[] = {
        {nobody, nullptr, "não responde"},
        {Url(), nullptr, "recusou a conexão sem usuário"},
        {Url("bancada"), nullptr, "sem senha"},
        {Url("bancada"), "errada", "recusou o usuário \"bancada\" ou a senha"},
    };
    for (const auto& c : cases) {
        if (c.password)
            ::setenv(broker::kPasswordVariable, c.password, 1);
        else
            ::unsetenv(broker::kPasswordVariable);
        const sources::OpenResult opened = sources::OpenSource(c.url);
        EXPECT_FALSE(opened.source) << c.url;
        EXPECT_NE(opened.error.find("Instrumento remoto"), std::string::npos) << opened.error;
        EXPECT_NE(opened.error.find(c.says), std::string::npos) << opened.error;
        EXPECT_EQ(opened.error.find("errada"), std::string::npos) << "the password is never told";
    }
    ::setenv(broker::kPasswordVariable, "Senha-7f3a", 1);
    ASSERT_NO_FATAL_FAILURE(Open(Url("bancada")));
}

} // namespace
