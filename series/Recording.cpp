#include "series/Recording.h"

#include "series/Index.h"
#include "measure/Time.h"

#include "series/BusGuard.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace series {
namespace {

constexpr std::size_t kPieceBytes = std::size_t(8) << 20;
constexpr std::size_t kLeastPieceBytes = std::size_t(256) << 10;
// Follow reads this much at a time.
constexpr std::size_t kFollowBytes = std::size_t(1) << 20;
// Holes of a sparse file at least this long are passed over unread; the
// shorter ones are read (as NULs) with the data around them, which keeps
// the list of pieces short. Longer than a line: a line that meets a hole is
// never a reading.
constexpr std::size_t kHoleBytes = std::size_t(1) << 20;
static_assert(kHoleBytes > kMaxLineBytes, "a line into a hole is too long to be a reading");
// Blocks of the store per piece of work when the pyramid is built.
constexpr std::size_t kLeavesPerPiece = 2048;
// The beginning of the file that tells how long its lines are.
constexpr std::size_t kSampleBytes = 65536;

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString NotRegular(mode_t mode) {
    const char* what = S_ISFIFO(mode)   ? "é um FIFO"
                       : S_ISDIR(mode)  ? "é uma pasta"
                       : S_ISCHR(mode)  ? "é um dispositivo"
                       : S_ISBLK(mode)  ? "é um dispositivo de blocos"
                       : S_ISSOCK(mode) ? "é um socket"
                                        : "não é um arquivo";
    return QStringLiteral("não é um arquivo comum (%1)").arg(QString::fromUtf8(what));
}

QString Megabytes(std::uint64_t bytes) {
    return QString::number((bytes + (1u << 20) - 1) >> 20);
}

int Threads(const Recording::Options& o) {
    if (o.threads > 0)
        return o.threads;
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

// f(k) for k in [0, n), on up to `threads` threads, the calling one among
// them. False when f threw (the rest is then left undone).
template <class F> bool Parallel(int threads, std::size_t n, F&& f) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        try {
            for (std::size_t k; (k = next.fetch_add(1)) < n;)
                f(k);
        } catch (...) {
            failed = true;
            next = n;
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads && std::size_t(t) < n; ++t) {
        try {
            pool.emplace_back(work);
        } catch (...) {
            break; // fewer threads: the work still gets done
        }
    }
    work();
    for (std::thread& t : pool)
        t.join();
    return !failed;
}

// Progress over the whole of Open, from whichever thread finished a piece.
class Progress {
public:
    explicit Progress(const Recording::Options& o) : o_(o) {}
    // Part `done` of `total` of a stage that spans [from, to) of the whole.
    void Report(double from, double to, std::size_t done, std::size_t total) {
        if (!o_.progress)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        const double p = from + (to - from) * (total ? double(done) / double(total) : 1.0);
        if (p > last_) {
            last_ = p;
            o_.progress(p);
        }
    }
    bool Cancelled() const { return o_.cancel && o_.cancel->load(); }

private:
    const Recording::Options& o_;
    std::mutex mutex_;
    double last_ = -1;
};

// The LFs in [p, e), a word at a time.
std::size_t CountLines(const char* p, const char* e) noexcept {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kNewlines = 0x0A0A0A0A0A0A0A0Aull;
    constexpr std::uint64_t kBytePairs = 0x00FF00FF00FF00FFull, kLanes = 0x0001000100010001ull;
    std::size_t n = 0;
    while (p < e && reinterpret_cast<std::uintptr_t>(p) % 8)
        n += *p++ == '\n';
    while (e - p >= 8) {
        // Up to 255 words counted in the bytes of acc, then added up.
        std::uint64_t acc = 0;
        for (int k = 0; k < 255 && e - p >= 8; ++k, p += 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            const std::uint64_t x = w ^ kNewlines; // a zero byte where a LF was
            acc += ~(((x & kLow7) + kLow7) | x | kLow7) >> 7;
        }
        acc = (acc & kBytePairs) + ((acc >> 8) & kBytePairs);
        n += std::size_t((acc * kLanes) >> 48);
    }
    while (p < e)
        n += *p++ == '\n';
    return n;
}

std::uint64_t ReadNumber(const char* path) {
    std::ifstream in(path);
    std::string word;
    if (!(in >> word) || word == "max")
        return UINT64_MAX;
    try {
        return std::stoull(word);
    } catch (...) {
        return UINT64_MAX;
    }
}

} // namespace

std::uint64_t AvailableMemory() {
    std::uint64_t available = UINT64_MAX;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    while (meminfo >> key >> kb) {
        if (key == "MemAvailable:") {
            available = kb * 1024;
            break;
        }
        meminfo.ignore(256, '\n');
    }
    // A cgroup (v2) limit below what the machine has.
    std::ifstream cgroup("/proc/self/cgroup");
    std::string line;
    while (std::getline(cgroup, line)) {
        if (line.rfind("0::", 0) != 0)
            continue;
        const std::string dir = "/sys/fs/cgroup" + line.substr(3);
        const std::uint64_t max = ReadNumber((dir + "/memory.max").c_str());
        const std::uint64_t current = ReadNumber((dir + "/memory.current").c_str());
        if (max != UINT64_MAX && current != UINT64_MAX)
            available = std::min(available, max > current ? max - current : 0);
    }
    return available;
}

// ---- Parsing pieces of lines

// Parses the lines of one piece into its own buffers. Its state lives
// outside the guarded work, and the mapping is read only by plain code, so
// a piece cut off by SIGBUS leaves nothing broken behind.
class Recording::Parser {
public:
    Parser(const Layout& layout, const std::string& header, Piece& out)
        : layout_(layout), header_(header), out_(out) {}

