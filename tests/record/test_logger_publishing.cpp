// The logger publishing while it records, for real: tensiograf-demo on
// libsigrok's demo device (or the simulated port), a mosquitto started by the
// test (tests/broker's fixture) and mosquitto_sub collecting. Every reading
// recorded arrives with the file's own seconds and value texts and without a
// gap in seq; a broker away for 20 s loses nothing and holds up neither the
// recording nor the sampling; a broker that refuses the logger, or whose
// certificate does not verify, ends it with a clear message before the file
// is made; and the password is in no argument list, file or message.

#include "BrokerFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <thread>

using namespace brokertest;

namespace {

const char kPassword[] = "Senha-do-Registrador-5e1b";

// The demo device's sine where libsigrok is built in, else the simulated
// port's signal.
std::string Port() {
    return TG_HAVE_SIGROK ? "demo:channel=A1" : "LPT1";
}

struct Lines {
    std::vector<std::string> seconds, values;
};
Lines ReadCsv(const std::string& path) {
    Lines csv;
    std::istringstream in(ReadFile(path));
    std::string line;
    std::getline(in, line); // the header
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string f; std::getline(split, f, ',');)
            fields.push_back(f);
        if (fields.size() < 8)
            continue;
        csv.seconds.push_back(fields[1]);
        csv.values.push_back(fields[6]);
    }
    return csv;
}

