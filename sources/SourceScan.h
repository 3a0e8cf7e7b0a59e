#pragma once
// Finding the sources this machine has, for the port box and --list-ports:
// libsigrok devices that answer without a connection string (the demo device
// among them) and the serial ports the system lists. It runs on a thread of
// its own, so that nothing waits for it.

#include "sources/SourceName.h"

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
// per analog channel. Blocks until done; empty when built without libsigrok.
std::vector<FoundSource> ScanSigrokDevices();

// Both: the libsigrok devices, then the serial ports.
std::vector<FoundSource> ScanSources();

} // namespace sources

// One background scan. Start() returns at once; when the scan is done,
// onDone gets the list on the scan's own thread (hand it to the window's
// thread, e.g. with QMetaObject::invokeMethod). Destroying the object
// abandons a scan still running: it never waits for it, and onDone is not
// called after the destructor has returned.
class TSourceScan {
public:
    using DoneCallback = std::function<void(const std::vector<sources::FoundSource>&)>;

    TSourceScan() = default;
    ~TSourceScan();
    TSourceScan(const TSourceScan&) = delete;
    TSourceScan& operator=(const TSourceScan&) = delete;

    // Starts a scan; a second call while one runs does nothing.
    // scan defaults to sources::ScanSources (tests give their own).
    void Start(DoneCallback onDone, std::function<std::vector<sources::FoundSource>()> scan = {});

    // Whether the scan has ended; Results() then holds what it found.
    bool Done() const;
    std::vector<sources::FoundSource> Results() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