    // The lines that start in [p, to), p being a line's start: each read no
    // further than its first kMaxLineBytes and never past limit, the end of
    // the file's last whole line. origin is p's place in the file.
    void TakeAll(const char* p, const char* to, const char* limit, std::uint64_t origin) {
        const char* const start = p;
        Line l;
        while (p < to) {
            const char* bound = std::size_t(limit - p) > kMaxLineBytes ? p + kMaxLineBytes + 1 : limit;
            bool ok;
            const char* next = ParseNextLine(p, bound, layout_, dates_, l, ok);
            ++out_.lines;
            if (next[-1] != '\n') {
                // Too long to be a reading: skipped, the rest of it passed
                // over with memchr. Its end, when beyond this piece, is where
                // the next piece starts reading.
                ++out_.skipped;
                anchorNext_ = true;
                const char* nl =
                    next < to ? static_cast<const char*>(std::memchr(next, '\n', std::size_t(to - next)))
                              : nullptr;
                if (!nl)
                    break;
                p = nl + 1;
                continue;
            }
            if (ok) {
                if (out_.raw.size() % kAnchorEvery == 0 || anchorNext_)
                    out_.anchors.push_back(LineAnchor{out_.raw.size(), origin + std::uint64_t(p - start)});
                anchorNext_ = false;
                Take(l);
            } else
                Skip(p, next - 1);
            p = next;
        }
        out_.headerAtEnd = headerPending_;
    }

    // A line too long to read was passed over outside TakeAll: the next
    // reading's line gets an anchor of its own.
    void AnchorNext() noexcept { anchorNext_ = true; }

private:
    void Skip(const char* p, const char* e) {
        std::string_view text(p, std::size_t(e - p));
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        if (text == header_)
            headerPending_ = true; // another recording follows
        else
            ++out_.skipped;
    }
    void Take(const Line& l) {
        const std::size_t index = out_.raw.size();
        const bool run = headerPending_ || (have_ && l.ms < lastRaw_);
        const std::int64_t predicted = segmentUtc_ + (l.ms - segmentRaw_);
        if (!have_ || run || l.offsetSeconds != segmentOffset_ || std::llabs(l.utcMs - predicted) > 1) {
            out_.segments.push_back(SegmentMark{index, l.utcMs, l.ms, l.offsetSeconds, run, out_.lines - 1});
            segmentUtc_ = l.utcMs;
            segmentRaw_ = l.ms;
            segmentOffset_ = l.offsetSeconds;
        }
        if (!have_ || l.unit.size() != unitLength_ || !Same(l.unit.data(), unit_, unitLength_)) {
            std::memcpy(unit_, l.unit.data(), l.unit.size());
            unitLength_ = l.unit.size();
            out_.units.push_back(UnitMark{index, UnitOf(std::string_view(unit_, unitLength_))});
        }
        out_.raw.push_back(l.ms);
        out_.values.push_back(l.value);
        lastRaw_ = l.ms;
        have_ = true;
        headerPending_ = false;
    }

    const Layout& layout_;
    const std::string& header_;
    Piece& out_;
    DateCache dates_;
    bool have_ = false;
    std::int64_t lastRaw_ = 0;
    std::int64_t segmentUtc_ = 0;
    std::int64_t segmentRaw_ = 0;
    std::int32_t segmentOffset_ = 0;
    char unit_[kMaxUnit] = {};
    std::size_t unitLength_ = 0;
    bool headerPending_ = false;
    bool anchorNext_ = false; // a line too long came: the next reading gets an anchor
};

std::int64_t Recording::RawTime(std::size_t i, const Piece& piece, std::size_t first) const noexcept {
    if (i >= first)
        return piece.raw[i - first];
    // Before the piece: the last readings claimed, which may not be in
    // the store yet.
    return tail_[kTail - (first - i)];
}

// Gives a piece its slots in the store after those before it, takes its
// runs, label segments and units, and starts the blocks that start in it.
// In the order of the pieces, one at a time; growing lets no Write run
// while the store moves.
Recording::Placed Recording::Claim(Piece& piece, std::size_t budget, std::shared_mutex* growing) {
    const std::size_t first = placed_, n = piece.raw.size();
    if (first + n > store_.Capacity()) {
        const std::size_t capacity = std::max(first + n, store_.Capacity() + store_.Capacity() / 8 + 4096);
        if (Store::BytesFor(capacity) > budget)
            return Placed::NoMemory;
        std::unique_lock<std::shared_mutex> lock;
        if (growing)
            lock = std::unique_lock<std::shared_mutex>(*growing);
        if (!store_.Reserve(capacity, first))
            return Placed::NoMemory;
    }
    if (!Merge(piece, first))
        return Placed::Beyond;
    piece.first = first;
    // The runs its readings lie in, for Write, which may run beside the
    // next Claim.
    piece.runs.clear();
    auto r = std::upper_bound(runs_.begin(), runs_.end(), first,
                              [](std::size_t v, const Run& run) { return v < run.first; }) -
             1;
    for (; r != runs_.end() && r->first < first + n; ++r)
        piece.runs.push_back(*r);
    std::size_t k = 0;
    for (std::size_t b = (first + Store::kLeaf - 1) / Store::kLeaf * Store::kLeaf; b < first + n;
         b += Store::kLeaf) {
        while (k + 1 < piece.runs.size() && piece.runs[k + 1].first <= b)
            ++k;
        store_.StartBlock(b, piece.raw[b - first] + piece.runs[k].offsetMs);
    }
    // The last raw times, for the next piece's first readings.
    for (std::size_t j = 0; j < kTail; ++j) {
        const std::size_t back = kTail - j; // readings before the end
        tail_[j] = back <= n ? piece.raw[n - back] : tail_[j + n];
    }
    placed_ += n;
    return Placed::Ok;
}

// A claimed piece's readings into their slots, on the store's time line:
// each run's readings its offset later. Any thread, beside other Writes.
bool Recording::Write(const Piece& piece) noexcept {
    std::size_t r = 0;
    for (std::size_t k = 0; k < piece.raw.size(); ++k) {
        const std::size_t i = piece.first + k;
        while (r + 1 < piece.runs.size() && piece.runs[r + 1].first <= i)
            ++r;
        if (!store_.Put(i, piece.raw[k] + piece.runs[r].offsetMs, piece.values[k]))
            return false;
    }
    return true;
}