class LoggerPublishing : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("TENSIOGRAF_MQTT_PASSWORD");
        env = {"XDG_CONFIG_HOME=" + dir.File("config")};
    }
    std::string Url(const std::string& scheme = "mqtt", int port = 0, const std::string& user = "") const {
        return scheme + "://" + (user.empty() ? "" : user + "@") + "127.0.0.1:" +
               std::to_string(port ? port : mosquitto.port) + "/lab/bancada";
    }
    // Starts the logger; its standard output and error go to logger.txt.
    void StartLogger(const std::vector<std::string>& extra, const std::vector<std::string>& moreEnv = {}) {
        std::vector<std::string> args = {TG_DEMO, "--record", CsvPath(), "--force", "--port", Port(), "--interval", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> e = env;
        e.insert(e.end(), moreEnv.begin(), moreEnv.end());
        ASSERT_TRUE(logger.Start(args, Output(), e));
    }
    int LinesRecorded() const { return int(ReadCsv(CsvPath()).values.size()); }
    // Ends the logger as a signal does; its exit status.
    int EndLogger() {
        const int status = logger.Kill(SIGTERM);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string CsvPath() const { return dir.File("medidas.csv"); }
    std::string Output() const { return dir.File("logger.txt"); }

    // Every line of the file arrived once at least, its value under its
    // seconds, numbered from 0 without a gap; the messages in order.
    void ExpectEveryLinePublished(const Collector& bench) {
        const Lines csv = ReadCsv(CsvPath());
        ASSERT_GT(csv.values.size(), 0u);
        const std::vector<std::string> payloads = bench.Messages("lab/bancada/readings");
        const Received r = Decode(payloads);
        ASSERT_TRUE(r.error.empty()) << r.error;
        ASSERT_EQ(r.readings.size(), csv.values.size()) << ReadFile(Output());
        // Reading seq is line seq: the same seconds and value (two lines
        // may share a millisecond, so the seconds alone name no line).
        std::uint64_t expected = 0;
        for (const auto& [seq, reading] : r.readings) {
            ASSERT_EQ(seq, expected) << "seq " << expected << " is missing";
            ++expected;
            EXPECT_EQ(csv.seconds[seq], reading.first) << "line " << seq;
            EXPECT_EQ(csv.values[seq], reading.second) << "line " << seq << ", at " << reading.first << " s";
        }
        std::uint64_t end = 0;
        auto batch = std::make_unique<broker::Batch>();
        for (const std::string& p : payloads) {
            const char* why = nullptr;
            ASSERT_TRUE(broker::ReadBatch(p.data(), p.size(), *batch, why)) << why;
            EXPECT_LE(batch->seq, end) << "out of order: seq " << batch->seq << " after " << end;
            end = std::max<std::uint64_t>(end, batch->seq + batch->count);
        }
    }

    TempDir dir;
    Mosquitto mosquitto{dir};
    Child logger;
    std::vector<std::string> env;
};

TEST_F(LoggerPublishing, EveryReadingRecordedIsPublishedWithTheFilesOwnTexts) {
    ASSERT_TRUE(mosquitto.Start());
    Collector bench(dir, "bench");
    ASSERT_TRUE(bench.Start(mosquitto.port, "lab/bancada/#"));
    Collector discovery(dir, "discovery");
    ASSERT_TRUE(discovery.Start(mosquitto.port, "homeassistant/#"));
    std::string output;
    const int status = RunProgram({TG_DEMO, "--record", CsvPath(), "--port", Port(), "--seconds", "3", "--publish",
                                   Url()},
                                  &output, env);
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(output, "") << "a broker that is there needs no word";
    ASSERT_TRUE(WaitFor([&] { return bench.Messages("lab/bancada/status").size() >= 2; }));
    ASSERT_NO_FATAL_FAILURE(ExpectEveryLinePublished(bench));
    EXPECT_GE(LinesRecorded(), 200);
    const std::vector<std::string> status_ = bench.Messages("lab/bancada/status");
    EXPECT_EQ(status_.front(), "online");
    EXPECT_EQ(status_.back(), "offline") << "a clean end says so";
    EXPECT_FALSE(bench.Messages("lab/bancada/state").empty());
    broker::Address address;
    address.prefix = "lab/bancada";
    const std::string config = broker::DiscoveryTopic("homeassistant", address);
    ASSERT_TRUE(WaitFor([&] { return !discovery.Messages(config).empty(); }));
}

// The broker stopped for 20 s and started again on the same port with its
// persistence, as a service is: every reading arrives, in order, and the
// recording went on all the while, a line every tick.
TEST_F(LoggerPublishing, ABrokerAwayFor20SecondsLosesNothingAndHoldsUpNothing) {
    mosquitto.persistence = true;
    ASSERT_TRUE(mosquitto.Start());
    // A session the broker keeps: mosquitto_sub comes back by itself and
    // gets what was published meanwhile.
    Collector bench(dir, "bench");
    ASSERT_TRUE(bench.Start(mosquitto.port, "lab/bancada/readings", true));
    ASSERT_NO_FATAL_FAILURE(StartLogger({"--publish", Url()}));
    ASSERT_TRUE(WaitFor([&] { return Decode(bench.Messages("lab/bancada/readings")).readings.size() >= 200; }))
        << ReadFile(Output());
    mosquitto.Stop();
    ASSERT_TRUE(WaitFor([&] { return ReadFile(Output()).find("As medidas esperam na fila") != std::string::npos; }))
        << "the broker's absence is told: " << ReadFile(Output());
    // The outage itself: its length is the scenario, not a wait for anything.
    std::this_thread::sleep_for(20s);
    ASSERT_TRUE(mosquitto.Start());
    ASSERT_TRUE(WaitFor([&] { return ReadFile(Output()).find("Publicando em") != std::string::npos; }, 90s))
        << ReadFile(Output());
    // Caught up: what arrived reaches what was recorded a moment ago.
    const int recorded = LinesRecorded();
    ASSERT_TRUE(WaitFor(
        [&] { return int(Decode(bench.Messages("lab/bancada/readings")).readings.size()) >= recorded; }, 90s));
    ASSERT_EQ(EndLogger(), 0) << ReadFile(Output());
    ASSERT_TRUE(WaitFor([&] {
        return Decode(bench.Messages("lab/bancada/readings")).readings.size() >= ReadCsv(CsvPath()).values.size();
    }));
    ASSERT_NO_FATAL_FAILURE(ExpectEveryLinePublished(bench));
    // The recording never paused: no gap in its seconds beyond a few ticks
    // (a tick held up by the broker would leave one of seconds).
    const Lines csv = ReadCsv(CsvPath());
    double longest = 0;
    for (std::size_t i = 1; i < csv.seconds.size(); ++i)
        longest = std::max(longest, std::stod(csv.seconds[i]) - std::stod(csv.seconds[i - 1]));
    EXPECT_LT(longest, 0.5) << "the recording paused";
    EXPECT_GT(std::stod(csv.seconds.back()), 22.0) << "the recording ran through the outage";
    const std::string said = ReadFile(Output());
    EXPECT_EQ(said.find("terminou sem"), std::string::npos) << said;
}

// Not there at the start is not fatal: the logger records, says so once,
// and publishes from the first reading on when the broker comes.
TEST_F(LoggerPublishing, ABrokerNotThereAtTheStartIsWaitedFor) {
    mosquitto.persistence = true;
    ASSERT_TRUE(mosquitto.Start());
    Collector bench(dir, "bench");
    ASSERT_TRUE(bench.Start(mosquitto.port, "lab/bancada/readings", true));
    mosquitto.Stop();
    ASSERT_NO_FATAL_FAILURE(StartLogger({"--publish", Url()}));
    ASSERT_TRUE(WaitFor([&] { return LinesRecorded() >= 100; })) << ReadFile(Output());
    ASSERT_TRUE(mosquitto.Start());
    ASSERT_TRUE(WaitFor([&] { return ReadFile(Output()).find("Publicando em") != std::string::npos; }, 90s))
        << ReadFile(Output());
    const int recorded = LinesRecorded();
    ASSERT_TRUE(WaitFor(
        [&] { return int(Decode(bench.Messages("lab/bancada/readings")).readings.size()) >= recorded; }, 90s));
    ASSERT_EQ(EndLogger(), 0) << ReadFile(Output());
    ASSERT_TRUE(WaitFor([&] {
        return Decode(bench.Messages("lab/bancada/readings")).readings.size() >= ReadCsv(CsvPath()).values.size();
    }));
    ASSERT_NO_FATAL_FAILURE(ExpectEveryLinePublished(bench));
    const std::string said = ReadFile(Output());
    EXPECT_NE(said.find("As medidas esperam na fila"), std::string::npos) << said;
}

class LoggerPublishingSecurity : public LoggerPublishing {
protected:
    void SetUp() override {
        LoggerPublishing::SetUp();
        std::string error;
        ASSERT_TRUE(MakeCertificates(dir, certs, error)) << error;
        WriteFile(dir.File("passwords"), std::string("bancada:") + kPassword + "\n");
        ASSERT_EQ(RunProgram({"mosquitto_passwd", "-U", dir.File("passwords")}), 0);
        WriteFile(dir.File("senha"), std::string(kPassword) + "\n");
        WriteFile(dir.File("senha-errada"), "Outra-Senha\n");
        tlsPort = FreePort();
        otherNamePort = FreePort();
        mosquitto.anonymous = false;
        mosquitto.extra = {
            "password_file " + dir.File("passwords"),
            "listener " + std::to_string(tlsPort) + " 127.0.0.1",
            "cafile " + certs.ca,
            "certfile " + certs.serverCert,
            "keyfile " + certs.serverKey,
            "listener " + std::to_string(otherNamePort) + " 127.0.0.1",
            "cafile " + certs.ca,
            "certfile " + certs.otherNameCert,
            "keyfile " + certs.otherNameKey,
        };
        ASSERT_TRUE(mosquitto.Start()) << ReadFile(mosquitto.LogPath());
        ASSERT_TRUE(WaitFor([&] { return PortAccepts(tlsPort) && PortAccepts(otherNamePort); }));
    }

    Certificates certs;
    int tlsPort = 0, otherNamePort = 0;
};

// Each refusal is its own clear message, with status 2 and no file.
TEST_F(LoggerPublishingSecurity, ARefusalEndsTheLoggerBeforeTheFileWithAClearMessage) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--publish", Url("mqtt", 0, "bancada"), "--password-file", dir.File("senha-errada")},
         "recusou o usuário \"bancada\" ou a senha"},
        {{"--publish", Url()}, "recusou a conexão sem usuário"},
        {{"--publish", Url("mqtts", tlsPort, "bancada"), "--password-file", dir.File("senha"), "--cafile",
          certs.unknownCa},
         "não foi emitido por uma autoridade conhecida"},
        {{"--publish", Url("mqtts", tlsPort, "bancada"), "--password-file", dir.File("senha")},
         "não foi emitido por uma autoridade conhecida"},
        {{"--publish", Url("mqtts", otherNamePort, "bancada"), "--password-file", dir.File("senha"), "--cafile",
          certs.ca},
         "não é do nome \"127.0.0.1\""},
        {{"--publish", Url("mqtt", 0, "bancada"), "--password-file", dir.File("nenhuma")},
         "Não foi possível ler o arquivo de senha"},
        // TLS to a plain port, and plain to a TLS port.
        {{"--publish", Url("mqtts", 0, "bancada"), "--password-file", dir.File("senha"), "--cafile", certs.ca},
         "não é de TLS: use mqtt://"},
        {{"--publish", Url("mqtt", tlsPort, "bancada"), "--password-file", dir.File("senha")},
         "é de TLS: use mqtts://"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {TG_DEMO, "--record", CsvPath(), "--port", Port(), "--seconds", "5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string output;
        EXPECT_EQ(RunProgram(args, &output, env), 2) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        EXPECT_EQ(output.find(kPassword), std::string::npos);
        EXPECT_FALSE(std::ifstream(CsvPath()).good()) << "no file is made";
    }
}

