#include "series/Index.h"

#include "measure/Time.h"
#include "series/RecordingFormat.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace series {
namespace {

constexpr char kMagic[8] = {'T', 'G', 'I', 'N', 'D', 'E', 'X', '\n'};
// Grows with any change to what is written below.
constexpr std::uint32_t kFormat = 2;
constexpr std::size_t kAlign = 64;

enum Section : std::size_t {
    kScalars,
    kHeaderText,
    kRuns,
    kSegments,
    kUnits,
    kUnitText,
    kAnchors,
    kFar,
    kTimes,
    kValues,
    kGaps,
    kLeafFirst,
    kNodes,
    kSections
};

struct SectionEntry {
    std::uint64_t offset = 0, bytes = 0, hash = 0;
};

struct Header {
    char magic[8];
    std::uint32_t format = kFormat;
    std::uint32_t nodeBytes = sizeof(Store::Node);
    // The recording as it was when read.
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtimeNs = 0;
    std::uint64_t printBytes = 0, printHead = 0, printTail = 0;
    // A hash of bytes taken at even steps through what was read.
    std::uint64_t samples = 0;
    // The file was written to less than kRacyNs before it was read: its
    // time may not tell a change made in the same instant, so its size and
    // time are not taken as proof that nothing changed.
    std::uint64_t racy = 0;
    // A hash of the bytes after the last whole line (a line still being
    // written), which a file that grew must still hold; all ones when they
    // are too many to be a line, so a file that grew is read again.
    std::uint64_t partialHash = 0;
    SectionEntry section[kSections];
    std::uint64_t headerHash = 0; // of the bytes above
};

struct SegmentRecord {
    std::uint64_t first;
    std::int64_t utcMs, axisMs;
    std::int32_t offsetSeconds, unused;
};
struct UnitRecord {
    std::uint64_t first, textOffset, textBytes;
};
struct PairRecord {
    std::uint64_t a;
    std::int64_t b;
};

// A check sum of bytes, to know an index that is not what was written (a
// torn write, a flipped bit, bytes moved): sums of the 64-bit words and of
// those sums (Fletcher's), four lanes at a time, at the speed the memory
// gives them. Not proof against a forger: the index is the user's own.
// Bytes come in pieces of whole 32-byte blocks, the last piece excepted.
class Checksum {
public:
    void Add(const void* data, std::size_t n) noexcept {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        std::size_t i = 0;
        for (; i + 32 <= n; i += 32)
            for (int lane = 0; lane < 4; ++lane) {
                std::uint64_t w;
                std::memcpy(&w, p + i + 8 * lane, 8);
                a_[lane] += w;
                b_[lane] += a_[lane];
            }
        if (n > i) { // an empty section's data may be null
            std::uint64_t last[4] = {};
            std::memcpy(last, p + i, n - i);
            for (int lane = 0; lane < 4; ++lane) {
                a_[lane] += last[lane];
                b_[lane] += a_[lane];
            }
        }
        bytes_ += n;
    }
    std::uint64_t Value() const noexcept {
        std::uint64_t x = bytes_ * 0x9E3779B185EBCA87ull;
        for (int lane = 0; lane < 4; ++lane)
            for (const std::uint64_t v : {a_[lane], b_[lane]}) {
                x = (x ^ v) * 0xC2B2AE3D27D4EB4Full;
                x ^= x >> 29;
            }
        return x;
    }

private:
    std::uint64_t a_[4] = {1, 2, 3, 4}, b_[4] = {};
    std::uint64_t bytes_ = 0;
};

std::uint64_t HashOf(const void* data, std::size_t n) noexcept {
    Checksum c;
    c.Add(data, n);
    return c.Value();
}

// The check sum of n bytes of the file at fd from offset, read into a
// buffer rather than through a mapping: the pages a view never touches are
// never mapped. False when they cannot be read.
bool HashAt(int fd, std::uint64_t offset, std::uint64_t n, std::uint64_t& hash) {
    constexpr std::size_t kChunk = std::size_t(1) << 20; // a multiple of 32
    std::vector<char> buf(std::min<std::uint64_t>(n, kChunk));
    Checksum c;
    while (n > 0) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(n, kChunk));
        if (!ReadFully(fd, buf.data(), want, offset))
            return false;
        c.Add(buf.data(), want);
        offset += want;
        n -= want;
    }
    hash = c.Value();
    return true;
}

