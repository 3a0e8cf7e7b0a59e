/*
 * Sends every port access of the process to one backend, looked up anew at each call, so a switch
 * takes effect with the next access.
 */
#include "parport/PortIO.h"

#include "parport/DirectBackend.h"
#include "parport/PpdevBackend.h"

namespace tg {

namespace {

// Not owned: whoever installs a backend keeps it alive until it is replaced. Null selects the
// default.
PortBackend* installed = nullptr;

PortBackend& DefaultBackend() noexcept {
#if TENSIOGRAF_DIRECT_IO
    // Built on first use, so a process that installs its own backend beforehand never constructs
    // it.
    static DirectBackend backend;
#else
    static PpdevBackend backend;
#endif
    return backend;
}

} // namespace

PortBackend& CurrentPortBackend() noexcept {
    return installed ? *installed : DefaultBackend();
}

PortBackend* SetPortBackend(PortBackend* backend) noexcept {
    PortBackend* previous = installed;
    installed = backend;
    return previous;
}

} // namespace tg

std::uint8_t PortIn(std::uint16_t address) noexcept {
    return tg::CurrentPortBackend().In(address);
}

void PortOut(std::uint16_t address, std::uint8_t value) noexcept {
    tg::CurrentPortBackend().Out(address, value);
}

std::uint16_t BiosLptBase(int n) noexcept {
    return tg::CurrentPortBackend().LptBase(n);
}

void SetPortBits(std::uint16_t address, bool set, std::uint8_t mask) noexcept {
    // With 0x0C read, setting mask 0x02 writes 0x0E and clearing mask 0x04 writes 0x08.
    const std::uint8_t value = PortIn(address);
    PortOut(address, set ? std::uint8_t(value | mask) : std::uint8_t(value & ~mask));
}

bool TestPortBits(std::uint16_t address, std::uint8_t mask) noexcept {
    return (PortIn(address) & mask) != 0;
}
