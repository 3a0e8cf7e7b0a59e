// Many benches publishing through one local broker: N publishers (the
// library's, each on its own thread and connection, as N Tensiografs would
// be) handed a reading every 10 ms each, a real mosquitto on 127.0.0.1, and
// mosquitto_sub taking every bench's readings (QoS 1); afterwards every
// bench's seq is checked, none may be missing. For each N in turn: the
// readings, those lost, how late the ticks ran, and the CPU of the broker
// and of the publishers, each in % of one core. The largest N with nothing
// lost and the ticks on time is what this machine holds.
//
// The publishers run in processes of at most 200 each, this program again:
// libmosquitto waits on its sockets with select(), which takes no descriptor
// past 1023, and each connection takes three. The broker may queue 100,000
// messages for the one subscriber that takes them all (its default, 1,000,
// is for a client that reads one bench).
//
//   bench_broker_publishers [SECONDS] [N...]     (10 s; 10 100 200 400 600 800 by default)
//
// Each publisher's queue holds 6,000 readings here (a minute) rather than
// the program's 72,000, so that hundreds fit in one process's memory; the
// queue is not used while the broker keeps up, which is what is measured.

#include "BrokerFixture.h"
#include "broker/Publisher.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace brokertest;

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// A process's CPU time so far, in seconds (utime + stime of /proc/PID/stat).
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14)
            utime = std::atoll(f.c_str());
        if (i == 15) {
            stime = std::atoll(f.c_str());
            break;
        }
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

struct Outcome {
    long handed = 0;
    long received = 0;
    long lost = 0;
    double lateMs = 0; // the latest tick, behind its time
    double broker = 0, publishers = 0;
    bool connected = true;
};

constexpr int kPerProcess = 200;

