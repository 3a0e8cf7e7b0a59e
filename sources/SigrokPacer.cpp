#include "sources/SigrokPacer.h"

#include <algorithm>
#include <cmath>

namespace sources::sigrok {

void Pacer::Add(const float* values, std::size_t n, const sources::Reading& meta, sources::SourceState& state,
                std::int64_t nowNs) {
    if (n == 0)
        return;
    meta_ = meta;
    if (rate_ <= 0) {
        // A meter that says nothing of its pace: it is what the blocks show.
        const std::int64_t period = arrivals_.Arrived(nowNs);
        if (period > 0)
            state.periodNs.store(period, std::memory_order_relaxed);
    }
    if (rate_ <= 0 || (n == 1 && !running_)) {
        // Each sample of the block is a reading of its own, taken now.
        pending_.clear();
        for (std::size_t i = 0; i < n; ++i)
            Publish(values[i], ++received_, state, nowNs);
        return;
    }
    if (pending_.empty())
        firstSeq_ = received_ + 1;
    pending_.insert(pending_.end(), values, values + n);
    received_ += n;
    if (!running_) {
        running_ = true;
        t0_ = nowNs;
        seq0_ = firstSeq_;
    }
    const double keep = std::max(2.0 * double(n), rate_ * 0.5); // at most half a second behind
    const std::uint64_t due = Due(nowNs);
    if (double(received_ - std::min(due, received_)) > keep)
        seq0_ += std::uint64_t(double(received_ - due) - keep);
    Tick(state, nowNs);
}

bool Pacer::Tick(sources::SourceState& state, std::int64_t nowNs) {
    if (!running_)
        return false;
    const std::uint64_t due = std::min(Due(nowNs), received_);
    if (due >= firstSeq_ && due > published_) {
        // Every sample due, each once, stamped with its own place on the
        // clock (never later than now, never before the one before it).
        for (std::uint64_t k = std::max(firstSeq_, published_ + 1); k <= due; ++k) {
            const double offset = (double(k) - double(seq0_)) * 1e9 / rate_;
            std::int64_t at = t0_ + std::int64_t(offset);
            at = std::clamp(at, std::min(lastStampNs_, nowNs), nowNs);
            Publish(pending_[std::size_t(k - firstSeq_)], k, state, at);
        }
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(due - firstSeq_ + 1));
        firstSeq_ = due + 1;
    }
    if (due >= received_) {
        running_ = false;
        pending_.clear();
    }
    return running_;
}

unsigned Pacer::PeriodMs() const noexcept {
    const double ms = rate_ > 0 ? 1000.0 / rate_ : 10.0;
    return unsigned(std::clamp(ms, 10.0, 1000.0));
}

std::uint64_t Pacer::Due(std::int64_t nowNs) const noexcept {
    // Multiplied first: exact for whole rates, so a sample is due on its tick.
    const double samples = double(nowNs - t0_) * rate_ / 1e9;
    return seq0_ + std::uint64_t(std::max(0.0, std::floor(samples)));
}

void Pacer::Publish(float value, std::uint64_t sequence, sources::SourceState& state, std::int64_t nowNs) {
    sources::Reading r = meta_;
    r.value = double(value);
    r.sequence = sequence;
    r.arrivedNs = nowNs;
    state.Publish(r);
    published_ = sequence;
    lastStampNs_ = nowNs;
}

} // namespace sources::sigrok
