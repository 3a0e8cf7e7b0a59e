/*
 * Runs mosquitto, its command-line subscriber and openssl as child processes for tests, and checks
 * the messages that come through. Child starts, watches and ends one process; the broker, the
 * subscriber and RunProgram are built on it. Progress is learnt by polling the text files those
 * processes write, with ReadFile inside WaitFor. A broker has to be up before a subscriber starts,
 * as the subscriber is given its port. Messages then picks the payloads out of the subscriber's
 * output, and Decode turns payloads into readings keyed by sequence number.
 */
#include "BrokerFixture.h"

#include "measure/Measurement.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace brokertest {

// The condition is tested before the clock, so it runs at least once even with a zero timeout, and
// once more after the last sleep. The return may therefore come later than the timeout by about
// one polling interval.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
             std::chrono::milliseconds every) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(every);
    }
}

TempDir::TempDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal. If it fails, path_ stays empty.
    char name[] = "/tmp/tensiograf-broker-XXXXXX";
    if (::mkdtemp(name))
        path_ = name;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // An empty path_ means no directory was made, so there is nothing to remove. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

// A file that does not exist reads as empty text. Callers polling a log depend on this, as they
// may look before the process has created it.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text, int mode) {
    // The mode given to open is cut down by the umask and ignored for a file that already exists,
    // so fchmod sets it again exactly. If the file cannot be opened, nothing is written and the
    // caller is not told.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return;
    (void)!::write(fd, text.data(), text.size());
    ::fchmod(fd, mode_t(mode));
    ::close(fd);
}

// Binding to port 0, left so by the zeroed address, makes the kernel pick a free port, which
// getsockname reads back. The socket is closed before returning so that the broker can bind the
// port itself; until then it is not reserved. Returns 0 on failure.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool PortAccepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

Child::~Child() {
    if (pid_ > 0)
        Kill(SIGKILL);
}

bool Child::Start(const std::vector<std::string>& args, const std::string& output,
                  const std::vector<std::string>& env) {
    // The entries given take the place of the test's own of that name.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // The name keeps its "=", so that "PATH=/bin" gives "PATH=" and a given "PATHX=1" does not
        // replace it.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& given : env)
            replaced = replaced || given.compare(0, name.size(), name) == 0;
        if (!replaced)
            environment.push_back(entry);
    }
    for (const std::string& e : env)
        environment.push_back(e);
    // These arrays hold pointers into the strings of args and environment. Both must be complete
    // before the pointers are taken, since a later push_back could move the strings. Each array
    // ends with a null pointer, as the spawn call requires.
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending keeps the output of earlier runs when a process is started again on the same file.
    // Standard error then becomes a copy of descriptor 1, so this action must come before the
    // dup2.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        pid_ = -1;
    return rc == 0;
}

// Asking also reaps: once the child has ended, its status is consumed here and a later Wait
// returns -1. Clearing pid_ keeps a later Kill from signalling a process that has since been given
// the same number.
bool Child::Running() {
    if (pid_ <= 0)
        return false;
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Returns the raw waitpid status, so exit code 1 comes back as 256. On a timeout the result is -1
// and pid_ is kept, so the child can still be waited for or killed, at the latest by the
// destructor.
int Child::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return -1;
    int status = -1;
    const pid_t pid = pid_;
    const bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!ended)
        return -1;
    pid_ = -1;
    return status;
}

// Blocks without a time limit until the child has ended, so after Stop the broker has finished its
// shutdown and its port can be bound again.
int Child::Kill(int signal) {
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, signal);
    int status = -1;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

