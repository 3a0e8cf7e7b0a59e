#include "parport/ParallelPort.h"

namespace {

// Control register bits as the port hardware has them.
constexpr std::uint8_t kStrobe = 0x01;     // inverted on the pin
constexpr std::uint8_t kAutoFeed = 0x02;   // inverted on the pin
constexpr std::uint8_t kInitialize = 0x04; // as on the pin
constexpr std::uint8_t kSlctIn = 0x08;     // inverted on the pin

// Status register bits.
constexpr std::uint8_t kError = 0x08;
constexpr std::uint8_t kSlct = 0x10;
constexpr std::uint8_t kPaperEnd = 0x20;
constexpr std::uint8_t kAcknlg = 0x40;
constexpr std::uint8_t kBusy = 0x80; // inverted on the pin

// Data lines low; Strobe, AutoFeed and Initialize high, SlctIn low. The high
// nibble (interrupt enable, data direction) goes back as read.
void RestLines(std::uint16_t base) noexcept {
    PortOut(base, 0);
    const std::uint16_t control = std::uint16_t(base + 2);
    const std::uint8_t c = PortIn(control);
    PortOut(control, std::uint8_t((c & 0xF0) | 0x0C));
}

} // namespace

TParallelPort::~TParallelPort() {
    ClosePort();
}

void TParallelPort::setPort(TPortNumber value) noexcept {
    if (value == port_)
        return;
    OpenPort(value);
}

void TParallelPort::OpenPort(TPortNumber n) noexcept {
    ClosePort();
    const int number = int(n);
    if (number < 1 || number > 3)
        return;
    tg::PortBackend& backend = tg::CurrentPortBackend();
    const tg::TDeviceHandle handle = backend.Claim(number);
    if (handle == tg::InvalidDeviceHandle)
        return;
    port_ = n;
    handle_ = handle;
    base_ = BiosLptBase(number);
    if (base_ == 0) {
        // A claimable device without a register block: I/O addresses 0..2
        // belong to other hardware, so give the device back untouched and
        // report the port as unavailable.
        backend.Release(handle_);
        handle_ = tg::InvalidDeviceHandle;
        port_ = TPortNumber::None;
        return;
    }
    RestLines(base_);
}

void TParallelPort::ClosePort() noexcept {
    if (IsOpen()) {
        RestLines(base_);
        tg::CurrentPortBackend().Release(handle_);
    }
    handle_ = tg::InvalidDeviceHandle;
    port_ = TPortNumber::None;
    base_ = 0;
}

std::uint8_t TParallelPort::Status() const noexcept {
    return IsOpen() ? PortIn(StatusAddress()) : 0;
}

std::uint8_t TParallelPort::Data() const noexcept {
    return IsOpen() ? PortIn(base_) : 0;
}

void TParallelPort::setData(std::uint8_t value) noexcept {
    if (IsOpen())
        PortOut(base_, value);
}

bool TParallelPort::ControlBit(std::uint8_t mask) const noexcept {
    return IsOpen() && TestPortBits(ControlAddress(), mask);
}

void TParallelPort::SetControlBit(std::uint8_t mask, bool set) noexcept {
    if (IsOpen())
        SetPortBits(ControlAddress(), set, mask);
}

bool TParallelPort::StatusBit(std::uint8_t mask) const noexcept {
    return IsOpen() && TestPortBits(StatusAddress(), mask);
}

bool TParallelPort::Strobe() const noexcept {
    return IsOpen() && !ControlBit(kStrobe);
}

void TParallelPort::setStrobe(bool value) noexcept {
    SetControlBit(kStrobe, !value);
}

bool TParallelPort::AutoFeed() const noexcept {
    return IsOpen() && !ControlBit(kAutoFeed);
}

void TParallelPort::setAutoFeed(bool value) noexcept {
    SetControlBit(kAutoFeed, !value);
}

bool TParallelPort::Initialize() const noexcept {
    return ControlBit(kInitialize);
}

void TParallelPort::setInitialize(bool value) noexcept {
    SetControlBit(kInitialize, value);
}

bool TParallelPort::SlctIn() const noexcept {
    return IsOpen() && !ControlBit(kSlctIn);
}

void TParallelPort::setSlctIn(bool value) noexcept {
    SetControlBit(kSlctIn, !value);
}

bool TParallelPort::Error() const noexcept {
    return StatusBit(kError);
}

bool TParallelPort::Slct() const noexcept {
    return StatusBit(kSlct);
}

bool TParallelPort::PaperEnd() const noexcept {
    return StatusBit(kPaperEnd);
}

bool TParallelPort::Acknlg() const noexcept {
    return StatusBit(kAcknlg);
}

bool TParallelPort::Busy() const noexcept {
    return IsOpen() && !StatusBit(kBusy);
}
