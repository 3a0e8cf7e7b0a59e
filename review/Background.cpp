#include "review/Background.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace review {

TBackground::TBackground(QObject* parent) : QObject(parent) {}

TBackground::~TBackground() {
    cancel_ = true;
    if (thread_.joinable())
        thread_.join();
}

bool TBackground::Start(std::function<void()> work, std::function<void()> done) {
    if (busy_)
        return false;
    if (thread_.joinable())
        thread_.join(); // ended already: its done has been handed back
    busy_ = true;
    cancel_ = false;
    progress_ = 0;
    thread_ = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
        work();
        // Handed back through the event loop; a destroyed object has joined
        // this thread and takes no more events.
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(done)] {
                busy_ = false;
                if (done)
                    done();
            },
            Qt::QueuedConnection);
    });
    return true;
}

void TBackground::Wait() {
    while (busy_)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace review
