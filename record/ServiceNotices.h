#pragma once
// What the logger tells the service manager when systemd runs it as a
// service (Type=notify): READY=1 once it records, a STATUS= line of what it
// does, WATCHDOG=1 from its tick, at most once every half of the watchdog's
// period (a tick that stops, the process stopped or hung, lets the watchdog
// end it), and STOPPING=1 at the end. Outside systemd (no NOTIFY_SOCKET)
// every call does nothing.
//
// Its messages go to the journal with their priorities: when standard
// error is the journal's stream (JOURNAL_STREAM names it), each line starts
// with the kernel's priority prefix ("<3>", "<4>", "<6>"); on a terminal or
// in a file they are as ever.

#include <QString>

#include <cstdint>

namespace service {

enum class Priority { Error = 3, Warning = 4, Info = 6 };

// The prefix a message line of that priority takes on standard error: ""
// unless standard error is the journal's stream (looked at once).
const char* LinePrefix(Priority priority);
// text (whole lines) with that prefix before each of its lines.
QByteArray ForJournal(Priority priority, QByteArray text);

class Notices {
public:
    // Reads whether a watchdog is asked for, and its period.
    Notices();

    void Ready(const QString& status);
    void Status(const QString& status);
    // From the tick: a watchdog ping when one is due. No allocation unless
    // one is sent.
    void Tick(std::int64_t nowNs) noexcept;
    void Stopping(const QString& status);

    // The watchdog's period asked for, in ns; 0 for none.
    std::int64_t WatchdogNs() const noexcept { return watchdogNs_; }
    // A service manager listens (NOTIFY_SOCKET is set).
    bool Active() const noexcept { return active_; }

private:
    void Send(const QByteArray& text);

    bool active_ = false;
    std::int64_t watchdogNs_ = 0;
    std::int64_t lastPingNs_ = 0;
    bool pinged_ = false;
};

} // namespace service
