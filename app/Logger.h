#pragma once
// The logger: the window's acquisition without the window. On every tick of
// the same timer it reads the port once and records the reading with the
// voltage the display would show, into the same CSV as the window's
// recording, until the time given has passed or a signal (SIGINT, SIGTERM,
// SIGHUP) ends it. It needs no display: a QCoreApplication is enough.

#include "app/Measurement.h"
#include "app/Recorder.h"
#include "parport/ParallelPort.h"
#include "platform/Timer.h"

#include <QObject>
#include <QString>
#include <functional>

namespace logger {

struct Options {
    QString file; // "-" is standard output
    TPortNumber port = TPortNumber::LPT1;
    QString portName = QStringLiteral("LPT1"); // as given or stored, for messages
    QString portSource;                        // where a port name that names no port came from
    int interval = 1;                          // time base, 1..30 (x 10 ms)
    measure::Range range = measure::kRange5;
    int gain = 1;
    double seconds = 0; // 0: until a signal
};

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitWriteError = 1;
constexpr int kExitUsage = 2; // a bad option, or a port that cannot be claimed

} // namespace logger

class TLogger : public QObject {
    Q_OBJECT
public:
    explicit TLogger(logger::Options options);
    ~TLogger() override;

    // Claims the port first, then creates the file and starts ticking: a port
    // that cannot be claimed leaves no file behind. Returns 0 when running,
    // else the status to exit with, the reason printed on standard error.
    int Start();

    // One tick: one reading, one line. Ends the logger when the time is up
    // or the file cannot be written.
    void Tick();

    // Stops ticking, ends the file (flushed and closed) and releases the
    // port; returns the status to exit with (1 when the file's last flush
    // failed). Calls OnEnd once.
    int End(int status);

    // The timer the ticks come from; its handler runs Tick.
    TTimer Timer;
    // Called once when the logger has ended, with the status to exit with.
    std::function<void(int status)> OnEnd;

    const TRecorder& Recorder() const { return recorder_; }
    const TParallelPort& Port() const { return port_; }

private:
    logger::Options options_;
    TParallelPort port_;
    TRecorder recorder_;
    std::int64_t deadlineNs_ = 0;
    bool lostReported_ = false;
    bool ended_ = false;
};

// Runs the logger on the event loop of the QCoreApplication that exists;
// returns the exit status.
int RunLogger(const logger::Options& options);

// A message on standard error, after the program's name.
void PrintError(const QString& text);
