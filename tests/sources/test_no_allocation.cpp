// Latest() runs on every display tick and must not allocate. This file
// counts the allocations of the calling thread by replacing operator new;
// the sources' own threads allocate as they like meanwhile.

#include "PseudoTerminal.h"
#include "parport/SimulatedFrontEnd.h"
#include "sources/Sources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {
thread_local long allocations = 0;
}

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// Calls Latest and Lost as a tick does, until `readings` new readings were
// seen; returns the allocations made by those calls.
long AllocationsWhileReading(TSource& source, int readings) {
    sources::Reading r;
    std::uint64_t last = 0;
    int seen = 0;
    long during = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen < readings && std::chrono::steady_clock::now() < end) {
        const long before = allocations;
        const bool got = source.Latest(r);
        const bool lost = source.Lost();
        during += allocations - before;
        if (lost)
            break;
        if (got && r.sequence != last) {
            last = r.sequence;
            ++seen;
        }
        std::this_thread::yield();
    }
    EXPECT_EQ(seen, readings) << "the source gave too few readings";
    return during;
}

TEST(LatestAllocatesNothing, ParallelPort) {
    tg::SimulatedFrontEnd sim;
    tg::ScopedPortBackend scope(sim);
    auto opened = sources::OpenSource("LPT1");
    ASSERT_TRUE(opened.source) << opened.error;
    EXPECT_EQ(AllocationsWhileReading(*opened.source, 1000), 0);
}

TEST(LatestAllocatesNothing, SerialLine) {
    PseudoTerminal pty;
    if (!pty.Ok())
        GTEST_SKIP() << "no pseudo-terminals here";
    auto opened = sources::OpenSource(pty.Device());
    ASSERT_TRUE(opened.source) << opened.error;
    std::atomic<bool> stop{false};
    // A line every millisecond until the readings were seen: a writer that
    // finished a fixed burst could be done before a busy machine let the
    // reader look 50 times.
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            if (!pty.Write(std::to_string(i % 500) + ".5\n", &stop))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(AllocationsWhileReading(*opened.source, 50), 0);
    stop = true;
    writer.join();
}

#if TENSIOGRAF_SIGROK
TEST(LatestAllocatesNothing, SigrokDemo) {
    auto opened = sources::OpenSource("demo:channel=A1");
    ASSERT_TRUE(opened.source) << opened.error;
    EXPECT_EQ(AllocationsWhileReading(*opened.source, 20), 0);
}
#endif

} // namespace