// Takes a piece put into slots [first, first + its readings): its runs,
// label segments and units.
bool Recording::Merge(Piece& piece, std::size_t first) {
    const std::size_t runsBefore = runs_.size(), segmentsBefore = segments_.size();
    for (const SegmentMark& m : piece.segments) {
        const std::size_t i = first + m.index;
        bool run = m.run && i > 0;
        if (m.index == 0 && i > 0)
            run = run || headerPending_ || m.raw < RawTime(i - 1, piece, first);
        if (run) {
            // Right after the run before, a typical step later.
            std::int64_t steps[kGapWindow];
            int n = 0;
            for (std::size_t j = i - 1; j > runs_.back().first && n < kGapWindow; --j)
                steps[n++] = RawTime(j, piece, first) - RawTime(j - 1, piece, first);
            const std::int64_t step = std::max<std::int64_t>(1, TypicalStep(steps, n));
            const std::int64_t before = RawTime(i - 1, piece, first) + runs_.back().offsetMs;
            // Its readings lie from there on, less than kSecondsLimitMs
            // later: the time line must hold that much.
            const std::int64_t offset = before + step - m.raw;
            if (offset > Store::kMaxTimeMs - kSecondsLimitMs) {
                beyondLine_ = linesBefore_ + m.line + 1;
                runs_.resize(runsBefore);
                segments_.resize(segmentsBefore);
                return false;
            }
            runs_.push_back(Run{i, offset});
        }
        const std::int64_t axis = m.raw + runs_.back().offsetMs;
        if (!run && m.index == 0 && !segments_.empty()) {
            // A piece's first reading: the label may just go on.
            const Segment& s = segments_.back();
            const std::int64_t predicted = s.utcMs + (axis - s.axisMs);
            // Compared as unsigned: labels years apart must not overflow.
            const std::uint64_t d = m.utcMs > predicted ? std::uint64_t(m.utcMs) - std::uint64_t(predicted)
                                                        : std::uint64_t(predicted) - std::uint64_t(m.utcMs);
            if (s.offsetSeconds == m.offsetSeconds && d <= 1)
                continue;
        }
        segments_.push_back(Segment{i, m.utcMs, axis, m.offsetSeconds});
    }
    for (UnitMark& u : piece.units) {
        if (!units_.empty() && units_.back().unit == u.unit)
            continue;
        units_.push_back(UnitRun{first + u.index, std::move(u.unit)});
    }
    headerPending_ = piece.raw.empty() ? headerPending_ || piece.headerAtEnd : piece.headerAtEnd;
    skipped_ += piece.skipped;
    linesBefore_ += piece.lines;
    return true;
}

QString Recording::BeyondText() const {
    return QStringLiteral("na linha %1, as gravações emendadas passam do fim da linha do tempo (%2 anos)")
        .arg(beyondLine_)
        .arg(Store::kMaxTimeMs / 31556952000);
}

// ---- Opening

Recording::~Recording() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<Recording> Recording::Open(const QByteArray& path, const Options& options, QString* error) {
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("Não foi possível ler \"%1\": %2.").arg(QFile::decodeName(path), why);
        return std::unique_ptr<Recording>();
    };
    // Not blocking: a FIFO opened to read would wait for a writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fail(SystemError(errno));
    std::unique_ptr<Recording> r(new Recording);
    r->fd_ = fd;
    r->path_ = path;
    if (!options.indexFolder.isEmpty()) {
        bool grew = false;
        if (std::unique_ptr<Recording> indexed = Index::Load(options.indexFolder, fd, path, options, grew)) {
            r->fd_ = -1; // the indexed recording's now
            if (grew) {
                // Read on from where the index ends, and indexed so.
                indexed->Follow();
                if (indexed->Following())
                    Index::Save(*indexed, options.indexFolder);
            }
            if (indexed->Following()) {
                if (options.progress)
                    options.progress(1.0);
                return indexed;
            }
            // Not what the index knew after all: read it whole.
            r->fd_ = indexed->fd_;
            indexed->fd_ = -1;
        }
    }
    for (int attempt = 0;; ++attempt) {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return fail(SystemError(errno));
        if (!S_ISREG(st.st_mode))
            return fail(NotRegular(st.st_mode));
        if (st.st_size == 0)
            return fail(QStringLiteral("o arquivo está vazio"));
        r->readSize_ = std::uint64_t(st.st_size);
        r->readMtimeNs_ = measure::Nanoseconds(st.st_mtim);
        r->readAtNs_ = measure::Nanoseconds(measure::WallNow());
        QString why;
        const Outcome outcome = r->Index(std::size_t(st.st_size), options, why);
        if (outcome == Outcome::Ok) {
            if (!PrintOf(fd, r->end_, r->print_))
                return fail(QStringLiteral("o arquivo não pôde ser lido de novo"));
            if (!options.indexFolder.isEmpty())
                Index::Save(*r, options.indexFolder); // a cache: reading goes on without it
            return r;
        }
        if (outcome == Outcome::Failed)
            return fail(why);
        // Cut short while it was read: again, at its new length.
        if (attempt == 2)
            return fail(QStringLiteral("o arquivo foi encurtado enquanto era lido"));
        const int keep = r->fd_;
        r->fd_ = -1;
        r.reset(new Recording);
        r->fd_ = keep;
        r->path_ = path;
    }
}