int RunProgram(const std::vector<std::string>& args, std::string* output,
               const std::vector<std::string>& env) {
    // Declared before the child so that it is destroyed after it: a program still running after a
    // timeout is killed before its directory is removed.
    TempDir dir;
    const std::string file = dir.File("output");
    Child child;
    if (!child.Start(args, file, env))
        return -1;
    const int status = child.Wait();
    if (output)
        *output = ReadFile(file);
    // A failed start, a timeout and death by a signal all give -1; only a normal exit gives the
    // program's own code.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

std::size_t Count(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

} // namespace

bool Mosquitto::Start() {
    // A port chosen here may be taken by another test's broker before this
    // one binds it: then another is chosen. A port given (a restart) is
    // kept.
    const bool chosen = port == 0;
    // The chosen port stays in port after a success, so a Stop followed by another Start comes
    // back on the same port, where clients expect it, and gets a single attempt.
    for (int attempt = 0; attempt < (chosen ? 5 : 1); ++attempt) {
        if (chosen)
            port = FreePort();
        if (StartOnce())
            return true;
    }
    return false;
}

bool Mosquitto::StartOnce() {
    config_ = dir_.File("mosquitto.conf");
    std::string text;
    // As root, mosquitto would become user "mosquitto", who cannot read the
    // test's files; as anybody else it stays who it is.
    if (const passwd* pw = ::getpwuid(::geteuid()))
        text += std::string("user ") + pw->pw_name + "\n";
    text += "log_dest file " + LogPath() + "\n";
    text += "log_type all\n";
    if (persistence) {
        text += "persistence true\n";
        text += "persistence_location " + dir_.Path() + "/\n";
    }
    text += "per_listener_settings false\n";
    text += std::string("allow_anonymous ") + (anonymous ? "true" : "false") + "\n";
    text += "listener " + std::to_string(port) + " 127.0.0.1\n";
    for (const std::string& line : extra)
        text += line + "\n";
    WriteFile(config_, text);
    // Running once it says so in its log, after it bound every listener.
    const std::size_t runs = Count(ReadFile(LogPath()), " running");
    if (!child_.Start({"mosquitto", "-c", config_}, dir_.File("mosquitto.out")))
        return false;
    // The log outlives a restart, so the count has to rise above the one taken before the start:
    // after one earlier run it must go from 1 to 2. A broker that dies ends the wait at once
    // instead of using up the 20 seconds, and the checks after it turn that into false.
    return WaitFor([&] { return Count(ReadFile(LogPath()), " running") > runs || !child_.Running(); }, 20s) &&
           child_.Running() && PortAccepts(port);
}

void Mosquitto::Stop() {
    child_.Kill(SIGTERM);
}

bool Collector::Start(int port, const std::string& topic, bool persistent,
                      const std::vector<std::string>& extraArgs) {
    // Without line buffering, output to a file would sit in the subscriber's buffer and the
    // polling would not see it in time. -d prints the "Subscribed" line waited for below, and -v
    // puts the topic before each payload, which Messages needs. The fixed id lets the broker
    // recognise a persistent session when the subscriber returns.
    std::vector<std::string> args = {"stdbuf",
                                     "-oL",
                                     /* line by line into the file */ "mosquitto_sub",
                                     "-h",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(port),
                                     "-t",
                                     topic,
                                     "-q",
                                     "1",
                                     "-v",
                                     "-d",
                                     "-i",
                                     id_};
    if (persistent)
        args.push_back("-c");
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    if (!child_.Start(args, file_))
        return false;
    return WaitFor([&] { return ReadFile(file_).find("Subscribed (mid:") != std::string::npos; }, 20s);
}

std::vector<std::string> Collector::Messages(const std::string& topic) const {
    std::vector<std::string> out;
    std::istringstream in(ReadFile(file_));
    std::string line;
    // The space ends the topic, so "a/b" does not also match lines of "a/bc". Debug lines lack
    // this prefix and drop out.
    const std::string start = topic + " ";
    while (std::getline(in, line))
        if (line.compare(0, start.size(), start) == 0)
            out.push_back(line.substr(start.size()));
    return out;
}

// i counts hundredths of a second: 12345 gives 14:02:03.450 as the time and 123.450 as the
// seconds. The value swings between 0.1 and 4.9, inside the range of 5.
broker::Sample MakeSample(long i, int digits, const char* unit) {
    broker::Sample s;
    std::snprintf(s.time, sizeof s.time, "2026-05-02T14:%02ld:%02ld.%03ld-03:00", (i / 6000) % 60,
                  (i / 100) % 60, (i % 100) * 10);
    std::snprintf(s.seconds, sizeof s.seconds, "%ld.%03ld", i / 100, (i % 100) * 10);
    char value[measure::kValueTextSize];
    const int n = measure::FormatValue(2.5 + 2.4 * std::sin(double(i) / 10), digits, value);
    broker::SetField(s.value, value, std::size_t(n));
    broker::SetField(s.unit, unit, std::strlen(unit));
    s.range = 5;
    s.gain = 1;
    return s;
}

// Stops at the first bad payload with error set; the readings gathered before it stay, and
// messages counts the bad one too.
Received Decode(const std::vector<std::string>& payloads) {
    Received r;
    for (const std::string& p : payloads) {
        ++r.messages;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(p), &error);
        const QJsonObject o = doc.object();
        if (error.error != QJsonParseError::NoError || !doc.isObject() || !o.value("seq").isDouble() ||
            !o.value("time").isString() || !o.value("seconds").isArray() || !o.value("values").isArray() ||
            !o.value("unit").isString() || !(o.value("range").isDouble() || o.value("range").isNull()) ||
            !o.value("gain").isDouble() ||
            o.value("seconds").toArray().size() != o.value("values").toArray().size()) {
            r.error = "not the readings' JSON: " + p;
            return r;
        }
        auto batch = std::make_unique<broker::Batch>();
        const char* why = nullptr;
        if (!broker::ReadBatch(p.data(), p.size(), *batch, why)) {
            r.error = std::string("unreadable: ") + why + ": " + p;
            return r;
        }
        const QJsonArray values = o.value("values").toArray();
        for (std::size_t i = 0; i < batch->count; ++i) {
            const broker::RemoteValue& v = batch->values[i];
            // Qt's reading of the number is the library's.
            const QJsonValue q = values.at(int(i));
            if (q.isDouble() && q.toDouble() != std::strtod(v.text, nullptr)) {
                r.error = "values differ: " + p;
                return r;
            }
            // Values are numbered on from the batch's seq: seq 10 with three values fills keys 10,
            // 11 and 12. The same batch delivered again adds 3 to duplicates and overwrites the
            // readings.
            const auto key = batch->seq + i;
            if (r.readings.count(key))
                ++r.duplicates;
            r.readings[key] = {v.secondsText, v.text};
        }
    }
    return r;
}

