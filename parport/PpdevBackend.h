#pragma once
// The ports through the Linux ppdev driver: LPTn is /dev/parport(n-1). A
// claim opens the device, asks for exclusive access and claims it, so that a
// second program (or a second copy of this one) is refused at once instead of
// waiting. The register block is addressed as base + 0..2, with the base
// taken from /proc/sys/dev/parport/parport(n-1)/base-addr, and mapped onto
// ppdev's data, status and control requests. No root is needed; the user
// must be allowed to open the device (group lp on Debian) and the kernel's
// lp printer driver must not hold the port.

#include "parport/PortIO.h"

#include <array>
#include <string>

namespace tg {

class PpdevBackend : public PortBackend {
public:
    // The device request function; replaceable so the request sequence can
    // be checked without a parallel port.
    using IoctlFunction = int (*)(int fd, unsigned long request, void* argument);

    // devRoot and procRoot stand for /dev and /proc.
    explicit PpdevBackend(std::string devRoot = "/dev", std::string procRoot = "/proc",
                          IoctlFunction ioctl = nullptr);
    ~PpdevBackend() override;
    PpdevBackend(const PpdevBackend&) = delete;
    PpdevBackend& operator=(const PpdevBackend&) = delete;

    std::uint8_t In(std::uint16_t address) noexcept override;
    void Out(std::uint16_t address, std::uint8_t value) noexcept override;
    std::uint16_t LptBase(int n) noexcept override;
    TDeviceHandle Claim(int n) noexcept override;
    void Release(TDeviceHandle handle) noexcept override;
    // False once a register request on the device has failed.
    bool Alive(TDeviceHandle handle) noexcept override;

    // The first decimal number of a base-addr file's text, when it is a
    // usable base address (1..0xFFFD, so the block fits); 0 otherwise.
    static std::uint16_t ParseBaseAddress(const char* text, std::size_t length) noexcept;

private:
    struct Claimed {
        int fd = -1;
        std::uint16_t base = 0;
        // ppdev shows and takes only the control register's low nibble; the
        // high one is kept as last written so reads give back a whole byte.
        std::uint8_t controlHigh = 0;
        // A register request failed: the device is gone until claimed again.
        bool lost = false;
    };

    std::uint16_t ReadBaseAddress(int n) const noexcept;
    // The claimed port whose register block holds address, and the register's offset.
    Claimed* Find(std::uint16_t address, unsigned& offset) noexcept;
    int Request(int fd, unsigned long request, void* argument) const noexcept;
    // A register request; a failure marks the device lost.
    bool RegisterRequest(Claimed& c, unsigned long request, unsigned char* value) noexcept;

    std::string devRoot_;
    std::string procRoot_;
    IoctlFunction ioctl_;
    std::array<Claimed, 3> claimed_{};
};

} // namespace tg