Recording::Outcome Recording::Index(std::size_t size, const Options& options, QString& why) {
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) {
        why = SystemError(errno);
        return Outcome::Failed;
    }
    struct Unmap {
        void* map;
        std::size_t size;
        ~Unmap() { ::munmap(map, size); }
    } unmap{map, size};
    if (options.mapped)
        options.mapped();
    const char* data = static_cast<const char*>(map);
    Progress progress(options);
    const int threads = Threads(options);
    // A file smaller than a piece a core is cut into a piece a core all the
    // same (a day's file of a logger at a reading a second is 5 MB), down
    // to pieces of kLeastPieceBytes.
    const std::size_t pieceBytes =
        options.pieceBytes ? options.pieceBytes
                           : std::clamp(size / std::size_t(threads) + 1, kLeastPieceBytes, kPieceBytes);
    auto cancelled = [&] {
        if (!progress.Cancelled())
            return false;
        why = QStringLiteral("a leitura foi cancelada");
        return true;
    };

    // The header: it ends within a line's bound, or this is no recording.
    std::size_t headerEnd = size;
    const std::size_t headBytes = std::min(size, kMaxLineBytes + 1);
    header_.assign(headBytes, '\0');
    auto head = [&] {
        std::memcpy(header_.data(), data, headBytes);
        const void* nl = std::memchr(header_.data(), '\n', headBytes);
        headerEnd = nl ? std::size_t(static_cast<const char*>(nl) - header_.data()) : size;
    };
    if (!Guarded(head))
        return Outcome::Cut;
    if (headerEnd == size) {
        why = size > kMaxLineBytes
                  ? QStringLiteral("não é uma gravação do Tensiograf (a primeira linha não termina nos "
                                   "primeiros %1 KiB)")
                        .arg(kMaxLineBytes / 1024)
                  : QStringLiteral("não é uma gravação do Tensiograf (a primeira linha não termina)");
        return Outcome::Failed;
    }
    header_.resize(headerEnd);
    why = ReadHeader(header_, layout_);
    if (!why.isEmpty())
        return Outcome::Failed;
    if (!header_.empty() && header_.back() == '\r')
        header_.pop_back();
    if (header_.size() >= 3 && std::memcmp(header_.data(), "\xEF\xBB\xBF", 3) == 0)
        header_.erase(0, 3);
    const std::size_t body = headerEnd + 1;

    // Where the file holds data: the holes of a sparse file read as NULs
    // and need no reading. A file system that cannot tell gives one extent.
    struct Extent {
        std::size_t from, to;
    };
    std::vector<Extent> extents;
    for (std::size_t at = body; at < size;) {
        if (cancelled())
            return Outcome::Failed;
        off_t d = ::lseek(fd_, off_t(at), SEEK_DATA);
        if (d < 0 && errno == ENXIO)
            break; // a hole up to the end
        if (d < 0)
            d = off_t(at); // no holes known: all of it is data
        off_t h = d < off_t(size) ? ::lseek(fd_, d, SEEK_HOLE) : off_t(size);
        if (h < 0 || h > off_t(size))
            h = off_t(size);
        const std::size_t from = std::size_t(d), to = std::size_t(h);
        if (from >= size)
            break;
        if (!extents.empty() && from - extents.back().to < kHoleBytes)
            extents.back().to = to;
        else
            extents.push_back(Extent{from, to});
        at = std::max(to, from + 1);
    }

    // The end of the last whole line, looked for backwards in the data.
    std::size_t end = body;
    bool found = false;
    for (std::size_t k = extents.size(); k-- > 0 && !found;) {
        for (std::size_t to = extents[k].to; to > extents[k].from && !found;) {
            if (cancelled())
                return Outcome::Failed;
            const std::size_t from = to - std::min(to - extents[k].from, pieceBytes);
            const void* last = nullptr;
            auto look = [&] { last = ::memrchr(data + from, '\n', to - from); };
            if (!Guarded(look))
                return Outcome::Cut;
            if (last) {
                end = std::size_t(static_cast<const char*>(last) - data) + 1;
                found = true;
            }
            to = from;
        }
    }

    // Pieces of data: each parses the lines that start in it. A line that
    // begins where a hole does (the one before it ended there) is all NULs
    // up to the hole's end and beyond: skipped, and counted by the piece
    // after the hole.
    struct Span {
        std::size_t from, to;
        std::uint64_t holeLine; // a skipped line that began at the hole before it
    };
    std::vector<Span> spans;
    std::size_t dataBytes = 0;
    bool holeLine = false;
    for (std::size_t k = 0; k < extents.size(); ++k) {
        const std::size_t from = std::max(extents[k].from, body), to = std::min(extents[k].to, end);
        if (from >= to)
            continue;
        std::size_t hole = k == 0 ? body : extents[k - 1].to;
        if (hole < from) {
            // extents[k - 1] ended in a hole (or the body begins in one).
            auto look = [&] { holeLine = hole == body || data[hole - 1] == '\n'; };
            if (!Guarded(look))
                return Outcome::Cut;
        }
        for (std::size_t b = from; b < to; b += pieceBytes) {
            spans.push_back(Span{b, std::min(to, b + pieceBytes), holeLine ? 1u : 0u});
            holeLine = false;
        }
        dataBytes += to - from;
    }
    const std::size_t pieces = spans.size();
    std::size_t sampleLines = 0, sampled = 0;
    if (!spans.empty()) {
        sampled = std::min(spans[0].to - spans[0].from, kSampleBytes);
        auto count = [&] { sampleLines = CountLines(data + spans[0].from, data + spans[0].from + sampled); };
        if (!Guarded(count))
            return Outcome::Cut;
    }

    // The memory the readings will take, from the lines the file's
    // beginning suggests, before any is read.
    const std::size_t estimate =
        sampleLines ? std::size_t(double(dataBytes) / double(sampled) * double(sampleLines) * 1.02) + 64 : 64;
    const std::uint64_t budget = options.memoryBudget ? options.memoryBudget : AvailableMemory() / 4 * 3;
    budget_ = budget;
    auto tooLarge = [&](std::size_t readings) {
        return QStringLiteral("as cerca de %1 leituras da gravação pediriam %2 MB de memória, e há %3 MB "
                              "disponíveis")
            .arg(readings)
            .arg(Megabytes(Store::BytesFor(readings)), Megabytes(budget));
    };
    if (Store::BytesFor(estimate) > budget || estimate > Store::kMaxReadings) {
        why = tooLarge(estimate);
        return Outcome::Failed;
    }
    anchors_.reserve(estimate / kAnchorEvery + pieces + 16);
    if (!store_.Reserve(estimate)) {
        why = QStringLiteral("falta memória para as cerca de %1 leituras da gravação").arg(estimate);
        return Outcome::Failed;
    }

    // Parse the pieces on every core, each into buffers of its own, and put
    // them into the store in order as soon as those before them are there.
    std::vector<Piece> parsed(pieces);
    std::vector<char> ready(pieces, 0);
    std::vector<Piece> spare; // emptied buffers, used again
    std::mutex placing;
    std::shared_mutex growing;
    std::atomic<bool> noMemory{false};
    std::size_t next = 0;
    std::atomic<std::size_t> done{0};
    std::atomic<bool> stop{false}, whole{true};
    Placed placed = Placed::Ok;
    const bool ok = Parallel(threads, pieces, [&](std::size_t k) {
        if (stop || progress.Cancelled()) {
            stop = true;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(placing);
            if (!spare.empty()) {
                parsed[k] = std::move(spare.back());
                spare.pop_back();
            }
        }
        // Room for the lines a piece usually has, so the buffers seldom grow.
        const Span& span = spans[k];
        const std::size_t usual = (span.to - span.from) / 40;
        parsed[k].raw.reserve(usual);
        parsed[k].values.reserve(usual);
        parsed[k].lines = span.holeLine;
        parsed[k].skipped = span.holeLine;
        Parser parser(layout_, header_, parsed[k]);
        auto parse = [&] {
            // From the first line that starts in it.
            const char* p = data + span.from;
            const char* to = data + span.to;
            if (span.from != body && p[-1] != '\n') {
                const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(to - p)));
                p = nl ? nl + 1 : to;
            }
            parser.TakeAll(p, to, data + end, std::uint64_t(p - data));
        };
        if (!Guarded(parse)) {
            whole = false;
            stop = true;
            return;
        }
        // In order, under the lock: the pieces whose turn it is get their
        // slots; then, outside it, this thread writes them.
        std::vector<std::size_t> mine;
        {
            std::lock_guard<std::mutex> lock(placing);
            ready[k] = 1;
            for (; next < pieces && ready[next] && placed == Placed::Ok; ++next) {
                const std::size_t at = placed_;
                placed = Claim(parsed[next], budget, &growing);
                if (placed != Placed::Ok) {
                    stop = true;
                    break;
                }
                for (const LineAnchor& a : parsed[next].anchors)
                    anchors_.push_back(LineAnchor{at + a.index, a.offset});
                mine.push_back(next);
            }
        }
        for (std::size_t j : mine) {
            Piece& p = parsed[j];
            {
                std::shared_lock<std::shared_mutex> lock(growing);
                if (!Write(p))
                    noMemory = true;
            }
            p.raw.clear();
            p.values.clear();
            p.segments.clear();
            p.units.clear();
            p.anchors.clear();
            p.skipped = 0;
            p.lines = 0;
            p.headerAtEnd = false;
            std::lock_guard<std::mutex> lock(placing);
            spare.push_back(std::move(p));
        }
        progress.Report(0, 0.85, ++done, pieces);
    });
    if (!whole)
        return Outcome::Cut;
    if (cancelled())
        return Outcome::Failed;
    if (placed == Placed::NoMemory || noMemory) {
        why = tooLarge(std::max(placed_, estimate));
        return Outcome::Failed;
    }
    if (placed == Placed::Beyond) {
        why = BeyondText();
        return Outcome::Failed;
    }
    if (!ok) {
        why = QStringLiteral("falta memória");
        return Outcome::Failed;
    }
    const std::size_t n = placed_;
    if (!store_.Fit(n)) {
        why = QStringLiteral("falta memória");
        return Outcome::Failed;
    }

    // The gaps, then the blocks, then the levels above them.
    const std::size_t leaves = Store::LeavesFor(n);
    const std::size_t parts = (leaves + kLeavesPerPiece - 1) / kLeavesPerPiece;
    std::atomic<std::size_t> built{0};
    Parallel(threads, parts, [&](std::size_t k) {
        store_.FillGaps(k * kLeavesPerPiece * Store::kLeaf,
                        std::min(n, (k + 1) * kLeavesPerPiece * Store::kLeaf), n, runs_);
        progress.Report(0.85, 0.92, ++built, parts);
    });
    built = 0;
    Parallel(threads, parts, [&](std::size_t k) {
        store_.FillLeaves(k * kLeavesPerPiece, std::min(leaves, (k + 1) * kLeavesPerPiece), n);
        progress.Report(0.92, 1.0, ++built, parts);
    });
    store_.FillLevels(0, n);
    end_ = end;
    partial_ = size - end;
    if (partial_ > kMaxLineBytes) {
        // A last line that can never be a reading (a file that ends in a
        // hole): told now, and passed over while following.
        ++skipped_;
        skippingLongLine_ = true;
    }
    progress.Report(0, 1, 1, 1);
    return Outcome::Ok;
}

