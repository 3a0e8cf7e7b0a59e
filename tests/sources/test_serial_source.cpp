// The serial line source over a pseudo-terminal pair: readings arrive on the
// source's own thread, stamped, with the lines skipped told; the writer
// going away makes the source lost, once; the port is handed back as found;
// the user's own terminal is never taken.

#include "PseudoTerminal.h"
#include "sources/SerialLineSource.h"
#include "sources/Sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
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

    // Garbage, an overlong line, noise and a number out of range in
    // between are skipped and told; the line under way at the start was not
    // a line.
    EXPECT_EQ(source->SkippedInputs().count, 0u);
    EXPECT_EQ(source->SkippedInputs().reason, nullptr);
    ASSERT_TRUE(pty.Write("hello\n" + std::string(1000, '1') +
                          "\n\x01\x02\xff\n12345678901234567890123456789012345\n"));
    ASSERT_TRUE(pty.Write("-0.5\n"));
    r = NextReading(*source, 2);
    EXPECT_EQ(r.value, -0.5);
    EXPECT_EQ(r.sequence, 3u);
    EXPECT_FALSE(source->Lost());
    const TSource::Skipped skipped = source->SkippedInputs();
    EXPECT_EQ(skipped.count, 4u);
    EXPECT_STREQ(skipped.reason, "número fora da faixa");
}

TEST_F(SerialSource, AWrongLineSpeedIsToldWithoutALineEnd) {
    auto source = OpenOrFail(pty.Device());
    ASSERT_TRUE(source);
    // What a 9600 baud device looks like at 115200: bytes, no line end.
    ASSERT_TRUE(pty.Write(std::string(1000, '\xf8')));
    ASSERT_TRUE(WaitFor([&] { return source->SkippedInputs().count > 0; }));
    EXPECT_EQ(source->SkippedInputs().count, 1u);
    EXPECT_STREQ(source->SkippedInputs().reason, "linha longa demais");
    Reading r;
    EXPECT_FALSE(source->Latest(r));
}

TEST_F(SerialSource, ReadingsCarryTheirArrivalAndThePace) {
    auto source = OpenOrFail(pty.Device());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->PeriodNs(), 0); // unknown before two readings
    ASSERT_TRUE(pty.Write("\n"));
    // Five lines, each written at least 20 ms after the one before was seen:
    // the pace is at least that, and at most the longest time from one
    // line's writing to the next one's being seen.
    constexpr std::int64_t kSpacing = 20'000'000;
    std::int64_t longest = 0;
    std::int64_t written = 0;
    for (std::uint64_t i = 1; i <= 5; ++i) {
        if (i > 1)
            std::this_thread::sleep_for(std::chrono::nanoseconds(kSpacing));
        const std::int64_t before = sources::MonotonicNs();
        ASSERT_TRUE(pty.Write(std::to_string(i) + "\n"));
        const Reading r = NextReading(*source, i - 1);
        const std::int64_t seen = sources::MonotonicNs();
        ASSERT_EQ(r.sequence, i);
        EXPECT_GE(r.arrivedNs, before);
        EXPECT_LE(r.arrivedNs, seen);
        if (i > 1)
            longest = std::max(longest, seen - written);
        written = before;
    }
    EXPECT_GE(source->PeriodNs(), kSpacing);
    EXPECT_LE(source->PeriodNs(), longest);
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

// What tcgetattr gives, compared whole.
bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

bool Exclusive(int fd) {
    int exclusive = -1;
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0) << std::strerror(errno);
    return exclusive == 1;
}

