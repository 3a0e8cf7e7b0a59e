// Finding serial ports in a made-up sysfs tree, and the background scan's
// promises: it reports once, and an abandoned scan never reports.

#include "sources/SourceScan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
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

} // namespace
