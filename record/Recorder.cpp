#include "record/Recorder.h"

#include "platform/StandardFiles.h"
#include "record/FileNamePattern.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <mutex>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using measure::MonotonicNs;

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString Measures(long long n) {
    return n == 1 ? QStringLiteral("1 medida") : QStringLiteral("%1 medidas").arg(n);
}

// How the recording ended on its own, as the writer found it.
enum Failure : int {
    kNone = 0,
    kWriteFailed,     // a write failed; a partial line was cut off
    kSyncFailed,      // a flush failed; cut back to the last good one
    kRemoved,         // the file was deleted
    kTruncated,       // the file was cut short under us
    kNoReader,        // a FIFO that nobody opened for reading
    kFinalSyncFailed, // the last flush or the close failed
    kNextFailed,      // the next file of a file per day or hour could not be made
};

// Lines the writer gathers into one write.
constexpr int kBatchLines = 256;
constexpr int kRingLines = TRecorder::kRingLines;
// How often the writer looks for the reader of a FIFO.
constexpr long kReaderPollNs = 50 * 1000 * 1000;
// While lines come, the writer looks for the next ones this often by
// itself: the tick then never has to wake it, and `tail -f` still follows.
constexpr long long kFollowNs = 50 * 1000 * 1000;
// How many numbered names a file per day or hour tries beside one that is
// taken ("x.1.csv", "x.2.csv", ...).
constexpr int kMaxNumbered = 1000;

} // namespace

// What the tick and the writer thread share. The writer holds it too, so a
// writer that is left to finish on its own never outlives what it uses.
struct TRecorder::Shared {
    // The ring: the tick fills slots at head, the writer empties them at
    // tail; both count lines since the start.
    std::unique_ptr<char[]> text{new char[std::size_t(kRingLines) * record::kMaxLine]};
    std::uint8_t length[kRingLines] = {};
    // Each line's wall clock second, for the file it goes to.
    std::unique_ptr<std::int64_t[]> second{new std::int64_t[kRingLines]};
    alignas(64) std::atomic<std::uint64_t> head{0};
    alignas(64) std::atomic<std::uint64_t> tail{0};

    // The writer sleeps on wake (a futex). When no line came for a while it
    // says so in sleeping, and the tick's next line wakes it.
    alignas(64) std::atomic<int> wake{0};
    std::atomic<bool> sleeping{false};
    std::atomic<bool> finish{false};

    // Set by the writer: errorNumber before failure.
    std::atomic<int> failure{kNone};
    int errorNumber = 0;
    std::atomic<long long> linesWritten{0};

    // Set up by Start, then the writer's.
    int fd = -1;
    QByteArray fifoPath; // opened by the writer once a reader is there
    bool headerPending = false;
    bool regular = false;
    off_t lineEnd = 0;    // the file's offset after the last whole line
    off_t durableEnd = 0; // ... after the last line a good flush covered
    long long durableLines = 0;
    WriteFunction write;
    SyncFunction sync;
    std::chrono::milliseconds period{1000};
    int notice = -1;     // an eventfd: the recording ended on its own, or the writer is done
    bool canSync = true; // false where the file system cannot flush

    // A file per day or hour: the name's fields, the name of the file
    // open now (as the fields give it), and the names this recording wrote
    // with the files they went to (a clock set back goes on in them).
    record::FileNamePattern pattern;
    QByteArray name;
    std::vector<std::pair<QByteArray, QByteArray>> written;
    bool fileCreated = false; // the file open now was made by us
    long long fileLines = 0;  // lines in it
    std::int64_t nameSecond = 0;
    bool haveNameSecond = false;
    QByteArray nameOfSecond; // the name of nameSecond

    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;     // under mutex
    QByteArray file;       // under mutex: the file open now
    QByteArray failedFile; // under mutex: the file that could not be made

    ~Shared() {
        if (fd >= 0)
            Close();
        if (notice >= 0)
            ::close(notice);
    }

    // Unlocked first: standard output's file stays open in the shell after
    // our copy of it is closed, and so would its lock.
    int Close() noexcept {
        if (regular)
            ::flock(fd, LOCK_UN);
        const int result = ::close(fd);
        fd = -1;
        return result;
    }

