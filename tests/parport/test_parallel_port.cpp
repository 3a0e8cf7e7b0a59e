// TParallelPort against the recording backend: which registers it touches,
// in which order, and what its properties read.

#include "parport/ParallelPort.h"
#include "parport/RecordingPortBackend.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using tg::ClaimAccess;
using tg::InAccess;
using tg::LptBaseAccess;
using tg::OutAccess;
using tg::PortAccess;
using tg::ReleaseAccess;

namespace {

// Checks TParallelPort by comparing the exact list of backend accesses with an expected one, so an
// extra, missing or reordered access fails a test. The fixture installs a backend that keeps
// registers in memory and logs claims, base lookups, register accesses and releases. Most tests
// prepare registers, clear the log, make one step and compare. The tests follow the life of a
// port: claiming, line and register access, the closed state, changing ports and destruction.
constexpr std::uint16_t kBase = 0x378;
constexpr std::uint16_t kStatus = kBase + 1;
constexpr std::uint16_t kControl = kBase + 2;

class ParallelPortTest : public ::testing::Test {
protected:
    // Opens LPT1 with the given control register and forgets the log.
    void OpenLpt1(std::uint8_t control = 0xE4) {
        // The value must be in place before the claim, which reads it and sets the low nibble to
        // 0xC. With the default 0xE4 a test therefore starts from 0xEC, not 0xE4.
        fake.setRegister(kControl, control);
        port->setPort(TPortNumber::LPT1);
        ASSERT_EQ(port->Port(), TPortNumber::LPT1);
        fake.log.clear();
    }

    // The order of these members matters. They are destroyed from last to first, so a port still
    // open at the end of a test rests its lines and releases its handle while the fake is alive
    // and installed.
    tg::RecordingPortBackend fake;
    tg::ScopedPortBackend scope{fake};
    std::unique_ptr<TParallelPort> port = std::make_unique<TParallelPort>();
};

TEST_F(ParallelPortTest, ConstructionIsClosedAndTouchesNothing) {
    EXPECT_EQ(port->Port(), TPortNumber::None);
    EXPECT_EQ(port->BaseAddress(), 0);
    EXPECT_EQ(port->DeviceHandle(), tg::InvalidDeviceHandle);
    EXPECT_TRUE(fake.log.empty());
}

TEST_F(ParallelPortTest, ClaimRestsTheLinesInOrder) {
    fake.setRegister(kBase, 0x5A);
    fake.setRegister(kControl, 0xE4);
    port->setPort(TPortNumber::LPT1);

    // The fake picks the handle, so the test takes it from there before it can build the expected
    // log.
    const tg::TDeviceHandle h = fake.held[1];
    ASSERT_NE(h, tg::InvalidDeviceHandle);
    // The base address is looked up only after the claim has succeeded, and the data lines go to 0
    // before the control register is touched. The control value keeps its high nibble: 0xE4 gives
    // 0xE0 + 0x0C = 0xEC.
    const std::vector<PortAccess> expected = {
        ClaimAccess(1, h),        LptBaseAccess(1, kBase),   OutAccess(kBase, 0),
        InAccess(kControl, 0xE4), OutAccess(kControl, 0xEC),
    };
    EXPECT_EQ(fake.log, expected);
    EXPECT_EQ(port->Port(), TPortNumber::LPT1);
    EXPECT_EQ(port->BaseAddress(), kBase);
    EXPECT_EQ(port->DeviceHandle(), h);
}

TEST_F(ParallelPortTest, RestKeepsTheHighNibbleAndSetsTheLowOne) {
    struct Case {
        std::uint8_t before, after;
    };
    // The high nibble (interrupt enable, direction, bits 6 and 7) goes back
    // as read, in particular a set direction bit stays set.
    const Case cases[] = {{0xE4, 0xEC}, {0x00, 0x0C}, {0xFF, 0xFC}, {0x23, 0x2C}, {0x1B, 0x1C}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.before));
        // A new port for each case: its destructor releases LPT1 at the end of the loop body, so
        // the next case can claim it again.
        TParallelPort p;
        // A value other than 0, so that the zero checked below must come from the claim.
        fake.setRegister(kBase, 0x77);
        fake.setRegister(kControl, c.before);
        p.setPort(TPortNumber::LPT1);
        EXPECT_EQ(fake.Register(kControl), c.after);
        EXPECT_EQ(fake.Register(kBase), 0);
        // The low nibble 0xC has bits 0 and 1 clear and bits 2 and 3 set. Strobe, AutoFeed and
        // SlctIn are inverted between register and connector, Initialize is not, so the first
        // three checks here read true and SlctIn false.
        EXPECT_TRUE(p.Strobe());
        EXPECT_TRUE(p.AutoFeed());
        EXPECT_TRUE(p.Initialize());
        EXPECT_FALSE(p.SlctIn());
    }
}

