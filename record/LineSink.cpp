#include "record/LineSink.h"

#include "broker/Publisher.h"
#include "measure/Time.h"
#include "record/Recorder.h"

#include <cstring>

void TLineSink::setPublisher(broker::Publisher* publisher) noexcept {
    if (publisher && publisher != publisher_) {
        if (recorder_ && recorder_->Recording()) {
            publishedSinceNs_ = recorder_->StartNs();
        } else {
            originNs_ = publishedSinceNs_ = measure::MonotonicNs();
        }
    }
    publisher_ = publisher;
    unpublishableTold_ = unpublishablePending_ = false;
}

std::int64_t TLineSink::Origin(std::int64_t takenNs) noexcept {
    if (recorder_ && recorder_->Recording() && recorder_->StartNs() != recordingStartNs_ &&
        takenNs >= recorder_->StartNs()) {
        // A new recording: its start is the origin from now on, for the
        // broker too, which learns that its seconds start again.
        recordingStartNs_ = recorder_->StartNs();
        originNs_ = recordingStartNs_;
        if (publisher_)
            publisher_->BeginRun();
    }
    return originNs_;
}

void TLineSink::Take(const acquisition::Taken& taken) noexcept {
    // Each reading is the recording's line when it was taken since the
    // recording began, and the broker's when since the publishing did.
    const bool recording = recorder_ && recorder_->Recording();
    const bool recorded = recording && taken.reading.arrivedNs >= recorder_->StartNs();
    const bool published = publisher_ && taken.reading.arrivedNs >= publishedSinceNs_;
    if (!recorded && !published)
        return;
    const std::int64_t origin = Origin(taken.reading.arrivedNs);
    // The wall clock when the reading was taken: now, less its age.
    const std::int64_t monoNow = measure::MonotonicNs();
    timespec wall = measure::WallNow();
    const std::int64_t age = monoNow > taken.reading.arrivedNs ? monoNow - taken.reading.arrivedNs : 0;
    const std::int64_t wallNs = std::int64_t(wall.tv_sec) * 1'000'000'000 + wall.tv_nsec - age;
    wall.tv_sec = time_t(measure::FloorDiv(wallNs, 1'000'000'000));
    wall.tv_nsec = long(measure::FloorMod(wallNs, 1'000'000'000));
    const std::int64_t elapsed = taken.reading.arrivedNs - origin;
    if (taken.port)
        formatter_.Make(line_, wall, elapsed, taken.byte, textFactor_, fullScale_, gain_);
    else
        formatter_.Make(line_, wall, elapsed, taken.reading, taken.shown, std::size_t(taken.shownLength),
                        fullScale_, gain_);

    if (recorded && !recorder_->Write(line_))
        recordingFailed_ = true;

    if (!published)
        return;
    if (record::LineFormatter::ToSample(line_, sample_) && publisher_->Put(sample_))
        return;
    // A value whose text does not fit a message: no reading there, told once.
    publisher_->Missing();
    if (!unpublishableTold_) {
        unpublishableTold_ = unpublishablePending_ = true;
        const std::size_t n = line_.value.length < sizeof unpublishable_ ? line_.value.length
                                                                          : sizeof unpublishable_ - 1;
        std::memcpy(unpublishable_, line_.text + line_.value.at, n);
        unpublishable_[n] = '\0';
    }
}

void TLineSink::Missing(std::int64_t) noexcept {
    if (publisher_)
        publisher_->Missing();
}

void TLineSink::Alarm(bool up, long long count) noexcept {
    if (!publisher_)
        return;
    alarm_.up = up ? 1 : 0;
    alarm_.count = count;
    if (formatter_.WallTime(alarm_.time, measure::WallNow()) > 0)
        publisher_->Alarm(alarm_);
}
