#include "sources/SigrokSource.h"

#include "sources/SourceScan.h"
#include "sources/Sources.h"

#include <dlfcn.h>
#include <libsigrok/libsigrok.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// ---- libsigrok, loaded when first needed

// libsigrok and the libraries it brings (GIO, libusb, libftdi, OpenSSL's
// libcrypto, ...) are loaded the first time a device is scanned for, named
// or opened, not when the program starts: the window opens as fast as
// without them, and a machine without libsigrok still reads the parallel
// port and serial lines. Once loaded it stays for the life of the process.
struct Libsigrok {
    decltype(&::sr_analog_to_float) sr_analog_to_float = nullptr;
    decltype(&::sr_config_get) sr_config_get = nullptr;
    decltype(&::sr_config_set) sr_config_set = nullptr;
    decltype(&::sr_dev_channel_enable) sr_dev_channel_enable = nullptr;
    decltype(&::sr_dev_clear) sr_dev_clear = nullptr;
    decltype(&::sr_dev_close) sr_dev_close = nullptr;
    decltype(&::sr_dev_inst_channels_get) sr_dev_inst_channels_get = nullptr;
    decltype(&::sr_dev_inst_connid_get) sr_dev_inst_connid_get = nullptr;
    decltype(&::sr_dev_inst_model_get) sr_dev_inst_model_get = nullptr;
    decltype(&::sr_dev_inst_vendor_get) sr_dev_inst_vendor_get = nullptr;
    decltype(&::sr_dev_list) sr_dev_list = nullptr;
    decltype(&::sr_dev_open) sr_dev_open = nullptr;
    decltype(&::sr_driver_init) sr_driver_init = nullptr;
    decltype(&::sr_driver_list) sr_driver_list = nullptr;
    decltype(&::sr_driver_scan) sr_driver_scan = nullptr;
    decltype(&::sr_driver_scan_options_list) sr_driver_scan_options_list = nullptr;
    decltype(&::sr_exit) sr_exit = nullptr;
    decltype(&::sr_init) sr_init = nullptr;
    decltype(&::sr_key_info_name_get) sr_key_info_name_get = nullptr;
    decltype(&::sr_log_callback_set) sr_log_callback_set = nullptr;
    decltype(&::sr_parse_period) sr_parse_period = nullptr;
    decltype(&::sr_parse_sizestring) sr_parse_sizestring = nullptr;
    decltype(&::sr_parse_voltage) sr_parse_voltage = nullptr;
    decltype(&::sr_session_datafeed_callback_add) sr_session_datafeed_callback_add = nullptr;
    decltype(&::sr_session_datafeed_callback_remove_all) sr_session_datafeed_callback_remove_all = nullptr;
    decltype(&::sr_session_destroy) sr_session_destroy = nullptr;
    decltype(&::sr_session_dev_add) sr_session_dev_add = nullptr;
    decltype(&::sr_session_new) sr_session_new = nullptr;
    decltype(&::sr_session_start) sr_session_start = nullptr;
    decltype(&::sr_session_stop) sr_session_stop = nullptr;
    decltype(&::sr_session_stopped_callback_set) sr_session_stopped_callback_set = nullptr;
};

template <typename F>
void Load(void* handle, const char* name, F& f, bool& ok) {
    f = reinterpret_cast<F>(dlsym(handle, name));
    ok = ok && f != nullptr;
}

