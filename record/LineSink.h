#pragma once
// Each new reading becomes one line, made once, and the very same texts go
// to the recording's file and to the broker: the window and the logger both
// hand their readings here (an acquisition::Sink), so that a face that
// records and publishes sends exactly the lines it writes.
//
// A line's time is the wall clock when its reading was taken; its seconds
// count from the start of the recording, or, with no recording, from the
// start of publishing. A recording that starts while publishing makes its
// start the origin of both, and the broker is told a new run begins. A
// reading taken before the recording started is not the recording's.
//
// Take, Missing and Alarm run in the tick: no allocation, lock or wait.
// What went wrong there is kept for the face to tell afterwards.

#include "acquisition/Sink.h"
#include "broker/Payloads.h"
#include "record/RecordLine.h"

#include <cstdint>

class TRecorder;
namespace broker {
class Publisher;
} // namespace broker

class TLineSink final : public acquisition::Sink {
public:
    // The scale in force: the port's text factor, the full scale (5 or 50
    // volts; 0 while no range is applied) and the gain.
    void setScale(long double textFactor, int fullScale, long long gain) noexcept {
        textFactor_ = textFactor;
        fullScale_ = fullScale;
        gain_ = gain;
    }
    // The recorder whose recording takes the lines while it runs; nullptr
    // for none.
    void setRecorder(TRecorder* recorder) noexcept { recorder_ = recorder; }
    // The publisher the lines go to; nullptr to stop. It takes the readings
    // taken from now on, or, given while a recording runs, those of the
    // recording: the very lines of its file. One that starts with no
    // recording running counts its seconds from now.
    void setPublisher(broker::Publisher* publisher) noexcept;

    void Take(const acquisition::Taken& taken) noexcept override;
    void Missing(std::int64_t nowNs) noexcept override;
    // A crossing the alarm counted, for the broker, stamped now.
    void Alarm(bool up, long long count) noexcept;

    // The recording refused a line (it ended on its own: its Stop() says
    // why); cleared by the call.
    bool TakeRecordingFailure() noexcept {
        const bool failed = recordingFailed_;
        recordingFailed_ = false;
        return failed;
    }
    // A reading whose value no message can carry (its text is longer than a
    // sample's field): its text, once per publishing; nullptr otherwise.
    const char* TakeUnpublishable() noexcept {
        if (!unpublishablePending_)
            return nullptr;
        unpublishablePending_ = false;
        return unpublishable_;
    }

    // The line of the last reading taken (tests, and what a face shows of it).
    const record::Line& LastLine() const noexcept { return line_; }

private:
    // The origin of the seconds of a line taken at takenNs, on the
    // monotonic clock: a new recording's start once its first reading
    // comes (the readings taken before it stay on the origin before).
    std::int64_t Origin(std::int64_t takenNs) noexcept;

    record::LineFormatter formatter_;
    record::Line line_;
    broker::Sample sample_;
    broker::AlarmEvent alarm_;
    TRecorder* recorder_ = nullptr;
    broker::Publisher* publisher_ = nullptr;
    long double textFactor_ = 1;
    int fullScale_ = 0;
    long long gain_ = 1;
    std::int64_t originNs_ = 0;
    std::int64_t publishedSinceNs_ = 0; // the publisher takes readings from then on
    // The start of the recording that set the origin; 0 for none.
    std::int64_t recordingStartNs_ = 0;
    bool recordingFailed_ = false;
    bool unpublishableTold_ = false;
    bool unpublishablePending_ = false;
    char unpublishable_[48] = "";
};
