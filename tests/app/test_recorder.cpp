// The recording's file: a header and one whole line per reading, visible as
// soon as it is recorded, flushed to disk by the worker and at the end; a
// write that fails part-way leaves whole lines only and one message.

#include "app/Measurement.h"
#include "app/Recorder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Checks the recorder against real files in a temporary directory, reading them back while it
// records and after it ends. The write and flush functions can be replaced, which lets a test
// count calls or make the disk fail at a chosen byte; they are set before Start, which already
// writes the header. Record adds a line and tells whether recording goes on, a worker flushes at
// intervals, and Stop ends with a last flush. WholeLines compares each line with this pattern, in
// which the range may be 5, 50 or empty.
const QRegularExpression kLine(QStringLiteral(
    R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d,\d+\.\d{3},\d{1,3},\d+\.\d\d,(5|50|),-?\d+$)"));

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const char* name = "medidas.csv") const { return dir.filePath(QString::fromLatin1(name)); }
    // A file that cannot be opened gives a marker and not an empty array, so a missing file is
    // told apart from an empty one and fails the header check in WholeLines.
    static QByteArray Content(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The file is a header and whole, well-formed lines; returns their number.
    static int WholeLines(const QByteArray& content) {
        EXPECT_TRUE(content.startsWith("time,seconds,reading,volts,range,gain\n"));
        EXPECT_TRUE(content.endsWith('\n')) << "never half a line";
        const QList<QByteArray> lines = content.split('\n');
        int n = 0;
        // The split leaves an empty piece after the last newline, which the bound excludes: a
        // header and two lines make four pieces, and indexes 1 and 2 are checked. A bad line is
        // reported but still counted.
        for (qsizetype i = 1; i + 1 < lines.size(); ++i, ++n)
            EXPECT_TRUE(kLine.match(QString::fromLatin1(lines[i])).hasMatch()) << lines[i].constData();
        return n;
    }
    // Range 5 and gain 1 are fixed, so lines written through this helper end in ",5,1".
    static bool Record(TRecorder& r, int b) {
        return r.Record(std::uint8_t(b), measure::kRange5.textFactor, 5, 1);
    }

    QTemporaryDir dir;
};

TEST_F(RecorderTest, EachLineIsInTheFileAsSoonAsItIsRecordedWithOneWrite) {
    TRecorder r;
    int writes = 0;
    r.setWriteFunction([&writes](int fd, const void* data, size_t size) {
        ++writes;
        return ::write(fd, data, size);
    });
    ASSERT_TRUE(r.Start(Path(), true)) << r.Error().toStdString();
    EXPECT_TRUE(r.Recording());
    EXPECT_EQ(Content(Path()), "time,seconds,reading,volts,range,gain\n");
    for (int k = 1; k <= 5; ++k) {
        const int before = writes;
        ASSERT_TRUE(Record(r, 50 * k));
        // The difference leaves out the header's write. One write per line means that a reader at
        // work meanwhile does not meet a line the recorder has half handed over.
        EXPECT_EQ(writes - before, 1);
        // Read through another descriptor while still recording, as tail -f does.
        const QByteArray now = Content(Path());
        EXPECT_EQ(WholeLines(now), k);
        // For k = 1 the line must end in 50, the display's volts without their unit, then 5 and 1.
        // The last character of VoltageText is the unit, which the file leaves out.
        EXPECT_TRUE(now.endsWith(QByteArray::number(50 * k) + ',' +
                                 measure::VoltageText(std::uint8_t(50 * k), measure::kRange5.textFactor, u'.')
                                     .chopped(1)
                                     .toLatin1() +
                                 ",5,1\n"));
    }
    EXPECT_TRUE(r.Stop());
    EXPECT_FALSE(r.Recording());
    // The header is not counted, and the number can still be read after the recording has ended.
    EXPECT_EQ(r.Lines(), 5);
    EXPECT_TRUE(r.Error().isEmpty());
    EXPECT_FALSE(Record(r, 1)) << "nothing after the end";
    EXPECT_EQ(WholeLines(Content(Path())), 5);
}

TEST_F(RecorderTest, AnExistingFileIsReplaced) {
    QFile old(Path());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Longer than the header and one line together, so if the old content were not cut off, its
    // rest would follow the new line and fail the check for a final newline.
    old.write(QByteArray(500, 'x'));
    old.close();
    TRecorder r;
    ASSERT_TRUE(r.Start(Path(), true));
    ASSERT_TRUE(Record(r, 7));
    ASSERT_TRUE(r.Stop());
    EXPECT_EQ(WholeLines(Content(Path())), 1);
}

