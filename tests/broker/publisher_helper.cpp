// A bench publishing in a process of its own, so that a test can kill it
// as a crash would: publishes a reading every 10 ms under the address given
// until it is killed; prints CONNECTED once the broker took it.
//
//   broker_test_publisher mqtt://127.0.0.1:PORT/PREFIX [KEEPALIVE_SECONDS]

#include "BrokerFixture.h"
#include "broker/Publisher.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3)
        return 2;
    broker::Publisher::Options options;
    std::string error;
    if (!broker::ParseAddress(argv[1], options.address, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    options.firstRetry = std::chrono::milliseconds(200);
    if (argc == 3)
        options.keepAliveSeconds = std::atoi(argv[2]);
    broker::Publisher publisher(options);
    publisher.OnEvent = [](const broker::Event& e) {
        if (e.kind == broker::Event::Kind::Connected)
            std::printf("CONNECTED\n");
        else
            std::printf("EVENT %s\n", e.message.c_str());
        std::fflush(stdout);
    };
    if (!publisher.Start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    auto next = std::chrono::steady_clock::now();
    for (long i = 0;; ++i) {
        publisher.Put(brokertest::MakeSample(i));
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
}
