#pragma once
// A recording of the measurements into a CSV file (see RecordLine.h), one
// line per display tick.
//
// Each line is handed to the operating system with one write(2) as soon as
// it is made, so `tail -f` shows it and a crash loses at most the line being
// written. Getting the lines onto the disk (fdatasync) is left to a small
// worker thread that does it once a second while new lines came, so a slow
// disk never holds up a tick; the last flush happens when the recording
// stops. Recording a line allocates nothing.
//
// A failed write (a full disk, a folder that went away) ends the recording:
// a line written only in part is cut off again, so the file holds whole
// lines only and stays a valid CSV, and Error() gives one message naming the
// file and the reason, in the words the user sees.

#include "app/RecordLine.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <sys/types.h>
#include <thread>

class TRecorder {
public:
    // write(2) unless replaced: a test makes it fail part-way.
    using WriteFunction = std::function<ssize_t(int fd, const void* data, size_t size)>;
    // fdatasync(2) unless replaced; called from the worker thread too.
    using SyncFunction = std::function<int(int fd)>;

    TRecorder();
    // Stops a recording still running.
    ~TRecorder();
    TRecorder(const TRecorder&) = delete;
    TRecorder& operator=(const TRecorder&) = delete;

    // Starts recording into path, "-" meaning standard output: creates the
    // file or empties it, and writes the header. With regularFileOnly an
    // existing path that is not a regular file (a FIFO, a device, a folder)
    // is refused without being opened. False when the recording could not
    // start (Error() says why); a file created by this call is then removed.
    bool Start(const QString& path, bool regularFileOnly);

    // One line for this reading. False when there is no recording or it has
    // just failed; after a failure the recording has ended and Error() holds
    // the message (once), and later calls do nothing.
    bool Record(std::uint8_t reading, long double textFactor, int fullScale, long long gain) noexcept {
        return fd_ >= 0 && RecordLine(reading, textFactor, fullScale, gain);
    }

    // Ends the recording: the last lines go to the disk and the file is
    // closed. False when that last flush failed (Error() says why). Also
    // waits for a recording that ended on an error to finish its flush.
    bool Stop();

    bool Recording() const noexcept { return fd_ >= 0; }
    // The file of the current or last recording, as given.
    QString FileName() const { return path_; }
    // The message of the last failure, empty when there was none.
    QString Error() const { return error_; }
    // The system's error number behind it (EPIPE, ENOSPC, ...), or 0.
    int ErrorNumber() const noexcept { return errorNumber_; }
    // Lines recorded since the start (the header not counted).
    long long Lines() const noexcept { return lines_; }

    void setWriteFunction(WriteFunction write) { write_ = std::move(write); }
    void setSyncFunction(SyncFunction sync) { sync_ = std::move(sync); }
    // How often the worker flushes while new lines come (1 s).
    void setSyncPeriod(std::chrono::milliseconds period) { syncPeriod_ = period; }

private:
    bool RecordLine(std::uint8_t reading, long double textFactor, int fullScale, long long gain) noexcept;
    // Writes all of it; false with errno set when that failed.
    bool WriteAll(const char* data, std::size_t size) noexcept;
    int Sync(int fd) const;
    // The recording ends on an error: the worker does the last flush and
    // closes the file, and the message is made.
    void Fail(int error);
    void StartWorker();
    void Worker(int fd, std::chrono::milliseconds period);
    // Waits for the worker; its last flush's error number, or 0.
    int JoinWorker();
    QString DisplayName() const;

    int fd_ = -1;
    bool canCut_ = false;      // a regular file of ours: a partial line can be cut off
    long long committed_ = 0;  // bytes in whole lines, header included
    std::int64_t startNs_ = 0; // the monotonic clock at the start
    long long lines_ = 0;
    QString path_;
    QString error_;
    int errorNumber_ = 0;
    record::LineFormatter formatter_;
    char line_[record::kMaxLine];
    WriteFunction write_;
    SyncFunction sync_;
    std::chrono::milliseconds syncPeriod_{1000};

    // Shared with the worker.
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finish_ = false;               // under mutex_
    std::atomic<long long> written_{0}; // bytes handed to the system so far
    std::atomic<int> syncError_{0};     // a periodic flush failed with this
    int finalSyncError_ = 0;            // the last flush's result, set by the worker
};
