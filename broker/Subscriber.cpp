#include "broker/Subscriber.h"

#include "broker/Connection.h"
#include "broker/NetworkLoop.h"

#include <atomic>
#include <cstring>
#include <pthread.h>
#include <string.h>

namespace broker {
namespace {
constexpr int kLoopMs = 50;
// A PUBLISH packet's own bytes besides its topic and payload: the fixed
// header, the packet id, its properties.
constexpr std::size_t kPacketOverhead = 1024;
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

// A batch that does not follow the run being read (another run, a seq
// behind or ahead) waits here until it is confirmed by the next batch,
// which follows it, or by the run being read staying silent this long.
// A single message, forged or replayed, thus never takes over: the run
// being read goes on and the message is counted as out of sequence.
constexpr std::int64_t kConfirmNs = 500'000'000;
// The batches delivered last, to know a broker's second delivery.
constexpr std::size_t kRecent = 32;
// Ahead of the next seq by at most the publisher's queue: readings it
// dropped, a gap, counted. Beyond (a long outage, or a forged seq) no count
// is believable: once confirmed, the readings go on from there, told as
// out of sequence.
constexpr std::uint64_t kMaxGap = 72'000;

class Runner {
public:
    Runner(std::shared_ptr<Shared> shared, std::unique_ptr<Connection> connection,
           const Subscriber::Options& o)
        : shared_(std::move(shared)), s_(*shared_), conn_(std::move(connection)), options_(o),
          where_(o.address.Text()),
          loop_(*conn_, s_.status, Backoff(o.firstRetry, o.lastRetry), "Lendo " + where_ + "."),
          batch_(new Batch), held_(new Batch) {
        readingsTopic_ = o.address.Topic("readings");
        statusTopic_ = o.address.Topic("status");
        alarmTopic_ = o.address.Topic("alarm");
        loop_.OnConnected = [this](std::int64_t) { Connected(); };
        loop_.OnEnded = [this] {
            // What was missed meanwhile is told as this loss; a batch held is dropped.
            track_ = Track::Unknown;
            holding_ = false;
        };
        loop_.Away = [](const std::string& message, bool everConnected) {
            return everConnected ? Event{Event::Kind::Lost,
                                         message + " Sem medidas do instrumento remoto até o broker voltar."}
                                 : Event{Event::Kind::Unreachable, message + " Tentando de novo."};
        };
        conn_->OnMessage = [this](const char* topic, const void* payload, std::size_t size, bool retained) {
            Message(topic, static_cast<const char*>(payload), size, retained);
        };
    }
    void Run();

private:
    // What is known of the publisher's numbering: nothing yet (at the start,
    // after the broker was away), or the run being read and its next seq.
    enum class Track { Unknown, Following };
    // The publisher's status as last told.
    enum class Publisher { Unknown, Online, Offline };

    void Connected();
    void Message(const char* topic, const char* data, std::size_t size, bool retained);
    void Readings(const char* data, std::size_t size, bool retained);
    void Hold(std::int64_t now);
    void DropHeld();
    void TakeHeld();
    void Follow(const Batch& b);
    bool Recent(const Batch& b) const noexcept;
    void Deliver(const Batch& b, std::size_t first);
    void Skip(const char* why);
    void Lost(const std::string& message, std::uint64_t count, Event::Kind kind = Event::Kind::Lost);

    std::shared_ptr<Shared> shared_;
    Shared& s_;
    std::unique_ptr<Connection> conn_;
    Subscriber::Options options_;
    std::string where_;
    NetworkLoop loop_;
    std::unique_ptr<Batch> batch_; // the message being read
    std::unique_ptr<Batch> held_;  // a batch waiting to be confirmed
    std::string readingsTopic_, statusTopic_, alarmTopic_;
    bool toldSkip_ = false;
    Publisher publisher_ = Publisher::Unknown;

