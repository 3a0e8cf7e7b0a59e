#include "acquisition/Acquisition.h"

#include "measure/Measurement.h"
#include "sources/SourceName.h"

#include <cstring>

namespace acquisition {

std::int64_t StaleLimitNs(std::int64_t periodNs) noexcept {
    if (periodNs <= 0)
        return kFirstReadingNs;
    const std::int64_t periods = periodNs > INT64_MAX / kStalePeriods ? INT64_MAX : periodNs * kStalePeriods;
    return periods > kMinStaleNs ? periods : kMinStaleNs;
}

} // namespace acquisition

namespace {

using acquisition::Notice;
using acquisition::State;

std::string Seconds(std::int64_t ns) {
    const long long s = (ns + 500'000'000) / 1'000'000'000;
    return s == 1 ? "1 s" : std::to_string(s) + " s";
}

} // namespace

TAcquisition::TAcquisition(TParallelPort& port) : port_(port) {}

TAcquisition::~TAcquisition() = default;

void TAcquisition::Reset() {
    state_ = State::None;
    sample_ = acquisition::Sample();
    haveLatest_ = false;
    heldSinceNs_ = 0;
    interruptionsSeen_ = 0;
    readings_ = 0;
    loss_ = Loss::None;
    silence_ = Silence::None;
    skippedTold_ = skippedSeen_ = 0;
    skipReason_ = nullptr;
    skippedNoticeMade_ = false;
    readingSinceSkip_ = false;
}

std::unique_ptr<TSource> TAcquisition::Release() {
    // What the ticks found and nobody took yet is told all the same; so are
    // the skipped inputs not told yet, up to the last one.
    if (source_) {
        const TSource::Skipped skipped = source_->SkippedInputs();
        if (skipped.count != skippedSeen_) {
            skippedSeen_ = skipped.count;
            skipReason_ = skipped.reason;
        }
    }
    if (skippedSeen_ > skippedTold_)
        skippedDue_ = true;
    for (Notice& n : TakeNotices())
        queued_.push_back(std::move(n));
    std::unique_ptr<TSource> source = std::move(source_);
    portChosen_ = false;
    name_.clear();
    Reset();
    return source;
}

std::unique_ptr<TSource> TAcquisition::ChoosePort(const std::string& name) {
    std::unique_ptr<TSource> old = Release();
    portChosen_ = true;
    name_ = name;
    return old;
}

std::unique_ptr<TSource> TAcquisition::BeginOpening(const std::string& name) {
    std::unique_ptr<TSource> old = Release();
    name_ = name;
    state_ = State::Opening;
    return old;
}

void TAcquisition::Hold(std::unique_ptr<TSource> source, std::int64_t nowNs) {
    std::unique_ptr<TSource> old = Release();
    old.reset();
    if (!source)
        return;
    source_ = std::move(source);
    name_ = source_->Name();
    source_->setFullScale(fullScale_);
    state_ = State::Waiting;
    heldSinceNs_ = nowNs;
    interruptionsSeen_ = source_->Interruptions();
    // Inputs skipped before it was held (none, normally) are not this
    // choice's to tell.
    skippedTold_ = skippedSeen_ = source_->SkippedInputs().count;
}

void TAcquisition::Refuse() {
    state_ = State::None;
}

void TAcquisition::setFullScale(int volts) noexcept {
    fullScale_ = volts;
    if (source_)
        source_->setFullScale(volts);
}

void TAcquisition::AddSink(acquisition::Sink* sink) noexcept {
    if (!sink || sinkCount_ == kMaxSinks)
        return;
    for (int i = 0; i < sinkCount_; ++i)
        if (sinks_[i] == sink)
            return;
    sinks_[sinkCount_++] = sink;
}

void TAcquisition::RemoveSink(acquisition::Sink* sink) noexcept {
    for (int i = 0; i < sinkCount_; ++i) {
        if (sinks_[i] == sink) {
            for (int k = i + 1; k < sinkCount_; ++k)
                sinks_[k - 1] = sinks_[k];
            sinks_[--sinkCount_] = nullptr;
            return;
        }
    }
}

void TAcquisition::DropQueued() noexcept {
    if (!source_)
        return;
    source_->DropQueued();
    // What the source could not queue meanwhile was nobody's to read.
    skippedTold_ = skippedSeen_ = source_->SkippedInputs().count;
}