    void Wake() noexcept {
        wake.fetch_add(1, std::memory_order_seq_cst);
        ::syscall(SYS_futex, reinterpret_cast<int*>(&wake), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
    // Sleeps until woken, or for at most ns (no limit when negative).
    void Sleep(int seen, long long ns) noexcept {
        timespec t{time_t(ns / 1000000000), long(ns % 1000000000)};
        ::syscall(SYS_futex, reinterpret_cast<int*>(&wake), FUTEX_WAIT_PRIVATE, seen, ns < 0 ? nullptr : &t,
                  nullptr, 0);
    }

    ssize_t Write(const void* data, size_t size) {
        return write ? write(fd, data, size) : ::write(fd, data, size);
    }
    int Sync() { return sync ? sync(fd) : ::fdatasync(fd); }
};

namespace {

using Shared = TRecorder::Shared;

// Writes all of it; returns how much got out, with errno set when that is
// less than size.
std::size_t WriteAll(Shared& s, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = s.Write(data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return done;
        }
        done += std::size_t(n);
    }
    return done;
}

// After a write that got only `done` bytes of data out: the lines that got
// out whole count, and what got out of the next one is cut off again.
// Returns the number of whole lines.
long long CutPartialLine(Shared& s, const char* data, std::size_t done) {
    std::size_t whole = done;
    while (whole > 0 && data[whole - 1] != '\n')
        --whole;
    long long lines = 0;
    for (std::size_t i = 0; i < whole; ++i)
        lines += data[i] == '\n';
    if (s.regular) {
        const off_t now = ::lseek(s.fd, 0, SEEK_CUR);
        if (now >= 0) {
            s.lineEnd = now - off_t(done - whole);
            if (done != whole)
                (void)!::ftruncate(s.fd, s.lineEnd);
        }
    }
    return lines;
}

void EndOnFailure(Shared& s, int failure, int error) {
    s.errorNumber = error;
    s.failure.store(failure, std::memory_order_release);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(s.notice, &one, sizeof one);
}

// The file is cut back to what the last good flush covered: what a failed
// flush leaves on the disk after it is anybody's guess.
void CutToDurable(Shared& s) {
    if (::ftruncate(s.fd, s.durableEnd) == 0 && s.canSync)
        (void)s.Sync();
    s.linesWritten.store(s.durableLines);
}

// A FIFO nobody reads yet: opened once a reader comes (opening it blocks
// until then, and would keep the recording from ever stopping).
bool OpenFifo(Shared& s) {
    for (;;) {
        const int seen = s.wake.load();
        const int fd = ::open(s.fifoPath.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            s.fd = fd;
            return true;
        }
        if (errno != ENXIO && errno != EINTR) {
            EndOnFailure(s, kWriteFailed, errno);
            return false;
        }
        if (s.finish.load()) {
            EndOnFailure(s, kNoReader, ENXIO);
            return false;
        }
        s.Sleep(seen, kReaderPollNs);
    }
}

// Whether the file was deleted or cut short (`truncate -s 0`, `: > file`):
// then its failure, else kNone. Writing on at the old offset after a cut
// would fill the file with a hole of NUL bytes.
int Gone(const Shared& s) {
    struct stat st;
    if (!s.regular || ::fstat(s.fd, &st) != 0)
        return kNone;
    if (st.st_nlink == 0)
        return kRemoved;
    return st.st_size < s.lineEnd ? kTruncated : kNone;
}

bool Check(Shared& s, int finalFailure);

// The folders of name that are missing, made as the umask says (0755 at
// most); 0 or the system's error.
int MakeFolders(const QByteArray& name) {
    for (qsizetype i = name.indexOf('/', 1); i > 0; i = name.indexOf('/', i + 1)) {
        if (name[i - 1] == '/')
            continue;
        if (::mkdir(name.left(i).constData(), 0755) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

// Opens the file of name for a recording with a file per day or hour: one
// this recording wrote before (a clock set back) is appended to while it
// still ends in a whole line; else a new file is made with its header. A
// file that is there and not ours is never written over: the name gets a
// number. Sets file to what was opened; 0 or the system's error.
int OpenNamed(Shared& s, const QByteArray& name, QByteArray& file, bool& created) {
    if (const int error = MakeFolders(name))
        return error;
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    for (const auto& [wrote, into] : s.written) {
        if (wrote != name)
            continue;
        // Read too: its last byte is looked at.
        const int fd = ::open(into.constData(), (flags & ~O_WRONLY) | O_RDWR);
        struct stat st;
        char last = 0;
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size >= off_t(record::kHeaderLength) && ::pread(fd, &last, 1, st.st_size - 1) == 1 &&
            last == '\n' && ::lseek(fd, 0, SEEK_END) == st.st_size) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            s.fd = fd;
            s.lineEnd = s.durableEnd = st.st_size;
            file = into;
            created = false;
            return 0;
        }
        if (fd >= 0)
            ::close(fd);
        break; // changed by someone else: a new file
    }
    for (int n = 0; n <= kMaxNumbered; ++n) {
        const QByteArray candidate = n == 0 ? name : record::NumberedName(name, n);
        const int fd = ::open(candidate.constData(), flags | O_CREAT | O_EXCL, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        (void)::flock(fd,
                      LOCK_EX | LOCK_NB); // new, so ours; a file system without locks is written all the same
        s.fd = fd;
        const std::size_t done = WriteAll(s, record::kHeader, record::kHeaderLength);
        if (done < record::kHeaderLength) {
            const int error = errno;
            s.Close();
            ::unlink(candidate.constData());
            return error;
        }
        s.lineEnd = off_t(record::kHeaderLength);
        s.durableEnd = 0;
        file = candidate;
        created = true;
        return 0;
    }
    return EEXIST;
}

// The name of the file for a line's second (the last one's kept: lines
// come many to a second).
const QByteArray& NameOf(Shared& s, std::int64_t second) {
    if (!s.haveNameSecond || second != s.nameSecond) {
        s.nameOfSecond = s.pattern.NameAt(second);
        s.nameSecond = second;
        s.haveNameSecond = true;
    }
    return s.nameOfSecond;
}

// The lines from here on go to the file of name: the one open now is
// flushed and closed first, so that two are never open, and removed if
// this recording made it and it took no line (a start just before the
// hour). False when the recording has ended.
bool Switch(Shared& s, const QByteArray& name) {
    if (!Check(s, kFinalSyncFailed))
        return false;
    QByteArray old;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        old = s.file;
    }
    if (s.Close() != 0 && errno != EINTR) {
        EndOnFailure(s, kFinalSyncFailed, errno);
        return false;
    }
    if (s.fileCreated && s.fileLines == 0 && ::unlink(old.constData()) == 0) {
        s.written.erase(std::remove_if(s.written.begin(), s.written.end(),
                                       [&old](const auto& w) { return w.second == old; }),
                        s.written.end());
    }
    QByteArray file;
    bool created = false;
    if (const int error = OpenNamed(s, name, file, created)) {
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.failedFile = name;
        }
        EndOnFailure(s, kNextFailed, error);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.file = file;
    }
    if (created)
        s.written.emplace_back(name, file);
    s.name = name;
    s.fileCreated = created;
    s.fileLines = 0;
    return true;
}

// Writes the lines in the ring; returns how many, or -1 when a write failed
// (the recording has then ended).
long long WriteLines(Shared& s, char* batch) {
    long long written = 0;
    for (;;) {
        const std::uint64_t tail = s.tail.load(std::memory_order_relaxed);
        const std::uint64_t head = s.head.load(std::memory_order_acquire);
        if (head == tail)
            return written;
        std::uint64_t n = std::min<std::uint64_t>(head - tail, kBatchLines);
        if (s.pattern.HasFields()) {
            // A batch ends where the name changes: the line stamped in the
            // new day is the new file's first.
            std::uint64_t same = 0;
            while (same < n && NameOf(s, s.second[std::size_t((tail + same) % kRingLines)]) == s.name)
                ++same;
            if (same == 0) {
                if (!Switch(s, NameOf(s, s.second[std::size_t(tail % kRingLines)])))
                    return -1;
                continue;
            }
            n = same;
        }
        std::size_t size = 0;
        for (std::uint64_t i = tail; i < tail + n; ++i) {
            const std::size_t slot = std::size_t(i % kRingLines);
            std::memcpy(batch + size, s.text.get() + slot * record::kMaxLine, s.length[slot]);
            size += s.length[slot];
        }
        // A cut file is seen before writing, not only at the next check.
        if (const int gone = Gone(s); gone == kTruncated) {
            EndOnFailure(s, gone, 0);
            return -1;
        }
        const std::size_t done = WriteAll(s, batch, size);
        if (done < size) {
            const int error = errno;
            s.linesWritten.fetch_add(CutPartialLine(s, batch, done));
            EndOnFailure(s, kWriteFailed, error);
            return -1;
        }
        if (s.regular)
            s.lineEnd = ::lseek(s.fd, 0, SEEK_CUR);
        s.linesWritten.fetch_add(static_cast<long long>(n));
        s.fileLines += static_cast<long long>(n);
        s.tail.store(tail + n, std::memory_order_release);
        written += static_cast<long long>(n);
    }
}

// Once a period: the file still there, whole, and the new lines on the disk.
// False when the recording has ended.
bool Check(Shared& s, int finalFailure) {
    if (const int gone = Gone(s); gone != kNone) {
        EndOnFailure(s, gone, 0);
        return false;
    }
    if (!s.regular || s.lineEnd == s.durableEnd)
        return true;
    const off_t end = s.lineEnd;
    const long long lines = s.linesWritten.load();
    if (s.canSync && s.Sync() != 0) {
        const int error = errno;
        if (error == EINTR)
            return true; // the next check flushes
        if (error == EINVAL || error == EROFS || error == ENOTSUP || error == ENOSYS) {
            s.canSync = false; // nothing there can be flushed
        } else {
            CutToDurable(s);
            EndOnFailure(s, finalFailure, error);
            return false;
        }
    }
    s.durableEnd = end;
    s.durableLines = lines;
    return true;
}

void Writer(std::shared_ptr<Shared> shared) {
    Shared& s = *shared;
    std::unique_ptr<char[]> batch(new char[std::size_t(kBatchLines) * record::kMaxLine]);
    bool ok = s.fd >= 0 || OpenFifo(s);
    if (ok && s.headerPending) {
        const std::size_t done = WriteAll(s, record::kHeader, record::kHeaderLength);
        if (done < record::kHeaderLength) {
            const int error = errno;
            CutPartialLine(s, record::kHeader, done);
            EndOnFailure(s, kWriteFailed, error);
            ok = false;
        }
    }
    const long long periodNs = std::chrono::nanoseconds(s.period).count();
    std::int64_t nextCheck = MonotonicNs() + periodNs;
    while (ok) {
        const long long written = WriteLines(s, batch.get());
        if (written < 0) {
            ok = false;
            break;
        }
        const bool finishing = s.finish.load(std::memory_order_seq_cst);
        if (finishing && s.head.load() == s.tail.load())
            break;
        std::int64_t now = MonotonicNs();
        if (now >= nextCheck) {
            if (!Check(s, kSyncFailed)) {
                ok = false;
                break;
            }
            now = MonotonicNs();
            nextCheck = now + periodNs;
        }
        // Nothing left to write. While lines come, look again in a moment;
        // else sleep till the tick brings one, the recording stops or the
        // next check is due.
        const int seen = s.wake.load();
        const long long due = std::max<long long>(nextCheck - now, 1);
        if (written > 0) {
            if (!s.finish.load())
                s.Sleep(seen, std::min(due, kFollowNs));
            continue;
        }
        s.sleeping.store(true, std::memory_order_seq_cst);
        if (s.head.load(std::memory_order_seq_cst) == s.tail.load() && !s.finish.load())
            s.Sleep(seen, due);
        s.sleeping.store(false, std::memory_order_seq_cst);
    }
    if (ok && Check(s, kFinalSyncFailed)) {
        if (s.Close() != 0 && errno != EINTR && s.regular)
            EndOnFailure(s, kFinalSyncFailed, errno);
    }
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.done = true;
        s.doneChanged.notify_all();
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(s.notice, &one, sizeof one);
}

} // namespace

TRecorder::TRecorder() = default;

TRecorder::~TRecorder() {
    Stop();
}

QByteArray TRecorder::File() const {
    if (s_) {
        std::lock_guard<std::mutex> lock(s_->mutex);
        if (!s_->file.isEmpty())
            return s_->file;
    }
    return file_.isEmpty() ? path_ : file_;
}

QString TRecorder::FileName() const {
    return QFile::decodeName(File());
}

QString TRecorder::Where() const {
    if (path_ == "-")
        return QStringLiteral("na saída padrão");
    return QStringLiteral("em \"%1\"").arg(FileName());
}

bool TRecorder::StartFailed(int error, const QString& why, Refusal refusal) {
    errorNumber_ = error;
    refusal_ = refusal;
    error_ = QStringLiteral("Não foi possível gravar %1: %2.").arg(Where(), why);
    return false;
}

bool TRecorder::Start(const QString& path, bool regularFileOnly) {
    return Start(QFile::encodeName(path), regularFileOnly);
}

bool TRecorder::Start(const QByteArray& path, bool regularFileOnly, bool replace) {
    Stop();
    path_ = path;
    error_.clear();
    errorNumber_ = 0;
    refusal_ = Refusal::None;
    file_.clear();
    lines_ = 0;
    linesWritten_ = 0;
    overflow_ = false;
    const QString notRegular = QStringLiteral("não é um arquivo comum");
    const QString inUse = QStringLiteral("outra gravação está usando o arquivo");

    auto shared = std::make_shared<Shared>();
    Shared& s = *shared;
    s.write = write_;
    s.sync = sync_;
    s.period = syncPeriod_;
    bool created = false;
    bool headerWritten = false;
    struct stat st;
    record::FileNamePattern pattern;
    QString wrongName;
    if (path != "-" && !pattern.Parse(path, &wrongName))
        return StartFailed(EINVAL, wrongName);
    if (pattern.HasFields()) {
        // A file per day or hour: the first is that of now. One that is
        // there already is never emptied: the name gets a number.
        ::tzset(); // the zone as it is now, for the writer's localtime_r too
        s.pattern = pattern;
        s.regular = true;
        const QByteArray name = pattern.NameAt(std::int64_t(measure::WallNow().tv_sec));
        QByteArray file;
        if (const int error = OpenNamed(s, name, file, created)) {
            file_ = name;
            return StartFailed(error, SystemError(error));
        }
        file_ = file;
        s.file = file;
        s.name = name;
        s.written.emplace_back(name, file);
        s.fileCreated = true;
        headerWritten = true;
    } else if (path == "-") {
        if (tg::StandardFileWasClosed(STDOUT_FILENO))
            return StartFailed(EBADF, QStringLiteral("ela está fechada"));
        s.fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (s.fd < 0)
            return StartFailed(errno, SystemError(errno));
        s.regular = ::fstat(s.fd, &st) == 0 && S_ISREG(st.st_mode);
        // Never emptied: what the shell put there before stays.
        if (s.regular && ::flock(s.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            return StartFailed(EWOULDBLOCK, inUse, Refusal::InUse);
    } else {
        if (path.isEmpty())
            return StartFailed(ENOENT, SystemError(ENOENT));
        const bool exists = ::stat(path.constData(), &st) == 0;
        if (exists && regularFileOnly && !S_ISREG(st.st_mode))
            return StartFailed(EINVAL, notRegular);
        if (exists && !replace && S_ISREG(st.st_mode)) {
            // Another recording's file is told as such: --force would not help.
            const int probe = ::open(path.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            const bool held = probe >= 0 && ::flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            if (probe >= 0)
                ::close(probe);
            if (held)
                return StartFailed(EWOULDBLOCK, inUse, Refusal::InUse);
            return StartFailed(EEXIST, QStringLiteral("o arquivo já existe"), Refusal::Exists);
        }
        // Never blocks on opening: a FIFO with no reader is refused (ENXIO)
        // and, where other files than regular ones are taken, opened later
        // by the writer thread.
        const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        s.fd = ::open(path.constData(), flags | O_CREAT | O_EXCL, 0666);
        created = s.fd >= 0;
        if (s.fd < 0 && errno == EEXIST)
            s.fd = ::open(path.constData(), flags); // emptied once it is ours
        if (s.fd < 0) {
            const int error = errno;
            if (error == ENXIO && !regularFileOnly && ::stat(path.constData(), &st) == 0 &&
                S_ISFIFO(st.st_mode)) {
                s.fifoPath = path;
                s.headerPending = true;
            } else {
                return StartFailed(error, SystemError(error));
            }
        } else {
            s.regular = ::fstat(s.fd, &st) == 0 && S_ISREG(st.st_mode);
            if (regularFileOnly && !s.regular)
                return StartFailed(EINVAL, notRegular);
            ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) & ~O_NONBLOCK);
        }
        if (s.regular) {
            // Another recording's file is left as it is, even one that
            // appeared between our creating it and locking it. File systems
            // without locks are written all the same.
            if (::flock(s.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
                return StartFailed(EWOULDBLOCK, inUse, Refusal::InUse);
            if (!created && !replace)
                return StartFailed(EEXIST, QStringLiteral("o arquivo já existe"), Refusal::Exists);
            if (!created && ::ftruncate(s.fd, 0) != 0)
                return StartFailed(errno, SystemError(errno));
        }
    }

    if (s.regular && !headerWritten) {
        // Written at once, so that a file that cannot take even the header
        // is reported here and not left behind.
        const std::size_t done = WriteAll(s, record::kHeader, record::kHeaderLength);
        if (done < record::kHeaderLength) {
            const int error = errno;
            if (created)
                ::unlink(path.constData());
            else
                CutPartialLine(s, record::kHeader, done);
            return StartFailed(error, SystemError(error));
        }
        s.lineEnd = ::lseek(s.fd, 0, SEEK_CUR);
        s.durableEnd = s.lineEnd - off_t(record::kHeaderLength);
    } else if (s.fd >= 0) {
        s.headerPending = true; // a pipe or a FIFO: the writer may wait for its reader
    }

    s.notice = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.notice < 0) {
        const int error = errno;
        if (created)
            ::unlink(File().constData());
        return StartFailed(error, SystemError(error));
    }
    try {
        writer_ = std::thread(Writer, shared);
    } catch (const std::system_error& e) {
        if (created)
            ::unlink(File().constData());
        return StartFailed(e.code().value(), SystemError(e.code().value()));
    }
    if ((OnFailure || OnStopped) && QCoreApplication::instance()) {
        notifier_ = std::make_unique<QSocketNotifier>(s.notice, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this] { Noticed(); });
    }
    shared_ = std::move(shared);
    s_ = shared_.get();
    head_ = 0;
    startNs_ = MonotonicNs();
    phase_ = Phase::Recording;
    return true;
}

bool TRecorder::Record(std::uint8_t reading, long double textFactor, int fullScale, long long gain) noexcept {
    if (phase_ != Phase::Recording)
        return false;
    record::Line line;
    formatter_.Make(line, measure::WallNow(), MonotonicNs() - startNs_, reading, textFactor, fullScale, gain);
    return Write(line);
}

bool TRecorder::Record(const sources::Reading& reading, const char* shown, std::size_t shownLength,
                       int fullScale, long long gain) noexcept {
    if (phase_ != Phase::Recording)
        return false;
    record::Line line;
    formatter_.Make(line, measure::WallNow(), MonotonicNs() - startNs_, reading, shown, shownLength,
                    fullScale, gain);
    return Write(line);
}

bool TRecorder::Write(const record::Line& line) noexcept {
    static_assert(record::kMaxLine <= 256, "a line's length is kept in a byte");
    if (phase_ != Phase::Recording)
        return false;
    Shared& s = *s_;
    if (s.failure.load(std::memory_order_acquire) != kNone) {
        phase_ = Phase::Ending;
        return false;
    }
    if (head_ - s.tail.load(std::memory_order_acquire) >= std::uint64_t(kRingLines)) {
        // The file has taken nothing for as long as the ring holds: the
        // recording ends after the last line that fit, never with a gap.
        overflow_ = true;
        EndNow();
        return false;
    }
    const std::size_t slot = std::size_t(head_ % kRingLines);
    const std::size_t length = line.length < record::kMaxLine ? line.length : 0;
    std::memcpy(s.text.get() + slot * record::kMaxLine, line.text, length);
    s.length[slot] = std::uint8_t(length);
    s.second[slot] = line.wallSecond;
    ++head_;
    ++lines_;
    s.head.store(head_, std::memory_order_seq_cst);
    if (s.sleeping.load(std::memory_order_seq_cst))
        s.Wake();
    return true;
}

long long TRecorder::Waiting() const noexcept {
    return s_ ? static_cast<long long>(head_ - s_->tail.load(std::memory_order_acquire)) : 0;
}

void TRecorder::EndNow() noexcept {
    if (phase_ == Phase::Recording)
        phase_ = Phase::Ending;
    if (s_) {
        s_->finish.store(true, std::memory_order_seq_cst);
        s_->Wake();
    }
}

void TRecorder::Noticed() {
    if (!s_)
        return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(s_->notice, &count, sizeof count);
    bool done;
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        done = s_->done;
    }
    if (phase_ == Phase::Stopping) {
        // Only the writer's end counts now: the outcome is Stop()'s to give.
        if (done) {
            notifier_->setEnabled(false);
            if (OnStopped)
                OnStopped();
        }
        return;
    }
    if (failureTold_ || s_->failure.load(std::memory_order_acquire) == kNone)
        return;
    failureTold_ = true; // once
    if (OnFailure)
        OnFailure();
}

void TRecorder::BeginStop() {
    if (!shared_ || phase_ == Phase::Stopping)
        return;
    EndNow();
    phase_ = Phase::Stopping;
    // The writer may be done already (it ended on its own): say so from the
    // event loop all the same.
    if (notifier_) {
        notifier_->setEnabled(true);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(s_->notice, &one, sizeof one);
    }
}

bool TRecorder::Stop() {
    return Stop(stopWait_);
}

bool TRecorder::Stop(std::chrono::milliseconds wait) {
    notifier_.reset();
    failureTold_ = false;
    if (!shared_) {
        phase_ = Phase::Idle;
        return true;
    }
    EndNow();
    phase_ = Phase::Idle;
    std::shared_ptr<Shared> shared = std::move(shared_);
    s_ = nullptr;
    Shared& s = *shared;
    bool done;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        done = s.doneChanged.wait_for(lock, wait, [&s] { return s.done; });
    }
    if (done)
        writer_.join();
    else
        writer_.detach(); // it holds what it uses

