#pragma once
// The ports through direct x86 I/O: the device is still claimed exclusively
// through ppdev, then the process is granted its three registers with ioperm
// and reaches them with inb/outb. The base address comes from the BIOS data
// area's table of printer ports (read from /dev/mem). Root only: without the
// rights, or on a locked-down kernel, every claim fails. Elsewhere than on
// x86 every claim fails too.

#include "parport/PpdevBackend.h"

#include <array>
#include <string>

namespace tg {

class DirectBackend : public PortBackend {
public:
    explicit DirectBackend(std::string devRoot = "/dev", std::string procRoot = "/proc",
                           std::string memPath = "/dev/mem");
    ~DirectBackend() override;
    DirectBackend(const DirectBackend&) = delete;
    DirectBackend& operator=(const DirectBackend&) = delete;

    // Addresses outside a claimed, granted register block read 0 and drop
    // writes, instead of faulting.
    std::uint8_t In(std::uint16_t address) noexcept override;
    void Out(std::uint16_t address, std::uint8_t value) noexcept override;
    std::uint16_t LptBase(int n) noexcept override;
    TDeviceHandle Claim(int n) noexcept override;
    void Release(TDeviceHandle handle) noexcept override;

    // Whether this build can issue port I/O at all (x86 only).
    static bool Supported() noexcept;

private:
    struct Claimed {
        TDeviceHandle handle = InvalidDeviceHandle;
        std::uint16_t base = 0;
    };

    std::uint16_t ReadBiosBase(int n) const noexcept;
    bool Granted(std::uint16_t address) const noexcept;

    PpdevBackend ppdev_;
    std::string memPath_;
    std::array<Claimed, 3> claimed_{};
};

} // namespace tg
