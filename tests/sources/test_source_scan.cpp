// Finding serial ports in a made-up sysfs tree, and the background scan's
// promises: it reports once, an abandoned scan never reports, and the child
// it runs is read line by line, stopped at its deadline or when the scan is
// destroyed, and never left behind. Shell scripts stand in for the program.

#include "FakePrograms.h"
#include "PseudoTerminal.h"
#include "sources/ChildProcess.h"
#include "sources/SourceScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using sources::FoundSource;

class FakeSys {
public:
    FakeSys() {
        char dir[] = "/tmp/tg-sys-XXXXXX";
        root_ = ::mkdtemp(dir);
        Mkdir("sys/class/tty");
        Mkdir("dev");
    }
    ~FakeSys() { [[maybe_unused]] int r = std::system(("rm -rf '" + root_ + "'").c_str()); }

    std::string Sys() const { return root_ + "/sys"; }
    std::string Dev() const { return root_ + "/dev"; }

    void Mkdir(const std::string& rel) {
        std::string path = root_;
        std::size_t from = 0;
        while (from <= rel.size()) {
            const std::size_t slash = rel.find('/', from);
            path = root_ + "/" + rel.substr(0, slash);
            ::mkdir(path.c_str(), 0755);
            if (slash == std::string::npos)
                break;
            from = slash + 1;
        }
    }
    void Write(const std::string& rel, const std::string& text) {
        std::ofstream(root_ + "/" + rel) << text << "\n";
    }
    void Link(const std::string& target, const std::string& rel) {
        [[maybe_unused]] int r = ::symlink(target.c_str(), (root_ + "/" + rel).c_str());
    }

    // A tty whose device is the folder devices/<devPath>; with a node in dev/.
    void Tty(const std::string& name, const std::string& devPath, const std::string& driver,
             bool node = true) {
        Mkdir("sys/class/tty/" + name);
        Mkdir("sys/devices/" + devPath);
        Mkdir("sys/bus/drivers/" + driver);
        Link(root_ + "/sys/devices/" + devPath, "sys/class/tty/" + name + "/device");
        Link(root_ + "/sys/bus/drivers/" + driver, "sys/devices/" + devPath + "/driver");
        if (node)
            Write("dev/" + name, "");
    }

private:
    std::string root_;
};

TEST(ListSerialPorts, UsbPortsFirstWithTheirProductThenUartsInNameOrder) {
    FakeSys sys;
    // An Arduino on USB CDC: the tty's device is the USB interface, whose
    // parent is the USB device with the ids and the product name.
    sys.Tty("ttyACM0", "pci0/usb1/1-2/1-2:1.0", "cdc_acm");
    sys.Write("sys/devices/pci0/usb1/1-2/idVendor", "2341");
    sys.Write("sys/devices/pci0/usb1/1-2/idProduct", "0043");
    sys.Write("sys/devices/pci0/usb1/1-2/product", "Arduino Uno");
    // An FTDI adapter without a product string: its ids.
    sys.Tty("ttyUSB0", "pci0/usb1/1-3/1-3:1.0/ttyUSB0", "ftdi_sio");
    sys.Write("sys/devices/pci0/usb1/1-3/idVendor", "0403");
    sys.Write("sys/devices/pci0/usb1/1-3/idProduct", "6001");
    // Legacy ports: ttyS0 has a UART (type 4), ttyS1 none (type 0), ttyS10 has one.
    sys.Tty("ttyS0", "platform/serial8250/tty/ttyS0", "serial8250");
    sys.Write("sys/class/tty/ttyS0/type", "4");
    sys.Tty("ttyS1", "platform/serial8250/tty/ttyS1", "serial8250");
    sys.Write("sys/class/tty/ttyS1/type", "0");
    sys.Tty("ttyS10", "platform/serial8250/tty/ttyS10", "serial8250");
    sys.Write("sys/class/tty/ttyS10/type", "4");
    // A console has no device; a port without a node is not there.
    sys.Mkdir("sys/class/tty/tty1");
    sys.Write("dev/tty1", "");
    sys.Tty("ttyACM1", "pci0/usb1/1-4/1-4:1.0", "cdc_acm", /*node=*/false);

    const auto found = sources::ListSerialPorts(sys.Sys(), sys.Dev());
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].text, sys.Dev() + "/ttyACM0");
    EXPECT_EQ(found[0].label, "Serial USB (Arduino Uno)");
    EXPECT_EQ(found[0].Display(), "Serial USB (Arduino Uno) — " + sys.Dev() + "/ttyACM0");
    EXPECT_EQ(found[1].text, sys.Dev() + "/ttyUSB0");
    EXPECT_EQ(found[1].label, "Serial USB (0403:6001)");
    EXPECT_EQ(found[2].text, sys.Dev() + "/ttyS0");
    EXPECT_EQ(found[2].label, "Porta serial");
    EXPECT_EQ(found[3].text, sys.Dev() + "/ttyS10");
    for (const auto& f : found)
        EXPECT_EQ(f.kind, sources::SourceKind::SerialLine);
}

