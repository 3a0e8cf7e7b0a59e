#pragma once
// Recording the measurements from the main window: the two menu items that
// start and stop it, the red indicator in the menu bar's corner while it
// runs, and the file itself (TRecorder), one line per reading (the window's
// TLineSink writes them).
//
// A recording that ends on its own (a full disk, the file or its folder
// deleted, a disk that stopped answering) ends with one message naming the
// file and the reason, shown after the tick has returned so the display goes
// on, and within about a second also while the display is off; the file
// keeps every whole line written before.

#include "acquisition/Acquisition.h"
#include "record/Recorder.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <functional>

class QAction;

// The indicator: a red dot and "Gravando", sized to fit in the menu bar
// without making it taller. Hidden while nothing is recorded.
class TRecordIndicator : public QWidget {
    Q_OBJECT
public:
    explicit TRecordIndicator(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* e) override;
};

class TRecording : public QObject {
    Q_OBJECT
public:
    // The window (parent of the file dialog and owner of this object), the
    // menu items and the indicator it keeps in step.
    TRecording(QWidget* window, QAction* start, QAction* stop, TRecordIndicator* indicator);

    // Asks for a file and starts recording into it ("Gravar medidas...").
    void StartFromDialog();
    // Starts recording into path; a file that cannot be written is reported.
    bool Start(const QString& path);
    // Ends the recording ("Parar gravação") without waiting on the window:
    // the display goes on while the writer writes the last lines, flushes
    // and closes the file, and a message comes when it is done if the file
    // did not take them all (or after a few seconds, if it does not answer).
    void Stop();
    // The same, waiting a few seconds at most for the outcome (before the
    // window closes).
    void StopAndWait();
    // A stop begun by Stop() is still under way.
    bool Stopping() const noexcept { return recorder_.Stopping(); }

    bool Recording() const noexcept { return recorder_.Recording(); }
    TRecorder& Recorder() { return recorder_; }

    // The file to record into, asked for with a file dialog unless replaced
    // (tests); an empty name cancels.
    std::function<QString(QWidget* parent, const QString& suggested)> AskFileName;

    // tensiograf-YYYYMMDD-HHMMSS.csv in the user's documents folder (the home
    // folder when there is none).
    static QString SuggestedPath(const QDateTime& now);

    // Called inside the tick on a failed line, or by the recorder when it
    // ended on its own: the message and the menu follow from the event loop.
    void Failed() noexcept;

private:
    void ReportFailure();
    // The stop begun by Stop() is done, or its wait is over: its outcome.
    void Stopped();
    void UpdateControls();

    QWidget* window_;
    QAction* start_;
    QAction* stop_;
    TRecordIndicator* indicator_;
    TRecorder recorder_;
    bool failurePending_ = false;
    QTimer* stopWait_;
};
