/*
 * Runs a recording on two threads: the caller formats and writes each line itself, while a worker
 * flushes the descriptor to the disk and closes it. Start opens the target, writes the header and
 * launches the worker with its own copy of the descriptor. From then on the byte count goes to the
 * worker and a flush error comes back through atomics, and the end is signalled by a flag under
 * the mutex. Stop and a failed line both end the recording by clearing the caller's descriptor and
 * raising that flag; the join then hands over the last flush's result.
 */
#include "app/Recorder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::int64_t MonotonicNs() noexcept {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // 2 s and 5 ns give 2000000005.
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Files that cannot be flushed to a disk (a pipe, a terminal, /dev/null).
bool NothingToFlush(int error) {
    return error == EINVAL || error == EROFS || error == ENOTSUP;
}

} // namespace

TRecorder::TRecorder() = default;

TRecorder::~TRecorder() {
    Stop();
}

QString TRecorder::DisplayName() const {
    if (path_ == QLatin1String("-"))
        return QStringLiteral("na saída padrão");
    return QStringLiteral("em \"%1\"").arg(path_);
}

int TRecorder::Sync(int fd) const {
    return sync_ ? sync_(fd) : ::fdatasync(fd);
}

bool TRecorder::WriteAll(const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = write_ ? write_(fd_, data, size) : ::write(fd_, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing sets no errno, so EIO is put there for callers that build
        // their message from it.
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        // A short write is not an error: with 40 of 60 bytes taken, the loop goes round again for
        // the other 20.
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

bool TRecorder::Start(const QString& path, bool regularFileOnly) {
    // Joins any earlier worker first, so the fields shared with it can be reset below without the
    // lock.
    Stop();
    path_ = path;
    error_.clear();
    errorNumber_ = 0;
    lines_ = 0;
    auto failed = [this](int error, const QString& why) {
        errorNumber_ = error;
        error_ = QStringLiteral("Não foi possível gravar %1: %2.").arg(DisplayName(), why);
        return false;
    };
    const QString notRegular = QStringLiteral("não é um arquivo comum");

    int fd = -1;
    bool created = false;
    const QByteArray name = QFile::encodeName(path);
    if (path == QLatin1String("-")) {
        // A duplicate numbered 3 or higher, so the worker's close leaves the process's own
        // standard output open.
        fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (fd < 0)
            return failed(errno, SystemError(errno));
        canCut_ = false; // not our file to shorten
    } else {
        if (path.isEmpty())
            return failed(ENOENT, SystemError(ENOENT));
        struct stat st;
        if (regularFileOnly && ::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode))
            return failed(EINVAL, notRegular);
        // Never blocks on opening where only a regular file is wanted (a
        // FIFO swapped in meanwhile is refused below).
        const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (regularFileOnly ? O_NONBLOCK : 0);
        // Tried with O_EXCL first to learn whether the file is new: if the header fails, only a
        // file made here is unlinked, and one that existed is emptied instead.
        fd = ::open(name.constData(), flags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = ::open(name.constData(), flags | O_TRUNC);
        if (fd < 0)
            return failed(errno, SystemError(errno));
        // Asks the open descriptor, not the name, which may point elsewhere by now.
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (regularFileOnly && !regular) {
            ::close(fd);
            return failed(EINVAL, notRegular);
        }
        if (regularFileOnly)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        canCut_ = regular;
    }

    fd_ = fd;
    if (!WriteAll(record::kHeader, record::kHeaderLength)) {
        const int error = errno;
        if (created)
            ::unlink(name.constData());
        else if (canCut_)
            (void)!::ftruncate(fd, 0);
        ::close(fd);
        fd_ = -1;
        return failed(error, SystemError(error));
    }
    committed_ = record::kHeaderLength;
    written_.store(committed_);
    syncError_.store(0);
    startNs_ = MonotonicNs();
    // Last, because the new thread reads the descriptor and the counters set above.
    StartWorker();
    return true;
}

bool TRecorder::RecordLine(std::uint8_t reading, long double textFactor, int fullScale,
                           long long gain) noexcept {
    // A periodic flush that failed on the worker ends the recording here, on the caller's thread,
    // before another line is written.
    if (const int error = syncError_.load(std::memory_order_relaxed)) {
        Fail(error);
        return false;
    }
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    // Elapsed time comes from the monotonic clock, so setting the system's time does not bend it.
    const std::int64_t elapsed = MonotonicNs() - startNs_;
    const std::size_t length = formatter_.Format(line_, wall, elapsed, reading, textFactor, fullScale, gain);
    if (!WriteAll(line_, length)) {
        const int error = errno;
        // Never half a line: what got out of this one is cut off again.
        if (canCut_)
            (void)!::ftruncate(fd_, off_t(committed_));
        Fail(error);
        return false;
    }
    committed_ += static_cast<long long>(length);
    ++lines_;
    written_.store(committed_, std::memory_order_relaxed);
    return true;
}

void TRecorder::Fail(int error) {
    errorNumber_ = error;
    error_ = QStringLiteral("A gravação %1 parou: %2.").arg(DisplayName(), SystemError(error));
    // The worker flushes what was written and closes the file; nobody waits
    // for it here, inside a tick.
    fd_ = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finish_ = true;
    }
    wake_.notify_one();
}

bool TRecorder::Stop() {
    // Covers a recording never started as well as a failed one, so calling this twice is harmless.
    if (fd_ < 0) {
        JoinWorker(); // after a failure: its message was given already
        return true;
    }
    fd_ = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finish_ = true;
    }
    wake_.notify_one();
    const int error = JoinWorker();
    if (error == 0)
        return true;
    errorNumber_ = error;
    error_ =
        QStringLiteral("Não foi possível concluir a gravação %1: %2.").arg(DisplayName(), SystemError(error));
    return false;
}

void TRecorder::StartWorker() {
    finish_ = false;
    finalSyncError_ = 0;
    worker_ = std::thread(&TRecorder::Worker, this, fd_, syncPeriod_);
}

int TRecorder::JoinWorker() {
    if (!worker_.joinable())
        return 0;
    worker_.join();
    return finalSyncError_;
}

void TRecorder::Worker(int fd, std::chrono::milliseconds period) {
    long long synced = 0;
    bool canSync = true;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!finish_) {
        // The predicate is checked under the mutex, so a finish raised before the wait begins is
        // not missed.
        wake_.wait_for(lock, period, [this] { return finish_; });
        if (finish_)
            break;
        const long long written = written_.load(std::memory_order_relaxed);
        if (!canSync || written == synced || syncError_.load() != 0)
            continue;
        // Released during the flush, so Fail and Stop can raise the flag without waiting for the
        // disk.
        lock.unlock();
        const int result = Sync(fd);
        const int error = result == 0 ? 0 : errno;
        lock.lock();
        // Counts only what was written before the flush began: if 500 bytes grow to 560 meanwhile,
        // synced becomes 500 and the next round flushes again.
        if (result == 0)
            synced = written;
        else if (NothingToFlush(error))
            canSync = false;
        else if (error != EINTR)
            syncError_.store(error); // the next tick ends the recording with it
    }
    lock.unlock();

    int finalError = 0;
    if (canSync && Sync(fd) != 0 && !NothingToFlush(errno) && errno != EINTR)
        finalError = errno;
    // The first error is kept: a failing close is reported only when the flush gave none.
    if (::close(fd) != 0 && finalError == 0 && errno != EINTR)
        finalError = errno;
    finalSyncError_ = finalError; // read after the join
}