TEST_F(ParallelPortTest, ControlLineWritesAreOneReadModifyWrite) {
    struct Case {
        const char* name;
        void (TParallelPort::*set)(bool);
        bool value;
        std::uint8_t before, after;
    };
    // For the inverted lines true clears the bit: AutoFeed true turns 0xEE into 0xEC, SlctIn true
    // turns 0xEC into 0xE4. Initialize works the other way round, so false clears bit 2 and turns
    // 0xEC into 0xE8. The other seven bits must come back as they were read.
    const Case cases[] = {
        {"AutoFeed false", &TParallelPort::setAutoFeed, false, 0xEC, 0xEE},
        {"AutoFeed true", &TParallelPort::setAutoFeed, true, 0xEE, 0xEC},
        {"Initialize false", &TParallelPort::setInitialize, false, 0xEC, 0xE8},
        {"Initialize true", &TParallelPort::setInitialize, true, 0xE8, 0xEC},
        {"Strobe false", &TParallelPort::setStrobe, false, 0xEC, 0xED},
        {"Strobe true", &TParallelPort::setStrobe, true, 0xED, 0xEC},
        {"SlctIn true", &TParallelPort::setSlctIn, true, 0xEC, 0xE4},
        {"SlctIn false", &TParallelPort::setSlctIn, false, 0xE4, 0xEC},
        // Writing the level a line already has still writes once.
        {"AutoFeed true again", &TParallelPort::setAutoFeed, true, 0xEC, 0xEC},
    };
    OpenLpt1();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.setRegister(kControl, c.before);
        fake.log.clear();
        (port.get()->*c.set)(c.value);
        // The single read shows that the setter starts from the current register and not from a
        // remembered value, which the test has just changed behind its back.
        const std::vector<PortAccess> expected = {InAccess(kControl, c.before), OutAccess(kControl, c.after)};
        EXPECT_EQ(fake.log, expected);
    }
}