// A group of publishers in a process of its own: bench_broker_publishers
// --group PORT FIRST COUNT SECONDS. Prints READY once all are connected,
// ticks for SECONDS after SIGUSR1, then prints "DONE late_ns cpu_seconds".
int RunGroup(int port, int first, int count, long seconds) {
    sigset_t go;
    sigemptyset(&go);
    sigaddset(&go, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &go, nullptr); // before any thread, which inherits it
    std::vector<std::unique_ptr<broker::Publisher>> publishers;
    for (int k = first; k < first + count; ++k) {
        broker::Publisher::Options options;
        std::string error;
        broker::ParseAddress("mqtt://127.0.0.1:" + std::to_string(port) + "/bench/b" + std::to_string(k),
                             options.address, error);
        options.capacity = 6000;
        options.discoveryPrefix = "bench-discovery";
        publishers.push_back(std::make_unique<broker::Publisher>(options));
        if (!publishers.back()->Start(error)) {
            std::printf("FAILED %s\n", error.c_str());
            return 2;
        }
    }
    bool connected = true;
    for (auto& p : publishers)
        connected = connected && p->AwaitFirstOutcome(kLong) == broker::LinkState::Connected;
    std::printf(connected ? "READY\n" : "NOT CONNECTED\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&go, &signal);
    const double cpuBefore = CpuSeconds();
    std::int64_t late = 0;
    auto next = std::chrono::steady_clock::now();
    for (long i = 0; i < seconds * 100; ++i) {
        const broker::Sample s = MakeSample(i);
        for (auto& p : publishers)
            p->Put(s);
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
        late = std::max<std::int64_t>(late, (std::chrono::steady_clock::now() - next).count());
    }
    const double cpu = CpuSeconds() - cpuBefore;
    for (auto& p : publishers)
        p->Stop();
    std::printf("DONE %lld %.3f\n", (long long)late, cpu);
    std::fflush(stdout);
    return 0;
}

Outcome Run(const char* self, int n, long seconds) {
    Outcome o;
    TempDir dir;
    Mosquitto mosquitto(dir);
    mosquitto.extra = {"max_queued_messages 100000"};
    if (!mosquitto.Start()) {
        std::fprintf(stderr, "mosquitto did not start\n");
        std::exit(2);
    }
    Collector bench(dir, "all");
    if (!bench.Start(mosquitto.port, "bench/+/readings", false, {"-F", "%t %p"})) {
        std::fprintf(stderr, "mosquitto_sub did not start\n");
        std::exit(2);
    }
    std::vector<std::unique_ptr<Child>> groups;
    std::vector<std::string> outputs;
    for (int first = 0; first < n; first += kPerProcess) {
        outputs.push_back(dir.File("group" + std::to_string(first) + ".txt"));
        groups.push_back(std::make_unique<Child>());
        groups.back()->Start({self, "--group", std::to_string(mosquitto.port), std::to_string(first),
                              std::to_string(std::min(kPerProcess, n - first)), std::to_string(seconds)},
                             outputs.back());
    }
    const auto said = [&](const char* word) {
        for (const std::string& out : outputs)
            if (ReadFile(out).find(word) == std::string::npos)
                return false;
        return true;
    };
    WaitFor([&] { return said("READY") || ReadFile(outputs.back()).find("NOT") != std::string::npos; }, 120s);
    o.connected = said("READY");

    const double brokerBefore = ProcessCpuSeconds(mosquitto.Pid());
    const auto start = std::chrono::steady_clock::now();
    for (auto& g : groups)
        ::kill(g->Pid(), SIGUSR1);
    WaitFor([&] { return said("DONE"); }, std::chrono::seconds(seconds + 120));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.broker = 100 * (ProcessCpuSeconds(mosquitto.Pid()) - brokerBefore) / wall;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        groups[g]->Wait();
        const std::string out = ReadFile(outputs[g]);
        long long late = 0;
        double cpu = 0;
        const std::size_t at = out.find("DONE ");
        if (at != std::string::npos)
            std::sscanf(out.c_str() + at, "DONE %lld %lf", &late, &cpu);
        o.lateMs = std::max(o.lateMs, double(late) / 1e6);
        o.publishers += 100 * cpu / double(seconds);
    }
    const long ticks = seconds * 100;
    o.handed = ticks * n;

    // Every bench's readings, once the subscriber has had them all (or has
    // stopped getting more): its lines grouped by topic.
    const auto received = [&] {
        std::map<std::string, std::vector<std::string>> byTopic;
        std::istringstream in(ReadFile(dir.File("all.txt")));
        for (std::string line; std::getline(in, line);) {
            const std::size_t space = line.find(' ');
            if (space != std::string::npos && line.compare(0, 6, "bench/") == 0)
                byTopic[line.substr(0, space)].push_back(line.substr(space + 1));
        }
        return byTopic;
    };
    const auto count = [&] {
        long total = 0;
        for (const auto& [topic, payloads] : received())
            total += long(Decode(payloads).readings.size());
        return total;
    };
    // Done when all are there, or when none came for 5 s.
    long last = -1;
    auto progress = std::chrono::steady_clock::now();
    WaitFor(
        [&] {
            const long now = count();
            if (now != last)
                progress = std::chrono::steady_clock::now();
            last = now;
            return now >= o.handed || std::chrono::steady_clock::now() - progress > 5s;
        },
        std::chrono::seconds(300));
    const auto all = received();
    for (int k = 0; k < n; ++k) {
        const auto it = all.find("bench/b" + std::to_string(k) + "/readings");
        const Received r = it == all.end() ? Received() : Decode(it->second);
        long have = 0;
        for (long i = 0; i < ticks; ++i)
            have += r.readings.count(std::uint64_t(i)) ? 1 : 0;
        o.received += have;
        o.lost += ticks - have;
    }
    return o;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--group") == 0)
        return RunGroup(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atol(argv[5]));
    // Hundreds of connections: as many descriptors as the system lets us have.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    const long seconds = argc > 1 ? std::max(1L, std::atol(argv[1])) : 10;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i)
        counts.push_back(std::max(1, std::atoi(argv[i])));
    if (counts.empty())
        counts = {10, 100, 200, 400, 600, 800};
    std::printf("%d cores; each bench a reading every 10 ms for %ld s\n",
                int(std::thread::hardware_concurrency()), seconds);
    std::printf("%9s %10s %8s %10s %9s %13s\n", "benches", "readings", "lost", "late ms", "broker %",
                "publishers %");
    int holds = 0;
    for (int n : counts) {
        const Outcome o = Run(argv[0], n, seconds);
        std::printf("%9d %10ld %8ld %10.1f %9.1f %13.1f%s\n", n, o.handed, o.lost, o.lateMs, o.broker,
                    o.publishers, o.connected ? "" : "  (not all connected)");
        std::fflush(stdout);
        if (o.lost == 0 && o.connected && o.lateMs < 100)
            holds = std::max(holds, n);
    }
    std::printf("benches held with none lost and the ticks on time: %d\n", holds);
    return 0;
}
