// The five port routines and the choice of backend behind them.

#include "parport/PortIO.h"
#include "parport/RecordingPortBackend.h"

#include <gtest/gtest.h>

#include <vector>

using tg::InAccess;
using tg::OutAccess;
using tg::PortAccess;

namespace {

// Checks the port routines through a backend that keeps registers in memory. The bit routines are
// compared with an exact access log, so a second read or a skipped write fails. The last test
// nests two backends and shows that calls reach the one installed last, and that leaving a scope
// brings back the one before.
TEST(PortRoutines, SetPortBitsReadsOnceAndWritesOnce) {
    struct Case {
        std::uint8_t before;
        bool set;
        std::uint8_t mask, after;
    };
    // Setting ORs the mask in, clearing removes it: 0xFF without 0x81 leaves 0x7E. An empty mask
    // still writes the value back unchanged.
    const Case cases[] = {
        {0xF0, true, 0x0F, 0xFF}, {0xFF, false, 0x81, 0x7E}, {0x00, false, 0x01, 0x00},
        {0xAA, true, 0x00, 0xAA}, {0x0C, true, 0x02, 0x0E},  {0xEE, false, 0x02, 0xEC},
    };
    tg::RecordingPortBackend fake;
    tg::ScopedPortBackend scope(fake);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.before) << " " << c.set << " " << int(c.mask));
        fake.setRegister(0x27A, c.before);
        fake.log.clear();
        SetPortBits(0x27A, c.set, c.mask);
        const std::vector<PortAccess> expected = {InAccess(0x27A, c.before), OutAccess(0x27A, c.after)};
        EXPECT_EQ(fake.log, expected);
    }
}

TEST(PortRoutines, TestPortBitsIsTrueWhenAnyMaskBitIsSet) {
    struct Case {
        std::uint8_t value, mask;
        bool expected;
    };
    // One matching bit is enough: 0x01 under mask 0x81 is true. An empty mask is false even for
    // 0xFF.
    const Case cases[] = {{0x08, 0x08, true}, {0xF7, 0x08, false}, {0x01, 0x81, true},
                          {0x80, 0x81, true}, {0x7E, 0x81, false}, {0xFF, 0x00, false}};
    tg::RecordingPortBackend fake;
    tg::ScopedPortBackend scope(fake);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.value) << " " << int(c.mask));
        fake.setRegister(0x379, c.value);
        fake.log.clear();
        EXPECT_EQ(TestPortBits(0x379, c.mask), c.expected);
        const std::vector<PortAccess> expected = {InAccess(0x379, c.value)};
        EXPECT_EQ(fake.log, expected);
    }
}

TEST(PortRoutines, GoThroughTheInstalledBackendAndBackToTheDefault) {
    tg::PortBackend& standard = tg::CurrentPortBackend();
    tg::RecordingPortBackend outer, inner;
    outer.bases[3] = 0x3BC;
    inner.bases[3] = 0x2BC;
    {
        tg::ScopedPortBackend a(outer);
        EXPECT_EQ(&tg::CurrentPortBackend(), &outer);
        {
            tg::ScopedPortBackend b(inner);
            PortOut(0x378, 0x42);
            EXPECT_EQ(PortIn(0x378), 0x42);
            EXPECT_EQ(BiosLptBase(3), 0x2BC);
        }
        EXPECT_EQ(BiosLptBase(3), 0x3BC);
        // The 0x42 went to the inner backend only, so the outer one still reads 0.
        EXPECT_EQ(PortIn(0x378), 0);
    }
    EXPECT_EQ(&tg::CurrentPortBackend(), &standard);
    // Inner saw a write, a read and a base lookup; outer only a base lookup and a read.
    EXPECT_EQ(inner.log.size(), 3u);
    EXPECT_EQ(outer.log.size(), 2u);

    // Returns the backend installed before, with null standing for the default; passing null goes
    // back to it.
    EXPECT_EQ(tg::SetPortBackend(&outer), nullptr);
    EXPECT_EQ(tg::SetPortBackend(nullptr), &outer);
    EXPECT_EQ(&tg::CurrentPortBackend(), &standard);
}

} // namespace
