#pragma once
// Hand-offs between threads through libraries the race detector does not
// see into (GLib's main loop, which runs our tasks on the libsigrok thread):
// the posting thread releases what it hands over and the running thread
// acquires it, so that ThreadSanitizer knows the one happens before the
// other, and still sees any race on the data beyond that hand-off. Nothing
// in other builds.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace sources {

inline void HandOver(const void* what) noexcept {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(what));
#else
    (void)what;
#endif
}

inline void TakeOver(const void* what) noexcept {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(what));
#else
    (void)what;
#endif
}

} // namespace sources
