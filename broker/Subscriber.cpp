#include "broker/Subscriber.h"

#include "broker/Connection.h"

#include <atomic>
#include <pthread.h>
#include <cstring>
#include <string.h>

namespace broker {
namespace {
constexpr int kLoopMs = 50;
} // namespace

struct Subscriber::Shared {
    LinkStatus status;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> readings{0}, lost{0}, duplicates{0}, skipped{0};
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable doneChanged;
    bool done = false;
    // The delivery callbacks; cleared (under callbackMutex) when the caller
    // lets go, so that none runs after Stop().
    std::mutex callbackMutex;
    std::function<void(const RemoteReading&)> onReading;
    std::function<void(const AlarmEvent&)> onAlarm;
};

namespace {

using Shared = Subscriber::Shared;

class Runner {
public:
    Runner(std::shared_ptr<Shared> shared, std::unique_ptr<Connection> connection,
           const Subscriber::Options& o)
        : shared_(std::move(shared)), s_(*shared_), conn_(std::move(connection)), options_(o),
          backoff_(o.firstRetry, o.lastRetry), batch_(new Batch) {
        readingsTopic_ = o.address.Topic("readings");
        statusTopic_ = o.address.Topic("status");
        alarmTopic_ = o.address.Topic("alarm");
        where_ = o.address.Text();
        conn_->OnConnected = [this] { justConnected_ = true; };
        conn_->OnMessage = [this](const char* topic, const void* payload, std::size_t size, bool) {
            Message(topic, static_cast<const char*>(payload), size);
        };
    }
    void Run();

private:
    void Ended(Connection::Outcome outcome);
    void Connected();
    void Message(const char* topic, const char* data, std::size_t size);
    void Readings(const char* data, std::size_t size);
    void Skip(const char* why);
    void Lost(const std::string& message, std::uint64_t count);

