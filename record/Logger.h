#pragma once
// The logger: the window's acquisition without the window. On every tick of
// the same timer it reads the port once and records the reading with the
// voltage the display would show, into the same CSV as the window's
// recording, until the time given has passed or a signal (SIGINT, SIGTERM,
// SIGHUP) ends it. It needs no display: a QCoreApplication is enough.
//
// With --publish, each reading's line is handed to a broker's publisher
// beside the file (broker/Publisher.h), the line's own time, seconds and
// value texts (record/LineSink.h): the tick never waits for the broker, and a broker away
// changes nothing in the recording. A broker that refuses the logger at the
// start ends it before the file is made (status 2); one that is not there
// yet is told, and publishing begins when it comes. What the broker did not
// get by the end is told; the exit status stays the recording's.
//
// Another source (a meter, a serial line) is opened by its name instead of
// the port: each of its readings is recorded once, with the time it was
// taken, and the volts as the window shows them. As in the window (acquisition/), a tick without
// a reading records nothing: a source that stopped sending or went away,
// and inputs it skipped, are told once on standard error, and a run that
// recorded no reading at all ends with status 1.
//
// Nothing it writes to can hold it up: the lines go to the file on the
// recorder's writer thread, a FIFO is opened there once its reader comes,
// and at the end the logger waits a few seconds at most for the file to
// take the last lines (then it says how many did).

#include "acquisition/Acquisition.h"
#include "broker/Address.h"
#include "broker/Payloads.h"
#include "measure/Measurement.h"
#include "parport/ParallelPort.h"
#include "platform/Timer.h"
#include "record/LineSink.h"
#include "record/Recorder.h"
#include "record/ServiceNotices.h"
#include "sources/Source.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace broker {
class Publisher;
struct Event;
} // namespace broker

namespace logger {

struct Options {
    QByteArray file;    // as the system names it (any bytes); "-" is standard output
    bool force = false; // an existing regular file may be replaced
    TPortNumber port = TPortNumber::LPT1;
    QString portName = QStringLiteral("LPT1"); // as given or stored, for messages
    QString portSource;                        // where a port name that names no port came from
    // The bytes of another source's name, exactly as given (a device path
    // need not be UTF-8).
    std::string sourceName;
    // portName names another source (a meter, a serial line) to open by
    // that name; port is then None.
    bool source = false;
    int interval = 1; // time base, 1..30 (x 10 ms)
    measure::Range range = measure::kRange5;
    int gain = 1;
    double seconds = 0; // 0: until a signal

    // Publishing every reading recorded to a broker as well (--publish),
    // with the password from a file (--password-file) or the environment,
    // and the authorities an mqtts broker's certificate is checked against
    // (--cafile; also those of a remote instrument's mqtts --port).
    bool publish = false;
    broker::Address publishAddress;
    std::string passwordFile;
    std::string caFile;
};

// How long the start waits for the broker's first answer: a broker that
// refuses the logger ends it (status 2); one that is not there is not waited
// for, and the readings are published once it comes.
constexpr int kPublishWaitMs = 10000;

// Exit statuses.
constexpr int kExitOk = 0;
// The file could not be written, or stopped taking the lines.
constexpr int kExitWriteError = 1;
// A bad option, a port that cannot be claimed, or a file that is another
// recording's or was there already (without --force): nothing was touched.
constexpr int kExitUsage = 2;

// How long the end waits for the file to take the last lines.
constexpr int kStopWaitMs = 5000;

} // namespace logger

class TLogger : public QObject {
    Q_OBJECT
public:
    explicit TLogger(logger::Options options);
    ~TLogger() override;

    // Claims the port (or opens the source) first, then creates the file and
    // starts ticking: a port that cannot be claimed leaves no file behind. Returns 0 when running,
    // else the status to exit with, the reason printed on standard error.
    int Start();

    // One tick: each new reading, one line. Ends the logger when the time
    // is up or the recording has ended on its own.
    void Tick();

    // Stops ticking, ends the file (the last lines written and flushed, the
    // file closed) and releases the port; returns the status to exit with:
    // 1 when the recording did not end whole (the reason printed), 0 when
    // the reader of standard output closed it (| head), else status. Calls
    // OnEnd once.
    int End(int status);

    // The timer the ticks come from; its handler runs Tick.
    TTimer Timer;
    // Called once when the logger has ended, with the status to exit with.
    std::function<void(int status)> OnEnd;

    const TRecorder& Recorder() const { return recorder_; }
    const TParallelPort& Port() const { return port_; }
    // The other source, while one is open.
    TSource* Source() const { return acquisition_.Source(); }
    const TAcquisition& Acquisition() const { return acquisition_; }

    // The publisher, while one runs.
    const broker::Publisher* Publisher() const { return publisher_.get(); }

private:
    int StartRecordingAndPublishing();
    int StartRecording();
    // Starts publishing and waits for the broker's first answer; 0, or the
    // status to exit with (the reason printed).
    int StartPublishing();
    // What the publisher told, on this thread.
    void TellPublisher(const broker::Event& event);
    // Prints what the acquisition has to tell.
    void TellNotices();
    // The file for messages: "na saída padrão", or "em" and its name.
    QString Where() const;

    logger::Options options_;
    TParallelPort port_;
    TAcquisition acquisition_{port_};
    TRecorder recorder_;
    std::int64_t deadlineNs_ = 0;
    bool ended_ = false;
    // A tick had a reading to record.
    bool hadReading_ = false;
    std::unique_ptr<broker::Publisher> publisher_;
    // Each reading's line, to the file and the broker.
    TLineSink lines_;
    bool toldAway_ = false;
    // What systemd is told when it runs the logger as a service, and the
    // file its status named last (a file per day moves on).
    service::Notices service_;
    QByteArray statusFile_;
    std::int64_t statusCheckNs_ = 0;
};

// Runs the logger on the event loop of the QCoreApplication that exists;
// returns the exit status.
int RunLogger(const logger::Options& options);

// A message on standard error, after the program's name (and, for the
// journal, its priority: ServiceNotices.h).
void PrintMessage(service::Priority priority, const QString& text);
void PrintError(const QString& text);
inline void PrintWarning(const QString& text) {
    PrintMessage(service::Priority::Warning, text);
}