    Track track_ = Track::Unknown;
    bool haveRun_ = false;   // run_ was read once (kept while the broker is away)
    std::uint64_t run_ = 0;  // the run being read
    std::uint64_t next_ = 0; // the seq expected next in it
    bool holding_ = false;
    std::int64_t heldNs_ = 0;
    struct Span {
        std::uint64_t seq = 0, end = 0;
    };
    Span recent_[kRecent];
    std::size_t recentNext_ = 0;
};

void Runner::Lost(const std::string& message, std::uint64_t count, Event::Kind kind) {
    s_.lost.fetch_add(count);
    s_.status.Tell({kind, message, count});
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

void Runner::Connected() {
    track_ = Track::Unknown;
    holding_ = false;
    publisher_ = Publisher::Unknown;
    conn_->Subscribe(statusTopic_, 1);
    conn_->Subscribe(readingsTopic_, 1);
    conn_->Subscribe(alarmTopic_, 1);
}

void Runner::Message(const char* topic, const char* data, std::size_t size, bool retained) {
    if (statusTopic_ == topic) {
        const bool online = size == 6 && std::memcmp(data, "online", 6) == 0;
        const bool offline = size == 7 && std::memcmp(data, "offline", 7) == 0;
        if (!online && !offline) {
            Skip("estado que não é online nem offline");
        } else if (offline && publisher_ != Publisher::Offline) {
            publisher_ = Publisher::Offline;
            Lost("O instrumento em " + where_ + " não está publicando.", 0);
        } else if (online) {
            publisher_ = Publisher::Online;
        }
    } else if (readingsTopic_ == topic) {
        Readings(data, size, retained);
    } else if (alarmTopic_ == topic) {
        // A retained alarm is an old one, not a crossing now.
        if (retained) {
            Skip("mensagem retida no broker, que não é de agora");
            return;
        }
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

bool Runner::Recent(const Batch& b) const noexcept {
    const std::uint64_t end = b.seq + b.count;
    for (const Span& span : recent_)
        if (span.end > span.seq && b.seq >= span.seq && end <= span.end)
            return true;
    return false;
}

void Runner::Readings(const char* data, std::size_t size, bool retained) {
    // What the broker kept is an old reading, whatever its seq: a subscriber
    // starting now must not record it as live.
    if (retained) {
        Skip("mensagem retida no broker, que não é de agora");
        return;
    }
    Batch& b = *batch_;
    const char* why = nullptr;
    if (!ReadBatch(data, size, b, why)) {
        Skip(why);
        return;
    }
    const std::int64_t now = MonotonicNs();
    if (track_ == Track::Unknown) {
        // Nothing to judge it against: taken as it is (a loss meanwhile was
        // told). A new run after one known is a restart.
        const bool restart = haveRun_ && b.run != run_ && publisher_ != Publisher::Offline;
        Follow(b);
        if (restart)
            Lost("O instrumento em " + where_ + " recomeçou a publicação: uma nova série de medidas.", 0,
                 Event::Kind::Restarted);
        Deliver(b, 0);
        return;
    }
    const std::uint64_t end = b.seq + b.count;
    if (b.run == run_ && b.seq == next_) {
        // The run goes on: whatever waited to be confirmed was not.
        DropHeld();
        next_ = end;
        Deliver(b, 0);
        return;
    }
    if (b.run == run_ && b.seq < next_ && Recent(b)) {
        // A second delivery (QoS 1 sends again what was not acknowledged).
        s_.duplicates.fetch_add(b.count);
        return;
    }
    if (holding_ && b.run == held_->run && b.seq == held_->seq + held_->count) {
        // It follows the batch held: that one was no single stray message.
        TakeHeld();
        next_ = end;
        Deliver(b, 0);
        return;
    }
    DropHeld();
    Hold(now);
}

// The batch read is held, to be confirmed.
void Runner::Hold(std::int64_t now) {
    std::swap(batch_, held_);
    holding_ = true;
    heldNs_ = now;
}

void Runner::DropHeld() {
    if (!holding_)
        return;
    holding_ = false;
    Skip("medidas fora de sequência");
}

// The held batch was confirmed: the publisher's numbering goes on from it.
void Runner::TakeHeld() {
    holding_ = false;
    const Batch& h = *held_;
    if (h.run != run_) {
        const bool told = publisher_ == Publisher::Offline;
        Follow(h);
        if (!told)
            Lost("O instrumento em " + where_ + " recomeçou a publicação: uma nova série de medidas.", 0,
                 Event::Kind::Restarted);
    } else if (h.seq > next_ && h.seq - next_ <= kMaxGap) {
        const std::uint64_t missing = h.seq - next_;
        Lost("Faltam " + std::to_string(missing) + (missing == 1 ? " medida" : " medidas") +
                 " do instrumento em " + where_ + " (seq " + std::to_string(next_) + " a " +
                 std::to_string(h.seq - 1) + ").",
             missing);
        Follow(h);
    } else {
        Lost("As medidas do instrumento em " + where_ + " voltaram fora de sequência (seq " +
                 std::to_string(h.seq) + " depois de " + std::to_string(next_ ? next_ - 1 : 0) +
                 "): seguem daí.",
             0);
        Follow(h);
    }
    Deliver(h, 0);
}

// From now on the run and numbering are this batch's.
void Runner::Follow(const Batch& b) {
    if (!haveRun_ || b.run != run_)
        for (Span& span : recent_)
            span = Span();
    haveRun_ = true;
    run_ = b.run;
    next_ = b.seq + b.count;
    track_ = Track::Following;
}

void Runner::Deliver(const Batch& b, std::size_t first) {
    recent_[recentNext_] = {b.seq, b.seq + b.count};
    recentNext_ = (recentNext_ + 1) % kRecent;
    const std::int64_t now = MonotonicNs();
    RemoteReading r;
    std::memcpy(r.unit, b.unit, sizeof r.unit);
    std::memcpy(r.qualifiers, b.qualifiers, sizeof r.qualifiers);
    std::memcpy(r.batchTime, b.time, sizeof r.batchTime);
    r.run = b.run;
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
    while (!s_.stop.load()) {
        const NetworkLoop::State state = loop_.Current();
        const std::int64_t now = MonotonicNs();
        if (state == NetworkLoop::State::Refused ||
            (state == NetworkLoop::State::Waiting && now < loop_.AttemptDueNs())) {
            std::unique_lock<std::mutex> lock(s_.mutex);
            const std::int64_t until =
                state == NetworkLoop::State::Refused ? now + 1'000'000'000 : loop_.AttemptDueNs();
            if (!s_.stop.load())
                s_.wake.wait_for(lock, std::chrono::nanoseconds(until - now));
            continue;
        }
        loop_.Step(kLoopMs);
        // A batch held while the run being read stays silent was the
        // run's next after all (a gap, a restart that sent only one).
        if (holding_ && MonotonicNs() - heldNs_ >= kConfirmNs)
            TakeHeld();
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
    // The broker drops what is larger than a message we would read, rather
    // than have us take it whole first.
    settings.mqtt5 = true;
    settings.maximumPacketSize =
        std::uint32_t(kMaxMessage + options_.address.Topic("readings").size() + kPacketOverhead);
    if (!ReadPassword(options_.address, options_.passwordFile, settings.password, settings.havePassword,
                      error))
        return false;
    std::unique_ptr<Connection> connection = Connection::Make(error);
    if (!connection)
        return false;
    const bool ready = connection->Setup(settings, error);
    settings.password.Clear();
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
