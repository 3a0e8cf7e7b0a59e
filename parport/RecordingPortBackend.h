#pragma once
// A port backend for tests: registers are plain memory, the ports' base
// addresses and whether each can be claimed are set by the test, and every
// call is logged in order.

#include "parport/PortIO.h"

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

namespace tg {

struct PortAccess {
    enum class Kind { In, Out, LptBase, Claim, Release };
    Kind kind;
    // In, Out: the I/O address. LptBase, Claim: the port number n.
    // Release: the handle.
    long target;
    // In: the byte read. Out: the byte written. LptBase: the base returned.
    // Claim: the handle returned. Release: 0.
    long value;

    bool operator==(const PortAccess& o) const {
        return kind == o.kind && target == o.target && value == o.value;
    }
    bool operator!=(const PortAccess& o) const { return !(*this == o); }
};

// Readable failure messages, e.g. "Out(0x37a, 0xec)".
std::ostream& operator<<(std::ostream& out, const PortAccess& access);

inline PortAccess InAccess(std::uint16_t address, std::uint8_t value) {
    return {PortAccess::Kind::In, address, value};
}
inline PortAccess OutAccess(std::uint16_t address, std::uint8_t value) {
    return {PortAccess::Kind::Out, address, value};
}
inline PortAccess LptBaseAccess(int n, std::uint16_t base) {
    return {PortAccess::Kind::LptBase, n, base};
}
inline PortAccess ClaimAccess(int n, TDeviceHandle handle) {
    return {PortAccess::Kind::Claim, n, long(handle)};
}
inline PortAccess ReleaseAccess(TDeviceHandle handle) {
    return {PortAccess::Kind::Release, long(handle), 0};
}

class RecordingPortBackend : public PortBackend {
public:
    RecordingPortBackend();

    std::uint8_t In(std::uint16_t address) noexcept override;
    void Out(std::uint16_t address, std::uint8_t value) noexcept override;
    std::uint16_t LptBase(int n) noexcept override;
    TDeviceHandle Claim(int n) noexcept override;
    void Release(TDeviceHandle handle) noexcept override;
    bool Alive(TDeviceHandle handle) noexcept override;

    // Register contents; an address never set reads 0.
    std::uint8_t Register(std::uint16_t address) const;
    void setRegister(std::uint16_t address, std::uint8_t value) { registers[address] = value; }

    // Whether LPTn is held through this backend.
    bool Held(int n) const { return n >= 1 && n <= 3 && held[std::size_t(n)] != InvalidDeviceHandle; }

    // Only the register reads and writes of the log, in order.
    std::vector<PortAccess> RegisterAccesses() const;
    // The log entries of one kind.
    std::vector<PortAccess> OfKind(PortAccess::Kind kind) const;

    std::vector<PortAccess> log;
    // False makes every held device dead, as if unplugged: register reads
    // give 0 and writes are dropped (both still logged) until a new claim.
    bool alive = true;
    std::map<std::uint16_t, std::uint8_t> registers;
    // Indexed by n (entry 0 unused). By default LPT1..LPT3 exist at the
    // usual addresses and can be claimed.
    std::array<std::uint16_t, 4> bases{{0, 0x378, 0x278, 0x3BC}};
    std::array<bool, 4> claimable{{false, true, true, true}};
    // The handle held for LPTn, or InvalidDeviceHandle.
    std::array<TDeviceHandle, 4> held{
        {InvalidDeviceHandle, InvalidDeviceHandle, InvalidDeviceHandle, InvalidDeviceHandle}};

private:
    TDeviceHandle nextHandle_ = 100;
};

} // namespace tg
