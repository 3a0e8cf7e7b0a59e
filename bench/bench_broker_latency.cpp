// From a reading handed over by the tick to the same reading delivered by a
// subscriber, through a real mosquitto on 127.0.0.1: at 100 readings a
// second for a while, the delay's median, 99th percentile and maximum, and
// the CPU the publisher and the subscriber took together. The goal is a
// 99th percentile of at most 250 ms (a batch waits up to 100 ms for its
// readings); the exit status is 1 when it is missed.
//
//   bench_broker_latency [SECONDS]     (20 by default)

#include "BrokerFixture.h"
#include "broker/Publisher.h"
#include "broker/Subscriber.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

} // namespace

int main(int argc, char** argv) {
    using namespace brokertest;
    const long seconds = argc > 1 ? std::max(1L, std::atol(argv[1])) : 20;
    const long count = seconds * 100;
    TempDir dir;
    Mosquitto mosquitto(dir);
    if (!mosquitto.Start()) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return 2;
    }
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(mosquitto.port) + "/bench/latency";
    std::vector<std::int64_t> handed(std::size_t(count), 0), delay(std::size_t(count), -1);
    std::mutex mutex;
    long received = 0;

    broker::Subscriber::Options subscriberOptions;
    std::string error;
    broker::ParseAddress(url, subscriberOptions.address, error);
    broker::Subscriber subscriber(subscriberOptions);
    subscriber.OnReading = [&](const broker::RemoteReading& r) {
        if (r.seq >= std::uint64_t(count))
            return;
        std::lock_guard<std::mutex> lock(mutex);
        delay[r.seq] = r.arrivedNs - handed[r.seq];
        ++received;
    };
    if (!subscriber.Start(error) || subscriber.AwaitFirstOutcome(kLong) != broker::LinkState::Connected) {
        std::fprintf(stderr, "subscriber: %s %s\n", error.c_str(), subscriber.Message().c_str());
        return 2;
    }
    broker::Publisher::Options options;
    options.address = subscriberOptions.address;
    broker::Publisher publisher(options);
    if (!publisher.Start(error) || publisher.AwaitFirstOutcome(kLong) != broker::LinkState::Connected) {
        std::fprintf(stderr, "publisher: %s %s\n", error.c_str(), publisher.Message().c_str());
        return 2;
    }

    const double cpuBefore = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    for (long i = 0; i < count; ++i) {
        const broker::Sample s = MakeSample(i);
        {
            std::lock_guard<std::mutex> lock(mutex);
            handed[std::size_t(i)] = broker::MonotonicNs();
        }
        publisher.Put(s);
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
    const bool all = WaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return received >= count;
        },
        kLong);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuBefore;
    publisher.Stop();
    subscriber.Stop();

    std::vector<std::int64_t> d;
    for (std::int64_t x : delay)
        if (x >= 0)
            d.push_back(x);
    if (!all || d.empty()) {
        std::printf("only %zu of %ld readings arrived\n", d.size(), count);
        return 1;
    }
    std::sort(d.begin(), d.end());
    auto ms = [](std::int64_t ns) { return double(ns) / 1e6; };
    const double p50 = ms(d[d.size() / 2]);
    const double p99 = ms(d[std::min(d.size() - 1, d.size() * 99 / 100)]);
    std::printf("readings %zu at 100/s over %.1f s\n", d.size(), wall);
    std::printf("reading -> subscriber: median %.1f ms, p99 %.1f ms, max %.1f ms (goal: p99 <= 250 ms)\n",
                p50, p99, ms(d.back()));
    std::printf("CPU, publisher and subscriber together: %.2f %% of one core\n", 100.0 * cpu / wall);
    return p99 <= 250.0 ? 0 : 1;
}