    std::shared_ptr<Shared> shared_;
    Shared& s_;
    std::unique_ptr<Connection> conn_;
    Subscriber::Options options_;
    Backoff backoff_;
    std::unique_ptr<Batch> batch_;
    std::string readingsTopic_, statusTopic_, alarmTopic_, where_;
    std::int64_t nextAttemptNs_ = 0;
    bool justConnected_ = false;
    bool refused_ = false;
    bool toldAway_ = false;
    bool everConnected_ = false;
    bool toldSkip_ = false;
    bool haveNext_ = false;
    std::uint64_t next_ = 0; // the seq expected next
    enum { kUnknown, kOnline, kOffline } publisher_ = kUnknown;
};

void Runner::Lost(const std::string& message, std::uint64_t count) {
    s_.lost.fetch_add(count);
    s_.status.Tell({Event::Kind::Lost, message, count});
}

void Runner::Skip(const char* why) {
    s_.skipped.fetch_add(1);
    if (!toldSkip_) {
        toldSkip_ = true;
        s_.status.Tell({Event::Kind::Skipped,
                        std::string("Uma mensagem de ") + where_ + " foi ignorada: " + why +
                            ". As próximas mensagens assim são só contadas.",
                        1});
    }
}

void Runner::Ended(Connection::Outcome outcome) {
    const std::string message = conn_->Message();
    haveNext_ = false; // what was missed meanwhile is told as this loss
    if (outcome == Connection::Outcome::Refused || outcome == Connection::Outcome::Untrusted) {
        refused_ = true;
        s_.status.Set(LinkState::Refused, message);
        s_.status.Tell({Event::Kind::Refused, message});
        return;
    }
    nextAttemptNs_ = MonotonicNs() + std::chrono::nanoseconds(backoff_.Next()).count();
    s_.status.Set(LinkState::Waiting, message);
    if (!toldAway_) {
        toldAway_ = true;
        if (everConnected_)
            s_.status.Tell(
                {Event::Kind::Lost, message + " Sem medidas do instrumento remoto até o broker voltar."});
        else
            s_.status.Tell({Event::Kind::Unreachable, message + " Tentando de novo."});
    }
}

void Runner::Connected() {
    justConnected_ = false;
    backoff_.Reset();
    haveNext_ = false;
    publisher_ = kUnknown;
    conn_->Subscribe(statusTopic_, 1);
    conn_->Subscribe(readingsTopic_, 1);
    conn_->Subscribe(alarmTopic_, 1);
    const std::string message = "Lendo " + where_ + ".";
    s_.status.Set(LinkState::Connected, message);
    if (!everConnected_ || toldAway_)
        s_.status.Tell({Event::Kind::Connected, message});
    everConnected_ = true;
    toldAway_ = false;
}

void Runner::Message(const char* topic, const char* data, std::size_t size) {
    if (statusTopic_ == topic) {
        const bool online = size == 6 && std::memcmp(data, "online", 6) == 0;
        const bool offline = size == 7 && std::memcmp(data, "offline", 7) == 0;
        if (!online && !offline) {
            Skip("estado que não é online nem offline");
        } else if (offline && publisher_ != kOffline) {
            publisher_ = kOffline;
            haveNext_ = false;
            Lost("O instrumento em " + where_ + " não está publicando.", 0);
        } else if (online && publisher_ != kOnline) {
            // A new run of the publisher numbers its readings from 0 again.
            if (publisher_ == kOffline)
                haveNext_ = false;
            publisher_ = kOnline;
        }
    } else if (readingsTopic_ == topic) {
        Readings(data, size);
    } else if (alarmTopic_ == topic) {
        AlarmEvent alarm;
        const char* why = nullptr;
        if (!ReadAlarm(data, size, alarm, why)) {
            Skip(why);
            return;
        }
        std::lock_guard<std::mutex> lock(s_.callbackMutex);
        if (s_.onAlarm)
            s_.onAlarm(alarm);
    }
}

void Runner::Readings(const char* data, std::size_t size) {
    Batch& b = *batch_;
    const char* why = nullptr;
    if (!ReadBatch(data, size, b, why)) {
        Skip(why);
        return;
    }
    const std::uint64_t end = b.seq + b.count;
    if (haveNext_ && b.seq == 0 && next_ > b.count)
        haveNext_ = false; // the publisher started again
    std::size_t first = 0;
    if (haveNext_) {
        if (end <= next_) {
            s_.duplicates.fetch_add(b.count);
            return;
        }
        if (b.seq > next_) {
            const std::uint64_t missing = b.seq - next_;
            Lost("Faltam " + std::to_string(missing) + (missing == 1 ? " medida" : " medidas") +
                     " do instrumento em " + where_ + " (seq " + std::to_string(next_) + " a " +
                     std::to_string(b.seq - 1) + ").",
                 missing);
        } else {
            first = std::size_t(next_ - b.seq);
            s_.duplicates.fetch_add(first);
        }
    }
    haveNext_ = true;
    next_ = end;
    const std::int64_t now = MonotonicNs();
    RemoteReading r;
    std::memcpy(r.unit, b.unit, sizeof r.unit);
    std::memcpy(r.batchTime, b.time, sizeof r.batchTime);
    r.range = b.range;
    r.gain = b.gain;
    r.arrivedNs = now;
    std::lock_guard<std::mutex> lock(s_.callbackMutex);
    for (std::size_t i = first; i < b.count; ++i) {
        const RemoteValue& v = b.values[i];
        r.seq = b.seq + i;
        r.value = v.value;
        r.digits = v.digits;
        std::memcpy(r.text, v.text, sizeof r.text);
        r.seconds = v.seconds;
        std::memcpy(r.secondsText, v.secondsText, sizeof r.secondsText);
        s_.readings.fetch_add(1, std::memory_order_relaxed);
        if (s_.onReading)
            s_.onReading(r);
    }
}

void Runner::Run() {
    nextAttemptNs_ = MonotonicNs();
    while (!s_.stop.load()) {
        const std::int64_t now = MonotonicNs();
        if (refused_ || (!conn_->Open() && now < nextAttemptNs_)) {
            std::unique_lock<std::mutex> lock(s_.mutex);
            const std::int64_t until = refused_ ? now + 1'000'000'000 : nextAttemptNs_;
            if (!s_.stop.load())
                s_.wake.wait_for(lock, std::chrono::nanoseconds(until - now));
            continue;
        }
        if (!conn_->Open()) {
            const Connection::Outcome outcome = conn_->Connect();
            if (outcome != Connection::Outcome::Pending && outcome != Connection::Outcome::Connected) {
                Ended(outcome);
                continue;
            }
        }
        const Connection::Outcome outcome = conn_->Loop(kLoopMs);
        if (justConnected_)
            Connected();
        if (outcome != Connection::Outcome::Connected && outcome != Connection::Outcome::Pending)
            Ended(outcome);
    }
    if (conn_->Connected()) {
        conn_->Disconnect();
        const std::int64_t deadline = MonotonicNs() + 1'000'000'000;
        while (conn_->Open() && MonotonicNs() < deadline)
            conn_->Loop(kLoopMs);
    }
    conn_->Drop();
    std::lock_guard<std::mutex> lock(s_.mutex);
    s_.done = true;
    s_.doneChanged.notify_all();
}

} // namespace

Subscriber::Subscriber(Options options) : options_(std::move(options)) {}

Subscriber::~Subscriber() {
    Stop();
}

bool Subscriber::Start(std::string& error) {
    Stop();
    ConnectionSettings settings;
    settings.address = options_.address;
    settings.caFile = options_.caFile;
    if (!ReadPassword(options_.address, options_.passwordFile, settings.password, settings.havePassword,
                      error))
        return false;
    auto connection = std::make_unique<Connection>();
    const bool ready = connection->Setup(settings, error);
    ::explicit_bzero(settings.password.data(), settings.password.size());
    if (!ready)
        return false;
    auto shared = std::make_shared<Shared>();
    shared->status.SetHandler(OnEvent);
    shared->onReading = OnReading;
    shared->onAlarm = OnAlarm;
    shared->status.Set(LinkState::Connecting, "Conectando a " + options_.address.Text() + "...");
    try {
        thread_ = std::thread([shared, c = std::move(connection), o = options_]() mutable {
            // Named, so that its share of the CPU can be told apart (top -H, /proc).
            ::pthread_setname_np(::pthread_self(), "tg-subscribe");
            Runner(shared, std::move(c), o).Run();
        });
    } catch (const std::system_error& e) {
        error = std::string("Não foi possível iniciar a leitura do broker: ") + e.what() + ".";
        return false;
    }
    shared_ = std::move(shared);
    return true;
}

void Subscriber::Stop() {
    if (!shared_)
        return;
    std::shared_ptr<Shared> shared = std::move(shared_);
    Shared& s = *shared;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.stop.store(true);
        s.wake.notify_all();
    }
    bool done;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        done = s.doneChanged.wait_for(lock, std::chrono::seconds(3), [&s] { return s.done; });
    }
    s.status.LetGo();
    {
        std::lock_guard<std::mutex> lock(s.callbackMutex);
        s.onReading = nullptr;
        s.onAlarm = nullptr;
    }
    if (done)
        thread_.join();
    else
        thread_.detach(); // blocked in a connection attempt; it holds what it uses
    last_ = {s.readings.load(), s.lost.load(), s.duplicates.load(), s.skipped.load()};
}

LinkState Subscriber::State() const {
    return shared_ ? shared_->status.State() : LinkState::Stopped;
}

std::string Subscriber::Message() const {
    return shared_ ? shared_->status.Message() : std::string();
}

LinkState Subscriber::AwaitFirstOutcome(std::chrono::milliseconds timeout) const {
    return shared_ ? shared_->status.AwaitFirstOutcome(timeout) : LinkState::Stopped;
}

Subscriber::Counts Subscriber::Totals() const noexcept {
    if (!shared_)
        return last_;
    const Shared& s = *shared_;
    return {s.readings.load(), s.lost.load(), s.duplicates.load(), s.skipped.load()};
}

} // namespace broker