// ---- Following

bool ReadFully(int fd, char* buf, std::size_t n, std::uint64_t offset) noexcept {
    std::size_t have = 0;
    while (have < n) {
        const ssize_t got = ::pread(fd, buf + have, n - have, off_t(offset + have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        have += std::size_t(got);
    }
    return true;
}

namespace {

// FNV-1a, 64 bits, over the bytes of the file at fd from offset on.
bool HashAt(int fd, std::uint64_t offset, std::size_t n, std::uint64_t& hash) {
    char buf[Recording::kPrintBytes];
    if (!ReadFully(fd, buf, n, offset))
        return false;
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t k = 0; k < n; ++k)
        h = (h ^ std::uint8_t(buf[k])) * 0x100000001b3ull;
    hash = h;
    return true;
}

} // namespace

bool Recording::PrintOf(int fd, std::uint64_t bytes, Fingerprint& print) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(bytes, kPrintBytes));
    print.bytes = bytes;
    return HashAt(fd, 0, n, print.head) && HashAt(fd, bytes - n, n, print.tail);
}

bool Recording::Holds(int fd, const Fingerprint& print, QString* why) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        if (why)
            *why = SystemError(errno);
        return false;
    }
    if (std::uint64_t(st.st_size) < print.bytes) {
        if (why)
            *why = QStringLiteral("foi encurtado");
        return false;
    }
    Fingerprint now;
    if (!PrintOf(fd, print.bytes, now)) {
        if (why)
            *why = QStringLiteral("não pôde ser lido de novo");
        return false;
    }
    if (now.head != print.head || now.tail != print.tail) {
        if (why)
            *why = QStringLiteral("foi gravado de novo por cima (outra gravação com o mesmo nome)");
        return false;
    }
    return true;
}

