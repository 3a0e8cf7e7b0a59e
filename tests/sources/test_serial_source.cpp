// The serial line source over a pseudo-terminal pair: readings arrive on the
// source's own thread; the writer going away makes the source lost, once.

#include "PseudoTerminal.h"
#include "sources/SerialLineSource.h"
#include "sources/Sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using sources::Reading;

std::unique_ptr<TSource> OpenOrFail(const std::string& name) {
    auto opened = sources::OpenSource(name);
    EXPECT_TRUE(opened.source) << opened.error;
    return std::move(opened.source);
}

// Waits for a reading with sequence > after; returns it.
Reading NextReading(TSource& source, std::uint64_t after) {
    Reading r;
    EXPECT_TRUE(WaitFor([&] { return source.Latest(r) && r.sequence > after; }))
        << "no reading after " << after;
    return r;
}

class SerialSource : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pty.Ok())
            GTEST_SKIP() << "no pseudo-terminals here";
    }
    PseudoTerminal pty;
};

TEST_F(SerialSource, ReadsWholeLinesAndJoinsTornOnes) {
    auto source = OpenOrFail(pty.Device() + ":baud=115200");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->Kind(), sources::SourceKind::SerialLine);
    Reading r;
    EXPECT_FALSE(source->Latest(r)); // nothing yet
    // The line under way when the port opened is dropped; this one ends it.
    ASSERT_TRUE(pty.Write("99\n"));
    ASSERT_TRUE(pty.Write("1.25\n"));
    r = NextReading(*source, 0);
    EXPECT_EQ(r.value, 1.25);
    EXPECT_EQ(r.sequence, 1u);
    EXPECT_EQ(r.digits, 2);
    EXPECT_STREQ(r.unit, "V");

    // Torn: the first half must not show as a reading of its own.
    ASSERT_TRUE(pty.Write("3.1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(source->Latest(r));
    EXPECT_EQ(r.sequence, 1u);
    ASSERT_TRUE(pty.Write("416\r\n"));
    r = NextReading(*source, 1);
    EXPECT_EQ(r.value, 3.1416);
    EXPECT_EQ(r.digits, 4);

    // Garbage, an overlong number and noise in between are skipped.
    ASSERT_TRUE(pty.Write("hello\n" + std::string(1000, '1') +
                          "\n\x01\x02\xff\n12345678901234567890123456789012345\n"));
    ASSERT_TRUE(pty.Write("-0.5\n"));
    r = NextReading(*source, 2);
    EXPECT_EQ(r.value, -0.5);
    EXPECT_EQ(r.sequence, 3u);
    EXPECT_FALSE(source->Lost());
    source->Close();
    EXPECT_EQ(static_cast<TSerialLineSource&>(*source).RejectedLines(),
              5u); // the first line and four bad ones
}

TEST_F(SerialSource, LabelAndCounts) {
    auto source = OpenOrFail(pty.Device() + ":label=A1:counts=1023");
    ASSERT_TRUE(source);
    source->setFullScale(50);
    ASSERT_TRUE(pty.Write("\nA0:100,A1:1023\n"));
    Reading r = NextReading(*source, 0);
    EXPECT_DOUBLE_EQ(r.value, 50);
    EXPECT_EQ(r.raw, 1023);
    source->setFullScale(5);
    ASSERT_TRUE(pty.Write("A0:100,A1:512\n"));
    r = NextReading(*source, 1);
    EXPECT_DOUBLE_EQ(r.value, 512 * 5.0 / 1023);
    EXPECT_EQ(r.raw, 512);
    EXPECT_EQ(r.digits, 3);
}

TEST_F(SerialSource, AWriterThatGoesAwayMakesItLostOnce) {
    auto source = OpenOrFail(pty.Device());
    ASSERT_TRUE(source);
    ASSERT_TRUE(pty.Write("\n2.5\n"));
    NextReading(*source, 0);
    EXPECT_FALSE(source->Lost());
    EXPECT_EQ(source->LostReason(), "");
    pty.CloseWriter();
    ASSERT_TRUE(WaitFor([&] { return source->Lost(); }));
    const std::string reason = source->LostReason();
    EXPECT_EQ(reason, "A porta serial " + pty.Device() + " foi desconectada.");
    // Lost stays lost, with the same reason, and the last reading is kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(source->Lost());
    EXPECT_EQ(source->LostReason(), reason);
    Reading r;
    ASSERT_TRUE(source->Latest(r));
    EXPECT_EQ(r.value, 2.5);
    source->Close();
    source->Close(); // twice is harmless
}

TEST_F(SerialSource, ClosingWhileTheDeviceKeepsWritingEndsAtOnce) {
    auto source = OpenOrFail(pty.Device());
    ASSERT_TRUE(source);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop)
            if (!pty.Write("1.0\n2.0\n", &stop))
                break;
    });
    ASSERT_TRUE(WaitFor([&] {
        Reading r;
        return source->Latest(r) && r.sequence > 10;
    }));
    source->Close();
    Reading before, after;
    source->Latest(before);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source->Latest(after);
    EXPECT_EQ(before.sequence, after.sequence); // closed: no more readings
    stop = true;
    writer.join();
}

TEST_F(SerialSource, IsHeldExclusively) {
    auto first = OpenOrFail(pty.Device());
    ASSERT_TRUE(first);
    auto second = sources::OpenSource(pty.Device());
    EXPECT_FALSE(second.source);
    EXPECT_EQ(second.error,
              "Porta serial " + pty.Device() + " não disponível: em uso por outro programa. Escolha outra.");
    first->Close();
    auto third = sources::OpenSource(pty.Device());
    EXPECT_TRUE(third.source) << third.error;
}

TEST(SerialSourceErrors, SayWhy) {
    char dir[] = "/tmp/tg-serial-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string file = std::string(dir) + "/file";
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    struct {
        std::string name, says;
    } cases[] = {
        {std::string(dir) + "/ttyACM9", "o dispositivo não existe"},
        {file, "não é uma porta serial"},
        {std::string(dir), "é uma pasta"},
    };
    for (const auto& c : cases) {
        auto opened = sources::OpenSource(c.name);
        EXPECT_FALSE(opened.source) << c.name;
        EXPECT_NE(opened.error.find(c.says), std::string::npos) << opened.error;
        EXPECT_EQ(opened.error.rfind("Porta serial " + c.name.substr(0, c.name.find(':')), 0), 0u)
            << opened.error;
    }
    ::unlink(file.c_str());
    ::rmdir(dir);
}

} // namespace
