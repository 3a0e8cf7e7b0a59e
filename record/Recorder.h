#pragma once
// A recording of the measurements into a CSV file (see RecordLine.h), one
// line per reading, made so that the file never holds up the tick and a
// recording never ends unnoticed or in the middle of a line.
//
// The tick copies each line into a fixed ring of kRingLines slots (30 s at
// the highest rate) and goes on: no allocation, no lock, no write, and
// while lines come no system call either. A writer thread of the recording
// hands the lines to the system within a twentieth of a second, so `tail -f`
// follows them; once a second, while new lines came, it flushes them to the
// disk, and it checks that the file is still there.
//
// The recording ends on its own, and Stop() then gives one message, when
//  - a write fails (a full disk, a device error, a reader that went away):
//    a line written only in part is cut off again;
//  - a flush fails (a network file system, thin storage): the file is cut
//    back to what the last good flush put on the disk;
//  - the file is deleted, or its folder: what follows could never be read;
//  - the ring is full: the file has taken no line for as long as the ring
//    holds (a hung disk, network file system or reader). Nothing is dropped
//    in the middle: the recording ends after the last line that fit.
//
// One recording per file: a regular file is locked (flock) before it is
// emptied, so a second recording into the same file is refused and leaves
// it as it was.
//
// A file per day or hour: a name with date fields (FileNamePattern.h) makes
// one file for each name the local time of the readings gives. The writer
// puts each line into the file of its own time stamp (not the writer's
// clock): when that name changes, the file open is flushed and closed and
// the next one made, folders and header included, so that the line stamped
// in the new day is the new file's first and two files are never open. The
// seconds column goes on counting from the recording's start in every file.
// A name that comes back (a clock set back, the hour repeated when daylight
// saving ends) goes on in the file this recording made for it, when that
// still ends in a whole line. A file of that name that is not this
// recording's, also at the start, is never written over nor emptied: the
// name gets a number before its extension ("x-2026-05-02.1.csv"). A file
// the recording made and left without a line (started just before the
// hour) is removed. Every failure above ends the recording in any of its
// files, and so does a next file that cannot be made.

#include "record/RecordLine.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <sys/types.h>
#include <thread>

class QSocketNotifier;

class TRecorder {
public:
    // The ring's length in lines: 30 s of lines at the highest rate a
    // source may give (1000 readings a second), about 8 MB while recording.
    static constexpr int kRingLines = 30000;

    // write(2) unless replaced (a test makes it fail part-way); called on the
    // writer thread, and by Start for the header of a regular file.
    using WriteFunction = std::function<ssize_t(int fd, const void* data, size_t size)>;
    // fdatasync(2) unless replaced; called on the writer thread.
    using SyncFunction = std::function<int(int fd)>;

    // Why Start refused a file that could otherwise be written.
    enum class Refusal {
        None,
        InUse,  // another recording holds it
        Exists, // a regular file is there and was not to be replaced
    };

    TRecorder();
    // Stops a recording still running.
    ~TRecorder();
    TRecorder(const TRecorder&) = delete;
    TRecorder& operator=(const TRecorder&) = delete;

    // Starts recording into path (its bytes as the system names the file),
    // "-" meaning standard output: creates the file or, with replace, empties
    // it, and writes the header. With regularFileOnly an existing path that
    // is not a regular file (a FIFO, a device, a folder) is refused without
    // being opened; otherwise a FIFO with no reader yet is opened by the
    // writer thread once one comes. A name with date fields starts a file
    // per day or hour (above; replace does not apply). False when the
    // recording could not start (Error() says why, a date field that is not
    // allowed too; StartRefusal() whether it was refused); a file created
    // by this call is then removed.
    bool Start(const QByteArray& path, bool regularFileOnly, bool replace = true);
    bool Start(const QString& path, bool regularFileOnly);

    // One line, made by the caller with this recording's seconds (counted
    // from StartNs()). False when there is no recording, or when it has
    // ended on its own (Stop() then gives the message).
    bool Write(const record::Line& line) noexcept;
    // The line of a reading taken now, written.
    bool Record(std::uint8_t reading, long double textFactor, int fullScale, long long gain) noexcept;
    // The same for a reading of another source (a meter, a serial line),
    // with the number the display showed of it (RecordLine.h).
    bool Record(const sources::Reading& reading, const char* shown, std::size_t shownLength, int fullScale,
                long long gain) noexcept;