// The disk fills up or the device fails in the middle of a line, or right
// at its start: the file keeps the lines before it, whole, and the
// recording ends with one message naming the file and the reason.
TEST_F(RecorderTest, AWriteFailingPartWayLeavesWholeLinesAndOneMessage) {
    const struct {
        const char* what;
        int goodLines;    // lines written whole before the failing one
        // A value of -1 stands for the line's length less one, which is not known until the line
        // is written.
        int partialBytes; // bytes of the failing line that still get out
        int error;
        bool returnZero; // the system reports no progress instead of an error
    } cases[] = {
        {"full at a line's start", 3, 0, ENOSPC, false},
        {"full in the middle of a line", 3, 17, ENOSPC, false},
        {"full one byte before a line's end", 2, -1, ENOSPC, false},
        {"device error on the first line", 0, 5, EIO, false},
        {"no progress", 1, 9, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a file, so nothing from the case before can pass for its
        // result.
        QFile::remove(Path());
        TRecorder r;
        int lines = 0, calls = 0;
        std::string kept; // what the file should hold in the end
        bool header = true, failed = false;
        r.setWriteFunction([&](int fd, const void* data, size_t size) -> ssize_t {
            ++calls;
            // The header passes without being counted. With three good lines, calls 1 to 4 go
            // through whole and are kept for comparison, and call 5 is the failing line.
            if (header || lines < c.goodLines) {
                if (!header)
                    ++lines;
                header = false;
                kept.append(static_cast<const char*>(data), size);
                return ::write(fd, data, size);
            }
            if (!failed) {
                // The first try gets part of the line out; the rest finds no room.
                failed = true;
                const size_t part = c.partialBytes < 0 ? size - 1 : size_t(c.partialBytes);
                // With 17 bytes the recorder sees a short write and tries the rest, which then
                // fails. With 0 bytes the first try fails outright.
                if (part > 0)
                    return ::write(fd, data, part);
            }
            // Set to 0 in the case of no progress, so that no leftover error number can serve as
            // the reason; the recorder must then supply EIO itself.
            errno = c.error;
            return c.returnZero ? 0 : -1;
        });
        ASSERT_TRUE(r.Start(Path(), true));
        for (int k = 0; k < c.goodLines; ++k)
            ASSERT_TRUE(Record(r, k));
        EXPECT_FALSE(Record(r, 200)) << "the failing line";
        EXPECT_FALSE(r.Recording());
        const QString message = r.Error();
        EXPECT_TRUE(message.contains(Path())) << message.toStdString();
        const int reason = c.returnZero ? EIO : c.error;
        EXPECT_EQ(r.ErrorNumber(), reason);
        EXPECT_TRUE(message.contains(QString::fromLocal8Bit(std::strerror(reason)))) << message.toStdString();

        // The failed recording stays ended: a further line makes no call to write and leaves the
        // first message as it was.
        const int callsAfterFailure = calls;
        EXPECT_FALSE(Record(r, 201));
        EXPECT_EQ(calls, callsAfterFailure) << "nothing more is written";
        EXPECT_EQ(r.Error(), message);
        EXPECT_TRUE(r.Stop()) << "its message was given already";
        const QByteArray content = Content(Path());
        // Compared byte for byte with what was let through whole, so the part of the failing line
        // that did reach the file must have been taken out again.
        EXPECT_EQ(content.toStdString(), kept);
        EXPECT_EQ(WholeLines(content), c.goodLines);
    }
}

TEST_F(RecorderTest, AFileThatCannotTakeEvenTheHeaderIsNotLeftBehind) {
    TRecorder r;
    r.setWriteFunction([](int fd, const void* data, size_t size) -> ssize_t {
        // The first call takes half the header and later ones fail, so the file exists with some
        // content when Start gives up and has to remove it.
        static bool once = false;
        if (!once) {
            once = true;
            return ::write(fd, data, size / 2);
        }
        errno = ENOSPC;
        return -1;
    });
    EXPECT_FALSE(r.Start(Path(), true));
    EXPECT_FALSE(r.Recording());
    EXPECT_TRUE(r.Error().contains(Path()));
    EXPECT_TRUE(r.Error().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))));
    EXPECT_FALSE(QFile::exists(Path()));
}

