/*
 * Turns register accesses by I/O address into requests to the kernel's ppdev driver, so no port
 * instruction is issued here. Claim opens and claims the device and notes its base address; In and
 * Out then use Find to map an address to a claimed port and a register offset, and pass it on
 * through RegisterRequest. The descriptor doubles as the handle that Release and Alive look up. A
 * failed register request marks the port lost, and it stays so until it is released and claimed
 * again.
 */
#include "parport/PpdevBackend.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tg {

namespace {

int SystemIoctl(int fd, unsigned long request, void* argument) {
    return ::ioctl(fd, request, argument);
}

bool ValidPort(int n) {
    return n >= 1 && n <= 3;
}

} // namespace

PpdevBackend::PpdevBackend(std::string devRoot, std::string procRoot, IoctlFunction ioctl)
    : devRoot_(std::move(devRoot)), procRoot_(std::move(procRoot)), ioctl_(ioctl ? ioctl : SystemIoctl) {}

PpdevBackend::~PpdevBackend() {
    for (Claimed& c : claimed_)
        if (c.fd >= 0)
            Release(c.fd);
}

// Repeats a request that a signal interrupted. Clearing errno first keeps a stale EINTR from
// causing endless retries if ioctl_ fails without setting it.
int PpdevBackend::Request(int fd, unsigned long request, void* argument) const noexcept {
    int result;
    do {
        errno = 0;
        result = ioctl_(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

// Takes the first decimal number in the text: "888" followed by anything but a digit gives 888
// (0x378), while "-1" gives 0. The text needs no terminating NUL, as each access is bounded by
// length.
std::uint16_t PpdevBackend::ParseBaseAddress(const char* text, std::size_t length) noexcept {
    std::size_t i = 0;
    while (i < length && (text[i] < '0' || text[i] > '9'))
        ++i;
    if (i == length || (i > 0 && text[i - 1] == '-'))
        return 0; // no number, or a negative one (the kernel's "none")
    unsigned long value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + unsigned(text[i] - '0');
        // Checked at each digit, so a long run of digits cannot overflow value.
        if (value > 0xFFFF)
            return 0;
    }
    // The three registers must fit below the top of the port space.
    return value <= 0xFFFD ? std::uint16_t(value) : 0;
}

std::uint16_t PpdevBackend::ReadBaseAddress(int n) const noexcept {
    char path[PATH_MAX];
    // The kernel counts from 0: LPT1 is parport0. A path cut off by the buffer is refused, since
    // it would name another file.
    const int written =
        std::snprintf(path, sizeof path, "%s/sys/dev/parport/parport%d/base-addr", procRoot_.c_str(), n - 1);
    if (written < 0 || std::size_t(written) >= sizeof path)
        return 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[64];
    ssize_t got;
    do
        got = ::read(fd, text, sizeof text);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    return got > 0 ? ParseBaseAddress(text, std::size_t(got)) : 0;
}

std::uint16_t PpdevBackend::LptBase(int n) noexcept {
    if (!ValidPort(n))
        return 0;
    const Claimed& c = claimed_[std::size_t(n - 1)];
    // A held port answers with the base noted at its claim, the same one Find matches addresses
    // against.
    return c.fd >= 0 ? c.base : ReadBaseAddress(n);
}

TDeviceHandle PpdevBackend::Claim(int n) noexcept {
    if (!ValidPort(n))
        return InvalidDeviceHandle;
    Claimed& c = claimed_[std::size_t(n - 1)];
    if (c.fd >= 0)
        return InvalidDeviceHandle; // already ours: exclusive means once
    char path[PATH_MAX];
    const int written = std::snprintf(path, sizeof path, "%s/parport%d", devRoot_.c_str(), n - 1);
    if (written < 0 || std::size_t(written) >= sizeof path)
        return InvalidDeviceHandle;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return InvalidDeviceHandle;
    // Exclusive first: then a port that someone else has registered is
    // refused (ENXIO) rather than waited for.
    if (Request(fd, PPEXCL, nullptr) < 0 || Request(fd, PPCLAIM, nullptr) < 0) {
        ::close(fd);
        return InvalidDeviceHandle;
    }
    c.fd = fd;
    // May be 0 when no address is found. The claim still stands, but Find skips the port, so its
    // registers stay out of reach.
    c.base = ReadBaseAddress(n);
    c.controlHigh = 0;
    return fd;
}

void PpdevBackend::Release(TDeviceHandle handle) noexcept {
    for (Claimed& c : claimed_) {
        if (c.fd >= 0 && c.fd == handle) {
            // The result is ignored because the descriptor is closed and the slot freed either
            // way, even for a device that has gone away.
            Request(c.fd, PPRELEASE, nullptr);
            ::close(c.fd);
            c = Claimed{};
            return;
        }
    }
}

bool PpdevBackend::Alive(TDeviceHandle handle) noexcept {
    for (const Claimed& c : claimed_)
        if (c.fd >= 0 && c.fd == handle)
            return !c.lost;
    return false;
}

bool PpdevBackend::RegisterRequest(Claimed& c, unsigned long request, unsigned char* value) noexcept {
    // Once lost, a port gets no further requests, so a device that comes back is not driven
    // through the old claim.
    if (c.lost)
        return false;
    if (Request(c.fd, request, value) < 0) {
        c.lost = true;
        return false;
    }
    return true;
}

PpdevBackend::Claimed* PpdevBackend::Find(std::uint16_t address, unsigned& offset) noexcept {
    for (Claimed& c : claimed_) {
        if (c.fd < 0 || c.base == 0)
            continue;
        // Wraps at 16 bits, so addresses below the base come out large and fail the test too: with
        // base 0x378, 0x379 gives 1 and 0x377 gives 0xFFFF.
        offset = std::uint16_t(address - c.base);
        if (offset < 3)
            return &c;
    }
    return nullptr;
}

std::uint8_t PpdevBackend::In(std::uint16_t address) noexcept {
    unsigned offset = 0;
    Claimed* c = Find(address, offset);
    if (!c)
        return 0;
    unsigned char value = 0;
    switch (offset) {
    case 0:
        return RegisterRequest(*c, PPRDATA, &value) ? value : 0;
    case 1:
        return RegisterRequest(*c, PPRSTATUS, &value) ? value : 0;
    default:
        // The upper half is what Out last stored, not what the hardware holds. After a write of
        // 0x2C the driver gets 0x0C and a read gives 0x20 combined with the four line bits, so a
        // read-modify-write keeps the upper bits; before the first write they read 0.
        return RegisterRequest(*c, PPRCONTROL, &value) ? std::uint8_t(c->controlHigh | (value & 0x0F)) : 0;
    }
}

void PpdevBackend::Out(std::uint16_t address, std::uint8_t value) noexcept {
    unsigned offset = 0;
    Claimed* c = Find(address, offset);
    if (!c)
        return;
    unsigned char byte = value;
    switch (offset) {
    case 0:
        RegisterRequest(*c, PPWDATA, &byte);
        break;
    case 1:
        break; // the status register takes no writes
    default:
        // Only the four line bits go to the driver: it would turn a set
        // direction bit into a reversal of the data lines.
        c->controlHigh = std::uint8_t(value & 0xF0);
        byte = std::uint8_t(value & 0x0F);
        RegisterRequest(*c, PPWCONTROL, &byte);
        break;
    }
}

} // namespace tg