    // Ends the recording: the writer thread writes the lines left, flushes
    // them to the disk and closes the file; waits up to the stop wait for
    // that. False when the recording did not end whole: on its own (above),
    // or when the last flush failed or the writer did not finish in time
    // (it then finishes on its own, if the file ever takes the lines, and
    // keeps the file locked till then). Error() gives the message.
    bool Stop();
    bool Stop(std::chrono::milliseconds wait);

    // Ends the recording without waiting for anything: the writer thread
    // writes the lines left, flushes them and closes the file on its own,
    // and OnStopped is called from the event loop once it is done; Stop()
    // then gives the outcome at once. Nothing is recorded meanwhile.
    void BeginStop();
    // BeginStop was called and Stop() has not been yet.
    bool Stopping() const noexcept { return phase_ == Phase::Stopping; }

    bool Recording() const noexcept { return phase_ == Phase::Recording; }
    // The file of the current or last recording, as given (with its date
    // fields, for a file per day or hour).
    QByteArray Path() const { return path_; }
    // The file the lines go to now, or went to last: Path() but for a file
    // per day or hour.
    QByteArray File() const;
    // The same for messages ("-" for standard output).
    QString FileName() const;
    // The message of the last failure, empty when there was none.
    QString Error() const { return error_; }
    // The system's error number behind it (EPIPE, ENOSPC, ...), or 0.
    int ErrorNumber() const noexcept { return errorNumber_; }
    Refusal StartRefusal() const noexcept { return refusal_; }
    // The monotonic clock (CLOCK_MONOTONIC, in ns) when the recording
    // started: its seconds column counts from here.
    std::int64_t StartNs() const noexcept { return startNs_; }
    // Lines taken since the start (the header not counted).
    long long Lines() const noexcept { return lines_; }
    // Of those, the lines in the file when the recording stopped.
    long long LinesWritten() const noexcept { return linesWritten_; }
    // Lines taken that the writer has not yet handed to the system.
    long long Waiting() const noexcept;

    // Called on the thread that started the recording, from its event loop,
    // soon after the recording ended on its own, also while no line is
    // recorded (the display switched off). Assign before Start; needs a
    // QCoreApplication.
    std::function<void()> OnFailure;
    // Called on that thread, from its event loop, once the writer is done
    // after BeginStop. Assign before Start.
    std::function<void()> OnStopped;

    void setWriteFunction(WriteFunction write) { write_ = std::move(write); }
    void setSyncFunction(SyncFunction sync) { sync_ = std::move(sync); }
    // How often the writer flushes and checks the file (1 s).
    void setSyncPeriod(std::chrono::milliseconds period) { syncPeriod_ = period; }
    // How long Stop() waits for the writer (3 s).
    void setStopWait(std::chrono::milliseconds wait) { stopWait_ = wait; }

    struct Shared;

private:
    bool StartFailed(int error, const QString& why, Refusal refusal = Refusal::None);
    // The recording ends without waiting for anything: the writer finishes.
    void EndNow() noexcept;
    // The writer's eventfd said something: a failure, or its end.
    void Noticed();
    QString Where() const;

    // Where the recording stands:
    //   Idle --Start--> Recording --(a failure, a full ring, EndNow)--> Ending --Stop--> Idle
    //   Recording or Ending --BeginStop--> Stopping --(OnStopped) Stop--> Idle
    enum class Phase { Idle, Recording, Ending, Stopping };
    Phase phase_ = Phase::Idle;
    // The ring filled (what Stop() then tells), and a failure was told.
    bool overflow_ = false;
    bool failureTold_ = false;
    std::shared_ptr<Shared> shared_;
    Shared* s_ = nullptr;      // shared_.get(), for the tick
    std::uint64_t head_ = 0;   // lines the tick has put into the ring
    std::int64_t startNs_ = 0; // the monotonic clock at the start
    long long lines_ = 0;
    long long linesWritten_ = 0;
    QByteArray path_;
    QByteArray file_; // the file open last, for a file per day or hour
    QString error_;
    int errorNumber_ = 0;
    Refusal refusal_ = Refusal::None;
    record::LineFormatter formatter_;
    std::thread writer_;
    std::unique_ptr<QSocketNotifier> notifier_;
    WriteFunction write_;
    SyncFunction sync_;
    std::chrono::milliseconds syncPeriod_{1000};
    std::chrono::milliseconds stopWait_{3000};
};
