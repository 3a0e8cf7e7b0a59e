#pragma once
// A libsigrok device as a source: a multimeter, a lab meter, or the demo
// device. All of libsigrok runs on one thread of its own, with a GLib main
// loop: device scans, opening, the sessions' data and closing. Each analog
// packet of the chosen channel gives readings with their unit and digits;
// a block of samples is handed on at the device's sample rate, so a display
// sees them as they were taken, not a jump once per block.
//
// Inside: SigrokLibrary (loading libsigrok by its soname), SigrokHost (the
// thread and its task queue), SigrokPacer, SigrokSession (one open device),
// SigrokOpen (a device by its name, its settings) and SigrokScan.

#include "sources/Source.h"
#include "sources/SourceName.h"

#include <cstdint>
#include <memory>
#include <string>

class TSigrokSource final : public TSource {
public:
    // Opens a parsed libsigrok name: scans the driver with the name's driver
    // options, opens the first device found, enables the chosen analog
    // channel alone and applies the device settings. Blocks while libsigrok
    // does so (for a serial meter, until it has answered). nullptr with a
    // message for the user in error when it cannot.
    static std::unique_ptr<TSigrokSource> Open(const sources::SourceName& name, std::string& error);

    // The highest sample rate opened, per second: the display and the
    // recordings take one reading a tick, 100 a second, and a faster device
    // would only burn the machine on samples nobody sees. A samplerate= above
    // it is refused; a device faster by default is set to the highest rate it
    // lists up to it, or refused when it lists none.
    static constexpr std::uint64_t kMaxRate = 100;
    ~TSigrokSource() override;

    // Stops the session and closes the device; waits for libsigrok a few
    // seconds at most (it finishes on its own thread after that).
    void Close() noexcept override;

    // The device as libsigrok names it ("Demo device") and the channel read.
    const std::string& Device() const noexcept { return device_; }
    const std::string& Channel() const noexcept { return channel_; }

    struct Session;

private:
    TSigrokSource(const sources::SourceName& name, std::shared_ptr<Session> session, std::string device,
                  std::string channel);

    std::shared_ptr<Session> session_;
    std::string device_;
    std::string channel_;
};
