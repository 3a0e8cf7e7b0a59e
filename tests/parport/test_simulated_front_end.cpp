// The simulated front end: its three ports, its registers, its two ranges
// and the test signal it feeds the converter.

#include "parport/ParallelPort.h"
#include "parport/SimulatedFrontEnd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

using tg::SimulatedFrontEnd;

TEST(SimulatedFrontEnd, OnlyLpt1CanBeClaimedAndOnlyOnce) {
    // The constructor takes its clock as a function returning seconds, so tests decide what time
    // it is. Here it stands still at 0.
    SimulatedFrontEnd sim([] { return 0.0; });
    struct Case {
        int n;
        std::uint16_t base;
        bool claimable;
    };
    // LPT2 reports an address yet refuses the claim, so a known address does not mean that a port
    // can be used. Numbers outside 1 to 3 give 0 and no handle.
    const Case cases[] = {{1, 0x378, true}, {2, 0x278, false}, {3, 0, false}, {0, 0, false}, {4, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(sim.LptBase(c.n), c.base);
        tg::TDeviceHandle h = sim.Claim(c.n);
        EXPECT_EQ(h != tg::InvalidDeviceHandle, c.claimable);
        if (h != tg::InvalidDeviceHandle) {
            EXPECT_EQ(sim.Claim(c.n), tg::InvalidDeviceHandle); // held
            sim.Release(h);
            // The assignment inside the macro is evaluated once, so h holds the new handle for the
            // release that follows.
            EXPECT_NE(h = sim.Claim(c.n), tg::InvalidDeviceHandle);
            sim.Release(h);
        }
    }
    EXPECT_FALSE(sim.Lpt1Held());
}

TEST(SimulatedFrontEnd, ComponentSeesAPlainPortWithTheLinesAtRest) {
    SimulatedFrontEnd sim([] { return 0.0; });
    tg::ScopedPortBackend scope(sim);
    TParallelPort port;
    port.setPort(TPortNumber::LPT1);
    ASSERT_EQ(port.Port(), TPortNumber::LPT1);
    EXPECT_EQ(port.BaseAddress(), 0x378);
    EXPECT_TRUE(sim.Lpt1Held());
    EXPECT_EQ(sim.DataLatch(), 0);
    // 0xCC is the rest value 0x0C plus the two upper bits. Of the low nibble, bits 0 and 1 are
    // clear and their inverted lines high, bit 2 is set and Initialize high, bit 3 is set and the
    // inverted SlctIn low.
    EXPECT_EQ(PortIn(0x37A), 0xCC); // bits 6 and 7 read 1
    EXPECT_TRUE(port.Strobe());
    EXPECT_TRUE(port.AutoFeed());
    EXPECT_TRUE(port.Initialize());
    EXPECT_FALSE(port.SlctIn());
    EXPECT_TRUE(sim.HighRange()); // AutoFeed at rest, high: 0-50 V

    EXPECT_EQ(port.Status(), SimulatedFrontEnd::kStatus);
    for (bool line : {port.Error(), port.Slct(), port.PaperEnd(), port.Acknlg(), port.Busy()})
        EXPECT_TRUE(line); // open inputs float high

    EXPECT_EQ(PortIn(0x278), 0xFF); // nothing else answers
    EXPECT_EQ(PortIn(0x37B), 0xFF);

    // Choosing another port gives up the current one first, so a refused claim ends at None and
    // not back on LPT1.
    port.setPort(TPortNumber::LPT2);
    EXPECT_EQ(port.Port(), TPortNumber::None);
    EXPECT_FALSE(sim.Lpt1Held());
}

TEST(SimulatedFrontEnd, ConverterScalesBothRanges) {
    SimulatedFrontEnd sim([] { return 0.0; });
    struct Case {
        double volts;
        bool high;
        std::uint8_t byte;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Full scale is 5.1 V in the low range and 51 V in the high one, that is 50 and 5 counts per
    // volt. Halves round up: 2.55 V gives 127.5 and so 128, and 5.1 V in the high range gives 25.5
    // and so 26. Voltages outside the range stop at 0 or 255, and NaN gives 0.
    const Case cases[] = {
        {0, false, 0},   {5.1, false, 255}, {1.02, false, 51}, {2.55, false, 128}, {-1, false, 0},
        {6, false, 255}, {nan, false, 0},   {0, true, 0},      {10.2, true, 51},   {25.5, true, 128},
        {51, true, 255}, {80, true, 255},   {5.1, true, 26},   {-3, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.volts << (c.high ? " high" : " low"));
        EXPECT_EQ(sim.ConverterByte(c.volts, c.high), c.byte);
    }
}

TEST(SimulatedFrontEnd, AutoFeedSwitchesTheRangeOfTheDataRegister) {
    double now = 0;
    // Captured by reference, so changing now moves the simulated time.
    SimulatedFrontEnd sim([&now] { return now; });
    tg::ScopedPortBackend scope(sim);
    TParallelPort port;
    port.setPort(TPortNumber::LPT1);
    for (now = 0; now < 20; now += 0.37) {
        // Time does not move within a round, so both readings below belong to this one voltage.
        const double v = sim.InputVolts(now);
        port.setAutoFeed(false);
        EXPECT_FALSE(sim.HighRange());
        EXPECT_EQ(port.Data(), sim.ConverterByte(v, false));
        port.setAutoFeed(true);
        EXPECT_TRUE(sim.HighRange());
        EXPECT_EQ(port.Data(), sim.ConverterByte(v, true));
        // Checks the high range without ConverterByte, at five counts per volt, with one count
        // allowed for rounding.
        EXPECT_NEAR(port.Data(), std::round(v * 5), 1);
    }
}

// The low-range bytes every 10 ms over the given time.
std::vector<int> Samples(const SimulatedFrontEnd& sim, double seconds) {
    std::vector<int> bytes;
    // Each time is computed from i instead of being summed up, so rounding errors do not grow, and
    // the simulator's own clock plays no part.
    for (int i = 0; i * 0.01 < seconds; ++i)
        bytes.push_back(sim.ConverterByte(sim.InputVolts(i * 0.01), false));
    return bytes;
}

TEST(SimulatedFrontEnd, SignalSweepsTheLowRangeAndCrossesMidScaleOften) {
    SimulatedFrontEnd sim([] { return 0.0; });
    const std::vector<int> bytes = Samples(sim, 60);
    // Both extremes start at the opposite end, so the first sample replaces them.
    int low = 255, high = 0, crossings = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        low = std::min(low, bytes[i]);
        high = std::max(high, bytes[i]);
        // Counts a change of side in either direction. 128 is mid-scale, about 2.55 V in the low
        // range.
        if (i > 0 && (bytes[i - 1] < 128) != (bytes[i] < 128))
            ++crossings;
    }
    EXPECT_LT(low, 60);
    EXPECT_GT(high, 200);
    EXPECT_GE(crossings, 15); // more than one a few seconds
}

TEST(SimulatedFrontEnd, SignalStepsNowAndThen) {
    // Between 10 ms samples the sine and the noise move far less than
    // 0.3 V; a larger jump is the edge of a step.
    for (std::uint64_t seed : {1u, 2u, 77u}) {
        SimulatedFrontEnd sim([] { return 0.0; }, seed);
        int edges = 0;
        // Starts at 1 because each sample is compared with the one before it.
        for (int i = 1; i < 30000; ++i)
            if (std::fabs(sim.InputVolts(i * 0.01) - sim.InputVolts((i - 1) * 0.01)) > 0.3)
                ++edges;
        EXPECT_GE(edges, 6) << "seed " << seed;  // over 300 s
        EXPECT_LE(edges, 60) << "seed " << seed; // at most one step (two edges) per 10 s
    }
}

TEST(SimulatedFrontEnd, SignalIsReproducibleFromItsSeed) {
    SimulatedFrontEnd a([] { return 0.0; }, 5), b([] { return 0.0; }, 5), c([] { return 0.0; }, 6);
    // Equal seeds must give equal bytes in separate objects, so the signal may depend on nothing
    // but seed and time.
    EXPECT_EQ(Samples(a, 30), Samples(b, 30));
    EXPECT_NE(Samples(a, 30), Samples(c, 30));
}

TEST(SimulatedFrontEnd, UnpluggedDeviceFailsLikeAVanishedPort) {
    double now = 1;
    SimulatedFrontEnd sim([&now] { return now; });
    tg::ScopedPortBackend scope(sim);
    TParallelPort port;
    port.setPort(TPortNumber::LPT1);
    port.setAutoFeed(false);

    sim.setUnplugged(true);
    // A device that is gone reads 0, unlike an address nobody answers, which reads 0xFF.
    EXPECT_EQ(port.Data(), 0);
    EXPECT_EQ(port.Status(), 0);
    port.setAutoFeed(true); // lost
    EXPECT_EQ(sim.Claim(1), tg::InvalidDeviceHandle);
    EXPECT_EQ(sim.LptBase(1), 0);

    port.setPort(TPortNumber::None); // releasing still works
    EXPECT_FALSE(sim.Lpt1Held());
    // Claims are refused while unplugged, so the port stays at None instead of opening onto a dead
    // device.
    port.setPort(TPortNumber::LPT1);
    EXPECT_EQ(port.Port(), TPortNumber::None);

    sim.setUnplugged(false);
    EXPECT_FALSE(sim.HighRange()); // the lost write never arrived
    port.setPort(TPortNumber::LPT1);
    EXPECT_EQ(port.Port(), TPortNumber::LPT1);
    EXPECT_NE(port.Data(), 0);
}

TEST(SimulatedFrontEnd, AClaimHeldThroughAnUnplugStaysDeadUntilClaimedAgain) {
    double now = 1;
    SimulatedFrontEnd sim([&now] { return now; });
    tg::ScopedPortBackend scope(sim);
    TParallelPort port;
    port.setPort(TPortNumber::LPT1);
    EXPECT_FALSE(port.Lost());
    sim.setUnplugged(true);
    sim.setUnplugged(false);
    // The port made no access while the device was away, so the loss must be tied to the claim
    // itself and not to a failed read. Only a new claim ends it.
    EXPECT_TRUE(port.Lost());
    EXPECT_EQ(port.Data(), 0);
    port.setPort(TPortNumber::None);
    port.setPort(TPortNumber::LPT1);
    EXPECT_FALSE(port.Lost());
    EXPECT_NE(port.Data(), 0);
}

TEST(SimulatedFrontEnd, FailingClockKeepsTheLastTime) {
    double now = 2.5;
    bool fail = false;
    SimulatedFrontEnd sim([&] {
        if (fail)
            throw std::runtime_error("clock gone");
        return now;
    });
    tg::ScopedPortBackend scope(sim);
    TParallelPort port;
    port.setPort(TPortNumber::LPT1);
    port.setAutoFeed(false);
    const std::uint8_t before = port.Data();
    fail = true;
    // The time moves on, but the clock now throws. The exception must not come out of Data(), and
    // the reading stays the one for 2.5 s.
    now = 4.1;
    EXPECT_EQ(port.Data(), before);
}

} // namespace
