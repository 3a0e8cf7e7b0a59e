/*
 * Reaches printer port registers with x86 port instructions, while ppdev_ still holds each device
 * so that no one else drives it. Claim takes the device, looks up its base address and has the
 * kernel grant three ports, then records handle and base in claimed_, slot n - 1. In and Out
 * consult that record before each access, so a register can be reached only between a successful
 * Claim and its Release. Release undoes both steps, the grant first and the device second.
 */
#include "parport/DirectBackend.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#define TG_HAVE_PORT_IO 1
#else
#define TG_HAVE_PORT_IO 0
#endif

namespace tg {

namespace {

// The BIOS data area's word for LPT1; LPT2 and LPT3 follow.
constexpr off_t kBiosLptTable = 0x408;

bool ValidPort(int n) {
    return n >= 1 && n <= 3;
}

} // namespace

DirectBackend::DirectBackend(std::string devRoot, std::string procRoot, std::string memPath)
    : ppdev_(std::move(devRoot), std::move(procRoot)), memPath_(std::move(memPath)) {}

DirectBackend::~DirectBackend() {
    // Release only resets a slot of the fixed array, so the loop stays valid; ppdev_ outlives this
    // body because members are destroyed after it.
    for (Claimed& c : claimed_)
        if (c.handle != InvalidDeviceHandle)
            Release(c.handle);
}

bool DirectBackend::Supported() noexcept {
    return TG_HAVE_PORT_IO;
}

std::uint16_t DirectBackend::ReadBiosBase(int n) const noexcept {
    const int fd = ::open(memPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // The table holds one 16-bit word per port: for LPT2 the read starts at 0x408 + 2 = 0x40A. A
    // short read counts as no port.
    unsigned char word[2] = {0, 0};
    ssize_t got;
    do
        got = ::pread(fd, word, sizeof word, kBiosLptTable + 2 * (n - 1));
    while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got != ssize_t(sizeof word))
        return 0;
    // Low byte first: the bytes 0x78, 0x03 give 0x378.
    return std::uint16_t(word[0] | (word[1] << 8));
}

std::uint16_t DirectBackend::LptBase(int n) noexcept {
    if (!ValidPort(n))
        return 0;
    const Claimed& c = claimed_[std::size_t(n - 1)];
    return c.handle != InvalidDeviceHandle ? c.base : ReadBiosBase(n);
}

TDeviceHandle DirectBackend::Claim(int n) noexcept {
    if (!Supported() || !ValidPort(n))
        return InvalidDeviceHandle;
    // ppdev_ refuses a port it already holds, so a second claim fails here and cannot overwrite
    // the live record in claimed_.
    const TDeviceHandle handle = ppdev_.Claim(n);
    if (handle == InvalidDeviceHandle)
        return InvalidDeviceHandle;
    const std::uint16_t base = ReadBiosBase(n);
    if (base != 0) {
        // A block running past the top of the port space cannot be granted.
        bool granted = unsigned(base) + 3 <= 0x10000;
#if TG_HAVE_PORT_IO
        granted = granted && ::ioperm(base, 3, 1) == 0;
#endif
        // The device goes back as well, otherwise the port would stay held with no record here to
        // release it by.
        if (!granted) {
            ppdev_.Release(handle);
            return InvalidDeviceHandle;
        }
    }
    // With base 0 the claim stands without any grant; the caller sees the
    // missing block through LptBase and gives the device back.
    claimed_[std::size_t(n - 1)] = Claimed{handle, base};
    return handle;
}

void DirectBackend::Release(TDeviceHandle handle) noexcept {
    for (Claimed& c : claimed_) {
        if (c.handle != InvalidDeviceHandle && c.handle == handle) {
#if TG_HAVE_PORT_IO
            if (c.base != 0)
                ::ioperm(c.base, 3, 0);
#endif
            ppdev_.Release(handle);
            c = Claimed{};
            return;
        }
    }
}

// The difference is cut to 16 bits, so an address below the base wraps to a large number and one
// comparison checks both ends: with base 0x378, 0x37A gives 2 and passes, 0x377 gives 0xFFFF and
// fails.
bool DirectBackend::Granted(std::uint16_t address) const noexcept {
    for (const Claimed& c : claimed_)
        if (c.handle != InvalidDeviceHandle && c.base != 0 && std::uint16_t(address - c.base) < 3)
            return true;
    return false;
}

std::uint8_t DirectBackend::In(std::uint16_t address) noexcept {
#if TG_HAVE_PORT_IO
    if (Granted(address))
        return ::inb(address);
#else
    (void)address;
#endif
    return 0;
}

void DirectBackend::Out(std::uint16_t address, std::uint8_t value) noexcept {
#if TG_HAVE_PORT_IO
    if (Granted(address))
        ::outb(value, address);
#else
    (void)address;
    (void)value;
#endif
}

} // namespace tg