void Recording::StopFollowing(const QString& why, QString* message) {
    following_ = false;
    if (message)
        *message = QStringLiteral("O arquivo \"%1\" deixou de ser acompanhado: %2.")
                       .arg(QFile::decodeName(path_), why);
}

std::size_t Recording::Follow(QString* message) {
    std::size_t n = 0;
    do
        n += TakeNew(ReadNew(), message);
    while (following_ && more_);
    return n;
}

std::unique_ptr<Recording::NewLines> Recording::ReadNew(const std::atomic<bool>* cancel) const {
    auto out = std::make_unique<NewLines>();
    out->end = end_;
    out->size = end_ + partial_;
    out->skipping = skippingLongLine_;
    out->print = print_;
    if (!following_)
        return out;
    auto stop = [&](const QString& why) {
        out->stop = true;
        out->why = why;
        return std::move(out);
    };
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return stop(SystemError(errno));
    if (st.st_nlink == 0)
        return stop(QStringLiteral("foi apagado"));
    const std::uint64_t size = std::uint64_t(st.st_size);
    QString changed;
    if (!Holds(fd_, print_, &changed)) {
        out->rewritten = true;
        return stop(changed);
    }
    out->size = size;
    Piece& piece = out->piece;
    Parser parser(layout_, header_, piece);
    std::vector<char> buffer;
    std::uint64_t& end = out->end;
    while (end < size) {
        if (cancel && cancel->load())
            break;
        if (end - end_ >= kFollowBlock) {
            out->more = true;
            break;
        }
        // The readings so far and these: within the budget Open was given.
        if (Store::BytesFor(store_.Size() + piece.raw.size()) + piece.raw.size() * 16 > budget_)
            return stop(QStringLiteral("falta memória para as leituras novas"));
        if (out->skipping) {
            // Inside a line too long to be a reading: its holes hold no
            // line end and are passed over unread.
            const off_t d = ::lseek(fd_, off_t(end), SEEK_DATA);
            if (d < 0 && errno == ENXIO) {
                end = size;
                break;
            }
            if (d > off_t(end))
                end = std::min(size, std::uint64_t(d));
            if (end >= size)
                break;
        }
        const std::size_t want = std::size_t(std::min<std::uint64_t>(kFollowBytes, size - end));
        buffer.resize(want);
        const ssize_t got = ::pread(fd_, buffer.data(), want, off_t(end));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return stop(SystemError(errno));
        if (got == 0)
            break; // cut short meanwhile: told next time
        const char* b = buffer.data();
        if (out->skipping) {
            const char* nl = static_cast<const char*>(std::memchr(b, '\n', std::size_t(got)));
            end += std::uint64_t(nl ? nl + 1 - b : got);
            out->skipping = !nl;
            parser.AnchorNext();
            continue;
        }
        const char* last = static_cast<const char*>(::memrchr(b, '\n', std::size_t(got)));
        if (!last) {
            if (std::size_t(got) <= kMaxLineBytes)
                break; // a line still being written
            // Too long to be a reading: skipped, and told, now.
            ++piece.skipped;
            ++piece.lines;
            out->skipping = true;
            end += std::uint64_t(got);
            continue;
        }
        parser.TakeAll(b, last + 1, last + 1, end);
        end += std::uint64_t(last + 1 - b);
    }
    if (end != print_.bytes && !PrintOf(fd_, end, out->print))
        return stop(QStringLiteral("não pôde ser lido de novo"));
    return out;
}

std::size_t Recording::TakeNew(std::unique_ptr<NewLines> lines, QString* message) {
    more_ = false;
    if (!lines || !following_)
        return 0;
    if (lines->stop) {
        rewritten_ = lines->rewritten;
        StopFollowing(lines->why, message);
        return 0;
    }
    const std::size_t before = store_.Size();
    Piece& piece = lines->piece;
    Placed placed = Claim(piece, budget_, nullptr);
    if (placed == Placed::Ok && !Write(piece)) {
        placed_ = before; // the readings are left out
        placed = Placed::NoMemory;
    }
    if (placed != Placed::Ok) {
        StopFollowing(placed == Placed::Beyond ? BeyondText()
                                               : QStringLiteral("falta memória para as leituras novas"),
                      message);
        return 0;
    }
    for (const LineAnchor& a : piece.anchors)
        anchors_.push_back(LineAnchor{before + a.index, a.offset});
    end_ = lines->end;
    partial_ = lines->size > end_ ? lines->size - end_ : 0;
    skippingLongLine_ = lines->skipping;
    print_ = lines->print;
    more_ = lines->more;
    const std::size_t n = placed_;
    if (n == before)
        return 0;
    // The gap rule looks at the steps after a reading too: the last
    // readings before these are judged again.
    const std::size_t from = before > std::size_t(kGapWindow) ? before - kGapWindow : 0;
    store_.FillGaps(from, n, n, runs_);
    store_.FillLeaves(from / Store::kLeaf, Store::LeavesFor(n), n);
    store_.FillLevels(from / Store::kLeaf, n);
    return n - before;
}