// The library, or nullptr (with why in LibsigrokError()) when it cannot be
// loaded. Safe from any thread.
const Libsigrok* LoadLibsigrok(std::string* why = nullptr) {
    static std::string error;
    static const Libsigrok* const loaded = [] () -> const Libsigrok* {
        void* handle = dlopen(TG_LIBSIGROK_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* e = dlerror();
            error = e ? e : TG_LIBSIGROK_SONAME " could not be loaded";
            return nullptr;
        }
        static Libsigrok lib;
        bool ok = true;
        Load(handle, "sr_analog_to_float", lib.sr_analog_to_float, ok);
        Load(handle, "sr_config_get", lib.sr_config_get, ok);
        Load(handle, "sr_config_set", lib.sr_config_set, ok);
        Load(handle, "sr_dev_channel_enable", lib.sr_dev_channel_enable, ok);
        Load(handle, "sr_dev_clear", lib.sr_dev_clear, ok);
        Load(handle, "sr_dev_close", lib.sr_dev_close, ok);
        Load(handle, "sr_dev_inst_channels_get", lib.sr_dev_inst_channels_get, ok);
        Load(handle, "sr_dev_inst_connid_get", lib.sr_dev_inst_connid_get, ok);
        Load(handle, "sr_dev_inst_model_get", lib.sr_dev_inst_model_get, ok);
        Load(handle, "sr_dev_inst_vendor_get", lib.sr_dev_inst_vendor_get, ok);
        Load(handle, "sr_dev_list", lib.sr_dev_list, ok);
        Load(handle, "sr_dev_open", lib.sr_dev_open, ok);
        Load(handle, "sr_driver_init", lib.sr_driver_init, ok);
        Load(handle, "sr_driver_list", lib.sr_driver_list, ok);
        Load(handle, "sr_driver_scan", lib.sr_driver_scan, ok);
        Load(handle, "sr_driver_scan_options_list", lib.sr_driver_scan_options_list, ok);
        Load(handle, "sr_exit", lib.sr_exit, ok);
        Load(handle, "sr_init", lib.sr_init, ok);
        Load(handle, "sr_key_info_name_get", lib.sr_key_info_name_get, ok);
        Load(handle, "sr_log_callback_set", lib.sr_log_callback_set, ok);
        Load(handle, "sr_parse_period", lib.sr_parse_period, ok);
        Load(handle, "sr_parse_sizestring", lib.sr_parse_sizestring, ok);
        Load(handle, "sr_parse_voltage", lib.sr_parse_voltage, ok);
        Load(handle, "sr_session_datafeed_callback_add", lib.sr_session_datafeed_callback_add, ok);
        Load(handle, "sr_session_datafeed_callback_remove_all", lib.sr_session_datafeed_callback_remove_all, ok);
        Load(handle, "sr_session_destroy", lib.sr_session_destroy, ok);
        Load(handle, "sr_session_dev_add", lib.sr_session_dev_add, ok);
        Load(handle, "sr_session_new", lib.sr_session_new, ok);
        Load(handle, "sr_session_start", lib.sr_session_start, ok);
        Load(handle, "sr_session_stop", lib.sr_session_stop, ok);
        Load(handle, "sr_session_stopped_callback_set", lib.sr_session_stopped_callback_set, ok);
        if (!ok) {
            error = TG_LIBSIGROK_SONAME " lacks a function this program uses";
            return nullptr;
        }
        return &lib;
    }();
    if (!loaded && why)
        *why = error;
    return loaded;
}

// The loaded library; only called where a Host exists, which needs it.
const Libsigrok& Lib() {
    return *LoadLibsigrok();
}

// A driver's scan in libsigrok 0.5.2 loses some of what it allocates when it
// finds nothing (tests/sanitizers/lsan.supp says which). In a sanitized
// build the leak check passes over what this thread allocates during one,
// and stays on for everything else; elsewhere this does nothing.
struct LibsigrokScan {
#if defined(__SANITIZE_ADDRESS__)
    LibsigrokScan() {
        __lsan_disable();
    }
    ~LibsigrokScan() {
        __lsan_enable();
    }
#else
    LibsigrokScan() {}
    ~LibsigrokScan() {}
#endif
    LibsigrokScan(const LibsigrokScan&) = delete;
    LibsigrokScan& operator=(const LibsigrokScan&) = delete;
};

// How long a caller waits for libsigrok: opening a serial meter means
// talking to it; closing waits for the driver to stop.
constexpr auto kOpenTimeout = std::chrono::seconds(20);
constexpr auto kCloseTimeout = std::chrono::seconds(5);
constexpr auto kShutdownTimeout = std::chrono::seconds(3);

// ---- The libsigrok thread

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

gboolean RunTask(gpointer data) {
    auto* task = static_cast<Task*>(data);
    try {
        task->run();
        task->ran = true;
    } catch (...) {
        // Out of memory inside a task: its caller hears it was not done.
    }
    return G_SOURCE_REMOVE;
}

void DeleteTask(gpointer data) {
    delete static_cast<Task*>(data);
}

bool Host::Post(std::unique_ptr<Task> task, int priority) {
    std::lock_guard<std::mutex> lock(Mutex());
    return PostLocked(std::move(task), priority);
}

bool Host::PostLocked(std::unique_ptr<Task> task, int priority) {
    if (stopping_)
        return false; // task dropped on return
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, priority);
    g_source_set_callback(source, &RunTask, task.release(), &DeleteTask);
    g_source_attach(source, main_);
    g_source_unref(source);
    return true;
}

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
void StopAllOnHost(Host& host);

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

// ---- Readings from libsigrok's packets

