#pragma once
// The libsigrok thread and its task queue (internal to the libsigrok source).
// All of libsigrok runs on this one thread, with a GLib main loop: device
// scans, opening, the sessions' data and closing. Other threads hand it
// work as tasks and wait for them with a deadline.

#include "sources/SigrokSource.h"

#include <glib.h>
#include <libsigrok/libsigrok.h>

#include <chrono>
#include <cstdarg>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sources::sigrok {

using Clock = std::chrono::steady_clock;

// How long a caller waits for libsigrok: opening a serial meter means
// talking to it; closing waits for the driver to stop.
constexpr auto kOpenTimeout = std::chrono::seconds(20);
constexpr auto kCloseTimeout = std::chrono::seconds(5);
constexpr auto kShutdownTimeout = std::chrono::seconds(3);

// A piece of work for the libsigrok thread. onDrop runs instead when the
// thread ends before it ran, so that nobody waits for it forever.
struct Task {
    std::function<void()> run;
    std::function<void()> onDrop;
    bool ran = false;
    ~Task() {
        if (!ran && onDrop)
            onDrop();
    }
};

class Host {
public:
    // The process's one libsigrok thread, started on first use; nullptr once
    // the process is ending.
    static Host* Get();

    // Queues work for the libsigrok thread; returns false (dropping it, which
    // runs its onDrop) once the thread is ending.
    bool Post(std::unique_ptr<Task> task, int priority);

    // Runs fn on the libsigrok thread and waits up to timeout; false when it
    // did not finish in time or could not run at all.
    template <typename Rep, typename Period>
    bool Call(std::function<void()> fn, int priority, std::chrono::duration<Rep, Period> timeout);

    // The rest is for the libsigrok thread only.
    sr_context* Context() const { return context_; }
    GMainContext* Main() const { return main_; }
    bool Ready() const { return context_ != nullptr; }
    // The drivers this libsigrok has, by name; made before Get() returns
    // the host and never changed, so any thread may read it.
    const std::vector<std::string>& DriverNames() const { return driverNames_; }

    // Drivers are set up once per process; false when this one cannot be.
    bool InitDriver(sr_dev_driver* driver);
    // Open sessions per driver: a driver with none has its found devices
    // cleared after a scan or a close (their memory and any handles).
    std::map<sr_dev_driver*, int> users;
    std::vector<std::shared_ptr<TSigrokSource::Session>> sessions;

    // The last warning or error libsigrok logged since the last call.
    std::string TakeLog();

private:
    Host();
    void Run(std::promise<void>& started);
    static void Shutdown();
    void Stop();
    bool PostLocked(std::unique_ptr<Task> task, int priority); // Mutex() held

    static std::mutex& Mutex();
    static Host* instance_;
    static bool ending_;

    std::thread thread_;
    GMainContext* main_ = nullptr;
    GMainLoop* loop_ = nullptr;
    sr_context* context_ = nullptr;
    std::vector<std::string> driverNames_;
    std::map<sr_dev_driver*, bool> initialized_;
    bool stopping_ = false; // guarded by Mutex()

    std::mutex logMutex_;
    std::string log_;
    static int Log(void* data, int level, const char* format, va_list args);
};

template <typename Rep, typename Period>
bool Host::Call(std::function<void()> fn, int priority, std::chrono::duration<Rep, Period> timeout) {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    auto task = std::make_unique<Task>();
    task->run = [fn = std::move(fn), done] {
        fn();
        done->set_value(true);
    };
    task->onDrop = [done] { done->set_value(false); };
    Post(std::move(task), priority);
    if (result.wait_for(timeout) != std::future_status::ready)
        return false;
    return result.get();
}

// Stops every session still open (SigrokSession.cpp); the host's last task
// runs it before libsigrok ends.
void StopAllOnHost(Host& host);

} // namespace sources::sigrok