// Runs body in a child process (the terminal tests change the process's
// session); returns what body returned, or a note on how the child ended.
// body runs alone in its process: no test assertions in it.
std::string InChild(const std::function<std::string()>& body) {
    int out[2];
    if (::pipe(out) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        ::alarm(60); // a child that hangs ends
        const std::string said = body();
        [[maybe_unused]] const ssize_t n = ::write(out[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        said.append(buffer, std::size_t(n > 0 ? n : 0));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child ended with status " + std::to_string(status);
    return said;
}

TEST_F(SerialSource, IsHandedBackAsFound) {
    // Another program keeps the port open all along, as a terminal program
    // or a modem manager may.
    const int other = ::open(pty.Device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0) << std::strerror(errno);
    termios before{};
    ASSERT_EQ(::tcgetattr(other, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);
    ASSERT_FALSE(Exclusive(other));

    auto source = OpenOrFail(pty.Device() + ":baud=115200");
    ASSERT_TRUE(source);
    termios during{};
    ASSERT_EQ(::tcgetattr(other, &during), 0);
    EXPECT_FALSE(during.c_lflag & ICANON); // raw while read
    EXPECT_TRUE(Exclusive(other));
    source->Close();

    termios after{};
    ASSERT_EQ(::tcgetattr(other, &after), 0);
    EXPECT_TRUE(SameSettings(after, before));
    EXPECT_FALSE(Exclusive(other));

    // So another user may open it again: TIOCEXCL left behind would refuse
    // everybody but root.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(pty.Device().c_str(), 0666), 0);
        const std::string device = pty.Device();
        const std::string said = InChild([&] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                return std::string("setuid failed");
            const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            return fd >= 0 ? std::string("opened") : std::string(std::strerror(errno));
        });
        EXPECT_EQ(said, "opened");
    }
    ::close(other);
}

TEST_F(SerialSource, APortFoundExclusiveStaysSo) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root opens a port another holds exclusively";
    const int other = ::open(pty.Device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0) << std::strerror(errno);
    ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
    auto source = OpenOrFail(pty.Device());
    ASSERT_TRUE(source);
    source->Close();
    EXPECT_TRUE(Exclusive(other));
    ::close(other);
}

TEST(SerialSourceTerminals, ByDeviceNumber) {
    const struct {
        unsigned major, minor;
        const char* says; // nullptr: may be a serial line
    } cases[] = {
        {5, 0, "é o terminal deste programa"}, // /dev/tty
        {5, 1, "é o console do sistema"},
        {5, 2, "é o multiplexador de pseudoterminais"}, // /dev/ptmx
        {4, 0, "é um console virtual"},                 // /dev/tty0
        {4, 63, "é um console virtual"},
        {4, 64, nullptr},   // /dev/ttyS0
        {188, 0, nullptr},  // /dev/ttyUSB0
        {166, 0, nullptr},  // /dev/ttyACM0
        {204, 64, nullptr}, // /dev/ttyAMA0
    };
    for (const auto& c : cases) {
        const char* why = sources::TerminalRefusal(makedev(c.major, c.minor));
        if (!c.says)
            EXPECT_EQ(why, nullptr) << c.major << ":" << c.minor << " " << why;
        else
            EXPECT_NE(why ? std::string(why).find(c.says) : std::string::npos, std::string::npos)
                << c.major << ":" << c.minor;
    }
}

TEST(SerialSourceTerminals, AreRefusedByWhatTheyAreNotByTheirName) {
    char dir[] = "/tmp/tg-serial-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string link = std::string(dir) + "/ttyACM0";
    ASSERT_EQ(::symlink("/dev/tty", link.c_str()), 0);
    const struct {
        std::string name, says;
    } cases[] = {
        {"/dev/tty", "é o terminal deste programa"},
        {link + ":baud=115200", "é o terminal deste programa"},
        {"/dev/ptmx", "é o multiplexador de pseudoterminais"},
    };
    for (const auto& c : cases) {
        const auto opened = sources::OpenSource(c.name);
        EXPECT_FALSE(opened.source) << c.name;
        EXPECT_EQ(opened.error, "Porta serial " + c.name.substr(0, c.name.find(':')) +
                                    " não disponível: " + c.says + ", não uma porta serial. Escolha outra.");
        EXPECT_FALSE(sources::NamesSource(c.name)) << c.name;
    }
    ::unlink(link.c_str());
    ::rmdir(dir);
}

// The program runs in a terminal that is also named as the port: it is
// refused before anything is done to it, its settings stay and what the
// user typed stays for the shell.
TEST_F(SerialSource, TheProgramsOwnTerminalIsNeverTaken) {
    const std::string device = pty.Device();
    const struct {
        const char* how;
        bool controlling; // else on standard input
    } cases[] = {{"controlling terminal", true}, {"standard input", false}};
    for (const auto& c : cases) {
        const std::string said = InChild([&] {
            int fd = -1;
            if (c.controlling) {
                if (::setsid() < 0)
                    return std::string("setsid failed");
                fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK);
                if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0)
                    return std::string("no controlling terminal");
            } else {
                fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                if (fd < 0 || ::dup2(fd, 0) != 0)
                    return std::string("no standard input");
            }
            termios before{}, after{};
            ::tcgetattr(fd, &before);
            if (!pty.Write("typed\n"))
                return std::string("write failed");
            const auto opened = sources::OpenSource(device);
            ::tcgetattr(fd, &after);
            std::string result = opened.source ? "opened" : opened.error;
            result += SameSettings(before, after) ? "|same" : "|changed";
            // The line typed is still there to read.
            pollfd p{fd, POLLIN, 0};
            char buffer[64];
            const ssize_t n = ::poll(&p, 1, 20000) == 1 ? ::read(fd, buffer, sizeof buffer) : -1;
            result += "|" + (n > 0 ? std::string(buffer, std::size_t(n)) : std::string("nothing"));
            return result;
        });
        EXPECT_EQ(said, "Porta serial " + device +
                            " não disponível: é o terminal deste programa, não uma porta serial. Escolha "
                            "outra.|same|typed\n")
            << c.how;
    }
}

