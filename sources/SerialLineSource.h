#pragma once
// A serial line source: a device (a microcontroller on USB serial, an RS-232
// adapter) that prints one reading per line. Its own thread waits on the
// port with poll() and parses what arrives (SerialLine.h); the tick only
// takes the latest reading. The port is held exclusively while open and
// handed back as it was found: its settings, its exclusive mode.
//
// The user's own terminal, the consoles and the pseudo-terminal multiplexer
// are never taken, whatever they are named: raw mode without echo would
// leave the user typing blind, and the keystrokes would be read as lines.

#include "sources/SerialLine.h"
#include "sources/Source.h"
#include "sources/SourceName.h"

#include <atomic>
#include <memory>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <thread>

namespace sources {

// Why a character device is not to be taken as a serial line: it is this
// program's terminal (/dev/tty, the controlling terminal, a terminal on
// standard input, output or error), the console, a virtual console or
// /dev/ptmx. One clause in Portuguese; nullptr when it may be taken.
const char* TerminalRefusal(dev_t device);

} // namespace sources

class TSerialLineSource final : public TSource {
public:
    // Opens the line a parsed serial name describes; nullptr with a message
    // for the user in error when it cannot.
    static std::unique_ptr<TSerialLineSource> Open(const sources::SourceName& name, std::string& error);
    ~TSerialLineSource() override;

    void setFullScale(int volts) noexcept override;
    void Close() noexcept override;

private:
    // How the port was found, to hand it back so.
    struct Found {
        termios settings{};
        bool exclusive = false;
    };
    TSerialLineSource(const sources::SourceName& name, int fd, const Found& found, int wake);
    static void Release(int fd, const Found& found) noexcept;
    void Run() noexcept;

    std::string device_;
    sources::SerialOptions options_;
    int fd_;
    Found found_;
    int wake_; // an eventfd that ends the reader
    std::atomic<int> fullScale_{5};
    std::thread reader_;
};
