#include "app/SourceOpener.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// How long the end waits for the closes asked for before it: a libsigrok
// source waits at most five seconds for its driver.
constexpr auto kCloseWait = std::chrono::seconds(6);

struct Job {
    std::uint64_t number = 0;
    std::string name; // empty: nothing to open
    std::unique_ptr<TSource> release;
};

} // namespace

struct TSourceOpener::Shared {
    std::mutex mutex; // everything below
    std::condition_variable changed;
    std::deque<Job> jobs;
    std::uint64_t newest = 0; // the number of the newest request
    // The answer to a request, until the window takes it.
    bool answered = false;
    std::uint64_t answerNumber = 0;
    std::unique_ptr<TSource> source;
    std::string error;
    TSourceOpener* owner = nullptr; // nullptr once the opener is gone
    bool opening = false;           // an open is under way
    bool running = false;           // the thread is there
    OpenFunction open;

    void Run();
};

void TSourceOpener::Shared::Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return !jobs.empty() || !owner; });
        if (jobs.empty())
            break;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        // An answer nobody will take any more is closed with the rest.
        std::unique_ptr<TSource> stale;
        if (answered && (answerNumber != newest || !owner)) {
            stale = std::move(source);
            answered = false;
        }
        const bool wanted = !job.name.empty() && job.number == newest && owner;
        opening = wanted;
        lock.unlock();
        job.release.reset(); // closes it
        stale.reset();
        sources::OpenResult result;
        if (wanted) {
            try {
                result = open(job.name);
            } catch (...) {
                result.error = "Dispositivo " + job.name + " não disponível: faltou memória. Escolha outro.";
            }
        }
        lock.lock();
        opening = false;
        if (wanted && job.number == newest && owner) {
            source = std::move(result.source);
            error = std::move(result.error);
            answered = true;
            answerNumber = job.number;
            // The owner is alive while the lock is held: its destructor
            // takes the lock to leave.
            QMetaObject::invokeMethod(
                owner, [o = owner] { o->Deliver(); }, Qt::QueuedConnection);
        } else if (result.source) {
            lock.unlock();
            result.source.reset();
            lock.lock();
        }
        changed.notify_all();
    }
    // Whatever is still held goes with the thread.
    std::unique_ptr<TSource> left = std::move(source);
    answered = false;
    running = false;
    changed.notify_all();
    lock.unlock();
    left.reset();
}

TSourceOpener::TSourceOpener(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
    shared_->open = [](const std::string& name) { return sources::OpenSource(name); };
}

TSourceOpener::~TSourceOpener() {
    Shared& s = *shared_;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.owner = nullptr;
    s.changed.notify_all();
    if (!s.running)
        return;
    // The thread closes what it was given and ends; an open under way is
    // not waited for.
    s.changed.wait_for(lock, kCloseWait, [&s] { return !s.running || s.opening; });
}

void TSourceOpener::setOpenFunction(OpenFunction open) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->open = std::move(open);
}

void TSourceOpener::Open(const std::string& name, std::unique_ptr<TSource> release) {
    pending_ = true;
    pendingName_ = name;
    Request(name, std::move(release));
}

void TSourceOpener::Release(std::unique_ptr<TSource> source) {
    pending_ = false;
    pendingName_.clear();
    if (!source) {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (!shared_->running)
            return; // nothing to close, nothing under way
    }
    Request(std::string(), std::move(source));
}

void TSourceOpener::Request(const std::string& name, std::unique_ptr<TSource> release) {
    Shared& s = *shared_;
    std::lock_guard<std::mutex> lock(s.mutex);
    Job job;
    job.number = ++s.newest;
    job.name = name;
    job.release = std::move(release);
    s.jobs.push_back(std::move(job));
    if (!s.running) {
        s.running = true;
        // The thread holds the shared part, so it may outlive the opener.
        std::thread([shared = shared_] { shared->Run(); }).detach();
    }
    s.changed.notify_all();
}

void TSourceOpener::Deliver() {
    std::unique_ptr<TSource> source;
    std::string error;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        Shared& s = *shared_;
        if (!s.answered || s.answerNumber != s.newest)
            return; // a newer request came meanwhile
        source = std::move(s.source);
        error = std::move(s.error);
        s.answered = false;
    }
    pending_ = false;
    pendingName_.clear();
    if (OnOpened)
        OnOpened(std::move(source), error);
}
