#pragma once
// Reading a memory-mapped file that may be cut short meanwhile. A page of
// a mapping past the file's new end raises SIGBUS when touched; inside
// Guarded that ends the work given to it instead of the program, and
// Guarded returns false. Elsewhere SIGBUS does what it did before.
//
// The work must leave nothing half done when it is cut off: it reads the
// mapping with plain code (memchr, parsing into fixed buffers) and only
// then changes containers or takes locks, with data already copied out.
// Nothing in its own frames may need destroying.

#include <csetjmp>

namespace series {
namespace detail {

struct BusJump {
    sigjmp_buf where;
};
void InstallBusHandler();
void SetBusJump(BusJump* jump) noexcept;

} // namespace detail

template <class Work> bool Guarded(Work& work) {
    detail::InstallBusHandler();
    detail::BusJump jump;
    if (sigsetjmp(jump.where, 1) != 0) {
        detail::SetBusJump(nullptr);
        return false;
    }
    detail::SetBusJump(&jump);
    try {
        work();
    } catch (...) {
        detail::SetBusJump(nullptr);
        throw;
    }
    detail::SetBusJump(nullptr);
    return true;
}

} // namespace series
