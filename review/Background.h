#pragma once
// Long work away from the window's thread (reading a day's recording,
// copying its lines), with its progress and a way to cancel it, so that
// the window never freezes: the work runs on a thread of its own and its
// end is handed back to the thread this object lives on.

#include <QObject>

#include <atomic>
#include <functional>
#include <thread>

namespace review {

class TBackground : public QObject {
    Q_OBJECT
public:
    explicit TBackground(QObject* parent = nullptr);
    // Cancels work still running and waits for it: what it captured must
    // outlive it.
    ~TBackground() override;

    // Runs work on its own thread, then done on this object's thread (from
    // its event loop). One piece of work at a time: false while one runs.
    bool Start(std::function<void()> work, std::function<void()> done);
    bool Busy() const noexcept { return busy_; }

    // Asks the work to stop; it looks at Cancel() when it can.
    void Cancel() noexcept { cancel_ = true; }
    const std::atomic<bool>& CancelFlag() const noexcept { return cancel_; }
    bool Cancelled() const noexcept { return cancel_; }

    // The part done, 0 to 1, set by the work from any thread.
    void setProgress(double part) noexcept { progress_ = part; }
    double Progress() const noexcept { return progress_; }

    // Waits for the work to end (tests; the window never waits).
    void Wait();

private:
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    std::atomic<double> progress_{0};
    bool busy_ = false;
};

} // namespace review
