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

// The desktop's alert sound, the sound theme's "bell" event played through
// libcanberra. Requests queue up and play one after another, so three
// requests are heard as three beeps; none waits for the sound. Where no sound
// can be played (no sound server or device, no theme sound), each request
// rings the fallback instead (the display server's bell).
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