struct UnitName {
    int unit;
    const char* text;
};
constexpr UnitName kUnits[] = {
    {SR_UNIT_VOLT, "V"},
    {SR_UNIT_AMPERE, "A"},
    {SR_UNIT_OHM, "\u03a9"},
    {SR_UNIT_FARAD, "F"},
    {SR_UNIT_KELVIN, "K"},
    {SR_UNIT_CELSIUS, "\u00b0C"},
    {SR_UNIT_FAHRENHEIT, "\u00b0F"},
    {SR_UNIT_HERTZ, "Hz"},
    {SR_UNIT_PERCENTAGE, "%"},
    {SR_UNIT_BOOLEAN, ""},
    {SR_UNIT_SECOND, "s"},
    {SR_UNIT_SIEMENS, "S"},
    {SR_UNIT_DECIBEL_MW, "dBm"},
    {SR_UNIT_DECIBEL_VOLT, "dBV"},
    {SR_UNIT_UNITLESS, ""},
    {SR_UNIT_DECIBEL_SPL, "dB"},
    {SR_UNIT_CONCENTRATION, ""},
    {SR_UNIT_REVOLUTIONS_PER_MINUTE, "RPM"},
    {SR_UNIT_VOLT_AMPERE, "VA"},
    {SR_UNIT_WATT, "W"},
    {SR_UNIT_WATT_HOUR, "Wh"},
    {SR_UNIT_METER_SECOND, "m/s"},
    {SR_UNIT_HECTOPASCAL, "hPa"},
    {SR_UNIT_HUMIDITY_293K, "%rF"},
    {SR_UNIT_DEGREE, "\u00b0"},
    {SR_UNIT_HENRY, "H"},
    {SR_UNIT_GRAM, "g"},
    {SR_UNIT_CARAT, "ct"},
    {SR_UNIT_OUNCE, "oz"},
    {SR_UNIT_TROY_OUNCE, "oz t"},
    {SR_UNIT_POUND, "lb"},
    {SR_UNIT_PENNYWEIGHT, "dwt"},
    {SR_UNIT_GRAIN, "gr"},
    {SR_UNIT_TAEL, "tael"},
    {SR_UNIT_MOMME, "momme"},
    {SR_UNIT_TOLA, "tola"},
    {SR_UNIT_PIECE, "pcs"},
};

struct FlagName {
    unsigned flag;
    const char* text;
};
constexpr FlagName kFlags[] = {
    {SR_MQFLAG_AC, "AC"},
    {SR_MQFLAG_DC, "DC"},
    {SR_MQFLAG_RMS, "RMS"},
    {SR_MQFLAG_DIODE, "DIODE"},
    {SR_MQFLAG_HOLD, "HOLD"},
    {SR_MQFLAG_MAX, "MAX"},
    {SR_MQFLAG_MIN, "MIN"},
    {SR_MQFLAG_AUTORANGE, "AUTO"},
    {SR_MQFLAG_RELATIVE, "REL"},
    {SR_MQFLAG_SPL_FREQ_WEIGHT_A, "dBA"},
    {SR_MQFLAG_SPL_FREQ_WEIGHT_C, "dBC"},
    {SR_MQFLAG_SPL_FREQ_WEIGHT_Z, "dBZ"},
    {SR_MQFLAG_SPL_FREQ_WEIGHT_FLAT, "FLAT"},
    {SR_MQFLAG_SPL_TIME_WEIGHT_S, "S"},
    {SR_MQFLAG_SPL_TIME_WEIGHT_F, "F"},
    {SR_MQFLAG_SPL_LAT, "LAT"},
    {SR_MQFLAG_SPL_PCT_OVER_ALARM, "%oA"},
    {SR_MQFLAG_AVG, "AVG"},
    {SR_MQFLAG_REFERENCE, "REF"},
    {SR_MQFLAG_UNSTABLE, "UNSTABLE"},
    {SR_MQFLAG_FOUR_WIRE, "4WIRE"},
};

void DescribePacket(const sr_datafeed_analog& analog, sources::Reading& r) {
    const char* unit = "";
    for (const auto& u : kUnits)
        if (u.unit == int(analog.meaning->unit))
            unit = u.text;
    sources::SetText(r.unit, unit);
    char qualifier[64] = "";
    std::size_t length = 0;
    for (const auto& f : kFlags) {
        if ((unsigned(analog.meaning->mqflags) & f.flag) == 0)
            continue;
        const int n =
            std::snprintf(qualifier + length, sizeof qualifier - length, "%s%s", length ? " " : "", f.text);
        if (n < 0 || std::size_t(n) >= sizeof qualifier - length)
            break;
        length += std::size_t(n);
    }
    sources::SetText(r.qualifier, qualifier);
    const int digits = analog.encoding ? analog.encoding->digits : 0;
    r.digits = std::clamp(digits, 0, 9);
    r.raw = sources::Reading::kNoRaw;
}

// Hands a block of samples on at the device's rate: sample k of the running
// clock is shown (1/rate) x k after the clock started. The clock starts with
// the first block and runs while samples wait; it starts again when it has
// caught up with the device. Blocks that arrive faster than real time are
// not let to pile up: the clock jumps ahead to keep the delay short.
class Pacer {
public:
    double rate = 0; // samples per second; 0: unknown, each block's last sample at once

    // values: the block's samples of one channel, meta: their unit and digits.
    void Add(const float* values, std::size_t n, const sources::Reading& meta, sources::SourceState& state,
             gint64 nowUs) {
        if (n == 0)
            return;
        meta_ = meta;
        if (rate <= 0 || (n == 1 && !running_)) {
            received_ += n;
            pending_.clear();
            Publish(values[n - 1], received_, state);
            return;
        }
        if (pending_.empty())
            firstSeq_ = received_ + 1;
        pending_.insert(pending_.end(), values, values + n);
        received_ += n;
        if (!running_) {
            running_ = true;
            t0_ = nowUs;
            seq0_ = firstSeq_;
        }
        const double keep = std::max(2.0 * double(n), rate * 0.5); // at most half a second behind
        const std::uint64_t due = Due(nowUs);
        if (double(received_ - std::min(due, received_)) > keep)
            seq0_ += std::uint64_t(double(received_ - due) - keep);
        Tick(state, nowUs);
    }

