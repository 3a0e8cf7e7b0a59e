#include "sources/SigrokHost.h"

#include "sources/HandOff.h"

#include "sources/SigrokLibrary.h"

#include <cstdio>
#include <cstdlib>

namespace sources::sigrok {

Host* Host::instance_ = nullptr;
bool Host::ending_ = false;

std::mutex& Host::Mutex() {
    // Never destroyed: threads may still ask for the host while the process
    // ends.
    static std::mutex* m = new std::mutex;
    return *m;
}

Host* Host::Get() {
    if (!LoadLibsigrok())
        return nullptr;
    std::lock_guard<std::mutex> lock(Mutex());
    if (ending_)
        return nullptr;
    if (!instance_) {
        instance_ = new Host;
        std::atexit(&Host::Shutdown);
    }
    return instance_;
}

Host::Host() {
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    thread_ = std::thread([this, &started] { Run(started); });
    ready.wait();
}

int Host::Log(void* data, int level, const char* format, va_list args) {
    if (level > SR_LOG_WARN)
        return SR_OK;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto* host = static_cast<Host*>(data);
    std::lock_guard<std::mutex> lock(host->logMutex_);
    host->log_ = text;
    return SR_OK;
}

std::string Host::TakeLog() {
    std::lock_guard<std::mutex> lock(logMutex_);
    std::string text;
    text.swap(log_);
    return text;
}

void Host::Run(std::promise<void>& started) {
    main_ = g_main_context_new();
    // Sessions started on this thread put their event sources on this
    // context, which the loop below runs: no sr_session_run per session.
    g_main_context_push_thread_default(main_);
    loop_ = g_main_loop_new(main_, FALSE);
    // libsigrok's messages go into the open errors, not to the terminal.
    Lib().sr_log_callback_set(&Host::Log, this);
    sr_context* context = nullptr;
    if (Lib().sr_init(&context) == SR_OK) {
        context_ = context;
        for (sr_dev_driver** d = Lib().sr_driver_list(context_); d && *d; ++d)
            driverNames_.emplace_back((*d)->name);
    }
    started.set_value();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(main_);
    g_main_loop_unref(loop_);
    // Work still queued is dropped here: each task's onDrop tells its caller.
    g_main_context_unref(main_);
}

bool Host::InitDriver(sr_dev_driver* driver) {
    auto it = initialized_.find(driver);
    if (it == initialized_.end())
        it = initialized_.emplace(driver, Lib().sr_driver_init(context_, driver) == SR_OK).first;
    return it->second;
}

namespace {

gboolean RunTask(gpointer data) {
    auto* task = static_cast<Task*>(data);
    TakeOver(task);
    try {
        task->run();
        task->ran = true;
    } catch (...) {
        // Out of memory inside a task: its caller hears it was not done.
    }
    return G_SOURCE_REMOVE;
}

void DeleteTask(gpointer data) {
    TakeOver(data);
    delete static_cast<Task*>(data);
}

} // namespace

bool Host::Post(std::unique_ptr<Task> task, int priority) {
    std::lock_guard<std::mutex> lock(Mutex());
    return PostLocked(std::move(task), priority);
}

bool Host::PostLocked(std::unique_ptr<Task> task, int priority) {
    if (stopping_)
        return false; // task dropped on return
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, priority);
    HandOver(task.get());
    g_source_set_callback(source, &RunTask, task.release(), &DeleteTask);
    g_source_attach(source, main_);
    g_source_unref(source);
    return true;
}

void Host::Shutdown() {
    Host* host;
    {
        std::lock_guard<std::mutex> lock(Mutex());
        ending_ = true;
        host = instance_;
    }
    if (host)
        host->Stop();
}

// Stops every session still open, ends libsigrok and the thread; waits a few
// seconds at most, for a driver that hangs must not keep the program from
// ending. The host itself is never freed: a thread that still holds it may
// only find it stopping.
void Host::Stop() {
    auto task = std::make_unique<Task>();
    task->run = [this] {
        StopAllOnHost(*this);
        if (context_)
            Lib().sr_exit(context_);
        context_ = nullptr;
        g_main_loop_quit(loop_);
    };
    {
        // The last task: nothing can be queued behind it, where it would
        // meet a context the ending thread has already freed.
        std::lock_guard<std::mutex> lock(Mutex());
        if (stopping_)
            return;
        PostLocked(std::move(task), G_PRIORITY_HIGH);
        stopping_ = true;
    }
    // join() with a deadline: a thread that ends signals it.
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> endedFuture = ended->get_future();
    std::thread watcher([this, ended] {
        thread_.join();
        ended->set_value();
    });
    if (endedFuture.wait_for(kShutdownTimeout) == std::future_status::ready)
        watcher.join();
    else
        watcher.detach();
}

} // namespace sources::sigrok
