// A broker that checks who comes: no anonymous users, a password file
// (made with mosquitto_passwd, the password never on a command line), an
// ACL, and TLS listeners with certificates made here with openssl. A wrong
// password, an unknown authority and a wrong host name each give their own
// clear message and are not tried again; a user outside the ACL reads
// nothing of the bench; the password shows up in no argument list, log or
// message.

#include "BrokerFixture.h"
#include "EventLog.h"
#include "broker/Publisher.h"
#include "broker/Subscriber.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace brokertest;
using broker::Event;
using broker::LinkState;
using broker::Publisher;

namespace {

const char kPassword[] = "Senha-da-Bancada-7f3a";
const char kOtherPassword[] = "Senha-do-Outro-91c2";

class BrokerSecurity : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certsDir_ = new TempDir;
        certs_ = new Certificates;
        std::string error;
        certsMade_ = MakeCertificates(*certsDir_, *certs_, error);
        if (!certsMade_)
            std::fprintf(stderr, "%s\n", error.c_str());
    }
    static void TearDownTestSuite() {
        delete certs_;
        delete certsDir_;
    }

    void SetUp() override {
        ASSERT_TRUE(certsMade_);
        ::unsetenv(broker::kPasswordVariable);
        // Written in the clear, then hashed in place by mosquitto_passwd.
        WriteFile(dir.File("passwords"),
                  std::string("bancada:") + kPassword + "\noutro:" + kOtherPassword + "\n");
        ASSERT_EQ(RunProgram({"mosquitto_passwd", "-U", dir.File("passwords")}), 0);
        WriteFile(dir.File("acl"), "user bancada\n"
                                   "topic readwrite lab/bancada/#\n"
                                   "topic read homeassistant/status\n"
                                   "topic write homeassistant/#\n"
                                   "user outro\n"
                                   "topic readwrite outro/#\n");
        tlsPort = FreePort();
        otherNamePort = FreePort();
        mosquitto.anonymous = false;
        mosquitto.extra = {
            "password_file " + dir.File("passwords"),
            "acl_file " + dir.File("acl"),
            "listener " + std::to_string(tlsPort) + " 127.0.0.1",
            "cafile " + certs_->ca,
            "certfile " + certs_->serverCert,
            "keyfile " + certs_->serverKey,
            "listener " + std::to_string(otherNamePort) + " 127.0.0.1",
            "cafile " + certs_->ca,
            "certfile " + certs_->otherNameCert,
            "keyfile " + certs_->otherNameKey,
        };
        ASSERT_TRUE(mosquitto.Start()) << ReadFile(mosquitto.LogPath());
        ASSERT_TRUE(WaitFor([&] { return PortAccepts(tlsPort) && PortAccepts(otherNamePort); }));
    }
    void TearDown() override { ::unsetenv(broker::kPasswordVariable); }

    Publisher::Options Options(const std::string& url, const std::string& caFile = "") {
        Publisher::Options o;
        std::string error;
        EXPECT_TRUE(broker::ParseAddress(url, o.address, error)) << error;
        o.caFile = caFile;
        return o;
    }
    std::string Plain(const std::string& user = "bancada@") const {
        return "mqtt://" + user + "127.0.0.1:" + std::to_string(mosquitto.port) + "/lab/bancada";
    }
    // The outcome of a first attempt, with the events told.
    LinkState Try(const Publisher::Options& options, std::string& message, EventLog& events) {
        Publisher publisher(options);
        publisher.OnEvent = events.Handler();
        std::string error;
        EXPECT_TRUE(publisher.Start(error)) << error;
        const LinkState state = publisher.AwaitFirstOutcome(kLong);
        message = publisher.Message();
        publisher.Stop(0ms);
        messages += message + "\n" + events.Text();
        return state;
    }

    static TempDir* certsDir_;
    static Certificates* certs_;
    static bool certsMade_;
    TempDir dir;
    Mosquitto mosquitto{dir};
    int tlsPort = 0;
    int otherNamePort = 0;
    std::string messages; // everything told, to look for the password in
};

