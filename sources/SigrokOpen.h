#pragma once
// Opening a libsigrok device by its name (internal to the libsigrok source):
// the driver's scan with the name's driver options, the channel, and the
// device's settings. Runs on the libsigrok thread.

#include "sources/SigrokSession.h"
#include "sources/SourceName.h"

#include <libsigrok/libsigrok.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sources::sigrok {

struct OpenOutcome {
    std::string error;
    std::string device;
    std::string channel;
};

// Opens the device name says into s and starts its session; false with the
// message for the user in out.error when it cannot.
bool OpenOnHost(Host& host, const sources::SourceName& name, const std::shared_ptr<Session>& s,
                OpenOutcome& out);

// "Dispositivo NAME não disponível: WHY. Escolha outro."
std::string Unavailable(const std::string& text, const std::string& why);

// The device's vendor and model as libsigrok names them ("Demo device").
std::string DeviceName(sr_dev_inst* sdi);

// The device's analog channels, in its order.
std::vector<sr_channel*> AnalogChannels(sr_dev_inst* sdi);

// The sample rates a device lists: the rates themselves, or a range
// {lowest, highest, step}.
struct RateChoices {
    std::vector<std::uint64_t> rates;
    bool steps = false;
};
// The highest of them up to limit; 0 when there is none.
std::uint64_t HighestRateUpTo(const RateChoices& choices, std::uint64_t limit);

} // namespace sources::sigrok