// ---- Labels, units, times

Recording::LineAnchor Recording::AnchorBefore(std::size_t i) const noexcept {
    auto a = std::upper_bound(anchors_.begin(), anchors_.end(), i,
                              [](std::size_t v, const LineAnchor& anchor) { return v < anchor.index; });
    if (a == anchors_.begin())
        return anchors_.empty() ? LineAnchor{} : anchors_.front();
    return *(a - 1);
}

QString Recording::SkippedText() const {
    if (skipped_ == 0)
        return QString();
    return skipped_ == 1 ? QStringLiteral("1 linha ignorada")
                         : QStringLiteral("%1 linhas ignoradas").arg(skipped_);
}

WallTime Recording::Wall(std::size_t i) const noexcept {
    auto s = std::upper_bound(segments_.begin(), segments_.end(), i,
                              [](std::size_t v, const Segment& seg) { return v < seg.first; });
    if (s == segments_.begin())
        return {};
    --s;
    return WallTime{s->utcMs + (store_.TimeMs(i) - s->axisMs), s->offsetSeconds};
}

std::string Recording::WallText(std::size_t i) const {
    const WallTime w = Wall(i);
    return TimeText(w.utcMs, w.offsetSeconds);
}

QString Recording::Unit(std::size_t i) const {
    auto u = std::upper_bound(units_.begin(), units_.end(), i,
                              [](std::size_t v, const UnitRun& run) { return v < run.first; });
    return u == units_.begin() ? QString() : QString::fromStdString((u - 1)->unit);
}

std::size_t Recording::UnitEnd(std::size_t i) const noexcept {
    auto u = std::upper_bound(units_.begin(), units_.end(), i,
                              [](std::size_t v, const UnitRun& run) { return v < run.first; });
    return u == units_.end() ? store_.Size() : std::min(u->first, store_.Size());
}

QStringList Recording::Units(std::size_t first, std::size_t end) const {
    QStringList units;
    if (first >= end)
        return units;
    auto u = std::upper_bound(units_.begin(), units_.end(), first,
                              [](std::size_t v, const UnitRun& run) { return v < run.first; });
    if (u != units_.begin())
        --u;
    for (; u != units_.end() && u->first < end; ++u) {
        const QString text = QString::fromStdString(u->unit);
        if (!units.contains(text))
            units << text;
    }
    return units;
}

bool Recording::TimeOf(std::string_view text, bool from, std::int64_t& ms, QString* error) const {
    const QString shown = QString::fromUtf8(text.data(), int(text.size()));
    std::int64_t t;
    bool finer = false;
    if (ParseSeconds(text, t, finer)) {
        ms = from && finer ? t + 1 : t;
        return true;
    }
    if (text.find('T') == std::string_view::npos) {
        if (error)
            *error =
                QStringLiteral("'%1' não é um tempo: dê os segundos desde o início (12.5) ou uma hora como "
                               "na coluna time (2026-05-02T14:03:07-03:00)")
                    .arg(shown);
        return false;
    }
    std::int64_t utc;
    if (!ParseIsoTime(text, utc, finer)) {
        std::string zoned(text);
        zoned += 'Z';
        if (error)
            *error = ParseIsoTime(zoned, utc, finer)
                         ? QStringLiteral("a hora '%1' precisa do fuso, como na coluna time "
                                          "(2026-05-02T14:03:07-03:00)")
                               .arg(shown)
                         : QStringLiteral("'%1' não é uma hora como as da coluna time "
                                          "(2026-05-02T14:03:07.125-03:00)")
                               .arg(shown);
        return false;
    }
    // Each label segment's readings lie from its first instant on, in step
    // with the time line, up to its last reading.
    const std::size_t n = store_.Size();
    auto lastIndex = [&](std::size_t k) {
        return k + 1 < segments_.size() ? segments_[k + 1].first - 1 : n - 1;
    };
    if (from) {
        const std::int64_t a = finer ? utc + 1 : utc;
        for (std::size_t k = 0; k < segments_.size(); ++k) {
            const Segment& s = segments_[k];
            const std::int64_t lastAxis = store_.TimeMs(lastIndex(k));
            if (s.utcMs + (lastAxis - s.axisMs) >= a) {
                ms = s.axisMs + std::max<std::int64_t>(0, a - s.utcMs);
                return true;
            }
        }
        ms = INT64_MAX;
    } else {
        for (std::size_t k = segments_.size(); k-- > 0;) {
            const Segment& s = segments_[k];
            if (s.utcMs <= utc) {
                const std::int64_t lastAxis = store_.TimeMs(lastIndex(k));
                ms = s.axisMs + std::min(utc - s.utcMs, lastAxis - s.axisMs);
                return true;
            }
        }
        ms = INT64_MIN;
    }
    return true;
}

