#pragma once
// Opening and closing the window's sources away from the window's thread:
// opening a meter on a serial line takes seconds while libsigrok asks it who
// it is, and closing one waits for its driver to stop. The window goes on
// meanwhile and hears the outcome on its own thread.
//
// One thread of the opener does both, in the order asked, so that a source
// is closed before it is opened again (a serial line is held exclusively).
// Only the newest request counts: a source an older request opened is
// closed again at once.

#include "sources/Sources.h"

#include <QObject>
#include <functional>
#include <memory>
#include <string>

class TSourceOpener : public QObject {
    Q_OBJECT
public:
    using OpenFunction = std::function<sources::OpenResult(const std::string& name)>;

    explicit TSourceOpener(QObject* parent = nullptr);
    // Closes whatever it still holds on its thread. Waits a few seconds at
    // most for closes asked for before, and not at all for an open under
    // way, which is closed again on its own when it is done.
    ~TSourceOpener() override;

    // Opens the source of that name, once the one given (if any) is closed.
    // OnOpened follows, unless another request comes first.
    void Open(const std::string& name, std::unique_ptr<TSource> release = nullptr);
    // Closes the source given, if any, and drops a request not yet answered.
    void Release(std::unique_ptr<TSource> source);

    // A request of Open's is not answered yet.
    bool Pending() const noexcept { return pending_; }
    // The name of the request not yet answered.
    const std::string& PendingName() const noexcept { return pendingName_; }

    // The answer to the newest request, on the window's thread: the source,
    // or nullptr with one message for the user.
    std::function<void(std::unique_ptr<TSource> source, const std::string& error)> OnOpened;

    // sources::OpenSource unless replaced (before the first request); runs
    // on the opener's thread.
    void setOpenFunction(OpenFunction open);

    struct Shared;

private:
    void Request(const std::string& name, std::unique_ptr<TSource> release);
    void Deliver();

    std::shared_ptr<Shared> shared_;
    bool pending_ = false;
    std::string pendingName_;
};
