#include "sources/SigrokPacer.h"

#include <algorithm>
#include <cmath>

namespace sources::sigrok {

void Pacer::Add(const float* values, std::size_t n, const sources::Reading& meta, sources::SourceState& state,
                gint64 nowUs) {
    if (n == 0)
        return;
    meta_ = meta;
    if (rate <= 0 || (n == 1 && !running_)) {
        received_ += n;
        pending_.clear();
        Publish(values[n - 1], received_, state);
        return;
    }
    if (pending_.empty())
        firstSeq_ = received_ + 1;
    pending_.insert(pending_.end(), values, values + n);
    received_ += n;
    if (!running_) {
        running_ = true;
        t0_ = nowUs;
        seq0_ = firstSeq_;
    }
    const double keep = std::max(2.0 * double(n), rate * 0.5); // at most half a second behind
    const std::uint64_t due = Due(nowUs);
    if (double(received_ - std::min(due, received_)) > keep)
        seq0_ += std::uint64_t(double(received_ - due) - keep);
    Tick(state, nowUs);
}

bool Pacer::Tick(sources::SourceState& state, gint64 nowUs) {
    if (!running_)
        return false;
    const std::uint64_t due = std::min(Due(nowUs), received_);
    if (due >= firstSeq_ && due > published_) {
        Publish(pending_[std::size_t(due - firstSeq_)], due, state);
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(due - firstSeq_ + 1));
        firstSeq_ = due + 1;
    }
    if (due >= received_) {
        running_ = false;
        pending_.clear();
    }
    return running_;
}

guint Pacer::PeriodMs() const {
    const double ms = rate > 0 ? 1000.0 / rate : 10.0;
    return guint(std::clamp(ms, 10.0, 1000.0));
}

std::uint64_t Pacer::Due(gint64 nowUs) const {
    const double elapsed = double(nowUs - t0_) * 1e-6;
    return seq0_ + std::uint64_t(std::max(0.0, std::floor(elapsed * rate)));
}

void Pacer::Publish(float value, std::uint64_t sequence, sources::SourceState& state) {
    sources::Reading r = meta_;
    r.value = double(value);
    r.sequence = sequence;
    state.latest.Publish(r);
    published_ = sequence;
}

} // namespace sources::sigrok