// Makes one good server certificate, one signed by the same CA but for another host name, and an
// unrelated CA. A client can so be made to fail on the name alone or on the issuer alone.
bool MakeCertificates(const TempDir& dir, Certificates& c, std::string& error) {
    c.ca = dir.File("ca.crt");
    c.serverCert = dir.File("server.crt");
    c.serverKey = dir.File("server.key");
    c.otherNameCert = dir.File("other-name.crt");
    c.otherNameKey = dir.File("other-name.key");
    c.unknownCa = dir.File("unknown-ca.crt");
    const std::string caKey = dir.File("ca.key");
    WriteFile(dir.File("server.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    WriteFile(dir.File("other.ext"), "subjectAltName=DNS:bancada.invalid\n");
    // The order matters: the CA comes first because it signs both servers, and each request must
    // exist before the step that signs it. -nodes leaves the keys without a passphrase, so nothing
    // stops to ask for one.
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", c.ca, "-days",
         "2", "-subj", "/CN=Tensiograf Test CA"},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", c.serverKey, "-out",
         dir.File("server.csr"), "-subj", "/CN=localhost"},
        {"openssl", "x509", "-req", "-in", dir.File("server.csr"), "-CA", c.ca, "-CAkey", caKey,
         "-CAcreateserial", "-out", c.serverCert, "-days", "2", "-extfile", dir.File("server.ext")},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", c.otherNameKey, "-out",
         dir.File("other.csr"), "-subj", "/CN=bancada.invalid"},
        {"openssl", "x509", "-req", "-in", dir.File("other.csr"), "-CA", c.ca, "-CAkey", caKey,
         "-CAcreateserial", "-out", c.otherNameCert, "-days", "2", "-extfile", dir.File("other.ext")},
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir.File("unknown-ca.key"),
         "-out", c.unknownCa, "-days", "2", "-subj", "/CN=Unknown CA"},
    };
    for (const auto& step : steps) {
        std::string output;
        if (RunProgram(step, &output) != 0) {
            error = step[1] + " failed: " + output;
            return false;
        }
    }
    return true;
}

} // namespace brokertest
