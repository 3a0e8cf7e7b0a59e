// Runs inside an emulated PC on the kernel's own parport, parport_pc and
// ppdev drivers and checks the port component through both backends against
// them. It prints one line per check and ends with the verdict line that the
// host reads from the serial console:
//
//   TENSIOGRAF-GUEST: PASS            (or FAIL)
//
// The bytes it strobes out through the direct backend are listed on a line
//
//   TENSIOGRAF-GUEST: STROBED 5a a5 00 ff
//
// so that the host can look for them in the emulated port's output file.
//
// Started as "guest_checks claim N" it is the second program of the
// exclusivity checks: it tries to take LPTN through ppdev, rests and releases
// it, and exits 0 when it got the port, 1 when it was refused.
//
// Plain libc and the port library only: it is linked statically and runs as
// the guest's only program besides busybox.

#include "parport/DirectBackend.h"
#include "parport/ParallelPort.h"
#include "parport/PpdevBackend.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <string>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr std::uint16_t kLpt1 = 0x378;
constexpr std::uint16_t kData = kLpt1;
constexpr std::uint16_t kStatus = kLpt1 + 1;
constexpr std::uint16_t kControl = kLpt1 + 2;
constexpr int kSecondProgramSeconds = 20; // "at once", with room for a slow emulator

// One verdict line per check, counted for the final verdict.
class Checks {
public:
    // detailFormat: printf-style text saying what was seen.
    __attribute__((format(printf, 4, 5))) bool Check(bool ok, const char* name,
                                                     const char* detailFormat = nullptr, ...) {
        char detail[256] = "";
        if (detailFormat) {
            va_list args;
            va_start(args, detailFormat);
            std::vsnprintf(detail, sizeof detail, detailFormat, args);
            va_end(args);
        }
        std::printf("%s  %s%s%s%s\n", ok ? "ok  " : "FAIL", name, detail[0] ? " (" : "", detail,
                    detail[0] ? ")" : "");
        std::fflush(stdout);
        (ok ? passed_ : failed_)++;
        return ok;
    }

    bool AllPassed() const { return failed_ == 0 && passed_ > 0; }
    int Passed() const { return passed_; }
    int Failed() const { return failed_; }

private:
    int passed_ = 0;
    int failed_ = 0;
};

// The port's registers as the emulated hardware holds them, read and written
// beside the backend under test so that each check sees what really reached
// the device. The grant is renewed on each access because the direct
// backend's release revokes the process's grant for the same addresses.
int RawIn(std::uint16_t address) {
    if (::ioperm(address, 1, 1) != 0)
        return -1;
    return ::inb(address);
}

bool RawOut(std::uint16_t address, std::uint8_t value) {
    if (::ioperm(address, 1, 1) != 0)
        return false;
    ::outb(value, address);
    return true;
}

std::string ReadText(const char* path) {
    std::string text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "(missing)";
    char buffer[128];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, std::size_t(got));
    ::close(fd);
    for (char& c : text)
        if (c == '\n' || c == '\t')
            c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

bool Exists(const char* path) {
    return ::access(path, F_OK) == 0;
}

// How a run of the second program ended.
struct SecondRun {
    int exitCode = -1; // -1 when it did not exit normally
    bool timedOut = false;
    double seconds = 0;
};

