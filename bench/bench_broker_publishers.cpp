// Many benches publishing through one local broker: N publishers (the
// library's, each on its own thread and connection, as N Tensiografs would
// be) handed a reading every 10 ms each by one ticking thread, a real
// mosquitto on 127.0.0.1, and mosquitto_sub taking every bench's readings
// (QoS 1); afterwards every bench's seq is checked, none may be missing. For
// each N in turn: the readings, those lost, how late the ticks ran, and the
// CPU of the broker and of the publishers, each in % of one core. The largest N with nothing lost and the
// ticks on time is what this machine holds.
//
//   bench_broker_publishers [SECONDS] [N...]     (10 s; 10 50 100 200 400 by default)
//
// Each publisher's queue holds 6,000 readings here (a minute) rather than
// the program's 72,000, so that hundreds fit in one process's memory; the
// queue is not used while the broker keeps up, which is what is measured.

#include "BrokerFixture.h"
#include "broker/Publisher.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

Outcome Run(int n, long seconds) {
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
    std::vector<std::unique_ptr<broker::Publisher>> publishers;
    for (int k = 0; k < n; ++k) {
        broker::Publisher::Options options;
        std::string error;
        broker::ParseAddress("mqtt://127.0.0.1:" + std::to_string(mosquitto.port) + "/bench/b" +
                                 std::to_string(k),
                             options.address, error);
        options.capacity = 6000;
        options.discoveryPrefix = "bench-discovery";
        publishers.push_back(std::make_unique<broker::Publisher>(options));
        if (!publishers.back()->Start(error)) {
            std::fprintf(stderr, "publisher %d: %s\n", k, error.c_str());
            std::exit(2);
        }
    }
    for (auto& p : publishers)
        o.connected = o.connected && p->AwaitFirstOutcome(kLong) == broker::LinkState::Connected;

    const long ticks = seconds * 100;
    const double brokerBefore = ProcessCpuSeconds(mosquitto.Pid());
    const double cpuBefore = CpuSeconds();
    std::int64_t late = 0;
    auto next = std::chrono::steady_clock::now();
    for (long i = 0; i < ticks; ++i) {
        const broker::Sample s = MakeSample(i);
        for (auto& p : publishers)
            p->Put(s);
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
        late = std::max<std::int64_t>(late, (std::chrono::steady_clock::now() - next).count());
    }
    o.handed = ticks * n;
    o.lateMs = double(late) / 1e6;
    o.broker = 100 * (ProcessCpuSeconds(mosquitto.Pid()) - brokerBefore) / double(seconds);
    o.publishers = 100 * (CpuSeconds() - cpuBefore) / double(seconds);
    for (auto& p : publishers)
        p->Stop();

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
    long last = -1;
    WaitFor(
        [&] {
            const long now = count();
            const bool done = now >= o.handed || now == last;
            last = now;
            return done;
        },
        std::chrono::seconds(120));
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
        counts = {10, 50, 100, 200, 400};
    std::printf("%d cores; each bench a reading every 10 ms for %ld s\n",
                int(std::thread::hardware_concurrency()), seconds);
    std::printf("%9s %10s %8s %10s %9s %13s\n", "benches", "readings", "lost", "late ms", "broker %",
                "publishers %");
    int holds = 0;
    for (int n : counts) {
        const Outcome o = Run(n, seconds);
        std::printf("%9d %10ld %8ld %10.1f %9.1f %13.1f%s\n", n, o.handed, o.lost, o.lateMs, o.broker,
                    o.publishers, o.connected ? "" : "  (not all connected)");
        std::fflush(stdout);
        if (o.lost == 0 && o.connected && o.lateMs < 100)
            holds = std::max(holds, n);
    }
    std::printf("benches held with none lost and the ticks on time: %d\n", holds);
    return 0;
}
