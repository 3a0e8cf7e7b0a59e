/*
 * Feeds a broker's readings to the display at an even pace, with two threads meeting in one shared
 * part. The subscriber's thread puts readings and breaks into the pacer under the mutex and wakes
 * the pacing thread, which publishes what is due and sleeps until the next item. Opening starts
 * the pacing thread only once the link is up; closing stops the subscriber first, then that
 * thread.
 */
#include "sources/RemoteSource.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>

struct TRemoteSource::Shared {
    std::shared_ptr<sources::SourceState> state = std::make_shared<sources::SourceState>();
    sources::remote::Interruption interruption;
    std::unique_ptr<broker::Subscriber> subscriber;
    std::mutex mutex;
    std::condition_variable wake;
    sources::remote::Pacer pacer; // under mutex
    bool stop = false;            // under mutex
    std::thread pacing;
    // Read and set by Close() alone, without the mutex, so calls to it must not overlap.
    bool closed = false;

    // The pacer's thread: each reading shown when it is due.
    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stop) {
            const std::int64_t now = sources::MonotonicNs();
            const std::int64_t next = pacer.Step(*state, interruption, now);
            // 0 means an empty queue, hence no deadline: only a notify ends the wait. Waiting
            // releases the mutex, and any wake-up, even a spurious one, just steps again.
            if (next == 0)
                wake.wait(lock);
            else if (next > now)
                wake.wait_for(lock, std::chrono::nanoseconds(next - now));
        }
    }
};

namespace {

// Told of a message on the broker that is not a Tensiograf's reading.
const char kNotAReading[] = "mensagens no broker que não são medidas de um Tensiograf";

std::string NotOpened(const sources::SourceName& name, const std::string& why) {
    return "Instrumento remoto " + sources::ShortName(name.remote.Text()) + " não disponível. " + why;
}

} // namespace

std::unique_ptr<TRemoteSource> TRemoteSource::Open(const sources::SourceName& name, std::string& error) {
    auto shared = std::make_shared<Shared>();
    broker::Subscriber::Options options;
    options.address = name.remote;
    options.caFile = name.remoteCaFile;
    shared->subscriber = std::make_unique<broker::Subscriber>(options);
    broker::Subscriber& subscriber = *shared->subscriber;
    // The subscriber calls back on its thread until Stop() has returned,
    // which Close() does before the shared part goes.
    Shared* s = shared.get();
    subscriber.OnReading = [s](const broker::RemoteReading& r) {
        std::lock_guard<std::mutex> lock(s->mutex);
        // With 4096 items waiting, Add() marks them due at once and queues the new one; 4097 is
        // Overfull(), so Step() hands the 4096 on here without waiting for the pacing thread.
        const std::int64_t now = sources::MonotonicNs();
        // The reader refused seconds the pacer cannot count.
        if (s->pacer.Add(r, now) && s->pacer.Overfull())
            s->pacer.Step(*s->state, s->interruption, now);
        s->wake.notify_one();
    };
    subscriber.OnEvent = [s](const broker::Event& e) {
        if (e.kind == broker::Event::Kind::Lost || e.kind == broker::Event::Kind::Restarted) {
            // A restart too: its seconds count from another origin.
            std::lock_guard<std::mutex> lock(s->mutex);
            s->pacer.Break(e.message, sources::MonotonicNs());
            s->wake.notify_one();
        } else if (e.kind == broker::Event::Kind::Refused) {
            // Trying again will not help: the source is gone.
            s->state->MarkLost(e.message.c_str());
        }
    };
    std::string why;
    if (!subscriber.Start(why)) {
        error = NotOpened(name, why);
        return nullptr;
    }
    const broker::LinkState state = subscriber.AwaitFirstOutcome(std::chrono::milliseconds(kOpenTimeoutMs));
    if (state != broker::LinkState::Connected) {
        // Still Connecting means the wait ran out (10000 ms, told as "10 s").
        why = state == broker::LinkState::Connecting
                  ? "O broker não respondeu em " + std::to_string(kOpenTimeoutMs / 1000) + " s."
                  : subscriber.Message();
        subscriber.Stop();
        error = NotOpened(name, why);
        return nullptr;
    }
    try {
        shared->pacing = std::thread([s] {
            ::pthread_setname_np(::pthread_self(), "tg-remote-pace");
            s->Run();
        });
    } catch (const std::system_error& e) {
        // The callbacks hold a bare pointer to the shared part, which this return releases, so
        // they must have ended first.
        subscriber.Stop();
        error = NotOpened(name, std::string("Não foi possível iniciar a leitura: ") + e.what() + ".");
        return nullptr;
    }
    return std::unique_ptr<TRemoteSource>(new TRemoteSource(name, std::move(shared)));
}

// The base is initialised before shared_, so shared->state is read before the move empties shared.
TRemoteSource::TRemoteSource(const sources::SourceName& name, std::shared_ptr<Shared> shared)
    : TSource(sources::SourceKind::Remote, name.text, shared->state), shared_(std::move(shared)) {}

TRemoteSource::~TRemoteSource() {
    Close();
}

bool TRemoteSource::Interrupted() const noexcept {
    return shared_->interruption.Now();
}

std::uint64_t TRemoteSource::Interruptions() const noexcept {
    return shared_->interruption.Begun();
}

std::string TRemoteSource::InterruptionReason() const {
    return shared_->interruption.Reason();
}

TSource::Skipped TRemoteSource::SkippedInputs() const noexcept {
    // The broker's messages that were no readings, and the readings that
    // came faster than they can be taken.
    Skipped s = TSource::SkippedInputs();
    const std::uint64_t messages = shared_->subscriber->Totals().skipped;
    // Tested before the sum: 0 and 3 messages give 3 with this reason, 2 and 3 give 5 with the
    // base's reason kept.
    if (messages > 0 && s.count == 0)
        s.reason = kNotAReading;
    s.count += messages;
    return s;
}

void TRemoteSource::Close() noexcept {
    Shared& s = *shared_;
    if (s.closed)
        return;
    s.closed = true;
    // Called without the mutex, which a callback still running may need to finish.
    s.subscriber->Stop();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Set under the mutex, or the notify could fall between Run()'s test and its wait, and the
        // join below might never return.
        s.stop = true;
        s.wake.notify_all();
    }
    if (s.pacing.joinable())
        s.pacing.join();
}