void TAcquisition::Hand(acquisition::Taken& taken) noexcept {
    ++readings_;
    for (int i = 0; i < sinkCount_; ++i)
        sinks_[i]->Take(taken);
}

const acquisition::Sample& TAcquisition::Tick(std::int64_t nowNs) noexcept {
    sample_.have = false;
    sample_.port = false;
    sample_.fresh = false;
    if (portChosen_)
        TickPort(nowNs);
    else if (source_)
        TickSource(nowNs);
    if (!sample_.have) {
        sample_.shownLength = 0;
        for (int i = 0; i < sinkCount_; ++i)
            sinks_[i]->Missing(nowNs);
    }
    return sample_;
}

void TAcquisition::TickPort(std::int64_t nowNs) noexcept {
    if (port_.Port() == TPortNumber::None) {
        state_ = State::None; // not claimed: no reading, and no word here
        return;
    }
    const std::uint8_t b = port_.Data();
    // A device that went away reads 0: that is no reading.
    if (port_.Lost()) {
        state_ = State::Lost;
        NoteLoss();
        return;
    }
    state_ = State::Live;
    sample_.have = sample_.port = sample_.fresh = true;
    sample_.byte = b;
    taken_.port = true;
    taken_.byte = b;
    taken_.reading.arrivedNs = nowNs;
    taken_.shownLength = 0;
    Hand(taken_);
}

void TAcquisition::TickSource(std::int64_t nowNs) noexcept {
    // Lost first, the latest reading after: a source publishes its last
    // reading before it marks itself lost, so that reading is taken here.
    // So is an interruption, which the next reading ends.
    const bool lost = source_->Lost();
    const bool interrupted = source_->Interrupted();
    // An interruption that began since the last tick is told even when the
    // readings after it came before this tick: it is ended at once below.
    const std::uint64_t interruptions = source_->Interruptions();
    if (interruptions != interruptionsSeen_) {
        interruptionsSeen_ = interruptions;
        if (!lost)
            BeginSilence(SilenceKind::Interrupted, 0);
    }
    // Every reading since the last tick, in order, each once.
    bool fresh = false;
    taken_.port = false;
    while (source_->Next(taken_.reading)) {
        MakeShown(taken_);
        Hand(taken_);
        fresh = true;
    }
    if (fresh) {
        latest_ = taken_;
        haveLatest_ = true;
    }
    NoteSkipped(nowNs, fresh);

    const auto give = [&] {
        sample_.have = true;
        sample_.fresh = fresh;
        sample_.reading = latest_.reading;
        std::memcpy(sample_.shown, latest_.shown, sizeof sample_.shown);
        sample_.shownLength = latest_.shownLength;
    };
    if (lost) {
        state_ = State::Lost;
        NoteLoss();
        if (fresh)
            give(); // the last reading before the loss
        return;
    }
    if (interrupted && !fresh) {
        // The source knows its readings are missing now: none until the next.
        state_ = State::Stale;
        BeginSilence(SilenceKind::Interrupted, 0);
        return;
    }
    const std::int64_t period = source_->PeriodNs();
    if (!haveLatest_) {
        state_ = State::Waiting;
        const std::int64_t waited = nowNs - heldSinceNs_;
        if (waited > (period > 0 ? acquisition::StaleLimitNs(period) : acquisition::kFirstReadingNs)) {
            state_ = State::Stale;
            BeginSilence(SilenceKind::NeverRead, waited);
        }
        return;
    }
    const std::int64_t age = nowNs - latest_.reading.arrivedNs;
    if (age > acquisition::StaleLimitNs(period)) {
        state_ = State::Stale;
        BeginSilence(SilenceKind::Silent, age);
        return;
    }
    EndSilence();
    state_ = State::Live;
    give();
}

void TAcquisition::BeginSilence(SilenceKind kind, std::int64_t ageNs) noexcept {
    if (silence_ == Silence::Untold || silence_ == Silence::Told)
        return;
    silence_ = Silence::Untold;
    silenceKind_ = kind;
    staleAgeNs_ = ageNs;
}