    linesWritten_ = s.linesWritten.load();
    QByteArray failedFile;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.file.isEmpty())
            file_ = s.file;
        failedFile = s.failedFile;
    }
    const int failure = s.failure.load(std::memory_order_acquire);
    const int error = failure != kNone ? s.errorNumber : 0;
    const QString kept =
        QStringLiteral("Chegaram ao arquivo %1 de %2.").arg(linesWritten_).arg(Measures(lines_));
    const QString cut =
        QStringLiteral("O arquivo ficou com as %1 que chegaram ao disco.").arg(Measures(linesWritten_));
    const QString stopped = QStringLiteral("A gravação %1 parou: ").arg(Where());
    errorNumber_ = error;
    switch (failure) {
    case kWriteFailed:
        error_ = stopped + SystemError(error) +
                 QStringLiteral(". O arquivo ficou com %1.").arg(Measures(linesWritten_));
        return false;
    case kSyncFailed:
        error_ = stopped + SystemError(error) + QStringLiteral(". ") + cut;
        return false;
    case kFinalSyncFailed:
        error_ =
            QStringLiteral("Não foi possível concluir a gravação %1: %2. ").arg(Where(), SystemError(error)) +
            cut;
        return false;
    case kRemoved:
        error_ = stopped + QStringLiteral("o arquivo foi apagado.");
        return false;
    case kTruncated:
        error_ = stopped + QStringLiteral("o arquivo foi esvaziado ou encurtado por outro programa.");
        return false;
    case kNextFailed:
        error_ = stopped +
                 QStringLiteral("não foi possível abrir o arquivo seguinte, \"%1\": %2. ")
                     .arg(QFile::decodeName(failedFile), SystemError(error)) +
                 kept;
        return false;
    case kNoReader:
        error_ = QStringLiteral("Não foi possível gravar %1: nenhum programa o abriu para ler.").arg(Where());
        return false;
    default:
        break;
    }
    if (overflow_) {
        errorNumber_ = ETIMEDOUT;
        error_ = stopped +
                 QStringLiteral("o arquivo deixou de aceitar medidas (o disco, a rede ou o programa que o lê "
                                "não responde). ") +
                 kept;
        return false;
    }
    if (!done) {
        errorNumber_ = ETIMEDOUT;
        error_ = QStringLiteral("A gravação %1 não terminou: o arquivo não responde. ").arg(Where()) + kept;
        return false;
    }
    return true;
}