// The right password, from a file and from the environment: the logger
// publishes over TLS, and the password is in no argument list, setting,
// file or message, nor in the broker's log.
TEST_F(LoggerPublishingSecurity, ThePasswordIsInNoArgumentListFileOrMessage) {
    Collector bench(dir, "bench");
    // The collector is the bench's user too.
    ASSERT_TRUE(bench.Start(tlsPort, "lab/bancada/readings", false,
                            {"--cafile", certs.ca, "-u", "bancada", "-P", kPassword}));
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
    } ways[] = {
        {{"--password-file", dir.File("senha")}, {}},
        {{}, {std::string("TENSIOGRAF_MQTT_PASSWORD=") + kPassword}},
    };
    for (const auto& way : ways) {
        std::vector<std::string> args = {"--publish", Url("mqtts", tlsPort, "bancada"), "--cafile", certs.ca};
        args.insert(args.end(), way.args.begin(), way.args.end());
        ASSERT_NO_FATAL_FAILURE(StartLogger(args, way.env));
        const std::size_t before = bench.Messages("lab/bancada/readings").size();
        ASSERT_TRUE(WaitFor([&] { return bench.Messages("lab/bancada/readings").size() >= before + 5; }))
            << ReadFile(Output());
        const std::string cmdline = ReadFile("/proc/" + std::to_string(logger.Pid()) + "/cmdline");
        EXPECT_FALSE(cmdline.empty());
        EXPECT_EQ(cmdline.find(kPassword), std::string::npos) << "the password is in the argument list";
        ASSERT_EQ(EndLogger(), 0) << ReadFile(Output());
        EXPECT_EQ(ReadFile(Output()).find(kPassword), std::string::npos);
        EXPECT_EQ(ReadFile(CsvPath()).find(kPassword), std::string::npos);
    }
    // The logger only reads the settings: none were made.
    EXPECT_FALSE(std::ifstream(dir.File("config/tensiograf/tensio.log")).good());
    EXPECT_EQ(ReadFile(mosquitto.LogPath()).find(kPassword), std::string::npos);
}

} // namespace