constexpr std::int64_t kRacyNs = 2000000000;
constexpr std::size_t kSamples = 16, kSampleBytes = 256;

// The hash of kSamples pieces of the first `bytes` bytes of the file at
// fd, at even steps; false when they cannot be read.
bool SamplesOf(int fd, std::uint64_t bytes, std::uint64_t& hash) {
    std::vector<char> buf;
    for (std::size_t k = 0; k < kSamples; ++k) {
        const std::uint64_t n = std::min<std::uint64_t>(bytes, kSampleBytes);
        const std::uint64_t at = bytes > n ? (bytes - n) / (kSamples - 1) * k : 0;
        const std::size_t old = buf.size();
        buf.resize(old + n);
        if (!ReadFully(fd, buf.data() + old, n, at))
            return false;
    }
    hash = HashOf(buf.data(), buf.size());
    return true;
}

constexpr std::uint64_t kUnknown = ~std::uint64_t(0);

// The hash of the bytes from `from` to `to` of the file at fd, when they
// may be a line's; kUnknown when they are more, or cannot be read.
std::uint64_t PartialHashOf(int fd, std::uint64_t from, std::uint64_t to) {
    if (to < from || to - from > kMaxLineBytes)
        return kUnknown;
    std::vector<char> buf(std::size_t(to - from));
    if (!ReadFully(fd, buf.data(), buf.size(), from))
        return kUnknown;
    const std::uint64_t h = HashOf(buf.data(), buf.size());
    return h == kUnknown ? 0 : h;
}

std::size_t Aligned(std::size_t n) {
    return (n + kAlign - 1) / kAlign * kAlign;
}

std::int64_t MtimeNs(const struct stat& st) {
    return measure::Nanoseconds(st.st_mtim);
}

bool WriteAll(int fd, const void* data, std::size_t n, std::uint64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, off_t(offset));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= std::size_t(w);
        offset += std::uint64_t(w);
    }
    return true;
}

std::size_t NodesFor(std::size_t leaves) {
    std::size_t nodes = 0;
    for (std::size_t level = leaves;; level = (level + Store::kFan - 1) / Store::kFan) {
        nodes += level;
        if (level == 1)
            break;
    }
    return nodes;
}

} // namespace

// The scalars of a recording and of its store.
struct IndexScalars {
    std::uint64_t cap, leaves, size, head;
    std::int64_t lastMs;
    std::int32_t fields, value, unit, unused;
    std::uint64_t skipped, partial, end, linesBefore;
    std::uint8_t headerPending, skippingLongLine, unused2[6];
    std::int64_t tail[kGapWindow + 1]; // the recording's last raw times
};

QByteArray Index::DefaultFolder() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return QByteArray();
    return QFile::encodeName(cache + QStringLiteral("/tensiograf"));
}

QByteArray Index::FileFor(const QByteArray& folder, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return QByteArray();
    return folder + '/' + QByteArray::number(qulonglong(st.st_dev), 16) + '-' +
           QByteArray::number(qulonglong(st.st_ino), 16) + ".index";
}

