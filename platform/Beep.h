#pragma once
// The system's alert sound. Requests are queued and return at once; tests
// install a counting beeper instead.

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

} // namespace tg
