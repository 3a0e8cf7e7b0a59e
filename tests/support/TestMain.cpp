// Test entry point for everything that needs a QApplication: widget tests
// run on Qt's offscreen platform, so no display is needed.

#include "platform/Application.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdlib>

namespace {

// No test may open a real modal box: it would wait for a click forever.
// Tests that expect boxes install RecordingMessages over this one.
class UnexpectedBoxes final : public tg::MessageSink {
public:
    void ShowMessage(const QString& text) override {
        ADD_FAILURE() << "unexpected message box: " << text.toStdString();
    }
    void ShowError(const QString& text) override {
        ADD_FAILURE() << "unexpected error box: " << text.toStdString();
    }
};

// Whether a thread of Qt's thread pools is still on its way out. Such a
// thread lets go of Qt's data for it in its very last steps, after the
// application that owned its pool was gone; a leak check that ran right
// then would take that data for lost.
bool PooledThreadsLeft() {
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("Thread (pooled)"))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("TENSIOGRAF_TEST_KEEP_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 0;
    {
        TApplication app(argc, argv);
        UnexpectedBoxes unexpected;
        tg::SetMessageSink(&unexpected);
        result = RUN_ALL_TESTS();
        tg::SetMessageSink(nullptr);
    }
    // The application's pools are joined by now; their threads end within
    // moments, and the leak check at exit waits for them (at most 5 s).
    const QDeadlineTimer deadline(5000);
    while (PooledThreadsLeft() && !deadline.hasExpired())
        QThread::msleep(1);
    return result;
}