void TAcquisition::EndSilence() noexcept {
    if (silence_ == Silence::Untold)
        silence_ = Silence::EndedUntold;
    else if (silence_ == Silence::Told)
        silence_ = Silence::Resumed;
}

void TAcquisition::NoteSkipped(std::int64_t nowNs, bool readingCame) noexcept {
    const TSource::Skipped skipped = source_->SkippedInputs();
    if (skipped.count != skippedSeen_) {
        if (skippedSeen_ == skippedTold_)
            untoldSinceNs_ = nowNs;
        skippedSeen_ = skipped.count;
        skipReason_ = skipped.reason;
        // A reading taken with them may have come after them: the episode
        // is over as far as anyone can tell.
        readingSinceSkip_ = readingCame;
    } else if (readingCame && skippedSeen_ > skippedTold_) {
        readingSinceSkip_ = true;
    }
    if (skippedSeen_ > skippedTold_ && !skippedDue_) {
        // An episode ends when readings come again, or tells itself once it
        // has gone on for a while (every input skipped); and notices are
        // spaced out, the count in between going with the next one.
        const bool ended = readingSinceSkip_ || nowNs - untoldSinceNs_ >= acquisition::kSkippedAfterNs;
        const bool spaced = !skippedNoticeMade_ || nowNs - lastSkippedNoticeNs_ >= acquisition::kSkippedGapNs;
        if (ended && spaced) {
            skippedDue_ = true;
            skippedNoticeMade_ = true;
            lastSkippedNoticeNs_ = nowNs;
        }
    }
}

void TAcquisition::MakeShown(acquisition::Taken& taken) noexcept {
    char text[measure::kValueTextSize];
    const sources::Reading& r = taken.reading;
    const int n = measure::ShownValue(r.value, r.digits, measure::NumberBudget(r.unit), text);
    const int length = n > 0 && n < acquisition::kShownSize ? n : 0;
    std::memcpy(taken.shown, text, std::size_t(length));
    taken.shown[length] = '\0';
    taken.shownLength = length;
}

std::vector<Notice> TAcquisition::TakeNotices() {
    std::vector<Notice> notices = std::move(queued_);
    queued_.clear();
    const std::string name = sources::ShortName(name_);
    if (skippedDue_) {
        skippedDue_ = false;
        const std::uint64_t count = skippedSeen_ - skippedTold_;
        skippedTold_ = skippedSeen_;
        readingSinceSkip_ = false;
        if (count > 0) {
            const std::string lines =
                count == 1 ? "1 linha ignorada" : std::to_string(count) + " linhas ignoradas";
            notices.push_back(
                {Notice::Skipped,
                 name + ": " + lines + (skipReason_ ? std::string(": ") + skipReason_ : "") + "."});
        }
    }
    if (silence_ == Silence::Untold || silence_ == Silence::EndedUntold) {
        silence_ = silence_ == Silence::Untold ? Silence::Told : Silence::Resumed;
        switch (silenceKind_) {
        case SilenceKind::Interrupted: {
            std::string why = source_ ? source_->InterruptionReason() : std::string();
            if (why.empty())
                why = "A fonte " + name + " está sem medidas.";
            notices.push_back(
                {Notice::Stale, why + " Nada é mostrado nem gravado até que as medidas voltem."});
            break;
        }
        case SilenceKind::NeverRead:
            notices.push_back({Notice::Stale, "A fonte " + name + " não enviou nenhuma medida em " +
                                                  Seconds(staleAgeNs_) +
                                                  ": nada é mostrado nem gravado até que envie."});
            break;
        case SilenceKind::Silent:
            notices.push_back({Notice::Stale, "A fonte " + name + " não envia medidas há " + Seconds(staleAgeNs_) +
                                                  ": nada é mostrado nem gravado até que volte a enviar."});
            break;
        }
    }
    if (silence_ == Silence::Resumed) {
        silence_ = Silence::None;
        notices.push_back({Notice::Resumed, "A fonte " + name + " voltou a enviar medidas."});
    }
    if (loss_ == Loss::Untold) {
        loss_ = Loss::Told;
        std::string why = source_ ? source_->LostReason() : std::string();
        if (why.empty())
            why = name + " deixou de responder: o dispositivo da porta sumiu.";
        notices.push_back({Notice::Lost, why});
    }
    return notices;
}
