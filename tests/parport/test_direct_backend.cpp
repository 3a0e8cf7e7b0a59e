// The direct I/O backend, as far as it can be tried without touching real
// port hardware: the BIOS table read, the claims that must fail, and the
// refusal to issue I/O outside a granted register block.

#include "TempTree.h"
#include "parport/DirectBackend.h"
#include "parport/ParallelPort.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A memory image whose BIOS printer table holds the given three words.
std::string BiosImage(std::uint16_t lpt1, std::uint16_t lpt2, std::uint16_t lpt3) {
    std::string image(0x500, '\0');
    const std::uint16_t words[] = {lpt1, lpt2, lpt3};
    for (int i = 0; i < 3; ++i) {
        image[std::size_t(0x408 + 2 * i)] = char(words[i] & 0xFF);
        image[std::size_t(0x409 + 2 * i)] = char(words[i] >> 8);
    }
    return image;
}

TEST(DirectBackend, ReadsTheBiosPrinterTable) {
    struct Case {
        const char* name;
        std::string image; // empty: no file
        std::uint16_t expected[3];
    };
    const Case cases[] = {
        {"three ports", BiosImage(0x378, 0x278, 0x3BC), {0x378, 0x278, 0x3BC}},
        {"high bytes matter", BiosImage(0xEC00, 0x01FF, 0), {0xEC00, 0x01FF, 0}},
        {"no ports", BiosImage(0, 0, 0), {0, 0, 0}},
        {"cut short", BiosImage(0x378, 0x278, 0x3BC).substr(0, 0x40B), {0x378, 0, 0}},
        {"no file", "", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        if (!c.image.empty())
            tree.Write("mem", c.image);
        tg::DirectBackend backend(tree.Path("dev"), tree.Path("proc"), tree.Path("mem"));
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ(backend.LptBase(n), c.expected[n - 1]) << "LPT" << n;
    }
}

TEST(DirectBackend, ClaimFailsWithoutAClaimablePpdevDevice) {
    struct Case {
        const char* name;
        void (*make)(const TempTree&);
    };
    const Case cases[] = {
        {"no device", [](const TempTree&) {}},
        {"not a ppdev device", [](const TempTree& t) { t.Write("dev/parport0", ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        tree.Write("mem", BiosImage(0x378, 0x278, 0x3BC));
        c.make(tree);
        tg::DirectBackend backend(tree.Path("dev"), tree.Path("proc"), tree.Path("mem"));
        tg::ScopedPortBackend scope(backend);
        const int descriptors = OpenDescriptorCount();
        TParallelPort port;
        port.setPort(TPortNumber::LPT1);
        EXPECT_EQ(port.Port(), TPortNumber::None);
        EXPECT_EQ(port.BaseAddress(), 0);
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
    }
}

TEST(DirectBackend, NoPortIOOutsideAGrantedBlock) {
    // Without a grant inb/outb would fault; nothing is claimed here, so
    // every access must be refused before it reaches the instruction.
    TempTree tree;
    tg::DirectBackend backend(tree.Path("dev"), tree.Path("proc"), tree.Path("mem"));
    for (std::uint16_t address : {0x378, 0x379, 0x37A, 0x80, 0x0, 0xFFFF}) {
        EXPECT_EQ(backend.In(address), 0);
        backend.Out(address, 0xFF);
    }
    backend.Release(3); // a handle it never gave out: nothing happens
}

TEST(DirectBackend, OnThisMachineEveryPortFailsCleanly) {
    if (MachineHasParallelPort())
        GTEST_SKIP() << "this machine has a parallel port";
    tg::DirectBackend backend;
    tg::ScopedPortBackend scope(backend);
    ::testing::internal::CaptureStderr();
    {
        TParallelPort port;
        for (TPortNumber n : {TPortNumber::LPT1, TPortNumber::LPT2, TPortNumber::LPT3}) {
            port.setPort(n);
            EXPECT_EQ(port.Port(), TPortNumber::None);
            EXPECT_EQ(port.BaseAddress(), 0);
        }
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

#if defined(__i386__) || defined(__x86_64__)
TEST(DirectBackend, SupportedOnX86) {
    EXPECT_TRUE(tg::DirectBackend::Supported());
}
#endif

} // namespace