TempDir* BrokerSecurity::certsDir_ = nullptr;
Certificates* BrokerSecurity::certs_ = nullptr;
bool BrokerSecurity::certsMade_ = false;

TEST_F(BrokerSecurity, RefusedCredentialsAreToldAndNotTriedAgain) {
    struct Case {
        std::string user;
        const char* password; // nullptr: none
        const char* says;
    } cases[] = {
        {"bancada@", "senha-errada", "recusou o usuário \"bancada\" ou a senha"},
        {"bancada@", nullptr, "recusou o usuário \"bancada\" sem senha"},
        {"", nullptr, "recusou a conexão sem usuário"},
        {"ninguem@", kPassword, "recusou o usuário \"ninguem\" ou a senha"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + (c.password ? c.password : "(none)"));
        if (c.password)
            ::setenv(broker::kPasswordVariable, c.password, 1);
        else
            ::unsetenv(broker::kPasswordVariable);
        EventLog events;
        std::string message;
        EXPECT_EQ(Try(Options(Plain(c.user)), message, events), LinkState::Refused);
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_EQ(events.Count(Event::Kind::Refused), 1) << events.Text();
    }
    EXPECT_EQ(messages.find(kPassword), std::string::npos);
}

TEST_F(BrokerSecurity, CertificatesThatDoNotVerifyAreRefusedSayingWhy) {
    ::setenv(broker::kPasswordVariable, kPassword, 1);
    const std::string tls = "127.0.0.1:" + std::to_string(tlsPort) + "/lab/bancada";
    const std::string localhost = "localhost:" + std::to_string(tlsPort) + "/lab/bancada";
    const std::string otherName = "localhost:" + std::to_string(otherNamePort) + "/lab/bancada";
    struct Case {
        std::string url;
        std::string ca;
        LinkState state;
        const char* says;
    } cases[] = {
        {"mqtts://bancada@" + tls, certs_->ca, LinkState::Connected, "Publicando em"},
        {"mqtts://bancada@" + localhost, certs_->ca, LinkState::Connected, "Publicando em"},
        {"mqtts://bancada@" + tls, certs_->unknownCa, LinkState::Refused,
         "não foi emitido por uma autoridade conhecida"},
        {"mqtts://bancada@" + tls, "", LinkState::Refused,
         "autoridade conhecida (as autoridades (CA) do sistema)"},
        {"mqtts://bancada@" + otherName, certs_->ca, LinkState::Refused, "não é do nome \"localhost\""},
        // TLS to a port without it, and the other way round: told as such,
        // and not tried again.
        {"mqtts://bancada@127.0.0.1:" + std::to_string(mosquitto.port) + "/lab/bancada", certs_->ca,
         LinkState::Refused, "não é de TLS: use mqtt://"},
        {"mqtt://bancada@" + tls, "", LinkState::Refused, "é de TLS: use mqtts://"},
        {"mqtt://bancada@" + localhost, "", LinkState::Refused, "é de TLS: use mqtts://"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " " + c.ca);
        EventLog events;
        std::string message;
        EXPECT_EQ(Try(Options(c.url, c.ca), message, events), c.state) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        // In Portuguese, as every other refusal.
        for (const char* english : {"onnection", "lost", "rror"})
            EXPECT_EQ(message.find(english), std::string::npos) << message;
        if (c.state == LinkState::Refused) {
            EXPECT_EQ(events.Count(Event::Kind::Refused), 1) << events.Text();
        }
    }
    EXPECT_EQ(messages.find(kPassword), std::string::npos);
}

TEST_F(BrokerSecurity, ACaFileThatCannotBeReadIsToldAtTheStart) {
    Publisher missing(Options("mqtts://h/p", dir.File("nao-existe.pem")));
    std::string error;
    EXPECT_FALSE(missing.Start(error));
    EXPECT_NE(error.find("Não foi possível ler o arquivo de autoridades (CA)"), std::string::npos) << error;
    WriteFile(dir.File("lixo.pem"), "isto não é um certificado\n");
    Publisher garbage(Options("mqtts://h/p", dir.File("lixo.pem")));
    EXPECT_FALSE(garbage.Start(error));
    EXPECT_NE(error.find("não tem certificados"), std::string::npos) << error;
}

