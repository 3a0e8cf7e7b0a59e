#pragma once
// Component events: a callback bound by the owner, called with the sending
// component. An unassigned event is simply not called.

#include <functional>

class QObject;

using TNotifyEvent = std::function<void(QObject* Sender)>;

inline void Fire(const TNotifyEvent& event, QObject* sender) {
    if (event)
        event(sender);
}
