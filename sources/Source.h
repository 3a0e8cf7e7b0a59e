#pragma once
// A source of readings: the parallel port's converter, a libsigrok device or
// a serial line. The display tick, the recorder and the logger see only this.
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
#include "sources/SourceName.h"

#include <atomic>
#include <memory>
#include <string>

namespace sources {

// What a source's thread and the source object share; the thread may hold
// it a little longer than the object lives.
struct SourceState {
    LatestReading latest;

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

    // The source went away (unplugged, closed by the device, its session
    // ended). It stays lost: open it again to resume. Never blocks.
    virtual bool Lost() const noexcept { return state_->Lost(); }
    // Why, as one sentence for the user, in Portuguese; empty while not lost.
    virtual std::string LostReason() const;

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