TEST_F(ParallelPortTest, LineReadsFollowTheConnectorLevels) {
    struct Case {
        std::uint16_t address;
        std::uint8_t value;
        bool (TParallelPort::*get)() const;
        bool expected;
    };
    // The two status values are complements. 0x78 has bits 3 to 6 set and bit 7 clear, and all
    // five status lines read true; 0x87 turns them all false. Busy sits on bit 7 and is inverted,
    // which is why it reads true when its bit is clear.
    const Case cases[] = {
        {kControl, 0xEC, &TParallelPort::Strobe, true},
        {kControl, 0x01, &TParallelPort::Strobe, false},
        {kControl, 0xEC, &TParallelPort::AutoFeed, true},
        {kControl, 0xEE, &TParallelPort::AutoFeed, false},
        {kControl, 0xEC, &TParallelPort::Initialize, true},
        {kControl, 0xE8, &TParallelPort::Initialize, false},
        {kControl, 0xE4, &TParallelPort::SlctIn, true},
        {kControl, 0xEC, &TParallelPort::SlctIn, false},
        {kStatus, 0x78, &TParallelPort::Error, true},
        {kStatus, 0x87, &TParallelPort::Error, false},
        {kStatus, 0x78, &TParallelPort::Slct, true},
        {kStatus, 0x87, &TParallelPort::Slct, false},
        {kStatus, 0x78, &TParallelPort::PaperEnd, true},
        {kStatus, 0x87, &TParallelPort::PaperEnd, false},
        {kStatus, 0x78, &TParallelPort::Acknlg, true},
        {kStatus, 0x87, &TParallelPort::Acknlg, false},
        {kStatus, 0x78, &TParallelPort::Busy, true},
        {kStatus, 0x87, &TParallelPort::Busy, false},
    };
    OpenLpt1();
    for (const Case& c : cases) {
        // Several cases share both address and value, so the index of the case is added to tell
        // them apart.
        SCOPED_TRACE(::testing::Message()
                     << std::hex << c.address << " " << int(c.value) << " " << (&c - cases));
        fake.setRegister(c.address, c.value);
        fake.log.clear();
        EXPECT_EQ((port.get()->*c.get)(), c.expected);
        // One read for each getter: a second one could see a different level on real hardware.
        const std::vector<PortAccess> expected = {InAccess(c.address, c.value)};
        EXPECT_EQ(fake.log, expected);
    }
}

TEST_F(ParallelPortTest, DataAndStatusAreSingleUncachedAccesses) {
    OpenLpt1();
    for (std::uint8_t v : {0x78, 0x87, 0x00, 0xFF}) {
        // Data holds the complement of the status value, so a getter that read the wrong register
        // would be noticed: for 0x78 in Status, Data must give 0x87.
        fake.setRegister(kBase, std::uint8_t(~v));
        fake.setRegister(kStatus, v);
        fake.log.clear();
        EXPECT_EQ(port->Data(), std::uint8_t(~v));
        EXPECT_EQ(port->Status(), v);
        port->setData(v);
        // Writing Data is a plain write with no read before it, unlike the control lines.
        const std::vector<PortAccess> expected = {InAccess(kBase, std::uint8_t(~v)), InAccess(kStatus, v),
                                                  OutAccess(kBase, v)};
        EXPECT_EQ(fake.log, expected);
    }
}

// Every read and write a form or handler can make, for the closed-state checks.
void TouchEverything(TParallelPort& p, std::vector<long>& reads) {
    // All results are widened to long so that the caller can compare them with a list of zeros; a
    // line that reads true shows up as 1.
    reads = {p.BaseAddress(), p.Status(), p.Data(), p.Strobe(),   p.AutoFeed(), p.Initialize(),
             p.SlctIn(),      p.Error(),  p.Slct(), p.PaperEnd(), p.Acknlg(),   p.Busy()};
    p.setBaseAddress(0x378);
    p.setStatus(0x78);
    p.setData(0x55);
    p.setStrobe(false);
    p.setAutoFeed(false);
    p.setInitialize(false);
    p.setSlctIn(true);
    p.setError(true);
    p.setSlct(true);
    p.setPaperEnd(true);
    p.setAcknlg(true);
    p.setBusy(true);
}

