#pragma once
// Finding the sources this machine has, for the port box and --list-ports:
// libsigrok devices that answer without a connection string (the demo device
// among them) and the serial ports the system lists.
//
// libsigrok's scan runs in a child process with a deadline: a driver that
// hangs or crashes takes only the child with it, and a program that only
// lists (the window) never loads libsigrok. `tensiograf --list-ports` starts
// itself as that child (ScanSigrokDevicesApart, ServeSigrokScan); the window
// runs `tensiograf --list-ports` as its own child (TSourceScan), away from
// its thread.

#include "sources/SourceName.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sources {

struct FoundSource {
    SourceKind kind{};
    std::string label; // readable, UTF-8: "Demo device, canal A1 (libsigrok)", "Serial USB (Arduino Uno)"
    std::string text;  // the name that opens it: "demo:channel=A1", "/dev/ttyACM0"
    // "label — text", for a list.
    std::string Display() const { return label + " — " + text; }
};

// The serial ports under sysRoot/class/tty that have a device node in
// devRoot: USB adapters and microcontrollers, and the built-in ports that
// have a UART. USB ones first, each group in name order.
std::vector<FoundSource> ListSerialPorts(const std::string& sysRoot = "/sys",
                                         const std::string& devRoot = "/dev");

// What libsigrok finds with each driver's scan without options, one entry
// per analog channel, in this process. Blocks until done; empty when built
// without libsigrok.
std::vector<FoundSource> ScanSigrokDevices();

// The same, telling its progress from the libsigrok thread: the driver about
// to be scanned, and each entry as its driver finds it.
struct SigrokScanProgress {
    std::function<void(const std::string& driver)> scanning;
    std::function<void(const FoundSource&)> found;
};
std::vector<FoundSource> ScanSigrokDevices(const SigrokScanProgress& progress);

// How long libsigrok's scan in a child may take before it is stopped: every
// driver answers in well under a second when nothing hangs.
constexpr std::chrono::seconds kSigrokScanDeadline{10};

// The environment variable that makes `PROGRAM --list-ports` the scanning
// child (ServeSigrokScan) rather than the lister. Not a user's option.
constexpr const char* kSigrokScanChildVariable = "TG_LIBSIGROK_SCAN_CHILD";

struct SigrokScanApart {
    std::vector<FoundSource> found; // what the child found, up to where it stopped
    // Empty when the scan went through; else one sentence in Portuguese: the
    // child hung (and was stopped) or crashed, and in which driver.
    std::string problem;
};

// libsigrok's scan in a child process: argv (by default this program's own
// --list-ports) run with kSigrokScanChildVariable set, stopped at the
// deadline. Empty, starting nothing, when built without libsigrok.
SigrokScanApart ScanSigrokDevicesApart(const std::vector<std::string>& argv = {"/proc/self/exe",
                                                                               "--list-ports"},
                                       std::chrono::milliseconds deadline = kSigrokScanDeadline);

// Whether this process was started as the scanning child.
bool IsSigrokScanChild();

// The child's side: scans, writing its progress and findings to fd as lines
// that ScanSigrokDevicesApart reads; returns the exit status.
int ServeSigrokScan(int fd);

} // namespace sources

// One background scan for the window: runs `PROGRAM --list-ports` as a
// child (PROGRAM is this program unless setProgram says otherwise) and reads
// its lines, "name<TAB>label", with a deadline. Start() returns at once;
// when the scan is done, onDone gets the list on the scan's own thread (hand
// it to the window's thread, e.g. with QMetaObject::invokeMethod). It can be
// started again once done. Destroying the object stops a child still
// running (killed and reaped, waiting a moment at most) and abandons a scan
// function still running without waiting for it; onDone is not called after
// the destructor has returned.
class TSourceScan {
public:
    using DoneCallback = std::function<void(const std::vector<sources::FoundSource>&)>;
    using ScanFunction = std::function<std::vector<sources::FoundSource>()>;

    // The child's deadline: libsigrok's own inside it, and time to start
    // and to list the serial ports.
    static constexpr std::chrono::milliseconds kDeadline{15000};

    TSourceScan() = default;
    ~TSourceScan();
    TSourceScan(const TSourceScan&) = delete;
    TSourceScan& operator=(const TSourceScan&) = delete;

    // The program whose --list-ports is run; "/proc/self/exe" by default.
    // Takes effect at the next Start().
    void setProgram(std::string program) { program_ = std::move(program); }
    void setDeadline(std::chrono::milliseconds deadline) { deadline_ = deadline; }

    // Starts a scan; a call while one runs does nothing. Without scan it runs
    // the child; a scan function given instead runs on the scan's thread.
    void Start(DoneCallback onDone, ScanFunction scan = {});

    // Whether a scan runs now; whether the last one has ended, and then what
    // it found and what it had to say: each message one sentence in
    // Portuguese (the child stopped at the deadline or crashed, a driver
    // that hung in libsigrok's scan, nothing found).
    bool Running() const;
    bool Done() const;
    std::vector<sources::FoundSource> Results() const;
    std::vector<std::string> Messages() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::string program_ = "/proc/self/exe";
    std::chrono::milliseconds deadline_ = kDeadline;
};
