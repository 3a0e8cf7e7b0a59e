#pragma once
// A real broker for the tests: mosquitto on 127.0.0.1, on a free port, with
// its own configuration in a temporary folder, started and stopped by the
// test. Waits end on a condition (the port accepting, a line arriving,
// a count reached) with a deadline, never on a fixed sleep.

#include "broker/Payloads.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace brokertest {

using namespace std::chrono_literals;

// Generous for the sanitized build on a busy machine.
inline constexpr auto kLong = 60s;

// Polls the condition every 10 ms (or as often as asked) until it holds or
// the timeout passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kLong,
             std::chrono::milliseconds every = 10ms);

// A folder removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text, int mode = 0600);

// A port nobody listens on now.
int FreePort();
bool PortAccepts(int port);

// A program started with its standard output and error into a file.
class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // env entries "NAME=value" are added to the test's own environment, in
    // place of its own of that name.
    bool Start(const std::vector<std::string>& args, const std::string& output,
               const std::vector<std::string>& env = {});
    pid_t Pid() const { return pid_; }
    bool Running();
    // Sends the signal and waits for the end; returns the wait status.
    int Kill(int signal);
    // Waits for the end (at most timeout); -1 if it did not end.
    int Wait(std::chrono::milliseconds timeout = kLong);

private:
    pid_t pid_ = -1;
};

// Runs a program to its end; its exit status, or -1.
int RunProgram(const std::vector<std::string>& args, std::string* output = nullptr,
               const std::vector<std::string>& env = {});

class Mosquitto {
public:
    explicit Mosquitto(const TempDir& dir) : dir_(dir) {}
    ~Mosquitto() { Stop(); }

    // Configuration lines for the listeners, added after the common ones
    // (the port's listener is "listener PORT 127.0.0.1" then these).
    std::vector<std::string> extra;
    bool anonymous = true;
    bool persistence = false;
    int port = 0; // chosen on the first Start

    // Starts (or starts again, on the same port) and waits for the port.
    bool Start();
    // SIGTERM (it saves its persistence) and waits for the end.
    void Stop();
    const std::string& ConfigPath() const { return config_; }
    std::string LogPath() const { return dir_.File("mosquitto.log"); }
    pid_t Pid() const { return child_.Pid(); }

private:
    bool StartOnce();

    const TempDir& dir_;
    std::string config_;
    Child child_;
};

// mosquitto_sub writing "topic payload" lines into a file.
class Collector {
public:
    Collector(const TempDir& dir, const std::string& name) : file_(dir.File(name + ".txt")), id_(name) {}
    // Subscribes to topic (QoS 1) and waits until the broker acknowledged
    // it. persistent: a session the broker keeps (clean session off).
    bool Start(int port, const std::string& topic, bool persistent = false,
               const std::vector<std::string>& extraArgs = {});
    // The payloads received on the topic, in order.
    std::vector<std::string> Messages(const std::string& topic) const;
    void Stop() { child_.Kill(15); }

private:
    std::string file_;
    std::string id_;
    Child child_;
};

// A reading's sample with recognisable fields: number i of a sine, with
// the given decimals.
broker::Sample MakeSample(long i, int digits = 4, const char* unit = "V");

// The readings of a readings topic's messages, checked one by one with
// Qt's JSON reader (another reader than the library's), as
// seq -> (seconds, value) texts; false with a reason when a message is not
// the expected JSON.
struct Received {
    std::map<std::uint64_t, std::pair<std::string, std::string>> readings;
    int messages = 0;
    int duplicates = 0;
    std::string error;
};
Received Decode(const std::vector<std::string>& payloads);

// Certificates made with openssl for the TLS tests: a CA, a server
// certificate for localhost and 127.0.0.1 signed by it, one for another
// name, and a second CA nobody signed with.
struct Certificates {
    std::string ca, serverCert, serverKey, otherNameCert, otherNameKey, unknownCa;
};
bool MakeCertificates(const TempDir& dir, Certificates& out, std::string& error);

} // namespace brokertest