TEST_F(RecorderTest, PlacesThatAreNoRegularFileAreRefusedWithoutBlocking) {
    const QString fifo = Path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct {
        QString path;
        const char* reason;
    } cases[] = {
        {fifo, "não é um arquivo comum"}, // opening it for writing would wait for a reader
        {dir.path(), "não é um arquivo comum"},
        {Path("nao-existe/medidas.csv"), nullptr},
    };
    for (const auto& c : cases) {
        TRecorder r;
        EXPECT_FALSE(r.Start(c.path, true)) << c.path.toStdString();
        EXPECT_TRUE(r.Error().contains(c.path)) << r.Error().toStdString();
        // A null reason stands for the system's own text for ENOENT, as the directory in that path
        // does not exist.
        const QString reason =
            c.reason ? QString::fromUtf8(c.reason) : QString::fromLocal8Bit(std::strerror(ENOENT));
        EXPECT_TRUE(r.Error().contains(reason)) << r.Error().toStdString();
    }
    // QDir::System is needed for the listing to show a FIFO. The refused attempts must neither
    // create a file nor remove the FIFO that was there.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList{"fifo"});
}

TEST_F(RecorderTest, TheWorkerFlushesNewLinesToDiskAndTheEndFlushesTheRest) {
    // Atomic because the worker's thread counts while the test's thread reads.
    std::atomic<int> syncs{0};
    TRecorder r;
    r.setSyncPeriod(20ms);
    r.setSyncFunction([&syncs](int fd) {
        ++syncs;
        return ::fdatasync(fd);
    });
    ASSERT_TRUE(r.Start(Path(), true));
    ASSERT_TRUE(Record(r, 1));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Polled with a limit of 5 s, so a worker that does not flush fails the test and does not hang
    // it.
    while (syncs == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_GE(syncs, 1) << "flushed while recording, without the ticks' help";
    // Nothing new: nothing to flush.
    std::this_thread::sleep_for(150ms);
    // The first pause lets a flush already due take place before the count is taken. The second
    // spans about seven periods of 20 ms, in which a worker that flushed without need would show.
    const int idle = syncs;
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(syncs, idle);
    ASSERT_TRUE(Record(r, 2));
    EXPECT_TRUE(r.Stop());
    EXPECT_GT(syncs, idle) << "the last lines are flushed when the recording stops";
}

TEST_F(RecorderTest, AFailedFlushEndsTheRecordingOnTheNextLine) {
    std::atomic<bool> failing{false};
    TRecorder r;
    r.setSyncPeriod(10ms);
    r.setSyncFunction([&failing](int fd) {
        if (failing) {
            errno = EIO;
            return -1;
        }
        return ::fdatasync(fd);
    });
    ASSERT_TRUE(r.Start(Path(), true));
    ASSERT_TRUE(Record(r, 1));
    failing = true;
    ASSERT_TRUE(Record(r, 2));
    int failures = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Each line accepted here gives the worker something new to flush, and that flush fails. The
    // next Record then returns false and recording is over, which ends the loop with exactly one
    // failure.
    while (r.Recording() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        if (!Record(r, 3))
            ++failures;
    }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(r.ErrorNumber(), EIO);
    EXPECT_TRUE(r.Error().contains(Path()));
    EXPECT_TRUE(r.Stop());
    // How many lines got in depends on when the flush failed, so the number is ignored and just
    // the form of the file is checked.
    WholeLines(Content(Path()));
}

TEST_F(RecorderTest, AFailedLastFlushIsReportedByStop) {
    TRecorder r;
    // A period of an hour keeps the worker from flushing during the test, so the failing flush is
    // the one made by Stop.
    r.setSyncPeriod(1h);
    r.setSyncFunction([](int) {
        errno = EIO;
        return -1;
    });
    ASSERT_TRUE(r.Start(Path(), true));
    ASSERT_TRUE(Record(r, 1));
    // Stop returns false here because the error is new. After a failure that Record has already
    // told, it returns true.
    EXPECT_FALSE(r.Stop());
    EXPECT_TRUE(r.Error().contains(Path()));
    EXPECT_TRUE(r.Error().contains(QString::fromLocal8Bit(std::strerror(EIO))));
    // The line was written before the flush failed, and it stays in the file.
    EXPECT_EQ(WholeLines(Content(Path())), 1);
}

TEST_F(RecorderTest, ARecordingCanFollowAnother) {
    TRecorder r;
    ASSERT_TRUE(r.Start(Path("a.csv"), true));
    ASSERT_TRUE(Record(r, 1));
    ASSERT_TRUE(r.Start(Path("b.csv"), true)) << "ends the first";
    ASSERT_TRUE(Record(r, 2));
    ASSERT_TRUE(Record(r, 3));
    // The count starts again with the second file: two lines, not three.
    EXPECT_EQ(r.Lines(), 2);
    r.Stop();
    EXPECT_EQ(WholeLines(Content(Path("a.csv"))), 1);
    EXPECT_EQ(WholeLines(Content(Path("b.csv"))), 2);
}

} // namespace
