#pragma once
// The readings, for the window and the logger alike: the source chosen (the
// parallel port, or another source once it is open), its states, each new
// reading handed once to the sinks (Sink.h), and what each tick shows.
//
// Every reading a source gives is taken on the next tick, in order, with
// the time it was taken, and handed to each sink once: nothing is repeated
// to fill ticks, and nothing between two ticks is lost. The parallel port
// gives one reading per tick.
//
// The display gets the latest reading or none, never a made-up one:
//
//   - the parallel port gives its byte on every tick while it is held; a
//     port that could not be claimed, or whose device went away, gives none;
//   - another source gives its latest reading while it is fresh: a meter
//     slower than the ticks is shown again, but a reading older than
//     max(2 s, 3 of the source's periods) is no reading (the source stopped
//     sending), nor is anything before the first reading, while the source
//     is being opened, or once it is gone. The last reading before a loss is
//     still given. A source that knows its readings are missing now (a
//     remote bench's gap: TSource::Interrupted) gives none from then on,
//     as a stale one, until its next reading.
//
// What the user must hear of (a source gone or silent, inputs it skipped) is
// gathered as notices, each told once: the tick only sets flags, and the
// face takes the texts afterwards, away from the tick.
//
//   TAcquisition acq(port);
//   acq.ChoosePort("LPT1");                  // or acq.Hold(std::move(source), now)
//   ...on every tick:
//   acq.AddSink(&recording);                 // each new reading, once
//   ...on every tick:
//   const acquisition::Sample& s = acq.Tick(sources::MonotonicNs());
//   if (s.have) draw(s); else drawNothing();
//   if (acq.HasNotices()) later([&] { for (auto& n : acq.TakeNotices()) tell(n.text); });
//
// Tick() never blocks, locks or allocates.

#include "acquisition/Sink.h"
#include "parport/ParallelPort.h"
#include "sources/Reading.h"
#include "sources/Source.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace acquisition {

enum class State {
    None,    // nothing chosen, or a parallel port that is not held
    Opening, // a source is being opened
    Waiting, // a source is open and has given no reading yet
    Live,    // readings come (the port held, or a source's fresh reading)
    Stale,   // a source gave nothing for too long
    Lost,    // the port's device or the source went away
};

struct Sample {
    // A reading this tick; without one, nothing is shown or recorded.
    bool have = false;
    // From the parallel port: `byte` is the converter's reading.
    bool port = false;
    // New readings came this tick (every port reading is new).
    bool fresh = false;
    std::uint8_t byte = 0;
    // Another source's reading, with its value, unit, digits and qualifier.
    sources::Reading reading;
    // That reading as the voltage field shows it, before its unit, with a
    // '.' point (measure::ShownValue), so that a recording writes exactly
    // what was shown. Empty when no text of it fits.
    char shown[kShownSize] = {};
    int shownLength = 0;
};

struct Notice {
    enum Kind {
        Lost,    // the port's device or the source went away
        Stale,   // no reading for too long, or none at all since it opened
        Resumed, // readings came again after a Stale notice
        Skipped, // inputs the source skipped since the last such notice
    };
    Kind kind;
    std::string text; // one sentence (or two) for the user, in Portuguese
};

// How old a reading may be before it counts as none: three of the source's
// periods, and never less than 2 s.
constexpr std::int64_t kMinStaleNs = 2'000'000'000;
constexpr int kStalePeriods = 3;
// The wait for a source's first reading while its pace is unknown (a serial
// board may take seconds after it is opened, as an Arduino does while it
// resets).
constexpr std::int64_t kFirstReadingNs = 10'000'000'000;
// Skipped inputs are told once readings come again, or once they have gone
// on this long; and not more often than every kSkippedGapNs (the count of
// those in between is told with the next).
constexpr std::int64_t kSkippedAfterNs = 2'000'000'000;
constexpr std::int64_t kSkippedGapNs = 10'000'000'000;

// The age limit for a source with the given period (0: unknown).
std::int64_t StaleLimitNs(std::int64_t periodNs) noexcept;

} // namespace acquisition

class TAcquisition {
public:
    // port: the face's parallel port (the window's, or the logger's own),
    // which the face claims and releases itself; the ticks read it while it
    // is the source chosen.
    explicit TAcquisition(TParallelPort& port);
    ~TAcquisition();
    TAcquisition(const TAcquisition&) = delete;
    TAcquisition& operator=(const TAcquisition&) = delete;

    // The parallel port (name: "LPT1", for messages) is the source from now
    // on; a source held before is handed back to be closed.
    std::unique_ptr<TSource> ChoosePort(const std::string& name);
    // Another source is being opened (name for messages); until Hold, ticks
    // give none. A source held before is handed back to be closed.
    std::unique_ptr<TSource> BeginOpening(const std::string& name);
    // The source opened: from now on ticks give its readings.
    void Hold(std::unique_ptr<TSource> source, std::int64_t nowNs);
    // It could not be opened (the face tells why): ticks give none.
    void Refuse();
    // The source held goes, to be closed by the caller; nothing is chosen.
    // Skipped inputs not told yet are told with the next TakeNotices.
    std::unique_ptr<TSource> Release();

