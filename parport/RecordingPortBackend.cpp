/*
 * Stands in for real ports by keeping registers in a map and handing out made-up handles, while
 * each register access, base lookup, claim and release appends an entry to one log. A claim stores
 * its handle in held, which later releases and liveness checks search. One alive flag covers all
 * ports: while it is false, reads give 0 and writes change nothing. Liveness checks leave no log
 * entry.
 */
#include "parport/RecordingPortBackend.h"

#include <ios>

namespace tg {

std::ostream& operator<<(std::ostream& out, const PortAccess& access) {
    // Indexed by the Kind value, so the order must match the enum's.
    static const char* const names[] = {"In", "Out", "LptBase", "Claim", "Release"};
    // Register accesses print in hex, the rest in decimal; a zero gets no prefix, as in "In(0x379,
    // 0)".
    const bool io = access.kind == PortAccess::Kind::In || access.kind == PortAccess::Kind::Out;
    out << names[int(access.kind)] << '(';
    if (io)
        out << std::hex << std::showbase << access.target << ", " << access.value << std::dec
            << std::noshowbase;
    else
        out << access.target << ", " << access.value;
    return out << ')';
}

RecordingPortBackend::RecordingPortBackend() = default;

std::uint8_t RecordingPortBackend::Register(std::uint16_t address) const {
    const auto it = registers.find(address);
    return it == registers.end() ? 0 : it->second;
}

std::uint8_t RecordingPortBackend::In(std::uint16_t address) noexcept {
    const std::uint8_t value = alive ? Register(address) : 0;
    log.push_back({PortAccess::Kind::In, address, value});
    return value;
}

void RecordingPortBackend::Out(std::uint16_t address, std::uint8_t value) noexcept {
    // Logged before the alive test, so a dropped write still shows up.
    log.push_back({PortAccess::Kind::Out, address, value});
    if (alive)
        registers[address] = value;
}

std::uint16_t RecordingPortBackend::LptBase(int n) noexcept {
    const std::uint16_t base = n >= 1 && n <= 3 ? bases[std::size_t(n)] : 0;
    log.push_back({PortAccess::Kind::LptBase, n, base});
    return base;
}

TDeviceHandle RecordingPortBackend::Claim(int n) noexcept {
    TDeviceHandle handle = InvalidDeviceHandle;
    // Exclusive: a port already held cannot be claimed again.
    if (n >= 1 && n <= 3 && claimable[std::size_t(n)] && !Held(n)) {
        // Handles count up from 100 and are not reused, so releasing an old one cannot free a
        // newer claim.
        handle = nextHandle_++;
        held[std::size_t(n)] = handle;
        alive = true;
    }
    log.push_back({PortAccess::Kind::Claim, n, long(handle)});
    return handle;
}

void RecordingPortBackend::Release(TDeviceHandle handle) noexcept {
    log.push_back({PortAccess::Kind::Release, long(handle), 0});
    for (TDeviceHandle& h : held)
        if (h == handle)
            h = InvalidDeviceHandle;
}

std::vector<PortAccess> RecordingPortBackend::RegisterAccesses() const {
    std::vector<PortAccess> result;
    for (const PortAccess& a : log)
        if (a.kind == PortAccess::Kind::In || a.kind == PortAccess::Kind::Out)
            result.push_back(a);
    return result;
}

std::vector<PortAccess> RecordingPortBackend::OfKind(PortAccess::Kind kind) const {
    std::vector<PortAccess> result;
    for (const PortAccess& a : log)
        if (a.kind == kind)
            result.push_back(a);
    return result;
}

bool RecordingPortBackend::Alive(TDeviceHandle handle) noexcept {
    // Free entries hold InvalidDeviceHandle, so without the first test that handle would match one
    // and could pass as alive.
    for (TDeviceHandle h : held)
        if (h != InvalidDeviceHandle && h == handle)
            return alive;
    return false;
}

} // namespace tg