TEST_F(ParallelPortTest, ClosedStateReadsZeroAndTouchesNoRegister) {
    struct Case {
        const char* name;
        void (*arrange)(TParallelPort&, tg::RecordingPortBackend&);
    };
    const Case cases[] = {
        {"fresh", [](TParallelPort&, tg::RecordingPortBackend&) {}},
        {"after None",
         [](TParallelPort& p, tg::RecordingPortBackend&) {
             p.setPort(TPortNumber::LPT1);
             p.setPort(TPortNumber::None);
         }},
        {"after a failed claim",
         [](TParallelPort& p, tg::RecordingPortBackend& f) {
             // The flag stays false in the shared fake, so this case has to come after any that
             // would need LPT3.
             f.claimable[3] = false;
             p.setPort(TPortNumber::LPT3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TParallelPort p;
        c.arrange(p, fake);
        // Registers that would read as ones if anything looked at them.
        for (std::uint16_t a : {0x378, 0x379, 0x37A, 0x3BC, 0x3BD, 0x3BE, 0, 1, 2})
            fake.setRegister(a, 0xFF);
        // Drops the claims and releases made by the arrange step, leaving only what
        // TouchEverything causes.
        fake.log.clear();
        std::vector<long> reads;
        TouchEverything(p, reads);
        EXPECT_EQ(reads, std::vector<long>(12, 0));
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty log.
        EXPECT_TRUE(fake.log.empty()) << "first access: " << fake.log.front();
        EXPECT_EQ(p.Port(), TPortNumber::None);
        EXPECT_EQ(p.DeviceHandle(), tg::InvalidDeviceHandle);
    }
}

TEST_F(ParallelPortTest, IgnoredWritesChangeNothing) {
    OpenLpt1();
    // With 0x87 both Error and Busy read false, so a write that got through with true or 0x78
    // would show below.
    fake.setRegister(kStatus, 0x87);
    port->setBaseAddress(0x1234);
    port->setStatus(0x78);
    port->setError(true);
    port->setSlct(true);
    port->setPaperEnd(true);
    port->setAcknlg(true);
    port->setBusy(true);
    // This has to come before the reads of Status and the lines, which add entries of their own.
    EXPECT_TRUE(fake.log.empty());
    EXPECT_EQ(port->BaseAddress(), kBase);
    EXPECT_EQ(port->Status(), 0x87);
    EXPECT_FALSE(port->Error());
    EXPECT_FALSE(port->Busy());
}

TEST_F(ParallelPortTest, WritingTheCurrentPortDoesNothing) {
    port->setPort(TPortNumber::None);
    EXPECT_TRUE(fake.log.empty());

    OpenLpt1();
    const tg::TDeviceHandle h = port->DeviceHandle();
    port->setPort(TPortNumber::LPT1);
    EXPECT_TRUE(fake.log.empty());
    // An unchanged handle, together with the empty log, shows that the port was not released and
    // claimed again.
    EXPECT_EQ(port->DeviceHandle(), h);
    EXPECT_TRUE(fake.Held(1));
}

TEST_F(ParallelPortTest, ChangingPortReleasesTheOldOneFirst) {
    struct Case {
        TPortNumber target;
        bool claimable;
        TPortNumber result;
        std::uint16_t base;
    };
    const Case cases[] = {
        {TPortNumber::LPT2, true, TPortNumber::LPT2, 0x278},
        {TPortNumber::LPT2, false, TPortNumber::None, 0},
        {TPortNumber::None, true, TPortNumber::None, 0},
        {static_cast<TPortNumber>(7), true, TPortNumber::None, 0}, // not a port: just closes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.target) * 10 + c.claimable);
        fake.claimable[2] = c.claimable;
        // The claim of LPT2 must turn this 0x04 into 0x0C, which is checked further down.
        fake.setRegister(0x278 + 2, 0x04);
        // The claim turns 0xE0 into 0xEC, so resting the lines on release reads 0xEC and writes
        // the same value back.
        OpenLpt1(0xE0);
        const tg::TDeviceHandle h1 = port->DeviceHandle();
        port->setPort(c.target);

        // LPT1 is rested and released before anything else happens.
        std::vector<PortAccess> expected = {OutAccess(kBase, 0), InAccess(kControl, 0xEC),
                                            OutAccess(kControl, 0xEC), ReleaseAccess(h1)};
        // Stops the test here if the log is too short, because begin() + 4 would then run past its
        // end.
        ASSERT_GE(fake.log.size(), expected.size());
        EXPECT_EQ(std::vector<PortAccess>(fake.log.begin(), fake.log.begin() + 4), expected);
        EXPECT_FALSE(fake.Held(1));
        EXPECT_EQ(port->Port(), c.result);
        EXPECT_EQ(port->BaseAddress(), c.base);
        // The handle must be valid exactly when a port is open.
        EXPECT_EQ(port->DeviceHandle() != tg::InvalidDeviceHandle, c.result != TPortNumber::None);
        if (c.result == TPortNumber::LPT2) {
            EXPECT_EQ(fake.Register(0x278 + 2), 0x0C);
        }
        if (c.target == TPortNumber::LPT2 && !c.claimable) {
            EXPECT_EQ(fake.log.size(), 5u); // the refused claim, nothing more
        }
        // Leaves nothing open, so the next case sets its flag and registers before any port is
        // claimed.
        port->setPort(TPortNumber::None);
    }
}

TEST_F(ParallelPortTest, PortHeldByAnotherComponentCannotBeClaimed) {
    TParallelPort other;
    other.setPort(TPortNumber::LPT1);
    ASSERT_EQ(other.Port(), TPortNumber::LPT1);
    fake.log.clear();

    port->setPort(TPortNumber::LPT1);
    EXPECT_EQ(port->Port(), TPortNumber::None);
    EXPECT_EQ(port->BaseAddress(), 0);
    // The refused claim is logged too, so only the register accesses are expected to be empty.
    EXPECT_TRUE(fake.RegisterAccesses().empty());
    EXPECT_EQ(other.Port(), TPortNumber::LPT1);
}

TEST_F(ParallelPortTest, DestructionRestsAndReleasesAnOpenPort) {
    OpenLpt1(0xE4);
    // Takes the control register from 0xEC to 0xEE, so that resting it on destruction has a
    // visible effect.
    port->setAutoFeed(false);
    port->setData(0x3C);
    // Has to be read now, since the port no longer exists when the log is compared.
    const tg::TDeviceHandle h = port->DeviceHandle();
    fake.log.clear();

    port.reset();
    const std::vector<PortAccess> expected = {OutAccess(kBase, 0), InAccess(kControl, 0xEE),
                                              OutAccess(kControl, 0xEC), ReleaseAccess(h)};
    EXPECT_EQ(fake.log, expected);
    EXPECT_FALSE(fake.Held(1));
}

TEST_F(ParallelPortTest, DestructionWhileClosedDoesNothing) {
    port->setPort(TPortNumber::LPT1);
    port->setPort(TPortNumber::None);
    // The release has already happened at this point; the destructor must not make a second one.
    fake.log.clear();
    port.reset();
    EXPECT_TRUE(fake.log.empty());
}

TEST_F(ParallelPortTest, ZeroBaseAddressNeverReachesLowAddresses) {
    // With a base of 0 the three registers would fall on addresses 0, 1 and 2, which get a marker
    // value below.
    fake.bases[2] = 0;
    for (std::uint16_t a : {0, 1, 2})
        fake.setRegister(a, 0xA5);
    port->setPort(TPortNumber::LPT2);

    // The port has already given the handle up, so it is taken from the first log entry, the
    // claim.
    const tg::TDeviceHandle h = fake.log.front().value;
    ASSERT_NE(h, tg::InvalidDeviceHandle);
    // The claim succeeds but is handed back at once, without resting any lines, as there is no
    // usable register block.
    const std::vector<PortAccess> expected = {ClaimAccess(2, h), LptBaseAccess(2, 0), ReleaseAccess(h)};
    EXPECT_EQ(fake.log, expected);
    EXPECT_FALSE(fake.Held(2));
    EXPECT_EQ(port->Port(), TPortNumber::None);
    EXPECT_EQ(port->BaseAddress(), 0);
    EXPECT_EQ(port->DeviceHandle(), tg::InvalidDeviceHandle);

    fake.log.clear();
    std::vector<long> reads;
    TouchEverything(*port, reads);
    port.reset();
    EXPECT_TRUE(fake.log.empty());
    // The marker is still there after the failed opening, every setter and the destructor.
    for (std::uint16_t a : {0, 1, 2})
        EXPECT_EQ(fake.Register(a), 0xA5);
}

} // namespace
