#include "sources/Source.h"

namespace sources {

void SourceState::MarkLost(const char* reason) noexcept {
    int expected = 0;
    if (!lost_.compare_exchange_strong(expected, kMarking, std::memory_order_acq_rel))
        return;
    try {
        reason_ = reason ? reason : "";
    } catch (...) {
        // Out of memory: lost without a reason is still lost.
    }
    lost_.store(kLost, std::memory_order_release);
}

} // namespace sources

std::string TSource::LostReason() const {
    return Lost() ? state_->Reason() : std::string();
}