TEST_F(SerialSource, NamesWithColonsAndAnyBytes) {
    char dir[] = "/tmp/tg-serial-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    // As udev names a port by where it is plugged in, and a name that is
    // not UTF-8.
    const std::string links[] = {std::string(dir) + "/pci-0000:00:14.0-usb-0:2:1.0-port0",
                                 std::string(dir) + "/usb-\xff\xfe-port0"};
    for (const auto& link : links) {
        ASSERT_EQ(::symlink(pty.Device().c_str(), link.c_str()), 0);
        auto source = OpenOrFail(link + ":baud=115200:label=A1");
        ASSERT_TRUE(source);
        ASSERT_TRUE(pty.Write("\nA0:1 A1:2.5\n"));
        EXPECT_EQ(NextReading(*source, 0).value, 2.5);
        source->Close();
        ::unlink(link.c_str());
    }

    const struct {
        std::string name, error;
    } cases[] = {
        {std::string(dir) + "/pci-0000:00:14.0-usb-0:3:1.0-port0:baud=115200",
         "Porta serial " + std::string(dir) +
             "/pci-0000:00:14.0-usb-0:3:1.0-port0 não disponível: o dispositivo não existe (está "
             "conectado?). Escolha outra."},
        // A device's name with options misspelt after it.
        {pty.Device() + ":parity=even", "Opção \"parity\" desconhecida para a porta serial \"" +
                                            pty.Device() + "\": use baud, label, counts ou vref."},
        {pty.Device() + ":baud=9600:parity=even", "Opção \"parity\" desconhecida para a porta serial \"" +
                                                      pty.Device() + "\": use baud, label, counts ou vref."},
        {pty.Device() + ":", "Opção vazia em \"" + pty.Device() + ":\": separe as opções com um só ':'."},
        {pty.Device() + ":baud",
         "Opção \"baud\" sem valor em \"" + pty.Device() + ":baud\": escreva chave=valor."},
    };
    for (const auto& c : cases) {
        const auto opened = sources::OpenSource(c.name);
        EXPECT_FALSE(opened.source) << c.name;
        EXPECT_EQ(opened.error, c.error);
    }
    ::rmdir(dir);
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

TEST(SerialSourceErrors, QuoteALongNameByItsEnds) {
    for (std::size_t size : {300u, 100000u}) {
        const std::string name = "/tmp/tg-no-such-" + std::string(size, 'a') + "-port";
        const auto opened = sources::OpenSource(name + ":baud=115200");
        EXPECT_FALSE(opened.source);
        EXPECT_LT(opened.error.size(), 250u) << opened.error;
        EXPECT_NE(opened.error.find("/tmp/tg-no-such-aaa"), std::string::npos) << opened.error;
        EXPECT_NE(opened.error.find("aaa-port não disponível"), std::string::npos) << opened.error;
    }
}

} // namespace