bool Index::Save(const Recording& r, const QByteArray& folder) {
    static_assert(sizeof(IndexScalars::tail) == sizeof(r.tail_), "the tail of raw times");
    const Store& s = r.store_;
    if (r.fd_ < 0 || s.ring_ || s.first_ != 0 || s.cap_ == 0 || !r.following_ || folder.isEmpty())
        return false;
    struct stat st {};
    if (::fstat(r.fd_, &st) != 0)
        return false;
    // The folder and any missing above it, made readable by the user
    // alone: the indexes hold what the recordings hold.
    for (qsizetype slash = folder.indexOf('/', 1);; slash = folder.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? folder : folder.left(slash);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash < 0)
            break;
    }
    const QByteArray name = FileFor(folder, r.fd_);

    // The sections' contents, the large ones where they are.
    IndexScalars scalars{};
    scalars.cap = s.cap_;
    scalars.leaves = s.leaves_;
    scalars.size = s.size_;
    scalars.head = s.head_;
    scalars.lastMs = s.lastMs_;
    scalars.fields = r.layout_.fields;
    scalars.value = r.layout_.value;
    scalars.unit = r.layout_.unit;
    scalars.skipped = r.skipped_;
    scalars.partial = r.partial_;
    scalars.end = r.end_;
    scalars.linesBefore = r.linesBefore_;
    scalars.headerPending = r.headerPending_;
    scalars.skippingLongLine = r.skippingLongLine_;
    std::copy(std::begin(r.tail_), std::end(r.tail_), scalars.tail);
    std::vector<PairRecord> runs, anchors, far;
    for (const Run& run : r.runs_)
        runs.push_back({run.first, run.offsetMs});
    for (const Recording::LineAnchor& a : r.anchors_)
        anchors.push_back({a.index, std::int64_t(a.offset)});
    for (const auto& [slot, ms] : s.far_)
        far.push_back({slot, ms});
    std::vector<SegmentRecord> segments;
    for (const Recording::Segment& g : r.segments_)
        segments.push_back({g.first, g.utcMs, g.axisMs, g.offsetSeconds, 0});
    std::vector<UnitRecord> units;
    std::string unitText;
    for (const Recording::UnitRun& u : r.units_) {
        units.push_back({u.first, unitText.size(), u.unit.size()});
        unitText += u.unit;
    }
    const std::size_t nodes = s.levelStart_.back() + 1;
    const struct {
        const void* data;
        std::size_t bytes;
    } parts[kSections] = {
        {&scalars, sizeof scalars},
        {r.header_.data(), r.header_.size()},
        {runs.data(), runs.size() * sizeof(PairRecord)},
        {segments.data(), segments.size() * sizeof(SegmentRecord)},
        {units.data(), units.size() * sizeof(UnitRecord)},
        {unitText.data(), unitText.size()},
        {anchors.data(), anchors.size() * sizeof(PairRecord)},
        {far.data(), far.size() * sizeof(PairRecord)},
        {s.t_.get(), s.cap_ * sizeof(std::uint32_t)},
        {s.v_.get(), s.cap_ * sizeof(double)},
        {s.gap_.get(), s.leaves_ * sizeof(std::uint64_t)},
        {s.leafFirst_.get(), s.leaves_ * sizeof(std::int64_t)},
        {s.nodes_.get(), nodes * sizeof(Store::Node)},
    };

    Header h;
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.device = st.st_dev;
    h.inode = st.st_ino;
    h.size = r.readSize_;
    h.mtimeNs = r.readMtimeNs_;
    h.printBytes = r.print_.bytes;
    h.printHead = r.print_.head;
    h.printTail = r.print_.tail;
    if (!SamplesOf(r.fd_, r.print_.bytes, h.samples))
        return false;
    h.racy = r.readAtNs_ - r.readMtimeNs_ < kRacyNs;
    h.partialHash = r.skippingLongLine_ ? kUnknown : PartialHashOf(r.fd_, r.end_, r.readSize_);
    std::uint64_t at = Aligned(sizeof(Header));
    for (std::size_t k = 0; k < kSections; ++k) {
        h.section[k] = {at, parts[k].bytes, HashOf(parts[k].data, parts[k].bytes)};
        at = Aligned(at + parts[k].bytes);
    }
    h.headerHash = HashOf(&h, offsetof(Header, headerHash));

    // Written whole under a name of its own, then put in place.
    QByteArray temporary = name + ".XXXXXX";
    const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0)
        return false;
    bool ok = WriteAll(out, &h, sizeof h, 0);
    for (std::size_t k = 0; ok && k < kSections; ++k)
        ok = WriteAll(out, parts[k].data, parts[k].bytes, h.section[k].offset);
    ok = ::close(out) == 0 && ok;
    if (!ok || ::rename(temporary.constData(), name.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

std::unique_ptr<Recording> Index::Load(const QByteArray& folder, int fd, const QByteArray& path,
                                       const Recording::Options& options, bool& grew) {
    grew = false;
    if (folder.isEmpty())
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    const int in = ::open(FileFor(folder, fd).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return nullptr;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    struct stat is {};
    if (::fstat(in, &is) != 0 || !S_ISREG(is.st_mode) || std::uint64_t(is.st_size) < sizeof(Header))
        return nullptr;
    const std::size_t length = std::size_t(is.st_size);

    // The header, and what it says of the recording.
    Header h;
    if (!ReadFully(in, reinterpret_cast<char*>(&h), sizeof h, 0))
        return nullptr;
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.format != kFormat ||
        h.nodeBytes != sizeof(Store::Node) || h.headerHash != HashOf(&h, offsetof(Header, headerHash)))
        return nullptr;
    if (h.device != std::uint64_t(st.st_dev) || h.inode != std::uint64_t(st.st_ino))
        return nullptr;
    const std::uint64_t size = std::uint64_t(st.st_size);
    const bool same = size == h.size && MtimeNs(st) == h.mtimeNs && !h.racy;
    if (!same && size <= h.size)
        return nullptr; // written anew, cut short, or perhaps either
    const Recording::Fingerprint print{h.printBytes, h.printHead, h.printTail};
    std::uint64_t samples = 0;
    if (!Recording::Holds(fd, print, nullptr) || !SamplesOf(fd, print.bytes, samples) || samples != h.samples)
        return nullptr;
    // What came after the last whole line is still there: a line that was
    // being written, finished or not.
    if (h.partialHash == kUnknown || PartialHashOf(fd, h.printBytes, h.size) != h.partialHash)
        return nullptr;

    // Every section inside the file, whole, aligned and as it was written.
    for (const SectionEntry& e : h.section) {
        std::uint64_t hash = 0;
        if (e.offset % kAlign != 0 || e.offset > length || e.bytes > length - e.offset ||
            !HashAt(in, e.offset, e.bytes, hash) || hash != e.hash)
            return nullptr;
    }
    void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, in, 0);
    if (map == MAP_FAILED)
        return nullptr;
    std::shared_ptr<void> mapping(map, [length](void* p) { ::munmap(p, length); });
    const char* base = static_cast<const char*>(map);
    auto count = [&](Section k, std::size_t each) { return h.section[k].bytes / each; };
    auto at = [&](Section k) { return base + h.section[k].offset; };
    if (h.section[kScalars].bytes != sizeof(IndexScalars))
        return nullptr;
    IndexScalars sc;
    std::memcpy(&sc, at(kScalars), sizeof sc);
    const bool shaped =
        sc.cap > 0 && sc.cap % Store::kLeaf == 0 && sc.cap <= Store::kMaxReadings + Store::kLeaf &&
        sc.leaves == sc.cap / Store::kLeaf && sc.size <= sc.cap && sc.head <= sc.cap &&
        h.section[kTimes].bytes == sc.cap * sizeof(std::uint32_t) &&
        h.section[kValues].bytes == sc.cap * sizeof(double) &&
        h.section[kGaps].bytes == sc.leaves * sizeof(std::uint64_t) &&
        h.section[kLeafFirst].bytes == sc.leaves * sizeof(std::int64_t) &&
        h.section[kNodes].bytes == NodesFor(sc.leaves) * sizeof(Store::Node) && sc.fields > 0 &&
        sc.value >= 0 && sc.value < sc.fields && sc.unit >= -1 && sc.unit < sc.fields &&
        sc.end <= h.printBytes + 0 && h.printBytes <= h.size && h.section[kRuns].bytes >= sizeof(PairRecord) &&
        h.section[kRuns].bytes % sizeof(PairRecord) == 0 && h.section[kSegments].bytes % sizeof(SegmentRecord) == 0 &&
        h.section[kUnits].bytes % sizeof(UnitRecord) == 0 && h.section[kAnchors].bytes % sizeof(PairRecord) == 0 &&
        h.section[kFar].bytes % sizeof(PairRecord) == 0;
    if (!shaped)
        return nullptr;

    std::unique_ptr<Recording> r(new Recording);
    r->path_ = path;
    r->layout_ = Layout{sc.fields, sc.value, sc.unit};
    r->header_.assign(at(kHeaderText), h.section[kHeaderText].bytes);
    r->runs_.clear();
    for (std::size_t k = 0; k < count(kRuns, sizeof(PairRecord)); ++k) {
        PairRecord p;
        std::memcpy(&p, at(kRuns) + k * sizeof p, sizeof p);
        if (p.a > sc.size)
            return nullptr;
        r->runs_.push_back(Run{std::size_t(p.a), p.b});
    }
    for (std::size_t k = 0; k < count(kSegments, sizeof(SegmentRecord)); ++k) {
        SegmentRecord g;
        std::memcpy(&g, at(kSegments) + k * sizeof g, sizeof g);
        if (g.first > sc.size)
            return nullptr;
        r->segments_.push_back({std::size_t(g.first), g.utcMs, g.axisMs, g.offsetSeconds});
    }
    const std::string_view unitText(at(kUnitText), h.section[kUnitText].bytes);
    for (std::size_t k = 0; k < count(kUnits, sizeof(UnitRecord)); ++k) {
        UnitRecord u;
        std::memcpy(&u, at(kUnits) + k * sizeof u, sizeof u);
        if (u.first > sc.size || u.textOffset > unitText.size() || u.textBytes > unitText.size() - u.textOffset)
            return nullptr;
        r->units_.push_back({std::size_t(u.first), std::string(unitText.substr(u.textOffset, u.textBytes))});
    }
    for (std::size_t k = 0; k < count(kAnchors, sizeof(PairRecord)); ++k) {
        PairRecord p;
        std::memcpy(&p, at(kAnchors) + k * sizeof p, sizeof p);
        if (p.a > sc.size || p.b < 0 || std::uint64_t(p.b) > sc.end)
            return nullptr;
        r->anchors_.push_back({std::size_t(p.a), std::uint64_t(p.b)});
    }
    r->headerPending_ = sc.headerPending != 0;
    r->skipped_ = sc.skipped;
    r->partial_ = sc.partial;
    r->end_ = sc.end;
    r->placed_ = sc.size;
    r->linesBefore_ = sc.linesBefore;
    r->skippingLongLine_ = sc.skippingLongLine != 0;
    std::copy(std::begin(sc.tail), std::end(sc.tail), r->tail_);
    r->print_ = print;
    r->budget_ = options.memoryBudget ? options.memoryBudget : AvailableMemory() / 4 * 3;
    r->readSize_ = h.size;
    r->readMtimeNs_ = h.mtimeNs;

    // The store's arrays are the mapping's pages.
    Store& s = r->store_;
    for (std::size_t k = 0; k < count(kFar, sizeof(PairRecord)); ++k) {
        PairRecord p;
        std::memcpy(&p, at(kFar) + k * sizeof p, sizeof p);
        if (p.a >= sc.cap)
            return nullptr;
        s.far_[std::size_t(p.a)] = p.b;
    }
    char* mapped = static_cast<char*>(map);
    s.mapping_ = mapping;
    s.t_ = std::unique_ptr<std::uint32_t, Store::Free>(
        reinterpret_cast<std::uint32_t*>(mapped + h.section[kTimes].offset), Store::Free{false});
    s.v_ = std::unique_ptr<double, Store::Free>(reinterpret_cast<double*>(mapped + h.section[kValues].offset),
                                                Store::Free{false});
    s.gap_ = Store::Array<std::uint64_t>(reinterpret_cast<std::uint64_t*>(mapped + h.section[kGaps].offset),
                                         Store::Delete<std::uint64_t>{false});
    s.leafFirst_ = Store::Array<std::int64_t>(
        reinterpret_cast<std::int64_t*>(mapped + h.section[kLeafFirst].offset), Store::Delete<std::int64_t>{false});
    s.nodes_ = Store::Array<Store::Node>(reinterpret_cast<Store::Node*>(mapped + h.section[kNodes].offset),
                                         Store::Delete<Store::Node>{false});
    s.cap_ = sc.cap;
    s.leaves_ = sc.leaves;
    s.size_ = sc.size;
    s.head_ = sc.head;
    s.first_ = 0;
    s.lastMs_ = sc.lastMs;
    s.BuildLevelSizes();

    r->fd_ = fd;
    grew = !same;
    if (grew) {
        // What is read on from here is indexed with the size and time of now.
        r->readSize_ = size;
        r->readMtimeNs_ = MtimeNs(st);
        r->readAtNs_ = measure::Nanoseconds(measure::WallNow());
    }
    return r;
}

} // namespace series
