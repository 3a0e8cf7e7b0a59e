// The parallel port as a source: the byte of every read, with the voltage
// the display shows for it, and the range on the AutoFeed line.

#include "parport/RecordingPortBackend.h"
#include "sources/ParallelPortSource.h"
#include "sources/Sources.h"

#if TENSIOGRAF_HAVE_APPCORE
#include "measure/Measurement.h"
#endif

#include <gtest/gtest.h>

namespace {

using sources::Reading;

// The control register sits two above the data register, so both constants follow from the LPT1
// base: 0x378 + 2 = 0x37A.
constexpr std::uint16_t kData = 0x378, kControl = 0x37A;
constexpr std::uint8_t kAutoFeedBit = 0x02; // inverted: set means the line is low

TEST(ParallelPortSource, ReadsTheByteOnEveryCall) {
    tg::RecordingPortBackend backend;
    // Order matters: the scope must exist before OpenSource runs, and since locals die in reverse,
    // the source goes first, then the scope, then the backend both depend on.
    tg::ScopedPortBackend scope(backend);
    auto opened = sources::OpenSource("LPT1");
    ASSERT_TRUE(opened.source) << opened.error;
    TSource& source = *opened.source;
    EXPECT_EQ(source.Kind(), sources::SourceKind::ParallelPort);
    EXPECT_EQ(source.Name(), "LPT1");
    source.setFullScale(5);
    EXPECT_EQ(backend.Register(kControl) & kAutoFeedBit, kAutoFeedBit); // AutoFeed low: 0-5 V

    backend.setRegister(kData, 128);
    Reading r;
    ASSERT_TRUE(source.Latest(r));
    EXPECT_EQ(r.raw, 128);
    EXPECT_EQ(r.sequence, 1u);
    // 128 * 5 / 255 would be about 2.51, outside the tolerance; the 5 V range also carries a
    // factor of its own, near 1.02.
    EXPECT_NEAR(r.value, 2.56, 0.005);
    EXPECT_EQ(r.digits, 2);
    EXPECT_STREQ(r.unit, "V");
    // Every call is a new reading, even of the same byte.
    ASSERT_TRUE(source.Latest(r));
    EXPECT_EQ(r.sequence, 2u);
    // Filtering by target leaves out reads of other registers. Exactly two means one bus read per
    // Latest, and none made by opening or by setFullScale.
    const auto reads = backend.OfKind(tg::PortAccess::Kind::In);
    EXPECT_EQ(
        std::count_if(reads.begin(), reads.end(), [](const tg::PortAccess& a) { return a.target == kData; }),
        2);

    source.setFullScale(50);
    EXPECT_EQ(backend.Register(kControl) & kAutoFeedBit, 0); // AutoFeed high: 0-50 V
    backend.setRegister(kData, 51);
    ASSERT_TRUE(source.Latest(r));
    // Byte 51 is a fifth of 255, so 51 * 5 / 255 is 1 and the expected value is the factor itself,
    // 22.15.
    EXPECT_NEAR(r.value, 22.15 * 51 * 5 / 255, 1e-9);
    source.setFullScale(7); // not a range: nothing changes
    EXPECT_EQ(backend.Register(kControl) & kAutoFeedBit, 0);
}

TEST(ParallelPortSource, VoltsAreTheDisplaysForEveryByte) {
#if TENSIOGRAF_HAVE_APPCORE
    // An int counter, since a std::uint8_t would wrap from 255 to 0 and never end the loop. The
    // comparison is exact, so both sides must round alike.
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(sources::PortVolts(std::uint8_t(b), false),
                  measure::Voltage(std::uint8_t(b), measure::kRange5.textFactor));
        EXPECT_EQ(sources::PortVolts(std::uint8_t(b), true),
                  measure::Voltage(std::uint8_t(b), measure::kRange50.textFactor));
    }
#else
    GTEST_SKIP() << "built without the display's measurement";
#endif
}

TEST(ParallelPortSource, APortThatCannotBeClaimedGivesThePortMessage) {
    tg::RecordingPortBackend backend;
    // Indexed by port number, and set before opening because the claim is made there.
    backend.claimable[2] = false;
    tg::ScopedPortBackend scope(backend);
    auto opened = sources::OpenSource("LPT2");
    EXPECT_FALSE(opened.source);
    EXPECT_EQ(opened.error, "Porta paralela não disponível, escolha outra.");
    EXPECT_FALSE(backend.Held(2));
}

TEST(ParallelPortSource, AnUnpluggedAdapterIsLostAndReadsZero) {
    tg::RecordingPortBackend backend;
    tg::ScopedPortBackend scope(backend);
    auto opened = sources::OpenSource("LPT3");
    ASSERT_TRUE(opened.source);
    backend.setRegister(0x3BC, 200);
    Reading r;
    ASSERT_TRUE(opened.source->Latest(r));
    EXPECT_EQ(r.raw, 200);
    EXPECT_FALSE(opened.source->Lost());
    backend.alive = false;
    EXPECT_TRUE(opened.source->Lost());
    EXPECT_EQ(opened.source->LostReason(), "LPT3 deixou de responder; as leituras seguintes são 0.");
    // The register still holds 200, so the 0 comes from the dead adapter. Latest keeps returning
    // true when lost; only Close makes it false.
    ASSERT_TRUE(opened.source->Latest(r));
    EXPECT_EQ(r.raw, 0);
    opened.source->Close();
    EXPECT_FALSE(backend.Held(3));
    EXPECT_FALSE(opened.source->Latest(r)); // closed
}

} // namespace