TEST_F(BrokerSecurity, OverTlsWithThePasswordTheReadingsArriveAndOutsidersReadNothing) {
    // The password from a file for the publisher, from the environment for
    // the subscriber.
    WriteFile(dir.File("senha"), std::string(kPassword) + "\n");
    Publisher::Options options =
        Options("mqtts://bancada@localhost:" + std::to_string(tlsPort) + "/lab/bancada", certs_->ca);
    options.passwordFile = dir.File("senha");
    ::setenv(broker::kPasswordVariable, kPassword, 1);
    broker::Subscriber::Options subscriberOptions;
    subscriberOptions.address = options.address;
    subscriberOptions.caFile = certs_->ca;
    broker::Subscriber subscriber(subscriberOptions);
    std::mutex mutex;
    std::vector<broker::RemoteReading> readings;
    subscriber.OnReading = [&](const broker::RemoteReading& r) {
        std::lock_guard<std::mutex> lock(mutex);
        readings.push_back(r);
    };
    std::string error;
    ASSERT_TRUE(subscriber.Start(error)) << error;
    ASSERT_EQ(subscriber.AwaitFirstOutcome(kLong), LinkState::Connected) << subscriber.Message();
    ::unsetenv(broker::kPasswordVariable);

    Publisher publisher(options);
    ASSERT_TRUE(publisher.Start(error)) << error;
    ASSERT_EQ(publisher.AwaitFirstOutcome(kLong), LinkState::Connected) << publisher.Message();
    publisher.Put(MakeSample(0));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return readings.size() >= 1;
    }));

    // A user whose ACL keeps them away from the bench reads it: first what
    // the bench has retained (its status and state), then what it publishes.
    const std::string trigger = dir.File("go");
    const std::string output = dir.File("outsider.txt");
    Child outsider;
    ASSERT_TRUE(outsider.Start({"/usr/bin/python3", TG_BROKER_TEST_DIR "/acl_reader.py", "127.0.0.1",
                                std::to_string(mosquitto.port), "outro", "lab/bancada", "outro", trigger},
                               output, {std::string(broker::kPasswordVariable) + "=" + kOtherPassword}));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(output).find("RETAINED") != std::string::npos; }))
        << ReadFile(output);
    for (long i = 1; i < 50; ++i)
        publisher.Put(MakeSample(i));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return readings.size() >= 50;
    }));
    for (long i = 0; i < 50; ++i) {
        EXPECT_EQ(readings[std::size_t(i)].seq, std::uint64_t(i));
        EXPECT_STREQ(readings[std::size_t(i)].text, MakeSample(i).value);
    }
    WriteFile(trigger, "");
    ASSERT_TRUE(WaitFor([&] { return ReadFile(output).find("LIVE") != std::string::npos; }))
        << ReadFile(output);
    EXPECT_NE(ReadFile(output).find("RETAINED 0\n"), std::string::npos) << ReadFile(output);
    EXPECT_NE(ReadFile(output).find("LIVE 0\n"), std::string::npos) << ReadFile(output);

    // Nowhere in the clear: our argument list, the broker's, the outsider's
    // (it had its own in its environment), the broker's log.
    for (const std::string& proc :
         {std::string("/proc/self/cmdline"), "/proc/" + std::to_string(mosquitto.Pid()) + "/cmdline"}) {
        const std::string text = ReadFile(proc);
        EXPECT_FALSE(text.empty()) << proc;
        EXPECT_EQ(text.find(kPassword), std::string::npos) << proc;
    }
    EXPECT_TRUE(publisher.Stop()) << publisher.Message();
    subscriber.Stop();
    const std::string log = ReadFile(mosquitto.LogPath());
    EXPECT_NE(log.find("bancada"), std::string::npos); // the log is the broker's, with the user
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    EXPECT_EQ(log.find(kOtherPassword), std::string::npos);
    EXPECT_EQ(ReadFile(dir.File("passwords")).find(kPassword), std::string::npos);
}