    acquisition::State State() const noexcept { return state_; }
    // The source held, or nullptr (also while the port is chosen).
    TSource* Source() const noexcept { return source_.get(); }
    // The name of the source chosen, for messages.
    const std::string& Name() const noexcept { return name_; }
    bool PortChosen() const noexcept { return portChosen_; }

    // The chosen range's volts at the top (5 or 50), for a source that scales
    // by it (a serial line in counts).
    void setFullScale(int volts) noexcept;

    // Sinks, in the order added; each gets every new reading. At most
    // kMaxSinks; a sink stays until removed.
    static constexpr int kMaxSinks = 4;
    void AddSink(acquisition::Sink* sink) noexcept;
    void RemoveSink(acquisition::Sink* sink) noexcept;

    // One tick at nowNs (sources::MonotonicNs()): the port is read once, or
    // the source's new readings taken, each handed to the sinks; then this
    // tick's reading for the display, or none. Never blocks, locks or
    // allocates.
    const acquisition::Sample& Tick(std::int64_t nowNs) noexcept;
    const acquisition::Sample& Last() const noexcept { return sample_; }

    // Whether there are notices to take; cheap, for every tick.
    bool HasNotices() const noexcept {
        return loss_ == Loss::Untold ||
               (silence_ != Silence::None && silence_ != Silence::Told) || skippedDue_ || !queued_.empty();
    }
    // The notices since the last call, in the order they arose. Allocates:
    // call it away from the tick.
    std::vector<acquisition::Notice> TakeNotices();

    // Forgets a source's readings not taken yet: ticks stopped meanwhile
    // (the display was off), and nothing of that time is shown or recorded.
    void DropQueued() noexcept;

    // Readings handed to the sinks since the source was chosen.
    std::uint64_t Readings() const noexcept { return readings_; }

private:
    void Reset();
    void TickPort(std::int64_t nowNs) noexcept;
    void TickSource(std::int64_t nowNs) noexcept;
    void NoteSkipped(std::int64_t nowNs, bool readingCame) noexcept;
    void Hand(acquisition::Taken& taken) noexcept;
    static void MakeShown(acquisition::Taken& taken) noexcept;

    acquisition::Sink* sinks_[kMaxSinks] = {};
    int sinkCount_ = 0;
    acquisition::Taken taken_; // the reading being handed over

    TParallelPort& port_;
    std::unique_ptr<TSource> source_;
    std::string name_;
    bool portChosen_ = false;
    acquisition::State state_ = acquisition::State::None;
    acquisition::Sample sample_;
    int fullScale_ = 5;

    // The latest reading of the source, as shown, and whether there is one.
    acquisition::Taken latest_;
    bool haveLatest_ = false;
    std::int64_t heldSinceNs_ = 0;
    std::uint64_t interruptionsSeen_ = 0;
    std::uint64_t readings_ = 0;

    // Notices to tell.
    // The loss of the port's device or of the source: told once.
    enum class Loss { None, Untold, Told };
    Loss loss_ = Loss::None;
    // An episode without readings, and what is to be told of it:
    //   None --silent--> Untold --told--> Told --readings--> Resumed --told--> None
    //   Untold --readings--> EndedUntold --told (both)--> None
    enum class Silence { None, Untold, Told, EndedUntold, Resumed };
    enum class SilenceKind {
        Silent,      // no reading for too long
        NeverRead,   // none at all since it was held
        Interrupted, // the source's own interruption (TSource::Interrupted)
    };
    Silence silence_ = Silence::None;
    SilenceKind silenceKind_ = SilenceKind::Silent;
    std::int64_t staleAgeNs_ = 0;
    void NoteLoss() noexcept {
        if (loss_ == Loss::None)
            loss_ = Loss::Untold;
    }
    // An episode begins, unless one is under way.
    void BeginSilence(SilenceKind kind, std::int64_t ageNs) noexcept;
    void EndSilence() noexcept;
    // Notices of a choice that was let go, made when it went.
    std::vector<acquisition::Notice> queued_;

    // Skipped inputs: the source's count when the last notice was made, and
    // since when there are untold ones.
    std::uint64_t skippedTold_ = 0;
    std::uint64_t skippedSeen_ = 0;
    const char* skipReason_ = nullptr;
    std::int64_t untoldSinceNs_ = 0;
    std::int64_t lastSkippedNoticeNs_ = 0;
    bool skippedNoticeMade_ = false;
    bool skippedDue_ = false;
    bool readingSinceSkip_ = false;
};
