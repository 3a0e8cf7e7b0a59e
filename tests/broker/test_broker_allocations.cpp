// Handing a reading to the publisher is part of every display tick, which
// allocates nothing. Counted at operator new and at the C allocator
// (bench/AllocationCounter.cpp) for the whole process: the publisher's own
// thread is kept from allocating meanwhile by a broker that is not there
// and a next attempt far away (it only looks at the queue).

#include "AllocationCounter.h"
#include "BrokerFixture.h"
#include "broker/Publisher.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(BrokerAllocations, HandingReadingsOverAllocatesNothing) {
    broker::Publisher::Options options;
    std::string error;
    ASSERT_TRUE(broker::ParseAddress("mqtt://127.0.0.1:" + std::to_string(brokertest::FreePort()) + "/lab/b",
                                     options.address, error));
    options.firstRetry = options.lastRetry = std::chrono::hours(1);
    broker::Publisher publisher(options);
    ASSERT_TRUE(publisher.Start(error)) << error;
    ASSERT_EQ(publisher.AwaitFirstOutcome(brokertest::kLong), broker::LinkState::Waiting);
    std::vector<broker::Sample> samples;
    for (long i = 0; i < 100; ++i)
        samples.push_back(brokertest::MakeSample(i, int(i % 6), i % 2 ? "V" : "°C"));
    broker::AlarmEvent alarm;
    std::strcpy(alarm.time, samples[0].time);

    const long long news = bench::NewCount(), mallocs = bench::MallocCount();
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(publisher.Put(samples[std::size_t(i % 100)]));
        if (i % 50 == 0)
            publisher.Missing();
        if (i % 500 == 0) {
            alarm.count = i;
            ASSERT_TRUE(publisher.Alarm(alarm));
        }
    }
    EXPECT_EQ(bench::NewCount() - news, 0);
    EXPECT_EQ(bench::MallocCount() - mallocs, 0);
    EXPECT_EQ(publisher.Totals().handed, 5000u);
}

} // namespace
