#pragma once
// A source of readings: the parallel port's converter, a libsigrok device,
// a serial line or another bench through a broker. The display tick, the recorder and the logger see only
// this.
//
//   auto opened = sources::OpenSource("demo:channel=A1");
//   if (!opened.source) show(opened.error);          // one message, in Portuguese
//   ...on every tick:
//   sources::Reading r;
//   if (source->Latest(r)) draw(r.value, r.unit, r.digits);   // else: nothing yet
//   if (source->Lost()) report(source->LostReason());         // once, then carry on
//
// Readings come from the source's own thread (libsigrok's session, the
// serial line's reader); Latest() and Lost() never block, lock or allocate.

#include "sources/LatestReading.h"
#include "sources/Reading.h"
#include "sources/ReadingQueue.h"
#include "sources/SourceName.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace sources {

// How often a source's readings come, from the intervals between them: the
// longest of the last few, so that a source whose pace wavers is not taken
// for one that stopped. One writer thread.
class PeriodEstimate {
public:
    // A reading arrived at nowNs (the monotonic clock); returns the period
    // so far, 0 while fewer than two readings came.
    std::int64_t Arrived(std::int64_t nowNs) noexcept;

private:
    static constexpr int kIntervals = 8;
    std::int64_t last_ = 0;
    bool haveLast_ = false;
    std::int64_t intervals_[kIntervals] = {};
    int count_ = 0;
    int next_ = 0;
};

// What a source's thread and the source object share; the thread may hold
// it a little longer than the object lives.
struct SourceState {
    // Every reading, in order, for the acquisition; and the latest alone,
    // for anyone who only looks.
    ReadingQueue readings;
    LatestReading latest;

    // A new reading, from the source's thread: queued and made the latest,
    // or skipped (counted, with the reason) when the source is faster than
    // the queue takes.
    void Publish(const Reading& reading) noexcept;

    // How often readings should come, in ns: the device's own rate, or the
    // period seen between readings; 0 while unknown. Any thread.
    std::atomic<std::int64_t> periodNs{0};

    // Inputs the source skipped (lines without a number, noise, numbers out
    // of range), and why the last one was: a static text in Portuguese
    // ("sem número"). Written by the source's thread: reason first.
    std::atomic<std::uint64_t> skipped{0};
    std::atomic<const char*> skipReason{nullptr};
    void Skip(const char* reason) noexcept {
        skipReason.store(reason, std::memory_order_relaxed);
        skipped.fetch_add(1, std::memory_order_release);
    }

    // The first call wins; later calls change nothing. From any thread.
    void MarkLost(const char* reason) noexcept;
    bool Lost() const noexcept { return lost_.load(std::memory_order_acquire) == kLost; }
    // Valid once Lost() is true; never changes after that.
    const std::string& Reason() const noexcept { return reason_; }

private:
    static constexpr int kMarking = 1, kLost = 2;
    std::atomic<int> lost_{0};
    std::string reason_;
};

} // namespace sources

class TSource {
public:
    virtual ~TSource() = default;
    TSource(const TSource&) = delete;
    TSource& operator=(const TSource&) = delete;

    sources::SourceKind Kind() const noexcept { return kind_; }
    // The name it was opened with, exactly as given (what the settings keep).
    const std::string& Name() const noexcept { return name_; }

    // The latest reading into out; false while there is none yet (out is
    // then untouched). Never blocks, locks or allocates; a reading that has
    // not changed since the last call comes back with the same sequence.
    virtual bool Latest(sources::Reading& out) noexcept { return state_->latest.Load(out); }

    // The oldest reading not taken yet, each reading once and in the order
    // taken; false when there is none now. One reader (the acquisition).
    // Never blocks, locks or allocates.
    virtual bool Next(sources::Reading& out) noexcept { return state_->readings.Take(out); }
    // Forgets the readings not taken yet (the display was off meanwhile).
    virtual void DropQueued() noexcept { state_->readings.Drop(); }

    // The source went away (unplugged, closed by the device, its session
    // ended). It stays lost: open it again to resume. Never blocks.
    virtual bool Lost() const noexcept { return state_->Lost(); }
    // Why, as one sentence for the user, in Portuguese; empty while not lost.
    virtual std::string LostReason() const;

    // Readings are missing now and the source knows it (a remote bench's
    // gap, its publisher or the broker gone): until its next reading, which
    // ends this, none is given. Unlike Lost() it passes by itself. Never
    // blocks, locks or allocates; read before Latest(), so that a reading
    // that ends it is not missed.
    virtual bool Interrupted() const noexcept { return false; }
    // Why, as one sentence for the user, in Portuguese; away from the tick.
    virtual std::string InterruptionReason() const { return std::string(); }
    // How many interruptions began so far: one that ended before anyone
    // looked (a gap lasts a moment, ticks may be seconds apart) is still
    // one, to be told. Never blocks, locks or allocates.
    virtual std::uint64_t Interruptions() const noexcept { return 0; }

    // How often its readings should come, in ns; 0 while unknown (then the
    // reader allows a longer wait for the first ones). Never blocks.
    virtual std::int64_t PeriodNs() const noexcept {
        return state_->periodNs.load(std::memory_order_relaxed);
    }

    // Inputs skipped so far, and the reason of the last one (a static
    // Portuguese text, nullptr while none). Never blocks.
    struct Skipped {
        std::uint64_t count = 0;
        const char* reason = nullptr;
    };
    virtual Skipped SkippedInputs() const noexcept {
        Skipped s;
        s.count = state_->skipped.load(std::memory_order_acquire);
        s.reason = state_->skipReason.load(std::memory_order_relaxed);
        return s;
    }

    // The volts at the top of the chosen input range (5 or 50). The parallel
    // port switches its front end and scales by it; a serial line in counts
    // without a stated reference scales by it; the others ignore it.
    virtual void setFullScale(int volts) noexcept { (void)volts; }

    // Stops the source's thread and releases the device; readings stop. The
    // destructor does the same. Safe to call more than once.
    virtual void Close() noexcept = 0;

protected:
    TSource(sources::SourceKind kind, std::string name)
        : kind_(kind), name_(std::move(name)), state_(std::make_shared<sources::SourceState>()) {}
    // A source whose thread outlives it a moment shares the state it made.
    TSource(sources::SourceKind kind, std::string name, std::shared_ptr<sources::SourceState> state)
        : kind_(kind), name_(std::move(name)), state_(std::move(state)) {}
    const std::shared_ptr<sources::SourceState>& State() const noexcept { return state_; }

private:
    sources::SourceKind kind_;
    std::string name_;
    std::shared_ptr<sources::SourceState> state_;
};
