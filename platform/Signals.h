#pragma once
// The end of a session: SIGTERM (shutdown, log-out, systemctl), SIGINT
// (Ctrl+C in a terminal) and SIGHUP (the terminal went away) are turned into
// a call on the event loop's thread, so the program can close as the user
// would close it, saving what it keeps. A second of these signals while the
// first is being handled ends the process at once, by that signal.

#include <functional>

class QObject;

namespace tg {

// From now on, the first of the three signals calls onSignal(signo) from the
// event loop, with context as the receiver (nothing is called once context
// is gone). Later calls replace the handler. A signal that was ignored when
// the program started (nohup, a background job) stays ignored. Returns false
// when the signals could not be caught (they then keep their default action).
bool EndOnSignals(QObject* context, std::function<void(int signo)> onSignal);

// Back to the default action for the signals handled, and no handler; a
// signal already received and not yet delivered is dropped.
void StopEndingOnSignals();

} // namespace tg