    // Shows the sample due now; false once it has caught up (the clock stops).
    bool Tick(sources::SourceState& state, gint64 nowUs) {
        if (!running_)
            return false;
        const std::uint64_t due = std::min(Due(nowUs), received_);
        if (due >= firstSeq_ && due > published_) {
            Publish(pending_[std::size_t(due - firstSeq_)], due, state);
            pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(due - firstSeq_ + 1));
            firstSeq_ = due + 1;
        }
        if (due >= received_) {
            running_ = false;
            pending_.clear();
        }
        return running_;
    }

    // How often Tick should run: once per sample, but not more than 100 times
    // a second (no display shows more).
    guint PeriodMs() const {
        const double ms = rate > 0 ? 1000.0 / rate : 10.0;
        return guint(std::clamp(ms, 10.0, 1000.0));
    }

private:
    std::uint64_t Due(gint64 nowUs) const {
        const double elapsed = double(nowUs - t0_) * 1e-6;
        return seq0_ + std::uint64_t(std::max(0.0, std::floor(elapsed * rate)));
    }
    void Publish(float value, std::uint64_t sequence, sources::SourceState& state) {
        sources::Reading r = meta_;
        r.value = double(value);
        r.sequence = sequence;
        state.latest.Publish(r);
        published_ = sequence;
    }

    sources::Reading meta_;
    std::vector<float> pending_; // samples firstSeq_.. not yet shown
    std::uint64_t firstSeq_ = 1;
    std::uint64_t received_ = 0;
    std::uint64_t published_ = 0;
    bool running_ = false;
    gint64 t0_ = 0;
    std::uint64_t seq0_ = 1;
};

} // namespace

// ---- One open device

struct TSigrokSource::Session {
    std::shared_ptr<sources::SourceState> state;
    std::string text; // the name, for messages
    std::atomic<bool> abandoned{false};

    // The libsigrok thread only.
    Host* host = nullptr;
    sr_dev_driver* driver = nullptr;
    sr_dev_inst* sdi = nullptr;
    sr_session* session = nullptr;
    sr_channel* channel = nullptr;
    bool opened = false;  // sdi open, counted in host->users
    bool running = false; // session started and not yet stopped
    bool closing = false;
    bool finished = false;
    std::vector<float> floats;
    std::vector<float> samples;
    Pacer pacer;
    GSource* timer = nullptr;
    std::vector<std::function<void()>> onFinished;
};

namespace {

using Session = TSigrokSource::Session;

void Finish(const std::shared_ptr<Session>& s);

gboolean PacerTick(gpointer data) {
    auto* s = static_cast<Session*>(data);
    if (s->pacer.Tick(*s->state, g_get_monotonic_time()))
        return G_SOURCE_CONTINUE;
    g_source_unref(s->timer);
    s->timer = nullptr;
    return G_SOURCE_REMOVE;
}

void StopTimer(Session& s) {
    if (s.timer) {
        g_source_destroy(s.timer);
        g_source_unref(s.timer);
        s.timer = nullptr;
    }
}

void OnPacket(const sr_dev_inst*, const sr_datafeed_packet* packet, void* data) {
    auto* s = static_cast<Session*>(data);
    if (s->closing || packet->type != SR_DF_ANALOG)
        return;
    const auto& analog = *static_cast<const sr_datafeed_analog*>(packet->payload);
    if (!analog.meaning || analog.num_samples == 0)
        return;
    // Our channel's place among the packet's channels; samples are
    // interleaved when there are several.
    int index = -1, count = 0;
    for (GSList* l = analog.meaning->channels; l; l = l->next, ++count)
        if (l->data == s->channel)
            index = count;
    if (index < 0)
        return;
    const std::size_t total = std::size_t(analog.num_samples) * std::size_t(count);
    if (s->floats.size() < total)
        s->floats.resize(total);
    if (Lib().sr_analog_to_float(&analog, s->floats.data()) != SR_OK)
        return;
    s->samples.resize(analog.num_samples);
    for (std::size_t i = 0; i < analog.num_samples; ++i)
        s->samples[i] = s->floats[i * std::size_t(count) + std::size_t(index)];
    sources::Reading meta;
    DescribePacket(analog, meta);
    s->pacer.Add(s->samples.data(), s->samples.size(), meta, *s->state, g_get_monotonic_time());
    if (!s->timer) {
        s->timer = g_timeout_source_new(s->pacer.PeriodMs());
        g_source_set_callback(s->timer, &PacerTick, s, nullptr);
        g_source_attach(s->timer, s->host->Main());
    }
}

void OnStopped(void* data) {
    auto* s = static_cast<Session*>(data);
    s->running = false;
    if (!s->closing) {
        std::string reason = "O dispositivo " + s->text + " parou de enviar medidas";
        const std::string log = s->host->TakeLog();
        reason += log.empty() ? "." : " (libsigrok: " + log + ").";
        s->state->MarkLost(reason.c_str());
    }
    // Tidied up outside libsigrok's own call.
    for (const auto& held : s->host->sessions) {
        if (held.get() == s) {
            auto task = std::make_unique<Task>();
            task->run = [held] { Finish(held); };
            s->host->Post(std::move(task), G_PRIORITY_DEFAULT);
            break;
        }
    }
}

// Ends the session and closes the device for good; the driver's found
// devices are cleared when no other session uses it. In this order: the
// session still points at its device until it is destroyed, and clearing
// frees the device.
void Finish(const std::shared_ptr<Session>& s) {
    if (s->finished)
        return;
    s->finished = true;
    StopTimer(*s);
    Host& host = *s->host;
    if (s->session) {
        Lib().sr_session_datafeed_callback_remove_all(s->session);
        Lib().sr_session_stopped_callback_set(s->session, nullptr, nullptr);
        Lib().sr_session_destroy(s->session);
        s->session = nullptr;
    }
    if (s->opened) {
        Lib().sr_dev_close(s->sdi);
        s->opened = false;
        if (--host.users[s->driver] == 0)
            Lib().sr_dev_clear(s->driver);
    }
    host.sessions.erase(std::remove(host.sessions.begin(), host.sessions.end(), s), host.sessions.end());
    auto waiting = std::move(s->onFinished);
    for (auto& f : waiting)
        f();
}

// Asks the session to stop; Finish follows when libsigrok says it stopped.
void BeginClose(const std::shared_ptr<Session>& s) {
    s->closing = true;
    if (s->finished)
        return;
    if (s->running && Lib().sr_session_stop(s->session) == SR_OK)
        return;
    Finish(s);
}

} // namespace

