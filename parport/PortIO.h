#pragma once
// Byte access to the PC's I/O port space and the claim of a printer port's
// device. Everything goes through one backend per process: the kernel's
// ppdev driver by default, direct x86 I/O when built for it, a simulated
// front end for the demo, or a recording fake in tests. All of it is plain
// C++ without Qt, never throws, and is meant for the user-interface thread.

#include <cstdint>

namespace tg {

// The operating system's handle of a claimed port device; -1 means none.
using TDeviceHandle = std::intptr_t;
constexpr TDeviceHandle InvalidDeviceHandle = -1;

class PortBackend {
public:
    virtual ~PortBackend() = default;

    // One byte input and output at an I/O address. A backend that cannot
    // reach the address reads 0 and drops the write.
    virtual std::uint8_t In(std::uint16_t address) noexcept = 0;
    virtual void Out(std::uint16_t address, std::uint8_t value) noexcept = 0;

    // Base address of the register block of LPTn (n = 1..3); 0 when none.
    virtual std::uint16_t LptBase(int n) noexcept = 0;

    // Claims LPTn's device exclusively; the handle, or InvalidDeviceHandle
    // when the port is missing or held by someone else. Never blocks.
    virtual TDeviceHandle Claim(int n) noexcept = 0;
    virtual void Release(TDeviceHandle handle) noexcept = 0;
    // Whether a claimed device still answers. A device that went away while
    // held (an adapter unplugged) is not alive; its reads give 0 and its
    // writes are dropped until it is released and claimed again.
    virtual bool Alive(TDeviceHandle) noexcept { return true; }
};

// The backend in use. Switch it only while no port is held.
PortBackend& CurrentPortBackend() noexcept;

// Installs a backend (nullptr restores the build's default: ppdev, or direct
// I/O when built with TENSIOGRAF_DIRECT_IO); returns the previous one, or
// nullptr when the default was in use.
PortBackend* SetPortBackend(PortBackend* backend) noexcept;

// Installs a backend for the lifetime of this object, then puts the
// previous one back.
class ScopedPortBackend {
public:
    explicit ScopedPortBackend(PortBackend& backend) noexcept : previous_(SetPortBackend(&backend)) {}
    ~ScopedPortBackend() { SetPortBackend(previous_); }
    ScopedPortBackend(const ScopedPortBackend&) = delete;
    ScopedPortBackend& operator=(const ScopedPortBackend&) = delete;

private:
    PortBackend* previous_;
};

} // namespace tg

// The port routines, through the current backend.
std::uint8_t PortIn(std::uint16_t address) noexcept;
void PortOut(std::uint16_t address, std::uint8_t value) noexcept;
// The base address recorded for LPTn (n = 1..3), 0 when there is none.
std::uint16_t BiosLptBase(int n) noexcept;
// Read-modify-write: sets the mask bits when set is true, clears them when
// false; the other bits go back as read.
void SetPortBits(std::uint16_t address, bool set, std::uint8_t mask) noexcept;
// True when any mask bit of the register reads 1.
bool TestPortBits(std::uint16_t address, std::uint8_t mask) noexcept;
