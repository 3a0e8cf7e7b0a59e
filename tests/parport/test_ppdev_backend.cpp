// The ppdev backend: failing cleanly on this machine and on stand-ins that
// are not ppdev devices, reading the base address, and, on a fake device
// that answers ppdev's requests as the kernel does, the request sequence.

#include "TempTree.h"
#include "parport/ParallelPort.h"
#include "parport/PpdevBackend.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>

#include <linux/ppdev.h>
#include <vector>

namespace {

// A ppdev device as the kernel presents it: PPRCONTROL shows only the
// control register's four line bits, and PPWCONTROL with bit 5 set would
// reverse the data lines.
struct FakeDevice {
    bool refuseClaim = false; // someone else has the port (ENXIO)
    bool vanished = false;    // unplugged: every request fails
    // Filled before anything else is checked, so requests that fail are logged too, in the order
    // they arrive.
    std::vector<unsigned long> requests;
    // Descriptor of the last accepted PPCLAIM, -1 until then. A release leaves it as it is, so a
    // test can still ask afterwards whether that descriptor was closed.
    int claimedFd = -1;
    unsigned char data = 0, status = 0, control = 0;
    // Stays set once a control write had bit 5 set; only replacing the whole device clears it. One
    // check at the end of a test therefore covers all its earlier writes.
    bool reversed = false;
};
// Global because FakeIoctl is a free function with no object to keep state in.
FakeDevice device;

// Keeps ioctl's convention: 0 on success, -1 with errno set on failure. Tests pass it as the
// backend's third constructor argument, while the descriptors it receives are real ones from files
// opened in a temporary tree.
int FakeIoctl(int fd, unsigned long request, void* argument) {
    device.requests.push_back(request);
    // Points at one byte for the register requests only. The claim, exclusive and release cases
    // must not touch it, since those requests carry no data.
    auto* byte = static_cast<unsigned char*>(argument);
    // Tested ahead of the switch, so PPRELEASE fails as well and the backend has to close its
    // descriptor without a successful release.
    if (device.vanished) {
        errno = ENODEV;
        return -1;
    }
    switch (request) {
    case PPEXCL:
    case PPRELEASE:
        return 0;
    case PPCLAIM:
        if (device.refuseClaim) {
            errno = ENXIO;
            return -1;
        }
        device.claimedFd = fd;
        return 0;
    case PPRDATA:
        *byte = device.data;
        return 0;
    case PPWDATA:
        device.data = *byte;
        return 0;
    case PPRSTATUS:
        *byte = device.status;
        return 0;
    case PPRCONTROL:
        *byte = device.control & 0x0F;
        return 0;
    case PPWCONTROL:
        // Looks at the full byte before the mask below drops the bit: 0x2F marks the device as
        // reversed and still leaves 0x0F in control.
        if (*byte & 0x20)
            device.reversed = true;
        device.control = *byte & 0x0F;
        return 0;
    // ENOTTY is the usual errno for a request that a driver does not know.
    default:
        errno = ENOTTY;
        return -1;
    }
}

// F_GETFD changes nothing and fails on a closed descriptor. Numbers are reused, so ask before
// anything else is opened, or the answer may be about another file.
bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(PpdevOnThisMachine, EveryPortFailsCleanlyIntoTheClosedState) {
    if (MachineHasParallelPort())
        GTEST_SKIP() << "this machine has a parallel port";
    tg::PpdevBackend explicitPpdev;
    tg::PortBackend* backends[] = {&explicitPpdev, &tg::CurrentPortBackend()};
    for (tg::PortBackend* backend : backends) {
        tg::ScopedPortBackend scope(*backend);
        // Counted before the port exists and compared after it is destroyed, so a descriptor
        // leaked by a failed claim or by the destructor shows up.
        const int descriptors = OpenDescriptorCount();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        {
            TParallelPort port;
            // LPT1 comes again at the end to show that failures on the other ports leave nothing
            // behind that changes the result.
            for (TPortNumber n :
                 {TPortNumber::LPT1, TPortNumber::LPT2, TPortNumber::LPT3, TPortNumber::LPT1}) {
                port.setPort(n);
                EXPECT_EQ(port.Port(), TPortNumber::None);
                EXPECT_EQ(port.BaseAddress(), 0);
                EXPECT_EQ(port.DeviceHandle(), tg::InvalidDeviceHandle);
                EXPECT_EQ(port.Data(), 0);
            }
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
    }
}

class PpdevTest : public ::testing::Test {
protected:
    // Gives each test a fresh device. Tests change the device after this point, and a loop that
    // needs a clean one per round has to reset it itself.
    void SetUp() override { device = FakeDevice{}; }

    TempTree dev, proc;
};

TEST_F(PpdevTest, StandInsThatAreNotPpdevDevicesFailCleanly) {
    struct Case {
        const char* name;
        void (*make)(const TempTree&);
    };
    const Case cases[] = {
        {"missing", [](const TempTree&) {}},
        {"regular file", [](const TempTree& t) { t.Write("parport0", "not a device"); }},
        {"folder", [](const TempTree& t) { t.MakeFolder("parport0"); }},
        {"fifo", [](const TempTree& t) { t.MakeFifo("parport0"); }},
    };
    // The base address is valid on purpose: the port must stay closed because of the device entry,
    // not because the address is missing.
    proc.WriteBaseAddr(1, "888\t-1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree per case, so that the parport0 made by one case is not found by the next.
        TempTree root;
        c.make(root);
        tg::PpdevBackend backend(root.Path(), proc.Path()); // the system's own ioctl
        const int descriptors = OpenDescriptorCount();
        EXPECT_EQ(backend.Claim(1), tg::InvalidDeviceHandle);
        EXPECT_EQ(OpenDescriptorCount(), descriptors);

        tg::ScopedPortBackend scope(backend);
        TParallelPort port;
        port.setPort(TPortNumber::LPT1);
        EXPECT_EQ(port.Port(), TPortNumber::None);
        EXPECT_EQ(port.BaseAddress(), 0);
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
    }
}

TEST_F(PpdevTest, BaseAddressIsTheFirstDecimalNumberOfTheProcFile) {
    struct Case {
        const char* text; // nullptr: no file
        std::uint16_t expected;
    };
    // The address must leave room for the control register at base + 2 in 16 bits: 65533 + 2 =
    // 65535 fits, 65534 + 2 does not and gives 0. Numbers too large give 0 instead of being cut to
    // 16 bits. Reading is decimal, so 0x378 stops after its leading 0, while text before the first
    // digit is skipped, as in x956y. A minus sign counts, so -1 does not become 1.
    const Case cases[] = {
        {"888\t-1\n", 888}, {"956\n", 956},   {"  632\t1912\n", 632},
        {"0\n", 0},         {"-1\t-1\n", 0},  {"", 0},
        {"none\n", 0},      {"65533", 65533}, {"65534", 0},
        {"70000\t-1", 0},   {"0x378", 0},     {nullptr, 0},
        {"00888", 888},     {"x956y", 956},   {"99999999999999999999", 0},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        TempTree root;
        // The cases take the three ports in turn: i = 0, 1, 2 give n = 1, 2, 3, and i = 3 gives 1
        // again.
        const int n = 1 + i++ % 3; // parport(n-1)
        if (c.text)
            root.WriteBaseAddr(n, c.text);
        tg::PpdevBackend backend(dev.Path(), root.Path());
        EXPECT_EQ(backend.LptBase(n), c.expected);
        // n % 3 + 1 is the next port, with 3 going back to 1. A backend that read the wrong port's
        // folder would return the number here.
        EXPECT_EQ(backend.LptBase(n % 3 + 1), 0); // the other ports have no file
    }
}

TEST_F(PpdevTest, ClaimIsExclusiveAndReleaseGivesTheDeviceBack) {
    // LPT2 belongs to parport1. An empty regular file is enough, because it only has to open;
    // FakeIoctl answers the requests.
    dev.Write("parport1", "");
    tg::PpdevBackend backend(dev.Path(), proc.Path(), FakeIoctl);
    const int descriptors = OpenDescriptorCount();

    const tg::TDeviceHandle h = backend.Claim(2);
    ASSERT_NE(h, tg::InvalidDeviceHandle);
    EXPECT_EQ(h, device.claimedFd);
    EXPECT_TRUE(IsOpen(int(h)));
    // The order matters to ppdev: exclusive access has to be asked for before the first claim.
    EXPECT_EQ(device.requests, (std::vector<unsigned long>{PPEXCL, PPCLAIM}));

    // Held already: refused without going to the device again.
    EXPECT_EQ(backend.Claim(2), tg::InvalidDeviceHandle);
    EXPECT_EQ(device.requests.size(), 2u);

    backend.Release(h);
    EXPECT_EQ(device.requests, (std::vector<unsigned long>{PPEXCL, PPCLAIM, PPRELEASE}));
    // The release request alone is not enough; the descriptor must be closed too, or the device
    // would stay open.
    EXPECT_FALSE(IsOpen(int(h)));
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(PpdevTest, ClaimRefusedByTheKernelClosesTheDevice) {
    dev.Write("parport0", "");
    device.refuseClaim = true;
    tg::PpdevBackend backend(dev.Path(), proc.Path(), FakeIoctl);
    const int descriptors = OpenDescriptorCount();
    EXPECT_EQ(backend.Claim(1), tg::InvalidDeviceHandle);
    // No PPRELEASE follows, since nothing was claimed. Only the opened descriptor has to be given
    // back.
    EXPECT_EQ(device.requests, (std::vector<unsigned long>{PPEXCL, PPCLAIM}));
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(PpdevTest, RegisterAddressesMapOntoPpdevRequests) {
    dev.Write("parport0", "");
    proc.WriteBaseAddr(1, "888\t-1\n");
    tg::PpdevBackend backend(dev.Path(), proc.Path(), FakeIoctl);
    ASSERT_NE(backend.Claim(1), tg::InvalidDeviceHandle);
    // Three different values, so that a read sent to the wrong register cannot pass by chance.
    device.data = 0x5A;
    device.status = 0x78;
    device.control = 0x0C;

    struct Case {
        std::uint16_t address;
        std::vector<unsigned long> inRequests, outRequests;
        std::uint8_t read;
    };
    // Base 888 is 0x378, with data at +0, status at +1 and control at +2. The addresses just
    // outside, the bare offsets 0 and 2, and another port's base must read 0 and cause no request
    // at all.
    const Case cases[] = {
        {0x378, {PPRDATA}, {PPWDATA}, 0x5A},
        {0x379, {PPRSTATUS}, {}, 0x78}, // the status register takes no writes
        {0x37A, {PPRCONTROL}, {PPWCONTROL}, 0x0C},
        {0x377, {}, {}, 0},
        {0x37B, {}, {}, 0},
        {0x000, {}, {}, 0},
        {0x002, {}, {}, 0},
        {0x278, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        device.requests.clear();
        EXPECT_EQ(backend.In(c.address), c.read);
        EXPECT_EQ(device.requests, c.inRequests);
        device.requests.clear();
        // Writes back the byte just read, so the data and control values that later cases expect
        // are not disturbed.
        backend.Out(c.address, c.read);
        EXPECT_EQ(device.requests, c.outRequests);
    }
    EXPECT_EQ(device.status, 0x78);
}

TEST_F(PpdevTest, ControlHighNibbleIsKeptAndNeverReachesTheDevice) {
    dev.Write("parport0", "");
    proc.WriteBaseAddr(1, "888\n");
    tg::PpdevBackend backend(dev.Path(), proc.Path(), FakeIoctl);
    ASSERT_NE(backend.Claim(1), tg::InvalidDeviceHandle);
    constexpr std::uint16_t control = 0x37A;

    struct Step {
        std::uint8_t written, deviceSees, readBack;
    };
    // PPRCONTROL returns four bits only, so the backend has to remember the high nibble of the
    // last write and join it to what the device reports: 0xE4 reaches the device as 0x04 and reads
    // back as 0xE0 | 0x04. 0x2F and 0xFF carry bit 5, which would reverse the data lines if passed
    // on.
    const Step steps[] = {{0xE4, 0x04, 0xE4}, {0x2F, 0x0F, 0x2F}, {0xFF, 0x0F, 0xFF}, {0x0C, 0x0C, 0x0C}};
    for (const Step& s : steps) {
        SCOPED_TRACE(int(s.written));
        backend.Out(control, s.written);
        EXPECT_EQ(device.control, s.deviceSees);
        EXPECT_EQ(backend.In(control), s.readBack);
    }
    // The low nibble is always the device's own.
    device.control = 0x0B;
    // The last write was 0x0C, so the remembered high nibble is 0. A backend that also remembered
    // the low nibble would answer 0x0C here.
    EXPECT_EQ(backend.In(control), 0x0B);
    EXPECT_FALSE(device.reversed);
}

TEST_F(PpdevTest, ComponentDrivesTheDeviceThroughPpdev) {
    dev.Write("parport0", "");
    proc.WriteBaseAddr(1, "888\t-1\n");
    tg::PpdevBackend backend(dev.Path(), proc.Path(), FakeIoctl);
    tg::ScopedPortBackend scope(backend);
    // Left over from an earlier user of the port, so that the reset done by setPort is visible:
    // data goes to 0 and control from 0x04 to 0x0C.
    device.data = 0x99;
    device.control = 0x04;
    {
        TParallelPort port;
        port.setPort(TPortNumber::LPT1);
        ASSERT_EQ(port.Port(), TPortNumber::LPT1);
        EXPECT_EQ(port.BaseAddress(), 888);
        EXPECT_EQ(port.DeviceHandle(), device.claimedFd);
        // The claim comes first, then data is cleared, then control is read before it is written.
        EXPECT_EQ(device.requests,
                  (std::vector<unsigned long>{PPEXCL, PPCLAIM, PPWDATA, PPRCONTROL, PPWCONTROL}));
        EXPECT_EQ(device.data, 0);
        EXPECT_EQ(device.control, 0x0C);

        port.setAutoFeed(false);
        // The AutoFeed line is inverted against its bit, so a low line sets bit 1: 0x0C | 0x02 =
        // 0x0E.
        EXPECT_EQ(device.control, 0x0E);
        EXPECT_FALSE(port.AutoFeed());
        // Changed behind the port's back, so Data() must ask the device and cannot return the 0
        // written earlier.
        device.data = 0x9C;
        device.status = 0x78;
        EXPECT_EQ(port.Data(), 0x9C);
        EXPECT_EQ(port.Status(), 0x78);
        // Bit 7 of 0x78 is clear, and Busy is inverted in the status register, so the line counts
        // as high.
        EXPECT_TRUE(port.Busy());

        device.requests.clear();
        port.setPort(TPortNumber::None);
        // The lines go back to rest while the port is still held; after PPRELEASE the writes would
        // no longer be covered by the claim. Control returns from 0x0E to 0x0C.
        EXPECT_EQ(device.requests, (std::vector<unsigned long>{PPWDATA, PPRCONTROL, PPWCONTROL, PPRELEASE}));
        EXPECT_EQ(device.data, 0);
        EXPECT_EQ(device.control, 0x0C);
    }
    EXPECT_FALSE(device.reversed);
}

TEST_F(PpdevTest, VanishedDeviceReadsZeroAndCanStillBeReleased) {
    dev.Write("parport0", "");
    proc.WriteBaseAddr(1, "888\n");
    tg::PpdevBackend backend(dev.Path(), proc.Path(), FakeIoctl);
    tg::ScopedPortBackend scope(backend);
    const int descriptors = OpenDescriptorCount();
    TParallelPort port;
    port.setPort(TPortNumber::LPT1);
    ASSERT_EQ(port.Port(), TPortNumber::LPT1);
    // Kept now because the port gives up its handle on release.
    const int fd = int(port.DeviceHandle());
    device.data = 0x80;
    device.status = 0x78;

    EXPECT_FALSE(port.Lost());
    device.vanished = true;
    // Losing the device is noticed by a failing request, so this read is what turns Lost() true.
    // The count below is taken after it and must then stand still.
    EXPECT_EQ(port.Data(), 0);
    EXPECT_TRUE(port.Lost());
    const size_t requests = device.requests.size();
    EXPECT_EQ(port.Status(), 0);
    port.setData(0x11);
    port.setAutoFeed(false);
    EXPECT_EQ(device.requests.size(), requests) << "a lost device is not asked again on every access";
    EXPECT_EQ(device.data, 0x80);
    port.setPort(TPortNumber::None);
    EXPECT_EQ(port.Port(), TPortNumber::None);
    EXPECT_FALSE(port.Lost());
    // The release is attempted even on a lost device. It fails here, and the descriptor is closed
    // all the same.
    EXPECT_EQ(device.requests.back(), (unsigned long)PPRELEASE);
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_EQ(OpenDescriptorCount(), descriptors);

    // Plugged back in: a new claim answers again.
    device.vanished = false;
    port.setPort(TPortNumber::LPT1);
    EXPECT_FALSE(port.Lost());
    // Set after the claim, because claiming writes 0 to the data register.
    device.data = 0x80;
    EXPECT_EQ(port.Data(), 0x80);
}

TEST_F(PpdevTest, ClaimableDeviceWithoutBaseAddressIsGivenBackUntouched) {
    // The cast gives all elements one type; a bare nullptr would stop the list's type from being
    // deduced.
    for (const char* text : {"0\n", "-1\t-1\n", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(text ? text : "(no file)");
        TempTree root;
        if (text)
            root.WriteBaseAddr(1, text);
        dev.Write("parport0", "");
        // SetUp runs once per test, not per round, so the request log has to be emptied here.
        device = FakeDevice{};
        tg::PpdevBackend backend(dev.Path(), root.Path(), FakeIoctl);
        tg::ScopedPortBackend scope(backend);
        const int descriptors = OpenDescriptorCount();
        {
            TParallelPort port;
            port.setPort(TPortNumber::LPT1);
            EXPECT_EQ(port.Port(), TPortNumber::None);
            EXPECT_EQ(port.BaseAddress(), 0);
            EXPECT_EQ(port.Data(), 0);
        }
        // Without an address the claim is undone at once: no data or control write may reach a
        // device the port is not going to use.
        EXPECT_EQ(device.requests, (std::vector<unsigned long>{PPEXCL, PPCLAIM, PPRELEASE}));
        EXPECT_FALSE(IsOpen(device.claimedFd));
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
    }
}

} // namespace
