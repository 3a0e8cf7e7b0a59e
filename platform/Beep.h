#pragma once
// The system's alert sound. Requests are queued and return at once; tests
// install a counting beeper instead.

#include <functional>
#include <memory>

namespace tg {

class Beeper {
public:
    virtual ~Beeper() = default;
    virtual void Beep() = 0;
};

// Installs a beeper (nullptr restores the desktop's own); returns the previous one.
Beeper* SetBeeper(Beeper* beeper);

// One alert sound (the message beep of type 0).
void MessageBeep();

// Sounds played one after another. A request while a sound plays waits its
// turn, but only a few wait: a signal hovering at an alarm threshold asks
// for far more beeps than can be heard, and those must not go on sounding
// long after the alarm is over. Further requests are dropped until the
// backlog has shrunk.
class BeepQueue {
public:
    // The most requests waiting behind the one being played: one alarm's
    // three beeps always fit.
    static constexpr int MaxWaiting = 3;

    // play() starts one sound and returns whether it did; when it did,
    // Finished() must be called once the sound has ended.
    explicit BeepQueue(std::function<bool()> play) : play_(std::move(play)) {}

    // One request; false when it was dropped.
    bool Request();
    void Finished();

    bool Playing() const { return playing_; }
    int Waiting() const { return waiting_; }

private:
    void PlayNext();

    std::function<bool()> play_;
    int waiting_ = 0;
    bool playing_ = false;
};

// Reports, from any thread, that a sound has ended, delivered to the
// listener on the event loop's thread. The sound library calls back on a
// thread of its own, when the application object may be going away or gone:
// the report is a few bytes into a pipe that the event loop watches, and
// touches nothing else. The pipe stays open for the life of the process, so
// a late report never lands in a file opened since; a report for a listener
// that is gone is dropped.
class SoundEnds {
public:
    // Listens on the thread that makes it, which must run a Qt event loop;
    // without a QCoreApplication nothing is delivered (Listening() is false).
    explicit SoundEnds(std::function<void()> onEnd);
    ~SoundEnds();
    SoundEnds(const SoundEnds&) = delete;
    SoundEnds& operator=(const SoundEnds&) = delete;

    bool Listening() const { return listening_; }
    // What the reporting side passes to Report.
    void* Token() const { return token_; }
    // From any thread; async-signal-safe.
    static void Report(void* token) noexcept;

private:
    void* token_;
    bool listening_ = false;
};

// The desktop's alert sound, the sound theme's "bell" event played through
// libcanberra. Requests queue up (BeepQueue) and play one after another, so
// three requests are heard as three beeps; none waits for the sound. Where no sound
// can be played (no sound server or device, no theme sound, no event loop
// to hear of a sound's end), each request rings the fallback instead (the
// display server's bell).
class DesktopBeeper final : public Beeper {
public:
    explicit DesktopBeeper(std::function<void()> fallback = {});
    ~DesktopBeeper() override;
    void Beep() override;

    // Whether the sound system accepted the last request (false once it fell back).
    bool SoundAvailable() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace tg
