// Reading Data happens on every display tick and must not allocate. This
// file counts the program's allocations by replacing operator new.

#include "TempTree.h"
#include "parport/ParallelPort.h"
#include "parport/PpdevBackend.h"
#include "parport/SimulatedFrontEnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sys/ioctl.h>

#include <linux/ppdev.h>
#include <new>

namespace {
// Checks that Data() allocates nothing, by reading the counter before and after 1000 reads and
// expecting no difference. Each test claims LPT1 first, so what the setup allocates stays out of
// the result. One test reads from the simulated front end, the other goes through the ppdev
// backend with an ioctl function that needs no device.
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    ++allocations;
    // malloc(0) may return null, which would look like a failed allocation here, so a zero size
    // asks for one byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

int QuietIoctl(int, unsigned long request, void* argument) {
    // Only the register reads fill in a byte; every other request just reports success, so the
    // claim can go through.
    if (request == PPRDATA || request == PPRCONTROL || request == PPRSTATUS)
        *static_cast<unsigned char*>(argument) = 0x42;
    return 0;
}

long AllocationsDuring(const TParallelPort& port, int reads) {
    const long before = allocations;
    // volatile keeps the compiler from dropping the sum as unused.
    volatile unsigned sum = 0;
    for (int i = 0; i < reads; ++i)
        sum = sum + port.Data();
    return allocations - before;
}

TEST(DataRead, AllocatesNothingOnTheSimulatedFrontEnd) {
    tg::SimulatedFrontEnd sim;
    tg::ScopedPortBackend scope(sim);
    TParallelPort port;
    port.setPort(TPortNumber::LPT1);
    ASSERT_EQ(port.Port(), TPortNumber::LPT1);
    EXPECT_EQ(AllocationsDuring(port, 1000), 0);
}

TEST(DataRead, AllocatesNothingThroughPpdev) {
    TempTree dev, proc;
    dev.Write("parport0", "");
    // 888 is 0x378 in decimal.
    proc.WriteBaseAddr(1, "888\n");
    tg::PpdevBackend backend(dev.Path(), proc.Path(), QuietIoctl);
    tg::ScopedPortBackend scope(backend);
    TParallelPort port;
    port.setPort(TPortNumber::LPT1);
    // A closed port reads Data as zero without asking the backend, so the count would prove
    // nothing if the claim had failed.
    ASSERT_EQ(port.Port(), TPortNumber::LPT1);
    EXPECT_EQ(AllocationsDuring(port, 1000), 0);
}

} // namespace
