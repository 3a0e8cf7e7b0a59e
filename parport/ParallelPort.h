#pragma once
// TParallelPort: one of the printer ports LPT1..LPT3, claimed exclusively
// from the operating system, with its data and status registers and each
// line as a property. Every property read goes to the hardware (nothing is
// cached); while no port is held nothing touches a register. The component
// never throws and never shows anything: a failed selection shows only as
// Port() == None and BaseAddress() == 0.

#include "parport/PortIO.h"

#include <cstdint>

enum class TPortNumber : std::uint8_t { None = 0, LPT1 = 1, LPT2 = 2, LPT3 = 3 };

class TParallelPort {
public:
    TParallelPort() noexcept = default;
    // Rests the lines of a port still held and releases it.
    ~TParallelPort();
    TParallelPort(const TParallelPort&) = delete;
    TParallelPort& operator=(const TParallelPort&) = delete;

    // Selecting a port releases the one held (resting its lines first) and
    // claims the new one; None only releases. An equal value does nothing.
    TPortNumber Port() const noexcept { return port_; }
    void setPort(TPortNumber value) noexcept;

    // The register block's base address; writes are ignored.
    std::uint16_t BaseAddress() const noexcept { return base_; }
    void setBaseAddress(std::uint16_t) noexcept {}

    // The status register exactly as read; writes are ignored.
    std::uint8_t Status() const noexcept;
    void setStatus(std::uint8_t) noexcept {}

    // The data register (pins 2..9).
    std::uint8_t Data() const noexcept;
    void setData(std::uint8_t value) noexcept;

    // Control lines: true means the pin is high.
    bool Strobe() const noexcept;
    void setStrobe(bool value) noexcept;
    bool AutoFeed() const noexcept;
    void setAutoFeed(bool value) noexcept;
    bool Initialize() const noexcept;
    void setInitialize(bool value) noexcept;
    bool SlctIn() const noexcept;
    void setSlctIn(bool value) noexcept;

    // Status lines: true means the pin is high; writes are ignored.
    bool Error() const noexcept;
    void setError(bool) noexcept {}
    bool Slct() const noexcept;
    void setSlct(bool) noexcept {}
    bool PaperEnd() const noexcept;
    void setPaperEnd(bool) noexcept {}
    bool Acknlg() const noexcept;
    void setAcknlg(bool) noexcept {}
    bool Busy() const noexcept;
    void setBusy(bool) noexcept {}

    tg::TDeviceHandle DeviceHandle() const noexcept { return handle_; }

    // A port is held but its device no longer answers (it went away):
    // reads give 0 until the port is released and claimed again.
    bool Lost() const noexcept { return IsOpen() && !tg::CurrentPortBackend().Alive(handle_); }

private:
    void OpenPort(TPortNumber n) noexcept;
    void ClosePort() noexcept;
    bool IsOpen() const noexcept { return handle_ != tg::InvalidDeviceHandle; }
    std::uint16_t StatusAddress() const noexcept { return std::uint16_t(base_ + 1); }
    std::uint16_t ControlAddress() const noexcept { return std::uint16_t(base_ + 2); }
    bool ControlBit(std::uint8_t mask) const noexcept;
    void SetControlBit(std::uint8_t mask, bool set) noexcept;
    bool StatusBit(std::uint8_t mask) const noexcept;

    TPortNumber port_ = TPortNumber::None;
    std::uint16_t base_ = 0;
    tg::TDeviceHandle handle_ = tg::InvalidDeviceHandle;
};
