#include "broker/Publisher.h"

#include "broker/Connection.h"
#include "broker/NetworkLoop.h"
#include "broker/Ring.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <pthread.h>
#include <string.h>
#include <vector>

namespace broker {
namespace {

// QoS 1 messages of readings and alarms not yet acknowledged at most: the
// rest wait in our bounded ring, not in libmosquitto's unbounded queue.
constexpr std::size_t kWindow = 16;
// A slot in the window whose acknowledgement never comes (the library
// dropped the message) is given up after this long on a connection.
constexpr std::int64_t kAckGiveUpNs = 60'000'000'000;
// The state's period, and the age past which the latest reading is stale.
constexpr std::int64_t kStatePeriodNs = 1'000'000'000;
constexpr std::int64_t kStaleNs = 2'000'000'000;
// How long the network loop waits for the socket at the end, and at most
// while connected: the tick hands readings over without waking this thread,
// so it looks at the queue this often (a batch's span: a reading is never
// found later than its batch is due), and wakes sooner when a batch or the
// state is due (each wake costs more than the sending itself).
constexpr int kLoopMs = 20;
constexpr std::int64_t kPollNs = 100'000'000;
// How often the thread looks at the queue while it has no connection.
constexpr std::int64_t kIdleNs = 250'000'000;

std::string Measures(std::uint64_t n) {
    return n == 1 ? std::string("1 medida") : std::to_string(n) + " medidas";
}

} // namespace

struct Publisher::Shared {
    Shared(std::size_t capacity, std::size_t alarmCapacity) : readings(capacity), alarms(alarmCapacity) {}

    Ring<Stamped> readings;
    Ring<AlarmEvent> alarms;
    alignas(64) std::atomic<std::int64_t> lastPutNs{0};
    // 1 + the number of the first reading of the latest run asked for
    // (BeginRun); 0 while none was.
    std::atomic<std::uint64_t> runFrom{0};
    std::atomic<std::int64_t> lastMissingNs{0};

    alignas(64) std::atomic<bool> stop{false};
    std::atomic<std::int64_t> stopDeadlineNs{0};
    std::atomic<std::uint64_t> published{0};
    std::atomic<std::uint64_t> dropped{0};

    LinkStatus status;
    std::mutex mutex;
    std::condition_variable wake; // Stop() wakes the thread from its wait
    std::condition_variable doneChanged;
    bool done = false; // under mutex
};

namespace {

using Shared = Publisher::Shared;

// The thread's side: the connection, the window, the batches.
class Runner {
public:
    Runner(std::shared_ptr<Shared> shared, std::unique_ptr<Connection> connection,
           const Publisher::Options& o)
        : shared_(std::move(shared)), s_(*shared_), conn_(std::move(connection)), options_(o),
          loop_(*conn_, s_.status, Backoff(o.firstRetry, o.lastRetry),
                "Publicando em " + o.address.Text() + "."),
          batch_(kMaxBatch), json_(kBatchBuffer) {
        readingsTopic_ = o.address.Topic("readings");
        stateTopic_ = o.address.Topic("state");
        statusTopic_ = o.address.Topic("status");
        alarmTopic_ = o.address.Topic("alarm");
        haStatusTopic_ = o.discoveryPrefix + "/status";
        discoveryTopic_ = DiscoveryTopic(o.discoveryPrefix, o.address);
        loop_.OnConnected = [this](std::int64_t now) { Connected(now); };
        loop_.Away = [](const std::string& message, bool) {
            return Event{Event::Kind::Unreachable,
                         message + " As medidas esperam na fila e são publicadas quando o broker voltar."};
        };
        conn_->OnPublished = [this](int mid) { Acknowledged(mid); };
        conn_->OnMessage = [this](const char* topic, const void* payload, std::size_t size, bool) {
            if (haStatusTopic_ == topic && size == 6 && std::memcmp(payload, "online", 6) == 0)
                discoveryDue_ = true;
            // An earlier connection's Last Will (this bench restarted before
            // the broker saw the old one go) is put right at once.
            if (statusTopic_ == topic && size == 7 && std::memcmp(payload, "offline", 7) == 0)
                onlineDue_ = true;
        };
    }

    void Run();

private:
    struct InFlight {
        int mid;
        std::uint64_t readings; // 0 for an alarm
        std::int64_t sinceNs;
    };