double Now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The second program: this one again, started fresh so that it inherits
// none of our descriptors (they are close-on-exec), as another program would.
// One that is still waiting after kSecondProgramSeconds is killed.
SecondRun RunSecondProgram(int n) {
    SecondRun run;
    const double start = Now();
    const pid_t pid = ::fork();
    if (pid < 0)
        return run;
    if (pid == 0) {
        char digit[2] = {char('0' + n), 0};
        char* const argv[] = {const_cast<char*>("guest_checks"), const_cast<char*>("claim"), digit, nullptr};
        ::execv("/proc/self/exe", argv);
        ::_exit(127);
    }
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return run;
        if (Now() - start > kSecondProgramSeconds) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        ::usleep(10000);
    }
    run.seconds = Now() - start;
    if (!run.timedOut && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

int ClaimOnce(int n) {
    tg::PpdevBackend ppdev;
    tg::ScopedPortBackend use(ppdev);
    TParallelPort port;
    port.setPort(TPortNumber(n));
    return port.Port() == TPortNumber(n) ? 0 : 1;
}

const char* Yes(bool b) {
    return b ? "true" : "false";
}

// The four control lines as properties, and the control register through the
// backend and on the hardware.
struct ControlView {
    bool strobe, autoFeed, initialize, slctIn;
    int viaBackend, onHardware;
};

ControlView ViewControl(const TParallelPort& port) {
    return {port.Strobe(), port.AutoFeed(),  port.Initialize(),
            port.SlctIn(), PortIn(kControl), RawIn(kControl)};
}

void CheckPpdev(Checks& checks) {
    std::printf("-- ppdev backend\n");
    tg::PpdevBackend ppdev;
    tg::ScopedPortBackend use(ppdev);

    const std::string baseText = ReadText("/proc/sys/dev/parport/parport0/base-addr");
    checks.Check(ppdev.LptBase(1) == 888, "LPT1's base address reads 888 from /proc",
                 "base-addr \"%s\", LptBase %u", baseText.c_str(), unsigned(ppdev.LptBase(1)));

    TParallelPort port;
    port.setPort(TPortNumber::LPT1);
    if (!checks.Check(port.Port() == TPortNumber::LPT1 && port.DeviceHandle() != tg::InvalidDeviceHandle,
                      "LPT1 claims", "/dev/parport0 %s", Exists("/dev/parport0") ? "present" : "missing"))
        return;
    checks.Check(port.BaseAddress() == 888, "the open port's BaseAddress is 888", "%u",
                 unsigned(port.BaseAddress()));

    // The rest state: data lines low, Strobe, AutoFeed and Initialize high,
    // SlctIn low; the hardware must hold the same, not only the driver's copy.
    {
        const ControlView v = ViewControl(port);
        const int data = RawIn(kData);
        checks.Check(v.strobe && v.autoFeed && v.initialize && !v.slctIn && port.Data() == 0 && data == 0 &&
                         (v.onHardware & 0x0F) == 0x0C,
                     "the rest state is on the lines",
                     "Strobe %s AutoFeed %s Initialize %s SlctIn %s, data 0x%02x, control 0x%02x",
                     Yes(v.strobe), Yes(v.autoFeed), Yes(v.initialize), Yes(v.slctIn), data, v.onHardware);
        // ppdev shows and takes only the four line bits; the backend reports
        // the upper ones as last written (0 after the rest state). The port
        // itself holds 0xD_ there: the driver enables the port's interrupt
        // (bit 4) while a ppdev user has it, and bits 6 and 7 read 1.
        checks.Check(v.viaBackend == 0x0C && (v.onHardware & 0xF0) == 0xD0,
                     "through ppdev the control register's upper bits read 0, the port's are 0xD_",
                     "backend 0x%02x, port 0x%02x", v.viaBackend, v.onHardware);
    }

    struct ControlStep {
        const char* name;
        void (*write)(TParallelPort&);
        int low; // the control register's line bits afterwards
    };
    const ControlStep steps[] = {
        {"AutoFeed := False", [](TParallelPort& p) { p.setAutoFeed(false); }, 0x0E},
        {"AutoFeed := True", [](TParallelPort& p) { p.setAutoFeed(true); }, 0x0C},
        {"Initialize := False", [](TParallelPort& p) { p.setInitialize(false); }, 0x08},
        {"Initialize := True", [](TParallelPort& p) { p.setInitialize(true); }, 0x0C},
        {"SlctIn := True", [](TParallelPort& p) { p.setSlctIn(true); }, 0x04},
        {"SlctIn := False", [](TParallelPort& p) { p.setSlctIn(false); }, 0x0C},
    };
    for (const ControlStep& s : steps) {
        s.write(port);
        const ControlView v = ViewControl(port);
        const bool readBack = (s.low & 0x02) == 0 ? v.autoFeed : !v.autoFeed;
        char name[64];
        std::snprintf(name, sizeof name, "%s moves the control bits", s.name);
        checks.Check((v.viaBackend & 0x0F) == s.low && (v.onHardware & 0x0F) == s.low && readBack &&
                         v.initialize == ((s.low & 0x04) != 0) && v.slctIn == ((s.low & 0x08) == 0),
                     name, "backend 0x%02x, port 0x%02x, want low nibble 0x%x", v.viaBackend, v.onHardware,
                     s.low);
    }

    // The data register reads back what was written while the port drives
    // the lines (forward mode).
    const int control = RawIn(kControl);
    checks.Check(control >= 0 && (control & 0x20) == 0, "the port is in forward mode", "control 0x%02x",
                 control);
    for (int v : {0x00, 0x01, 0x5A, 0xA5, 0x80, 0xFF}) {
        port.setData(std::uint8_t(v));
        const int read = port.Data();
        const int onPort = RawIn(kData);
        char name[64];
        std::snprintf(name, sizeof name, "Data 0x%02x reads back", v);
        checks.Check(read == v && onPort == v, name, "Data 0x%02x, port 0x%02x", read, onPort);
    }
    port.setData(0);

    // Status is the register exactly as read; the line properties follow it.
    {
        const int raw = RawIn(kStatus);
        const int status = port.Status();
        const bool lines = port.Error() == ((status & 0x08) != 0) && port.Slct() == ((status & 0x10) != 0) &&
                           port.PaperEnd() == ((status & 0x20) != 0) &&
                           port.Acknlg() == ((status & 0x40) != 0) && port.Busy() == ((status & 0x80) == 0);
        checks.Check(status == raw && lines, "Status is the status register as read",
                     "Status 0x%02x, port 0x%02x", status, raw);
    }

    // Exclusivity: a second program is refused while we hold the port, and
    // gets it once we let go. The refused program must not have touched the
    // lines either (its claim would have rested them).
    port.setAutoFeed(false);
    port.setData(0x3C);
    const SecondRun refused = RunSecondProgram(1);
    checks.Check(refused.exitCode == 1, "a second program's claim of the held port fails at once",
                 "exit %d%s, %.2f s", refused.exitCode, refused.timedOut ? ", still waiting: killed" : "",
                 refused.seconds);
    const int dataHeld = RawIn(kData);
    const int controlHeld = RawIn(kControl);
    checks.Check(port.Port() == TPortNumber::LPT1 && dataHeld == 0x3C && (controlHeld & 0x0F) == 0x0E,
                 "the held port is untouched by the refused claim", "data 0x%02x, control 0x%02x", dataHeld,
                 controlHeld);

    // How the kernel refuses: the exclusive request itself is granted, the
    // claim then fails with ENXIO straight away (the device cannot be
    // registered beside ours).
    {
        const int fd = ::open("/dev/parport0", O_RDWR | O_CLOEXEC);
        const int excl = fd >= 0 ? ::ioctl(fd, PPEXCL) : -2;
        const int claim = excl == 0 ? ::ioctl(fd, PPCLAIM) : -2;
        const int error = errno;
        if (claim == 0)
            ::ioctl(fd, PPRELEASE);
        if (fd >= 0)
            ::close(fd);
        checks.Check(fd >= 0 && excl == 0 && claim == -1 && error == ENXIO,
                     "a held port refuses a second claim with ENXIO after PPEXCL is granted",
                     "open %s, PPEXCL %d, PPCLAIM %d, errno %s", fd >= 0 ? "ok" : "failed", excl, claim,
                     std::strerror(error));
    }

    port.setPort(TPortNumber::None);
    const int dataAfter = RawIn(kData);
    const int controlAfter = RawIn(kControl);
    checks.Check(port.Port() == TPortNumber::None && port.BaseAddress() == 0 && dataAfter == 0 &&
                     (controlAfter & 0x0F) == 0x0C,
                 "release rests the lines", "data 0x%02x, control 0x%02x", dataAfter, controlAfter);
    const SecondRun granted = RunSecondProgram(1);
    checks.Check(granted.exitCode == 0, "after release a second program claims the port", "exit %d, %.2f s",
                 granted.exitCode, granted.seconds);

    // Another program that shares the port (it did not ask for exclusive
    // access, as the kernel's lp printer driver does not) keeps ours off it
    // at once, whether it has the port claimed or only registered.
    struct OtherHolder {
        const char* name;
        bool keepClaimed;
    };
    const OtherHolder holders[] = {
        {"claimed by a program sharing it", true},
        {"registered and idle, as the lp driver keeps it", false},
    };
    for (const OtherHolder& h : holders) {
        const int fd = ::open("/dev/parport0", O_RDWR | O_CLOEXEC);
        const bool held =
            fd >= 0 && ::ioctl(fd, PPCLAIM) == 0 && (h.keepClaimed || ::ioctl(fd, PPRELEASE) == 0);
        const SecondRun run = held ? RunSecondProgram(1) : SecondRun{};
        if (fd >= 0)
            ::close(fd); // releases and unregisters
        char name[96];
        std::snprintf(name, sizeof name, "a port %s is refused at once", h.name);
        checks.Check(held && run.exitCode == 1, name, "holder %s, exit %d%s, %.2f s",
                     held ? "ready" : "failed", run.exitCode, run.timedOut ? ", still waiting: killed" : "",
                     run.seconds);
    }

    // Moving from LPT1 to a missing port lets LPT1 go first.
    port.setPort(TPortNumber::LPT1);
    checks.Check(port.Port() == TPortNumber::LPT1, "LPT1 claims again in the same program");
    port.setPort(TPortNumber::LPT2);
    const SecondRun afterMove = RunSecondProgram(1);
    checks.Check(port.Port() == TPortNumber::None && afterMove.exitCode == 0,
                 "selecting LPT2 leaves LPT1 released and the component closed", "second program exit %d",
                 afterMove.exitCode);

    for (int n : {2, 3}) {
        TParallelPort other;
        other.setPort(TPortNumber(n));
        char name[64], device[32];
        std::snprintf(name, sizeof name, "LPT%d is not available", n);
        std::snprintf(device, sizeof device, "/dev/parport%d", n - 1);
        checks.Check(other.Port() == TPortNumber::None && other.BaseAddress() == 0 && ppdev.LptBase(n) == 0,
                     name, "%s %s, LptBase %u", device, Exists(device) ? "present" : "missing",
                     unsigned(ppdev.LptBase(n)));
    }
}

void CheckDirect(Checks& checks, std::string& strobed) {
    std::printf("-- direct backend\n");
    tg::DirectBackend direct;
    tg::ScopedPortBackend use(direct);

    const unsigned b1 = BiosLptBase(1), b2 = BiosLptBase(2), b3 = BiosLptBase(3);
    checks.Check(b1 == 0x378, "BiosLptBase(1) reads 0x378 from the BIOS data area", "0x%x", b1);
    checks.Check(b2 == 0 && b3 == 0, "BiosLptBase(2) and (3) read 0", "0x%x, 0x%x", b2, b3);

    TParallelPort port;
    port.setPort(TPortNumber::LPT1);
    if (!checks.Check(port.Port() == TPortNumber::LPT1 && port.BaseAddress() == 0x378,
                      "LPT1 claims with direct I/O", "Port %d, BaseAddress 0x%x", int(port.Port()),
                      unsigned(port.BaseAddress())))
        return;

    // The rest state's read-modify-write: the line bits become 1100, the
    // upper bits go back as the port reported them.
    {
        // The claim has the driver put back its own control byte, 0x0C with
        // the interrupt enabled (bit 4); clearing the upper bits would have
        // left 0xCC.
        const int viaBackend = PortIn(kControl);
        const int onHardware = RawIn(kControl);
        checks.Check(viaBackend == onHardware && onHardware == 0xDC && port.Data() == 0,
                     "the rest state is on the lines and keeps the upper bits the port reports (0xDC)",
                     "control 0x%02x (port 0x%02x), data 0x%02x", viaBackend, onHardware, port.Data());
        // This port's bits 6 and 7 read 1 whatever is written to them.
        PortOut(kControl, 0x0C);
        const int forced = PortIn(kControl);
        checks.Check(forced == 0xCC, "control bits 6 and 7 of this port read 1 (0x0C written)",
                     "reads 0x%02x", forced);
        PortOut(kControl, std::uint8_t(onHardware));
    }
    struct RmwStep {
        const char* name;
        void (*write)(TParallelPort&);
        int control;
    };
    // From 0xE4 (interrupt enable clear, direction and bits 6 and 7 set),
    // as the port may hold it when another program had it reversed.
    const RmwStep steps[] = {
        {"AutoFeed := False", [](TParallelPort& p) { p.setAutoFeed(false); }, 0xE6},
        {"AutoFeed := True", [](TParallelPort& p) { p.setAutoFeed(true); }, 0xE4},
        {"Initialize := False", [](TParallelPort& p) { p.setInitialize(false); }, 0xE0},
        {"Initialize := True", [](TParallelPort& p) { p.setInitialize(true); }, 0xE4},
        {"Port := None (rest)", [](TParallelPort& p) { p.setPort(TPortNumber::None); }, 0xEC},
    };
    RawOut(kControl, 0xE4);
    for (const RmwStep& s : steps) {
        s.write(port);
        const int control = RawIn(kControl);
        char name[80];
        std::snprintf(name, sizeof name, "%s keeps the upper control bits", s.name);
        checks.Check(control == s.control, name, "control 0x%02x, want 0x%02x", control, s.control);
    }
    RawOut(kControl, 0xCC);

    // Strobed bytes go out of the emulated port into the host's file.
    port.setPort(TPortNumber::LPT1);
    if (!checks.Check(port.Port() == TPortNumber::LPT1, "LPT1 claims again with direct I/O"))
        return;
    bool allRead = true;
    bool pulsed = true;
    for (int v : {0x5A, 0xA5, 0x00, 0xFF}) {
        port.setData(std::uint8_t(v));
        allRead = allRead && port.Data() == v;
        port.setStrobe(false); // pin 1 low: the printer takes the byte
        pulsed = pulsed && !port.Strobe() && (RawIn(kControl) & 0x01) == 1;
        port.setStrobe(true);
        pulsed = pulsed && port.Strobe();
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", v);
        strobed += hex;
    }
    checks.Check(allRead && pulsed, "data written and strobed", "bytes%s", strobed.c_str());

    // Released: the grant is gone, so nothing reaches the port any more.
    port.setPort(TPortNumber::None);
    RawOut(kData, 0x77);
    const int readAfter = PortIn(kData);
    PortOut(kData, 0x11);
    const int onPort = RawIn(kData);
    checks.Check(readAfter == 0 && onPort == 0x77, "after release no I/O goes to the port",
                 "In(0x378) reads 0x%02x, port holds 0x%02x after Out(0x378, 0x11)", readAfter, onPort);
    const SecondRun after = RunSecondProgram(1);
    checks.Check(after.exitCode == 0, "after the direct release ppdev claims the port again", "exit %d",
                 after.exitCode);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "claim") == 0)
        return ClaimOnce(std::atoi(argv[2]));

    Checks checks;
    std::string strobed;
    if (::geteuid() != 0)
        checks.Check(false, "running as root", "euid %d", int(::geteuid()));
    CheckPpdev(checks);
    CheckDirect(checks, strobed);
    if (!strobed.empty())
        std::printf("TENSIOGRAF-GUEST: STROBED%s\n", strobed.c_str());
    std::printf("TENSIOGRAF-GUEST: %s (%d checks, %d failing)\n", checks.AllPassed() ? "PASS" : "FAIL",
                checks.Passed() + checks.Failed(), checks.Failed());
    std::fflush(stdout);
    return checks.AllPassed() ? 0 : 1;
}