namespace {

// a + d, held within the 64 bits.
std::int64_t Shifted(std::int64_t a, std::int64_t d) noexcept {
    std::int64_t r;
    if (__builtin_add_overflow(a, d, &r))
        return d > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

void Extend(std::vector<IndexSpan>& spans, std::size_t first, std::size_t end) {
    if (first >= end)
        return;
    if (!spans.empty() && spans.back().end == first)
        spans.back().end = end;
    else
        spans.push_back(IndexSpan{first, end});
}

} // namespace

bool Recording::ReadingsBetween(std::int64_t fromUtcMs, std::int64_t toUtcMs,
                                std::vector<IndexSpan>& spans) const {
    spans.clear();
    const std::size_t n = store_.Size();
    if (toUtcMs < fromUtcMs || n == 0)
        return true;
    // The readings [first, end) whose lines say they lie in the span.
    auto byLine = [&](std::size_t first, std::size_t end) {
        return ReadingLines(*this, first, end, [&](std::size_t i, const Line& l) {
            if (l.utcMs >= fromUtcMs && l.utcMs <= toUtcMs)
                Extend(spans, i, i + 1);
            return true;
        });
    };
    // In a segment a reading's label is its line's time give or take this,
    // in step with the time line: a millisecond against the segment's
    // first line, and one more where a piece read apart went on with it.
    constexpr std::int64_t kSlack = 2;
    for (std::size_t k = 0; k < segments_.size(); ++k) {
        const Segment& s = segments_[k];
        const std::size_t first = s.first, end = k + 1 < segments_.size() ? segments_[k + 1].first : n;
        auto axis = [&](std::int64_t utc) { return Shifted(s.axisMs, Shifted(utc, -s.utcMs)); };
        auto lower = [&](std::int64_t utc, std::size_t from) {
            return std::min(end, store_.LowerBound(axis(utc), from));
        };
        auto upper = [&](std::int64_t utc, std::size_t from) {
            return std::min(end, store_.UpperBound(axis(utc), from));
        };
        const std::size_t lo = lower(Shifted(fromUtcMs, -kSlack), first);
        const std::size_t hi = std::max(lo, upper(Shifted(toUtcMs, kSlack), lo));
        if (lo == hi)
            continue;
        // Surely inside: further than the slack within each end.
        const std::size_t sureLo = std::min(hi, lower(Shifted(fromUtcMs, kSlack), lo));
        const std::size_t sureHi = std::max(sureLo, std::min(hi, upper(Shifted(toUtcMs, -kSlack), sureLo)));
        if (sureLo == sureHi) {
            if (!byLine(lo, hi))
                return false;
            continue;
        }
        if (!byLine(lo, sureLo))
            return false;
        Extend(spans, sureLo, sureHi);
        if (!byLine(sureHi, hi))
            return false;
    }
    return true;
}

bool Recording::Select(std::string_view from, std::string_view to, std::vector<IndexSpan>& spans,
                       QString* error) const {
    spans.clear();
    std::int64_t a = INT64_MIN, b = INT64_MAX, utcA = INT64_MIN, utcB = INT64_MAX;
    bool finer = false, byDay = !from.empty() || !to.empty();
    // As TimeOf reads them: what reads as seconds is seconds (a time of day
    // could be written as seconds since 1970 too).
    auto timeOfDay = [&](std::string_view text, std::int64_t& utc) {
        std::int64_t ms;
        bool finerSeconds;
        return !ParseSeconds(text, ms, finerSeconds) && ParseIsoTime(text, utc, finer);
    };
    if (!from.empty()) {
        if (!TimeOf(from, true, a, error))
            return false;
        std::int64_t t = 0;
        byDay = byDay && timeOfDay(from, t);
        utcA = finer ? t + 1 : t;
    }
    if (!to.empty()) {
        if (!TimeOf(to, false, b, error))
            return false;
        byDay = byDay && timeOfDay(to, utcB);
    }
    if (byDay) {
        if (ReadingsBetween(utcA, utcB, spans))
            return true;
        if (error)
            *error = QStringLiteral("não foi possível ler de novo as linhas de \"%1\"")
                         .arg(QFile::decodeName(path_));
        return false;
    }
    if (a <= b) {
        const std::size_t first = store_.LowerBound(a);
        Extend(spans, first, store_.UpperBound(b, first));
    }
    return true;
}

QStringList Recording::Units(const std::vector<IndexSpan>& spans) const {
    QStringList units;
    for (const IndexSpan& s : spans)
        for (const QString& u : Units(s.first, s.end))
            if (!units.contains(u))
                units << u;
    return units;
}

bool ReadingLine(const Recording& recording, std::size_t i, Line& line) {
    bool found = false;
    const bool read = ReadingLines(recording, i, i + 1, [&](std::size_t, const Line& l) {
        line = l;
        line.unit = std::string_view(); // a view into text that is gone
        found = true;
        return true;
    });
    return read && found;
}

bool ReadingLines(const Recording& recording, std::size_t first, std::size_t end,
                  const std::function<bool(std::size_t, const Line&)>& take) {
    if (first >= end)
        return true;
    const Recording::LineAnchor anchor = recording.AnchorBefore(first);
    if (anchor.index > first || recording.File() < 0)
        return false;
    const Layout& layout = recording.Columns();
    DateCache dates;
    Line line;
    // Room for a reading's longest line twice.
    std::vector<char> buf(2 * (kMaxLineBytes + 1));
    std::size_t index = anchor.index, kept = 0;
    std::uint64_t offset = anchor.offset; // where buf's bytes after the kept ones come from
    for (;;) {
        const ssize_t got = ::pread(recording.File(), buf.data() + kept, buf.size() - kept, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        offset += std::uint64_t(got);
        const char* p = buf.data();
        const char* e = p + kept + std::size_t(got);
        for (;;) {
            const char* stop = static_cast<const char*>(std::memchr(p, '\n', std::size_t(e - p)));
            if (!stop)
                break;
            if (ParseLine(std::string_view(p, std::size_t(stop - p)), layout, dates, line)) {
                if (index >= first && !take(index, line))
                    return true;
                if (++index == end)
                    return true;
            }
            p = stop + 1;
        }
        // A line begun at the end of what was read: read on from it.
        kept = std::size_t(e - p);
        if (kept > kMaxLineBytes) {
            // A line too long to be a reading: the next reading's line has
            // an anchor of its own after it.
            const Recording::LineAnchor next = recording.AnchorBefore(index);
            if (next.index != index || next.offset <= offset - kept)
                return false;
            offset = next.offset;
            kept = 0;
            continue;
        }
        std::memmove(buf.data(), p, kept);
    }
}

} // namespace series
