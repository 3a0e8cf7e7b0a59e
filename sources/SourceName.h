#pragma once
// The names of sources, as typed in the port box, given to --port and kept
// in the settings. Plain functions: no device is touched.
//
//   LPT1 | LPT2 | LPT3                  a parallel port, exactly so (case matters)
//   /PATH[:key=value]...                a serial line: one reading per line
//       baud=N      line speed (default 9600; ignored by USB CDC devices)
//       label=NAME  the value after "NAME:" (or "NAME=") on the line, not the first number
//       counts=N    the number is a converter count, N at full scale (an integer)
//       vref=V      the volts at N counts; without it, the full scale of the chosen range
//   DRIVER[:key=value]...               a libsigrok device, as sigrok-cli's -d names it
//       channel=NAME   the analog channel to read (default: the device's first)
//       any other key  a driver option (conn, serialcomm, analog_channels, ...)
//                      or a device setting (samplerate, limit_samples, ...)
//   mqtt://[USER@]HOST[:PORT]/PREFIX    another Tensiograf's readings, as it
//   mqtts://[USER@]HOST[:PORT]/PREFIX   publishes them under PREFIX on a broker
//                                       (broker/Address.h has the form)
//
// Keys and values are separated by ':' as in sigrok-cli, so a value holds no
// ':' (libsigrok writes its own separators inside values as '/'). A serial
// line's options are those four keys at the end of the name; everything
// before them is the path, colons and all, since udev's by-path names hold
// colons (/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0). A path is
// kept byte for byte, whatever its encoding.

#include "broker/Address.h"
#include "parport/ParallelPort.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sources {

enum class SourceKind { ParallelPort, Sigrok, SerialLine, Remote };

struct SerialOptions {
    unsigned baud = 9600;
    std::string label;       // empty: the first number on the line
    std::int64_t counts = 0; // 0: the number is in volts
    double vref = 0;         // 0: the chosen range's full scale
};

struct SourceName {
    SourceKind kind{};
    std::string text;                     // as given
    TPortNumber port = TPortNumber::None; // parallel port
    std::string device;                   // libsigrok: the driver; serial line: the device's path
    std::string channel;                  // libsigrok: the channel asked for, or empty
    // libsigrok: every key=value but channel, in the order given.
    std::vector<std::pair<std::string, std::string>> options;
    SerialOptions serial;   // serial line
    broker::Address remote; // a remote instrument: the broker and the prefix
    // Not part of the name: the authorities (CA) an mqtts broker's
    // certificate is checked against instead of the system's (the logger's
    // --cafile); the password comes from TENSIOGRAF_MQTT_PASSWORD.
    std::string remoteCaFile;
};

struct ParsedName {
    bool ok = false;
    SourceName name;
    std::string error; // when not ok: one sentence for the user, in Portuguese
};

ParsedName ParseSourceName(std::string_view text);

// LPT1..LPT3 for exactly those texts, else None.
TPortNumber ParallelPortNumber(std::string_view text) noexcept;

// A name as messages quote it: whole up to kShortName bytes, else its
// beginning and end around "…", cut at whole UTF-8 characters, so that a
// pasted page of text does not fill a message box.
constexpr std::size_t kShortName = 64;
std::string ShortName(std::string_view name);

// Why "path:options" is no serial line name when path is one, for a name
// whose whole text is no device but whose beginning is: one sentence about
// the options ("Opção "parity" desconhecida ..."); empty when they are fine.
std::string SerialOptionsError(std::string_view path, std::string_view options);

// Whether a text is meant as a remote instrument's address: it begins with
// a scheme ("mqtt://", "mqtts://", or one that is none of those, which the
// parser then refuses as an address). No other source's name holds "://".
bool LooksLikeAddress(std::string_view text) noexcept;

// The text as the settings may keep it: an address typed with a password
// after the user (mqtt://user:secret@host/...), which the parser refuses,
// loses everything between the scheme and the '@'; any other text is kept
// as it is.
std::string StorableName(std::string_view text);

// The line speeds a serial line accepts, ascending.
const std::vector<unsigned>& SerialBaudRates();

} // namespace sources