    void Connected(std::int64_t now);
    void Acknowledged(int mid);
    void CountDrops();
    bool PublishBatches(std::int64_t now, bool finishing);
    void PublishAlarms();
    void PublishState(std::int64_t now, bool none = false);
    void PublishDiscovery();
    bool Idle() const { return inFlight_.empty(); }
    // How long the network loop may wait now: until the batch under way is
    // complete or the state is due, at most kPollNs.
    int LoopTimeoutMs(std::int64_t now);
    bool AllSent() const { return next_ >= s_.readings.Head() && alarmNext_ >= s_.alarms.Head(); }
    void Finish();
    void Wait(std::int64_t untilNs);

    std::shared_ptr<Shared> shared_;
    Shared& s_;
    std::unique_ptr<Connection> conn_;
    Publisher::Options options_;
    NetworkLoop loop_;
    std::vector<Stamped> batch_;
    std::vector<char> json_;
    std::string readingsTopic_, stateTopic_, statusTopic_, alarmTopic_, haStatusTopic_, discoveryTopic_;

    std::uint64_t next_ = 0;       // the next reading to publish
    std::uint64_t run_ = NewRun(); // this start's run: seq counts from runStart_
    std::uint64_t runStart_ = 0;
    std::uint64_t alarmNext_ = 0; // the next alarm to publish
    std::vector<InFlight> inFlight_;
    double tokens_ = 0;
    std::int64_t tokensNs_ = 0;
    std::int64_t nextStateNs_ = 0;
    bool discoveryDue_ = false;
    bool onlineDue_ = false;
    bool haveUnit_ = false;
    char unit_[sizeof Sample::unit] = ""; // the unit the discovery was sent with
    bool toldDrops_ = false;
    bool toldAlarmDrops_ = false;
};

int Runner::LoopTimeoutMs(std::int64_t now) {
    std::int64_t due = std::min(now + kPollNs, nextStateNs_);
    if (!conn_->Connected())
        due = std::min(due, now + std::int64_t(kLoopMs) * 1'000'000); // an attempt under way
    // A full window waits for acknowledgements, which wake the loop.
    if (inFlight_.size() < kWindow) {
        if (alarmNext_ < s_.alarms.Head())
            due = now;
        if (next_ < s_.readings.Head()) {
            Stamped first;
            std::int64_t batch = s_.readings.Get(next_, first) ? first.ns + kBatchSpanNs : now;
            // While the queue is sent after an outage, at the batches' pace.
            if (tokens_ < 1 && options_.maxBatchesPerSecond > 0)
                batch = std::max(batch, tokensNs_ +
                                            std::int64_t((1 - tokens_) * 1e9 / options_.maxBatchesPerSecond));
            due = std::min(due, batch);
        }
    }
    const std::int64_t ms = (due - now + 999'999) / 1'000'000;
    return int(std::clamp<std::int64_t>(ms, 1, kPollNs / 1'000'000));
}

void Runner::Wait(std::int64_t untilNs) {
    std::unique_lock<std::mutex> lock(s_.mutex);
    const std::int64_t now = MonotonicNs();
    if (untilNs > now && !s_.stop.load())
        s_.wake.wait_for(lock, std::chrono::nanoseconds(untilNs - now));
}

void Runner::Connected(std::int64_t now) {
    for (InFlight& f : inFlight_)
        f.sinceNs = now; // sent again by the library on this connection
    conn_->Publish(statusTopic_, "online", 6, 1, true);
    onlineDue_ = false;
    conn_->Subscribe(haStatusTopic_, 1);
    // After our "online": the retained status it brings back is ours.
    conn_->Subscribe(statusTopic_, 1);
    discoveryDue_ = true;
    nextStateNs_ = now;
    tokens_ = 0;
    tokensNs_ = now;
}

void Runner::Acknowledged(int mid) {
    for (std::size_t i = 0; i < inFlight_.size(); ++i) {
        if (inFlight_[i].mid == mid) {
            s_.published.fetch_add(inFlight_[i].readings, std::memory_order_relaxed);
            inFlight_.erase(inFlight_.begin() + std::ptrdiff_t(i));
            return;
        }
    }
}

void Runner::CountDrops() {
    const std::uint64_t head = s_.readings.Head();
    const std::uint64_t oldest = s_.readings.Oldest(head);
    if (next_ < oldest) {
        const std::uint64_t lost = oldest - next_;
        next_ = oldest;
        const std::uint64_t total = s_.dropped.fetch_add(lost) + lost;
        if (!toldDrops_) {
            toldDrops_ = true;
            s_.status.Tell({Event::Kind::Dropped,
                            "A fila de medidas para o broker encheu (" +
                                std::to_string(s_.readings.Capacity()) +
                                " medidas): as mais antigas foram descartadas; faltarão na sequência (seq) "
                                "publicada. Descartadas até agora: " +
                                std::to_string(total) + ".",
                            total});
        }
    }
    const std::uint64_t alarmHead = s_.alarms.Head();
    const std::uint64_t alarmOldest = s_.alarms.Oldest(alarmHead);
    if (alarmNext_ < alarmOldest) {
        const std::uint64_t lost = alarmOldest - alarmNext_;
        alarmNext_ = alarmOldest;
        if (!toldAlarmDrops_) {
            toldAlarmDrops_ = true;
            s_.status.Tell({Event::Kind::Dropped,
                            "A fila de alarmes para o broker encheu (" +
                                std::to_string(s_.alarms.Capacity()) + " alarmes): " + std::to_string(lost) +
                                " dos mais antigos foram descartados.",
                            0});
        }
    }
}

// Publishes the batches that are complete (all of them when finishing),
// within the window and the pace. True when one went out.
bool Runner::PublishBatches(std::int64_t now, bool finishing) {
    bool any = false;
    const double rate = options_.maxBatchesPerSecond > 0 ? options_.maxBatchesPerSecond : 1e9;
    tokens_ = std::min(rate / 5 + 1, tokens_ + double(now - tokensNs_) * 1e-9 * rate);
    tokensNs_ = now;
    while (inFlight_.size() < kWindow && (finishing || tokens_ >= 1)) {
        CountDrops();
        const std::uint64_t head = s_.readings.Head();
        if (next_ >= head)
            break;
        // A run asked for starts with its first reading: a batch never
        // straddles two.
        const std::uint64_t from = s_.runFrom.load(std::memory_order_acquire);
        std::uint64_t until = head;
        if (from > 0 && from - 1 > runStart_) {
            if (from - 1 <= next_) {
                run_ = NewRun();
                runStart_ = from - 1;
            } else {
                until = from - 1;
            }
        }
        std::size_t n = 0;
        bool overwritten = false;
        while (n < kMaxBatch && next_ + n < until) {
            if (!s_.readings.Get(next_ + n, batch_[n])) {
                overwritten = true;
                break;
            }
            if (n > 0 && !SameBatch(batch_[0], batch_[n]))
                break;
            ++n;
        }
        if (overwritten && n == 0)
            continue; // written over while read: counted as dropped next round
        const bool complete = finishing || overwritten || n == kMaxBatch || next_ + n < head ||
                              now - batch_[0].ns >= kBatchSpanNs;
        if (!complete)
            break;
        JsonWriter json(json_.data(), json_.size());
        if (!WriteBatch(json, run_, next_ - runStart_, batch_.data(), n))
            break; // cannot happen: the buffer holds the largest batch
        int mid = 0;
        if (!conn_->Publish(readingsTopic_, json.Data(), json.Size(), 1, false, &mid))
            break;
        inFlight_.push_back({mid, n, now});
        next_ += n;
        tokens_ -= 1;
        any = true;
    }
    return any;
}

void Runner::PublishAlarms() {
    while (inFlight_.size() < kWindow && alarmNext_ < s_.alarms.Head()) {
        AlarmEvent alarm;
        if (!s_.alarms.Get(alarmNext_, alarm)) {
            CountDrops();
            continue;
        }
        char buf[256];
        JsonWriter json(buf, sizeof buf);
        int mid = 0;
        if (!WriteAlarm(json, alarm) ||
            !conn_->Publish(alarmTopic_, json.Data(), json.Size(), 1, false, &mid))
            return;
        inFlight_.push_back({mid, 0, MonotonicNs()});
        ++alarmNext_;
    }
}

void Runner::PublishState(std::int64_t now, bool none) {
    nextStateNs_ = now + kStatePeriodNs;
    const std::uint64_t head = s_.readings.Head();
    Stamped latest;
    const std::int64_t put = s_.lastPutNs.load(std::memory_order_acquire);
    const bool have = !none && head > 0 && put >= s_.lastMissingNs.load(std::memory_order_acquire) &&
                      now - put < kStaleNs && s_.readings.Get(head - 1, latest);
    if (have && (!haveUnit_ || std::strcmp(unit_, latest.sample.unit) != 0)) {
        haveUnit_ = true;
        std::memcpy(unit_, latest.sample.unit, sizeof unit_);
        discoveryDue_ = true;
    }
    char buf[256];
    JsonWriter json(buf, sizeof buf);
    if (WriteState(json, have ? &latest.sample : nullptr))
        conn_->Publish(stateTopic_, json.Data(), json.Size(), 0, true);
}

void Runner::PublishDiscovery() {
    if (!haveUnit_)
        return; // sent once the first reading tells the unit
    discoveryDue_ = false;
    const std::string config = DiscoveryConfig(options_.address, unit_);
    if (!config.empty())
        conn_->Publish(discoveryTopic_, config.data(), config.size(), 1, true);
}

// The end of a connected publisher: what is left, then the state and the
// status, each waited for until the deadline.
void Runner::Finish() {
    const std::int64_t deadline = s_.stopDeadlineNs.load();
    while (conn_->Connected() && MonotonicNs() < deadline) {
        CountDrops();
        PublishAlarms();
        PublishBatches(MonotonicNs(), true);
        if (AllSent() && Idle())
            break;
        if (conn_->Loop(kLoopMs) != Connection::Outcome::Connected)
            break;
    }
    if (!conn_->Connected()) {
        conn_->Drop(); // the broker's Last Will says offline
        return;
    }
    PublishState(MonotonicNs(), true);
    int mid = 0;
    bool acknowledged = false;
    conn_->OnPublished = [&](int m) {
        if (m == mid)
            acknowledged = true;
        else
            Acknowledged(m);
    };
    if (conn_->Publish(statusTopic_, "offline", 7, 1, true, &mid)) {
        while (!acknowledged && MonotonicNs() < deadline)
            if (conn_->Loop(kLoopMs) != Connection::Outcome::Connected)
                break;
    }
    if (!acknowledged) {
        conn_->Drop(); // no DISCONNECT: the Last Will says offline
        return;
    }
    conn_->Disconnect();
    while (conn_->Open() && MonotonicNs() < deadline)
        conn_->Loop(kLoopMs);
    conn_->Drop();
}

void Runner::Run() {
    inFlight_.reserve(kWindow + 1);
    s_.status.Set(LinkState::Connecting, "Conectando a " + options_.address.Text() + "...");
    while (!s_.stop.load()) {
        std::int64_t now = MonotonicNs();
        // Readings written over while the broker is away are told when it
        // happens, not when it comes back.
        CountDrops();
        const NetworkLoop::State state = loop_.Current();
        if (state == NetworkLoop::State::Refused) {
            Wait(now + kIdleNs);
            continue;
        }
        if (state == NetworkLoop::State::Waiting && now < loop_.AttemptDueNs()) {
            Wait(std::min(loop_.AttemptDueNs(), now + kIdleNs));
            continue;
        }
        if (loop_.Step(LoopTimeoutMs(now)) != NetworkLoop::State::Connected)
            continue;
        now = MonotonicNs();
        // A message the library never acknowledges does not hold its slot.
        inFlight_.erase(std::remove_if(inFlight_.begin(), inFlight_.end(),
                                       [now](const InFlight& f) { return now - f.sinceNs > kAckGiveUpNs; }),
                        inFlight_.end());
        CountDrops();
        PublishAlarms();
        PublishBatches(now, false);
        if (now >= nextStateNs_)
            PublishState(now);
        if (discoveryDue_)
            PublishDiscovery();
        if (onlineDue_ && conn_->Publish(statusTopic_, "online", 6, 1, true))
            onlineDue_ = false;
    }
    if (conn_->Connected())
        Finish();
    else
        conn_->Drop();
    CountDrops();
    std::lock_guard<std::mutex> lock(s_.mutex);
    s_.done = true;
    s_.doneChanged.notify_all();
}

} // namespace

Publisher::Publisher(Options options) : options_(std::move(options)) {}

Publisher::~Publisher() {
    Stop();
}

bool Publisher::Start(std::string& error) {
    Stop();
    message_.clear();
    beginRun_ = false; // a start is a new run anyway
    ConnectionSettings settings;
    settings.address = options_.address;
    settings.caFile = options_.caFile;
    settings.willTopic = options_.address.Topic("status");
    settings.willPayload = "offline";
    settings.keepAliveSeconds = options_.keepAliveSeconds;
    if (options_.havePassword) {
        const bool forUser = !options_.address.user.empty();
        if (forUser) {
            settings.password = options_.password;
            settings.havePassword = true;
        }
        options_.password.Clear();
        options_.havePassword = false;
        if (!forUser) {
            error = "Há uma senha, mas o endereço do broker não tem usuário: mqtt://USUÁRIO@HOST/PREFIXO.";
            return false;
        }
    } else if (!ReadPassword(options_.address, options_.passwordFile, settings.password,
                             settings.havePassword, error)) {
        return false;
    }
    std::unique_ptr<Connection> connection = Connection::Make(error);
    if (!connection)
        return false;
    const bool ready = connection->Setup(settings, error);
    settings.password.Clear();
    if (!ready)
        return false;
    auto shared = std::make_shared<Shared>(options_.capacity, options_.alarmCapacity);
    shared->status.SetHandler(OnEvent);
    shared->status.Set(LinkState::Connecting, "Conectando a " + options_.address.Text() + "...");
    try {
        thread_ = std::thread([shared, c = std::move(connection), o = options_]() mutable {
            // Named, so that its share of the CPU can be told apart (top -H, /proc).
            ::pthread_setname_np(::pthread_self(), "tg-publish");
            Runner(shared, std::move(c), o).Run();
        });
    } catch (const std::system_error& e) {
        error = std::string("Não foi possível iniciar a publicação: ") + e.what() + ".";
        return false;
    }
    shared_ = std::move(shared);
    s_ = shared_.get();
    return true;
}

bool Publisher::Put(const Sample& sample) noexcept {
    if (!s_ || !ValidSample(sample))
        return false;
    Stamped entry;
    entry.sample = sample;
    entry.ns = MonotonicNs();
    if (beginRun_) {
        beginRun_ = false;
        // Before the reading is there: the thread that sees it sees this.
        s_->runFrom.store(s_->readings.Head() + 1, std::memory_order_release);
    }
    s_->readings.Push(entry);
    s_->lastPutNs.store(entry.ns, std::memory_order_release);
    return true;
}

void Publisher::BeginRun() noexcept {
    beginRun_ = true;
}

void Publisher::Missing() noexcept {
    if (s_)
        s_->lastMissingNs.store(MonotonicNs() + 1, std::memory_order_release);
}

bool Publisher::Alarm(const AlarmEvent& alarm) noexcept {
    if (!s_ || !ValidAlarm(alarm))
        return false;
    s_->alarms.Push(alarm);
    return true;
}

bool Publisher::Stop(std::chrono::milliseconds wait) {
    if (!shared_)
        return message_.empty();
    std::shared_ptr<Shared> shared = std::move(shared_);
    s_ = nullptr;
    Shared& s = *shared;
    s.stopDeadlineNs.store(MonotonicNs() + std::chrono::nanoseconds(wait).count());
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.stop.store(true);
        s.wake.notify_all();
    }
    bool done;
    {
        // A little past the deadline: the thread's own last steps.
        std::unique_lock<std::mutex> lock(s.mutex);
        done = s.doneChanged.wait_for(lock, wait + std::chrono::milliseconds(500), [&s] { return s.done; });
    }
    s.status.LetGo();
    if (done)
        thread_.join();
    else
        thread_.detach(); // blocked in a connection attempt; it holds what it uses
    s.status.Set(LinkState::Stopped, s.status.Message());

