#pragma once
// A serial line source: a device (a microcontroller on USB serial, an RS-232
// adapter) that prints one reading per line. Its own thread waits on the
// port with poll() and parses what arrives (SerialLine.h); the tick only
// takes the latest reading. The port is held exclusively while open.

#include "sources/SerialLine.h"
#include "sources/Source.h"
#include "sources/SourceName.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class TSerialLineSource final : public TSource {
public:
    // Opens the line a parsed serial name describes; nullptr with a message
    // for the user in error when it cannot.
    static std::unique_ptr<TSerialLineSource> Open(const sources::SourceName& name, std::string& error);
    ~TSerialLineSource() override;

    void setFullScale(int volts) noexcept override;
    void Close() noexcept override;

    // Lines dropped so far (torn at the start, too long, garbage); for tests
    // and diagnostics, read after Close().
    std::size_t RejectedLines() const noexcept { return rejected_; }

private:
    TSerialLineSource(const sources::SourceName& name, int fd, int wake);
    void Run() noexcept;

    std::string device_;
    sources::SerialOptions options_;
    int fd_;
    int wake_; // an eventfd that ends the reader
    std::atomic<int> fullScale_{5};
    std::size_t rejected_ = 0;
    std::thread reader_;
};