TEST(ListSerialPorts, NoSysfsIsNoPorts) {
    EXPECT_TRUE(sources::ListSerialPorts("/nonexistent", "/dev").empty());
}

TEST(SourceScan, ReportsOnceWhenDone) {
    TSourceScan scan;
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    std::vector<FoundSource> got;
    EXPECT_FALSE(scan.Done());
    scan.Start(
        [&](const std::vector<FoundSource>& found) {
            std::lock_guard<std::mutex> lock(m);
            ++calls;
            got = found;
            cv.notify_all();
        },
        [] {
            return std::vector<FoundSource>{{sources::SourceKind::SerialLine, "Porta serial", "/dev/ttyS0"}};
        });
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "/dev/ttyS0");
    EXPECT_TRUE(scan.Done());
    EXPECT_EQ(scan.Results().size(), 1u);
}

TEST(SourceScan, AnAbandonedScanNeverReportsAndNothingWaitsForIt) {
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    auto called = std::make_shared<std::atomic<int>>(0);
    const auto start = std::chrono::steady_clock::now();
    {
        TSourceScan scan;
        scan.Start([called](const std::vector<FoundSource>&) { ++*called; },
                   [&] {
                       while (!release)
                           std::this_thread::sleep_for(std::chrono::milliseconds(1));
                       finished = true;
                       return std::vector<FoundSource>{};
                   });
    } // abandoned while the scan runs
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    release = true;
    while (!finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(*called, 0);
}

// The pid a script wrote into a file, once it is there.
pid_t PidIn(const std::string& path) {
    pid_t pid = 0;
    EXPECT_TRUE(WaitFor([&] {
        std::ifstream in(path);
        return bool(in >> pid) && pid > 0;
    })) << path;
    return pid;
}

// Gone: reaped, or at least no longer running (a zombie whose parent is
// not the test, waiting for an init that reaps).
bool Gone(pid_t pid) {
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

TEST(RunChild, HandsOnWholeLinesAsTheyComeAndTellsHowItEnded) {
    FakePrograms programs;
    const std::string path =
        programs.Script("lines", "echo \"one\"; printf 'two\\tfields\\n'; echo \"$TG_TEST_VALUE, "
                                 "${TG_TEST_OURS:-not ours}\"; echo oops >&2;"
                                 "env | grep -c -e Senha-da-Bancada -e TENSIOGRAF_MQTT_PASSWORD >&2;"
                                 "cat; printf 'cut off'; exit 4");
    sources::ChildOptions options;
    options.argv = {path};
    // Ours, taken out of the child's.
    ::setenv("TG_TEST_OURS", "ours only", 1);
    options.environment = {"TG_TEST_VALUE=set for the child", "TG_TEST_OURS"};
    // Nor does the broker's password.
    ::setenv("TENSIOGRAF_MQTT_PASSWORD", "Senha-da-Bancada-7f3a", 1);
    options.captureErrors = true;
    std::vector<std::string> out, err;
    const sources::ChildOutcome end = sources::RunChild(
        options, [&](std::string_view line) { out.emplace_back(line); },
        [&](std::string_view line) { err.emplace_back(line); });
    EXPECT_EQ(end.end, sources::ChildEnd::Exited);
    EXPECT_EQ(end.code, 4);
    // cat read /dev/null: nothing, and did not wait for a terminal.
    EXPECT_EQ(out, (std::vector<std::string>{"one", "two\tfields", "set for the child, not ours"}));
    EXPECT_EQ(err, (std::vector<std::string>{"oops", "0"}));
    ::unsetenv("TENSIOGRAF_MQTT_PASSWORD");
}

TEST(RunChild, SeesNoDescriptorOfOurs) {
    FakePrograms programs;
    // Opened without close-on-exec, as a careless library might.
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int open = ::fcntl(null, F_DUPFD, 50);
    ::close(null);
    ASSERT_GE(open, 50);
    const std::string path = programs.Script("fds", "for f in /proc/self/fd/*; do echo \"${f##*/}\"; done");
    sources::ChildOptions options;
    options.argv = {path};
    std::vector<std::string> fds;
    const auto end = sources::RunChild(options, [&](std::string_view line) { fds.emplace_back(line); });
    ::close(open);
    EXPECT_EQ(end.end, sources::ChildEnd::Exited);
    EXPECT_GE(fds.size(), 3u); // 0 to 2, and the shell's own
    EXPECT_EQ(std::count(fds.begin(), fds.end(), std::to_string(open)), 0) << "it reached the child";
}

TEST(RunChild, AChildThatHangsIsKilledAtTheDeadlineWithWhatItStarted) {
    FakePrograms programs;
    const std::string path = programs.Script("hangs", "sleep 60 & echo $! > '" + programs.Path("grandchild") +
                                                          "'; echo started; exec sleep 60");
    sources::ChildOptions options;
    options.argv = {path};
    options.deadline = std::chrono::milliseconds(300);
    options.ownProcessGroup = true;
    std::vector<std::string> out;
    const auto end = sources::RunChild(options, [&](std::string_view line) { out.emplace_back(line); });
    EXPECT_EQ(end.end, sources::ChildEnd::TimedOut);
    EXPECT_EQ(out, std::vector<std::string>{"started"});
    const pid_t grandchild = PidIn(programs.Path("grandchild"));
    EXPECT_TRUE(WaitFor([&] { return Gone(grandchild); }));
}

TEST(RunChild, ACrashAndAProgramThatIsNotThere) {
    FakePrograms programs;
    sources::ChildOptions options;
    options.argv = {programs.Script("crashes", "echo before; kill -SEGV $$")};
    const auto crashed = sources::RunChild(options, [](std::string_view) {});
    EXPECT_EQ(crashed.end, sources::ChildEnd::Signalled);
    EXPECT_EQ(crashed.code, SIGSEGV);
    options.argv = {programs.Path("missing")};
    const auto missing = sources::RunChild(options, [](std::string_view) {});
    EXPECT_EQ(missing.end, sources::ChildEnd::NotStarted);
    EXPECT_EQ(missing.code, ENOENT);
}

// Runs one child scan and waits for its report.
struct ChildScan {
    std::vector<FoundSource> found;
    std::vector<std::string> messages;
    int calls = 0;
};

ChildScan RunScan(TSourceScan& scan) {
    std::mutex m;
    std::condition_variable cv;
    ChildScan result;
    scan.Start([&](const std::vector<FoundSource>& found) {
        std::lock_guard<std::mutex> lock(m);
        ++result.calls;
        result.found = found;
        result.messages = scan.Messages();
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return result.calls > 0; }));
    return result;
}

TEST(SourceScan, ReadsTheListPortsLinesOfTheProgramAndItsOwnMessages) {
    FakePrograms programs;
    const std::string path =
        programs.Script("fake", "[ \"$1\" = --list-ports ] || exit 9\n"
                                "printf 'demo:channel=A1\\tDemo device, canal A1 (libsigrok)\\n'\n"
                                "printf 'not a source line\\n'\n"
                                "printf '/dev/ttyACM0\\tSerial USB (Arduino Uno)\\n'\n"
                                "printf 'demo:channel=A1\\tthe same again\\n'\n"
                                "echo 'fake: a busca de aparelhos do libsigrok caiu' >&2\n"
                                "echo 'some library: noise' >&2");
    TSourceScan scan;
    scan.setProgram(path);
    const ChildScan got = RunScan(scan);
    ASSERT_EQ(got.found.size(), 2u);
    EXPECT_EQ(got.found[0].kind, sources::SourceKind::Sigrok);
    EXPECT_EQ(got.found[0].text, "demo:channel=A1");
    EXPECT_EQ(got.found[0].label, "Demo device, canal A1 (libsigrok)");
    EXPECT_EQ(got.found[1].kind, sources::SourceKind::SerialLine);
    EXPECT_EQ(got.found[1].Display(), "Serial USB (Arduino Uno) — /dev/ttyACM0");
    EXPECT_EQ(got.messages, std::vector<std::string>{"a busca de aparelhos do libsigrok caiu"});
    EXPECT_EQ(got.calls, 1);
    EXPECT_TRUE(scan.Done());
    EXPECT_FALSE(scan.Running());
    EXPECT_EQ(scan.Results().size(), 2u);
}

struct ChildEnding {
    const char* name;
    const char* body; // after printing one entry
    const char* says;
};

void PrintTo(const ChildEnding& c, std::ostream* os) {
    *os << c.name;
}

class SourceScanEnds : public ::testing::TestWithParam<ChildEnding> {};

TEST_P(SourceScanEnds, WhatWasFoundBeforeIsKeptAndTheEndIsTold) {
    FakePrograms programs;
    const std::string path =
        programs.Script("fake", std::string("printf '/dev/ttyS0\\tPorta serial\\n'\n") + GetParam().body);
    TSourceScan scan;
    scan.setProgram(path);
    scan.setDeadline(std::chrono::milliseconds(300));
    const ChildScan got = RunScan(scan);
    ASSERT_EQ(got.found.size(), 1u);
    EXPECT_EQ(got.found[0].text, "/dev/ttyS0");
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_EQ(got.messages[0], GetParam().says);
}

INSTANTIATE_TEST_SUITE_P(
    SourceScan, SourceScanEnds,
    ::testing::Values(
        ChildEnding{"hangs", "exec sleep 60",
                    "a busca de fontes não terminou em 300 ms e foi interrompida; a lista traz o "
                    "que ela achou antes"},
        ChildEnding{"crashes", "kill -SEGV $$",
                    "a busca de fontes caiu com SIGSEGV; a lista traz o que ela achou antes"},
        ChildEnding{"fails", "exit 3",
                    "a busca de fontes terminou com o código 3; a lista traz o que ela achou antes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SourceScan, AProgramThatIsNotThereIsToldAndNothingFound) {
    TSourceScan scan;
    scan.setProgram("/nonexistent/tensiograf");
    const ChildScan got = RunScan(scan);
    EXPECT_TRUE(got.found.empty());
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_EQ(got.messages[0].rfind("a busca de fontes não pôde começar (", 0), 0u) << got.messages[0];
}

TEST(SourceScan, StartsAgainOnceDone) {
    FakePrograms programs;
    const std::string count = programs.Path("count");
    const std::string path =
        programs.Script("fake", "n=$(cat '" + count + "' 2>/dev/null || echo 0); n=$((n + 1)); echo $n > '" +
                                    count + "'; printf '/dev/ttyS%s\\tPorta serial\\n' $n");
    TSourceScan scan;
    scan.setProgram(path);
    EXPECT_EQ(RunScan(scan).found.at(0).text, "/dev/ttyS1");
    EXPECT_EQ(RunScan(scan).found.at(0).text, "/dev/ttyS2");
}

TEST(SourceScan, DestroyedWhileItsChildRunsTheChildIsKilledAndReapedAndNothingReports) {
    FakePrograms programs;
    const std::string path =
        programs.Script("fake", "echo $$ > '" + programs.Path("pid") + "'; sleep 60 & echo $! > '" +
                                    programs.Path("grandchild") + "'; exec sleep 60");
    auto called = std::make_shared<std::atomic<int>>(0);
    pid_t child = 0, grandchild = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        TSourceScan scan;
        scan.setProgram(path);
        scan.Start([called](const std::vector<FoundSource>&) { ++*called; });
        child = PidIn(programs.Path("pid"));
        grandchild = PidIn(programs.Path("grandchild"));
        EXPECT_TRUE(scan.Running());
    }
    // Killed and reaped by the time the destructor returned: not even a
    // zombie is left of the child.
    EXPECT_NE(::kill(child, 0), 0);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(WaitFor([&] { return Gone(grandchild); }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(*called, 0);
}

} // namespace