    const std::uint64_t handed = s.readings.Head();
    const std::uint64_t published = s.published.load();
    const std::uint64_t dropped = s.dropped.load();
    lastCounts_ = {handed, published, dropped};
    message_.clear();
    if (published + dropped < handed || dropped > 0) {
        const std::uint64_t left = handed - std::min(handed, published + dropped);
        message_ = "A publicação em " + options_.address.Text() + " terminou sem " +
                   Measures(handed - std::min(handed, published)) + " de " + Measures(handed) + ":";
        if (dropped > 0)
            message_ += " " + std::to_string(dropped) + " descartadas com a fila cheia;";
        if (left > 0)
            message_ += " " + std::to_string(left) + " não confirmadas pelo broker;";
        message_.back() = '.';
        return false;
    }
    return true;
}

LinkState Publisher::State() const {
    return s_ ? s_->status.State() : LinkState::Stopped;
}

std::string Publisher::Message() const {
    if (!message_.empty() || !s_)
        return message_;
    return s_->status.Message();
}

LinkState Publisher::AwaitFirstOutcome(std::chrono::milliseconds timeout) const {
    return s_ ? s_->status.AwaitFirstOutcome(timeout) : LinkState::Stopped;
}

Publisher::Counts Publisher::Totals() const noexcept {
    if (!s_)
        return lastCounts_;
    return {s_->readings.Head(), s_->published.load(std::memory_order_relaxed),
            s_->dropped.load(std::memory_order_relaxed)};
}

} // namespace broker