namespace {

void StopAllOnHost(Host& host) {
    const auto sessions = host.sessions;
    for (const auto& s : sessions)
        BeginClose(s);
    // Let the drivers stop, within limits.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!host.sessions.empty() && Clock::now() < deadline) {
        if (!g_main_context_iteration(host.Main(), FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto left = host.sessions;
    for (const auto& s : left)
        Finish(s);
}

// ---- Opening

std::string Unavailable(const std::string& text, const std::string& why) {
    return "Dispositivo " + text + " não disponível: " + why + ". Escolha outro.";
}

std::string WithLog(std::string why, Host& host) {
    const std::string log = host.TakeLog();
    if (!log.empty())
        why += " (libsigrok: " + log + ")";
    return why;
}

const char* const kBooleans[][2] = {{"true", "1"}, {"false", "0"}, {"yes", "1"}, {"no", "0"},
                                    {"on", "1"},   {"off", "0"},   {"1", "1"},   {"0", "0"}};

// A value typed after key= as the GVariant libsigrok takes for that key;
// nullptr and a reason when it does not fit.
GVariant* ToVariant(const sr_key_info& info, const std::string& value, std::string& why) {
    const char* v = value.c_str();
    switch (info.datatype) {
    case SR_T_UINT64: {
        uint64_t n = 0;
        if (Lib().sr_parse_sizestring(v, &n) != SR_OK)
            break;
        return g_variant_new_uint64(n);
    }
    case SR_T_STRING:
        return g_variant_new_string(v);
    case SR_T_BOOL:
        for (const auto& b : kBooleans)
            if (value == b[0])
                return g_variant_new_boolean(b[1][0] == '1');
        break;
    case SR_T_FLOAT: {
        char* end = nullptr;
        const double d = g_ascii_strtod(v, &end);
        if (end == v || *end || !std::isfinite(d))
            break;
        return g_variant_new_double(d);
    }
    case SR_T_INT32: {
        char* end = nullptr;
        const gint64 n = g_ascii_strtoll(v, &end, 10);
        if (end == v || *end || n < G_MININT32 || n > G_MAXINT32)
            break;
        return g_variant_new_int32(gint32(n));
    }
    case SR_T_RATIONAL_PERIOD: {
        uint64_t p = 0, q = 0;
        if (Lib().sr_parse_period(v, &p, &q) != SR_OK)
            break;
        return g_variant_new("(tt)", p, q);
    }
    case SR_T_RATIONAL_VOLT: {
        uint64_t p = 0, q = 0;
        if (Lib().sr_parse_voltage(v, &p, &q) != SR_OK)
            break;
        return g_variant_new("(tt)", p, q);
    }
    default:
        why = "o Tensiograf não sabe dar valores a \"" + std::string(info.id) + "\"";
        return nullptr;
    }
    why = "o valor \"" + value + "\" não serve para \"" + std::string(info.id) + "\"";
    return nullptr;
}

bool IsScanOption(sr_dev_driver* driver, uint32_t key) {
    GArray* keys = Lib().sr_driver_scan_options_list(driver);
    if (!keys)
        return false;
    bool found = false;
    for (guint i = 0; i < keys->len && !found; ++i)
        found = g_array_index(keys, uint32_t, i) == key;
    g_array_free(keys, TRUE);
    return found;
}

sr_dev_driver* FindDriver(Host& host, const std::string& name) {
    for (sr_dev_driver** d = Lib().sr_driver_list(host.Context()); d && *d; ++d)
        if (name == (*d)->name)
            return *d;
    return nullptr;
}

std::string DeviceName(sr_dev_inst* sdi) {
    std::string name;
    for (const char* part : {Lib().sr_dev_inst_vendor_get(sdi), Lib().sr_dev_inst_model_get(sdi)}) {
        if (part && *part)
            name += (name.empty() ? "" : " ") + std::string(part);
    }
    return name;
}

std::vector<sr_channel*> AnalogChannels(sr_dev_inst* sdi) {
    std::vector<sr_channel*> analog;
    for (GSList* l = Lib().sr_dev_inst_channels_get(sdi); l; l = l->next) {
        auto* ch = static_cast<sr_channel*>(l->data);
        if (ch->type == SR_CHANNEL_ANALOG)
            analog.push_back(ch);
    }
    return analog;
}

struct OpenOutcome {
    std::string error;
    std::string device;
    std::string channel;
};

struct ScanOptions {
    GSList* list = nullptr;
    ~ScanOptions() {
        for (GSList* l = list; l; l = l->next) {
            auto* config = static_cast<sr_config*>(l->data);
            g_variant_unref(config->data);
            g_free(config);
        }
        g_slist_free(list);
    }
};

struct Setting {
    uint32_t key;
    std::string id, value;
    GVariant* data; // owned
};

bool OpenOnHost(Host& host, const sources::SourceName& name, const std::shared_ptr<Session>& s,
                OpenOutcome& out) {
    const std::string& text = name.text;
    if (!host.Ready()) {
        out.error = Unavailable(text, WithLog("o libsigrok não pôde ser iniciado", host));
        return false;
    }
    host.TakeLog();
    sr_dev_driver* driver = FindDriver(host, name.device);
    if (!driver) {
        out.error = Unavailable(text, "o libsigrok não tem o driver \"" + name.device +
                                          "\" (sigrok-cli --list-supported mostra os que tem)");
        return false;
    }
    if (!host.InitDriver(driver)) {
        out.error =
            Unavailable(text, WithLog("o driver \"" + name.device + "\" não pôde ser iniciado", host));
        return false;
    }

    // Driver options go to the scan, the rest are the device's settings.
    ScanOptions scan;
    std::vector<Setting> settings;
    const auto freeSettings = [&settings] {
        for (auto& setting : settings)
            g_variant_unref(setting.data);
        settings.clear();
    };
    bool haveRate = false;
    for (const auto& [key, value] : name.options) {
        const sr_key_info* info = Lib().sr_key_info_name_get(SR_KEY_CONFIG, key.c_str());
        if (!info) {
            freeSettings();
            out.error = Unavailable(text, "o libsigrok não conhece a opção \"" + key + "\"");
            return false;
        }
        std::string why;
        GVariant* data = ToVariant(*info, value, why);
        if (!data) {
            freeSettings();
            out.error = Unavailable(text, why);
            return false;
        }
        g_variant_ref_sink(data);
        if (IsScanOption(driver, info->key)) {
            auto* config = g_new0(sr_config, 1);
            config->key = info->key;
            config->data = data;
            scan.list = g_slist_append(scan.list, config);
        } else {
            settings.push_back({info->key, key, value, data});
            haveRate = haveRate || info->key == SR_CONF_SAMPLERATE;
        }
    }
    // The demo device's own default rate floods a display with samples it
    // cannot show: 100 Hz gives one new sample per tick at the fastest time base.
    if (!haveRate && name.device == "demo")
        settings.push_back(
            {SR_CONF_SAMPLERATE, "samplerate", "100", g_variant_ref_sink(g_variant_new_uint64(100))});

    GSList* found;
    {
        const LibsigrokScan knownLeaks;
        found = host.users[driver] == 0 ? (Lib().sr_dev_clear(driver), Lib().sr_driver_scan(driver, scan.list))
                                        : Lib().sr_driver_scan(driver, scan.list);
    }
    if (!found) {
        freeSettings();
        // Serial and network meters are only found where conn= says.
        const bool gaveConn = std::any_of(name.options.begin(), name.options.end(),
                                          [](const auto& option) { return option.first == "conn"; });
        const std::string why = !gaveConn && IsScanOption(driver, SR_CONF_CONN)
                                    ? "nenhum dispositivo encontrado; diga onde ele está com conn=, como "
                                      "conn=/dev/ttyUSB0"
                                    : "nenhum dispositivo encontrado (está ligado e conectado?)";
        out.error = Unavailable(text, WithLog(why, host));
        return false;
    }
    s->driver = driver;
    s->sdi = static_cast<sr_dev_inst*>(found->data);
    g_slist_free(found);
    if (Lib().sr_dev_open(s->sdi) != SR_OK) {
        freeSettings();
        out.error = Unavailable(text, WithLog("o dispositivo não pôde ser aberto", host));
        if (host.users[driver] == 0)
            Lib().sr_dev_clear(driver);
        return false;
    }
    s->opened = true;
    ++host.users[driver];
    host.sessions.push_back(s);
    out.device = DeviceName(s->sdi);

    const auto fail = [&](const std::string& why) {
        freeSettings();
        out.error = Unavailable(text, why);
        s->closing = true;
        Finish(s);
        return false;
    };

    const std::vector<sr_channel*> analog = AnalogChannels(s->sdi);
    if (analog.empty())
        return fail("o dispositivo não tem canal analógico");
    if (name.channel.empty()) {
        s->channel = analog.front();
    } else {
        for (sr_channel* ch : analog)
            if (name.channel == ch->name)
                s->channel = ch;
        if (!s->channel) {
            std::string list;
            for (std::size_t i = 0; i < analog.size(); ++i)
                list += (i == 0 ? "" : i + 1 == analog.size() ? " ou " : ", ") + std::string(analog[i]->name);
            return fail("não há canal \"" + name.channel + "\" (use channel=" + list + ")");
        }
    }
    out.channel = s->channel->name;
    // One channel enabled: the driver makes and sends only what is shown.
    for (GSList* l = Lib().sr_dev_inst_channels_get(s->sdi); l; l = l->next) {
        auto* ch = static_cast<sr_channel*>(l->data);
        Lib().sr_dev_channel_enable(ch, ch == s->channel);
    }
    for (auto& setting : settings) {
        if (Lib().sr_config_set(s->sdi, nullptr, setting.key, setting.data) != SR_OK)
            return fail(WithLog("o dispositivo não aceita " + setting.id + "=" + setting.value, host));
    }
    freeSettings();

    GVariant* rate = nullptr;
    if (Lib().sr_config_get(driver, s->sdi, nullptr, SR_CONF_SAMPLERATE, &rate) == SR_OK && rate) {
        if (g_variant_is_of_type(rate, G_VARIANT_TYPE_UINT64))
            s->pacer.rate = double(g_variant_get_uint64(rate));
        g_variant_unref(rate);
    }

    if (Lib().sr_session_new(host.Context(), &s->session) != SR_OK)
        return fail(WithLog("o libsigrok não criou a sessão", host));
    if (Lib().sr_session_dev_add(s->session, s->sdi) != SR_OK ||
        Lib().sr_session_datafeed_callback_add(s->session, &OnPacket, s.get()) != SR_OK ||
        Lib().sr_session_stopped_callback_set(s->session, &OnStopped, s.get()) != SR_OK)
        return fail(WithLog("o libsigrok não preparou a sessão", host));
    if (Lib().sr_session_start(s->session) != SR_OK)
        return fail(WithLog("a aquisição não começou", host));
    s->running = true;
    return true;
}

} // namespace

// ---- TSigrokSource

std::unique_ptr<TSigrokSource> TSigrokSource::Open(const sources::SourceName& name, std::string& error) {
    std::string why;
    if (!LoadLibsigrok(&why)) {
        error = Unavailable(name.text, "a biblioteca libsigrok não pôde ser carregada (" + why + ")");
        return nullptr;
    }
    Host* host = Host::Get();
    if (!host) {
        error = Unavailable(name.text, "o programa está terminando");
        return nullptr;
    }
    auto session = std::make_shared<Session>();
    session->state = std::make_shared<sources::SourceState>();
    session->text = name.text;
    session->host = host;
    auto outcome = std::make_shared<OpenOutcome>();
    auto opened = std::make_shared<bool>(false);
    const bool ran = host->Call(
        [host, name, session, outcome, opened] {
            *opened = OpenOnHost(*host, name, session, *outcome);
            // A caller that stopped waiting does not want it any more.
            if (*opened && session->abandoned)
                BeginClose(session);
        },
        G_PRIORITY_HIGH, kOpenTimeout);
    if (!ran) {
        // The open may still finish: then it is closed again, either at its
        // own end (it sees abandoned) or by this task, queued behind it.
        session->abandoned = true;
        auto close = std::make_unique<Task>();
        close->run = [session] {
            if (session->opened)
                BeginClose(session);
        };
        host->Post(std::move(close), G_PRIORITY_HIGH);
        error = Unavailable(name.text, "o libsigrok não respondeu a tempo");
        return nullptr;
    }
    if (!*opened) {
        error = outcome->error;
        return nullptr;
    }
    return std::unique_ptr<TSigrokSource>(
        new TSigrokSource(name, session, outcome->device, outcome->channel));
}

TSigrokSource::TSigrokSource(const sources::SourceName& name, std::shared_ptr<Session> session,
                             std::string device, std::string channel)
    // Readings and the lost state live in the session, which the libsigrok
    // thread may hold a moment longer than this object.
    : TSource(sources::SourceKind::Sigrok, name.text, session->state), session_(std::move(session)),
      device_(std::move(device)), channel_(std::move(channel)) {}

TSigrokSource::~TSigrokSource() {
    Close();
}

void TSigrokSource::Close() noexcept {
    if (!session_)
        return;
    std::shared_ptr<Session> session = std::move(session_);
    Host* host = Host::Get();
    if (!host)
        return; // the process is ending; the host stops every session itself
    try {
        auto finished = std::make_shared<std::promise<void>>();
        std::future<void> done = finished->get_future();
        auto task = std::make_unique<Task>();
        task->run = [session, finished] {
            if (session->finished) {
                finished->set_value();
                return;
            }
            session->onFinished.push_back([finished] { finished->set_value(); });
            BeginClose(session);
        };
        task->onDrop = [finished] { finished->set_value(); };
        if (host->Post(std::move(task), G_PRIORITY_HIGH))
            done.wait_for(kCloseTimeout);
    } catch (...) {
        // Out of memory: the host closes it when the program ends.
    }
}

// ---- Scanning

namespace {

struct ScanJob {
    std::vector<sr_dev_driver*> drivers;
    std::size_t next = 0;
    std::vector<sources::FoundSource> found;
    std::promise<void> done;
};

void AddDevice(std::vector<sources::FoundSource>& found, sr_dev_driver* driver, sr_dev_inst* sdi,
               bool withConn) {
    const std::vector<sr_channel*> analog = AnalogChannels(sdi);
    if (analog.empty())
        return;
    std::string device = DeviceName(sdi);
    if (device.empty())
        device = driver->longname ? driver->longname : driver->name;
    std::string base = driver->name;
    const char* conn = Lib().sr_dev_inst_connid_get(sdi);
    if (withConn && conn && *conn && !std::strchr(conn, ':'))
        base += std::string(":conn=") + conn;
    for (sr_channel* ch : analog) {
        sources::FoundSource f;
        f.kind = sources::SourceKind::Sigrok;
        if (analog.size() == 1) {
            f.label = device + " (libsigrok)";
            f.text = base;
        } else {
            f.label = device + ", canal " + ch->name + " (libsigrok)";
            f.text = base + ":channel=" + ch->name;
        }
        found.push_back(std::move(f));
    }
}

void ScanStep(Host& host, const std::shared_ptr<ScanJob>& job) {
    if (job->next == 0 && host.Ready())
        for (sr_dev_driver** d = Lib().sr_driver_list(host.Context()); d && *d; ++d)
            job->drivers.push_back(*d);
    if (job->next >= job->drivers.size()) {
        job->done.set_value();
        return;
    }
    sr_dev_driver* driver = job->drivers[job->next++];
    if (host.users[driver] > 0) {
        // A driver in use is not scanned again under its open device; its
        // devices are those already known.
        GSList* known = Lib().sr_dev_list(driver);
        const bool several = g_slist_length(known) > 1;
        for (GSList* l = known; l; l = l->next)
            AddDevice(job->found, driver, static_cast<sr_dev_inst*>(l->data), several);
    } else if (host.InitDriver(driver)) {
        GSList* list;
        {
            const LibsigrokScan knownLeaks;
            list = Lib().sr_driver_scan(driver, nullptr);
        }
        const bool several = g_slist_length(list) > 1;
        for (GSList* l = list; l; l = l->next)
            AddDevice(job->found, driver, static_cast<sr_dev_inst*>(l->data), several);
        g_slist_free(list);
        Lib().sr_dev_clear(driver);
    }
    host.TakeLog(); // a driver finding nothing may complain; that is no error here
    // One driver per turn, at low priority: opening a device never waits
    // for more than one driver's scan.
    auto task = std::make_unique<Task>();
    Host* h = &host;
    task->run = [h, job] { ScanStep(*h, job); };
    task->onDrop = [job] { job->done.set_value(); };
    host.Post(std::move(task), G_PRIORITY_LOW);
}

} // namespace

namespace sources {

std::vector<FoundSource> ScanSigrokDevices() {
    Host* host = Host::Get();
    if (!host)
        return {};
    auto job = std::make_shared<ScanJob>();
    std::future<void> done = job->done.get_future();
    auto task = std::make_unique<Task>();
    task->run = [host, job] { ScanStep(*host, job); };
    task->onDrop = [job] { job->done.set_value(); };
    host->Post(std::move(task), G_PRIORITY_LOW);
    done.wait();
    // The job is finished with once done is set: nothing touches it after.
    // Two open devices of one driver without a connection of their own would
    // give the same entries twice.
    std::vector<FoundSource> found;
    for (auto& f : job->found) {
        if (std::none_of(found.begin(), found.end(), [&](const FoundSource& g) { return g.text == f.text; }))
            found.push_back(std::move(f));
    }
    return found;
}

bool HaveSigrok() noexcept {
    return LoadLibsigrok() != nullptr;
}

bool HaveSigrokDriver(std::string_view driver) {
    Host* host = Host::Get();
    if (!host)
        return false;
    const auto& names = host->DriverNames();
    return std::find(names.begin(), names.end(), driver) != names.end();
}

} // namespace sources