// The processes below pid (its children, theirs, ...) as they are now.
std::vector<pid_t> Descendants(pid_t pid) {
    std::vector<pid_t> found, todo{pid};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        DIR* tasks = ::opendir(("/proc/" + std::to_string(p) + "/task").c_str());
        if (!tasks)
            continue;
        while (const dirent* t = ::readdir(tasks)) {
            if (t->d_name[0] == '.')
                continue;
            std::istringstream children(
                ReadFile("/proc/" + std::to_string(p) + "/task/" + t->d_name + "/children"));
            for (pid_t c; children >> c;) {
                found.push_back(c);
                todo.push_back(c);
            }
        }
        ::closedir(tasks);
    }
    return found;
}

// What anyone of the same user can read of a process: its argument list
// and the environment the kernel shows. Empty once it has ended.
std::string Shown(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    return ReadFile(proc + "/cmdline") + '\n' + ReadFile(proc + "/environ");
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The program itself, as the logger and as the window, given the password
// in its environment or in a file: the password is in neither its argument
// list nor the environment /proc shows, nor in those of the children it
// starts (the scan for sources).
TEST_F(BrokerSecurity, ThePasswordIsShownByNoProcessOfTheProgram) {
    WriteFile(dir.File("senha"), std::string(kPassword) + "\n");
    const std::string url = Plain();
    const std::string variable = std::string(broker::kPasswordVariable) + "=" + kPassword;
    const std::vector<std::string> window = {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + dir.Path()};
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        bool connects;       // it logs in to the broker as bancada
        bool startsChildren; // it scans for sources in a child
    } cases[] = {
        {"the logger, the password in the environment",
         {TG_PROGRAM, "--record", dir.File("a.csv"), "--publish", url},
         {variable},
         true,
         false},
        {"the logger, the password in a file",
         {TG_PROGRAM, "--record", dir.File("b.csv"), "--publish", url, "--password-file", dir.File("senha")},
         {},
         true,
         false},
        {"the list of sources", {TG_PROGRAM, "--list-ports"}, {variable}, false, true},
        {"the window", {TG_PROGRAM}, {variable, window[0], window[1]}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int logins = Count(ReadFile(mosquitto.LogPath()), "u'bancada'");
        Child program;
        ASSERT_TRUE(program.Start(c.args, dir.File("program.out"), c.env));
        std::set<pid_t> children;
        // Its own /proc is looked at once it has shown it is running (until
        // then the environment is the one given at its start).
        auto lookAtOwn = [&] {
            EXPECT_EQ(Shown(program.Pid()).find(kPassword), std::string::npos)
                << "in the program's own /proc";
        };
        auto lookAtChildren = [&] {
            for (pid_t child : Descendants(program.Pid())) {
                const std::string shown = Shown(child);
                if (shown.size() > 1)
                    children.insert(child);
                EXPECT_EQ(shown.find(kPassword), std::string::npos) << "in a child's /proc";
            }
        };
        if (c.connects) {
            // Once it has read the password and used it.
            ASSERT_TRUE(WaitFor([&] {
                return Count(ReadFile(mosquitto.LogPath()), "u'bancada'") > logins || !program.Running();
            })) << ReadFile(dir.File("program.out"));
            ASSERT_TRUE(program.Running()) << ReadFile(dir.File("program.out"));
            lookAtOwn();
        }
        if (c.startsChildren) {
            // While the scan runs, until a child was seen.
            ASSERT_TRUE(WaitFor(
                [&] {
                    lookAtChildren();
                    return !children.empty() || !program.Running() || ::testing::Test::HasFailure();
                },
                kLong, 1ms));
            EXPECT_FALSE(children.empty()) << "no child was seen";
            if (program.Running())
                lookAtOwn();
        }
        program.Kill(SIGTERM);
    }
}

} // namespace
