// The recording's file: a header and one whole line per reading, there as
// soon as the writer thread has it; flushed to disk once a second and at the
// end; one recording per file; and every way the file can stop taking lines
// (a failed write or flush, the file deleted, a file system that hangs) ends
// the recording with whole lines and one message, without ever holding up
// the tick.

#include "broker/Payloads.h"
#include "measure/Measurement.h"
#include "record/Recorder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Deadlines are for a sanitized build on a busy machine.
constexpr int kDeadlineMs = 20000;

const QRegularExpression kLine(QStringLiteral(
    R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d(:\d\d)?,\d+\.\d{3},\d{1,3},(\d+\.\d\d),(5|50|),-?\d+,\2,V,$)"));

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const char* name = "medidas.csv") const { return dir.filePath(QString::fromLatin1(name)); }
    static QByteArray Content(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The file is a header and whole, well-formed lines; returns their number.
    static int WholeLines(const QByteArray& content) {
        EXPECT_TRUE(content.startsWith("time,seconds,reading,volts,range,gain,value,unit,qualifiers\n"))
            << content.left(60).data();
        EXPECT_TRUE(content.endsWith('\n')) << "never half a line";
        const QList<QByteArray> lines = content.split('\n');
        int n = 0;
        for (qsizetype i = 1; i + 1 < lines.size(); ++i, ++n)
            EXPECT_TRUE(kLine.match(QString::fromLatin1(lines[i])).hasMatch()) << lines[i].constData();
        return n;
    }
    static int LinesIn(const QString& path) { return int(Content(path).count('\n')) - 1; }
    static bool Record(TRecorder& r, int b = 7) {
        return r.Record(std::uint8_t(b), measure::kRange5.textFactor, 5, 1);
    }
    // Records and waits for the writer to hand the line to the system.
    static void RecordWritten(TRecorder& r, int b = 7) {
        ASSERT_TRUE(Record(r, b));
        ASSERT_TRUE(QTest::qWaitFor([&] { return r.Waiting() == 0; }, kDeadlineMs));
    }
    // Makes the recorder tell when it ended on its own.
    static std::shared_ptr<int> CountFailures(TRecorder& r) {
        auto failures = std::make_shared<int>(0);
        r.OnFailure = [failures] { ++*failures; };
        return failures;
    }

    QTemporaryDir dir;
};

TEST_F(RecorderTest, EachLineReachesTheFileWhileTheRecordingGoesOn) {
    TRecorder r;
    ASSERT_TRUE(r.Start(Path(), true)) << r.Error().toStdString();
    EXPECT_TRUE(r.Recording());
    EXPECT_EQ(Content(Path()), "time,seconds,reading,volts,range,gain,value,unit,qualifiers\n")
        << "the header at once";
    for (int k = 1; k <= 5; ++k) {
        ASSERT_TRUE(Record(r, 50 * k));
        // Read through another descriptor while still recording, as tail -f does.
        ASSERT_TRUE(QTest::qWaitFor([&] { return LinesIn(Path()) == k; }, kDeadlineMs));
        const QByteArray now = Content(Path());
        EXPECT_EQ(WholeLines(now), k);
        const QByteArray volts = measure::VoltageText(std::uint8_t(50 * k), measure::kRange5.textFactor, u'.')
                                     .chopped(1)
                                     .toLatin1();
        EXPECT_TRUE(now.endsWith(QByteArray::number(50 * k) + ',' + volts + ",5,1," + volts + ",V,\n"));
    }
    EXPECT_TRUE(r.Stop());
    EXPECT_FALSE(r.Recording());
    EXPECT_EQ(r.Lines(), 5);
    EXPECT_EQ(r.LinesWritten(), 5);
    EXPECT_TRUE(r.Error().isEmpty());
    EXPECT_FALSE(Record(r, 1)) << "nothing after the end";
    EXPECT_EQ(WholeLines(Content(Path())), 5);
}

TEST_F(RecorderTest, AnExistingFileIsReplacedOnlyWhenAskedTo) {
    QFile old(Path());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(500, 'x'));
    old.close();

    TRecorder keep;
    EXPECT_FALSE(keep.Start(QFile::encodeName(Path()), false, /*replace=*/false));
    EXPECT_EQ(keep.StartRefusal(), TRecorder::Refusal::Exists);
    EXPECT_TRUE(keep.Error().contains(Path())) << keep.Error().toStdString();
    EXPECT_EQ(Content(Path()), QByteArray(500, 'x'));

    TRecorder r;
    ASSERT_TRUE(r.Start(QFile::encodeName(Path()), false, /*replace=*/true));
    ASSERT_TRUE(Record(r, 7));
    ASSERT_TRUE(r.Stop());
    EXPECT_EQ(WholeLines(Content(Path())), 1);
}

// Two recordings into one file: the second is refused before it touches
// the file, whose lines go on as if it had never been tried.
TEST_F(RecorderTest, AFileAnotherRecordingHoldsIsLeftAlone) {
    TRecorder first;
    ASSERT_TRUE(first.Start(Path(), true));
    RecordWritten(first, 1);
    RecordWritten(first, 2);
    const QByteArray before = Content(Path());
    for (bool replace : {true, false}) {
        TRecorder second;
        EXPECT_FALSE(second.Start(QFile::encodeName(Path()), false, replace));
        EXPECT_EQ(second.StartRefusal(), TRecorder::Refusal::InUse);
        EXPECT_TRUE(second.Error().contains(Path())) << second.Error().toStdString();
        EXPECT_TRUE(second.Error().contains(QStringLiteral("outra gravação")))
            << second.Error().toStdString();
        EXPECT_FALSE(second.Recording());
    }
    EXPECT_EQ(Content(Path()), before);
    RecordWritten(first, 3);
    ASSERT_TRUE(first.Stop());
    const QByteArray after = Content(Path());
    EXPECT_TRUE(after.startsWith(before));
    EXPECT_EQ(WholeLines(after), 3);

    // Once it has ended, the file is free again.
    TRecorder third;
    EXPECT_TRUE(third.Start(Path(), true)) << third.Error().toStdString();
    third.Stop();
}

// The disk fills up or the device fails in the middle of a line, or at its
// start: the file keeps the whole lines before it, and the recording ends
// with one message naming the file and the reason.
TEST_F(RecorderTest, AWriteFailingPartWayLeavesWholeLinesAndOneMessage) {
    // All lines are as long as this one: same reading, seconds below 10.
    record::LineFormatter formatter;
    char sample[record::kMaxLine];
    const long long L = static_cast<long long>(
        formatter.Format(sample, {1714669387, 0}, 1000000000, 7, measure::kRange5.textFactor, 5, 1));
    const long long H = static_cast<long long>(record::kHeaderLength);
    const struct {
        const char* what;
        long long room; // bytes the disk takes
        int error;
        bool returnZero; // the system reports no progress instead of an error
        int wholeLines;
    } cases[] = {
        {"full at a line's start", H + 3 * L, ENOSPC, false, 3},
        {"full in the middle of a line", H + 3 * L + 17, ENOSPC, false, 3},
        {"full one byte before a line's end", H + 3 * L - 1, ENOSPC, false, 2},
        {"device error in the first line", H + 5, EIO, false, 0},
        {"no progress", H + L + 9, 0, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(Path());
        TRecorder r;
        auto room = std::make_shared<std::atomic<long long>>(c.room);
        auto calls = std::make_shared<std::atomic<int>>(0);
        r.setWriteFunction([room, calls, c](int fd, const void* data, size_t size) -> ssize_t {
            ++*calls;
            const long long n = std::min<long long>(static_cast<long long>(size), room->load());
            if (n <= 0) {
                errno = c.error;
                return c.returnZero ? 0 : -1;
            }
            *room -= n;
            return ::write(fd, data, size_t(n));
        });
        const auto failures = CountFailures(r);
        ASSERT_TRUE(r.Start(Path(), true)) << r.Error().toStdString();
        for (int k = 0; k < 6; ++k)
            Record(r);
        ASSERT_TRUE(QTest::qWaitFor([&] { return *failures > 0; }, kDeadlineMs)) << "it ends on its own";
        EXPECT_FALSE(Record(r)) << "no line after the failure";
        EXPECT_FALSE(r.Recording());
        const int callsAfterFailure = *calls;

        EXPECT_FALSE(r.Stop());
        const QString message = r.Error();
        EXPECT_TRUE(message.contains(Path())) << message.toStdString();
        const int reason = c.returnZero ? EIO : c.error;
        EXPECT_EQ(r.ErrorNumber(), reason);
        EXPECT_TRUE(message.contains(QString::fromLocal8Bit(std::strerror(reason)))) << message.toStdString();
        EXPECT_EQ(r.LinesWritten(), c.wholeLines);
        EXPECT_EQ(*calls, callsAfterFailure) << "nothing more is written";
        EXPECT_TRUE(r.Stop()) << "its message was given already";
        EXPECT_EQ(*failures, 1);
        const QByteArray content = Content(Path());
        EXPECT_EQ(content.size(), H + c.wholeLines * L);
        EXPECT_EQ(WholeLines(content), c.wholeLines);
    }
}

TEST_F(RecorderTest, AFileThatCannotTakeEvenTheHeaderIsNotLeftBehind) {
    TRecorder r;
    r.setWriteFunction([](int fd, const void* data, size_t size) -> ssize_t {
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

TEST_F(RecorderTest, TheWindowRefusesPlacesThatAreNoRegularFileWithoutBlocking) {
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
        const QString reason =
            c.reason ? QString::fromUtf8(c.reason) : QString::fromLocal8Bit(std::strerror(ENOENT));
        EXPECT_TRUE(r.Error().contains(reason)) << r.Error().toStdString();
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList{"fifo"});
}

// The logger's FIFO: opened once a reader comes, the lines taken meanwhile
// kept; one that nobody ever reads ends the recording at once when it stops.
TEST_F(RecorderTest, AFifoIsOpenedWhenItsReaderComes) {
    const QString fifo = Path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    {
        TRecorder r;
        ASSERT_TRUE(r.Start(QFile::encodeName(fifo), false)) << r.Error().toStdString();
        ASSERT_TRUE(Record(r, 1));
        ASSERT_TRUE(Record(r, 2));
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_TRUE(Record(r, 3));
        EXPECT_TRUE(r.Stop()) << r.Error().toStdString();
        QByteArray got;
        char buf[4096];
        for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;)
            got.append(buf, n);
        ::close(reader);
        EXPECT_EQ(WholeLines(got), 3);
    }
    TRecorder nobody;
    ASSERT_TRUE(nobody.Start(QFile::encodeName(fifo), false));
    ASSERT_TRUE(Record(nobody));
    EXPECT_FALSE(nobody.Stop());
    EXPECT_TRUE(nobody.Error().contains(fifo)) << nobody.Error().toStdString();
    EXPECT_TRUE(nobody.Error().contains(QStringLiteral("nenhum programa"))) << nobody.Error().toStdString();
}

TEST_F(RecorderTest, TheWriterFlushesNewLinesToDiskAndTheEndFlushesTheRest) {
    auto syncs = std::make_shared<std::atomic<int>>(0);
    TRecorder r;
    r.setSyncPeriod(20ms);
    r.setSyncFunction([syncs](int fd) {
        ++*syncs;
        return ::fdatasync(fd);
    });
    ASSERT_TRUE(r.Start(Path(), true));
    ASSERT_TRUE(Record(r, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return *syncs > 0; }, kDeadlineMs))
        << "flushed while recording, without the ticks' help";
    ASSERT_TRUE(Record(r, 2));
    const int before = *syncs;
    EXPECT_TRUE(r.Stop());
    EXPECT_GT(*syncs, before) << "the last lines are flushed when the recording stops";
    EXPECT_EQ(WholeLines(Content(Path())), 2);
}

// A flush that fails: what it should have put on the disk is anybody's
// guess, so the file goes back to what the last good flush covered.
TEST_F(RecorderTest, AFailedFlushCutsTheFileBackToTheLastGoodOne) {
    struct Disk {
        std::mutex m;
        QByteArray durable; // what the last good flush covered
        bool failing = false;
        QByteArray Durable() {
            std::lock_guard<std::mutex> lock(m);
            return durable;
        }
    };
    auto disk = std::make_shared<Disk>();
    const QString path = Path();
    TRecorder r;
    r.setSyncPeriod(10ms);
    r.setSyncFunction([disk, path](int fd) {
        std::lock_guard<std::mutex> lock(disk->m);
        if (disk->failing) {
            errno = EIO;
            return -1;
        }
        const int result = ::fdatasync(fd);
        disk->durable = Content(path);
        return result;
    });
    const auto failures = CountFailures(r);
    ASSERT_TRUE(r.Start(Path(), true));
    RecordWritten(r, 1);
    RecordWritten(r, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return disk->Durable().count('\n') == 3; }, kDeadlineMs));
    {
        std::lock_guard<std::mutex> lock(disk->m);
        disk->failing = true;
    }
    ASSERT_TRUE(Record(r, 3)); // written, and its flush fails
    ASSERT_TRUE(QTest::qWaitFor([&] { return *failures > 0; }, kDeadlineMs));
    EXPECT_FALSE(r.Stop());
    EXPECT_EQ(r.ErrorNumber(), EIO);
    EXPECT_TRUE(r.Error().contains(Path())) << r.Error().toStdString();
    EXPECT_TRUE(r.Error().contains(QString::fromLocal8Bit(std::strerror(EIO)))) << r.Error().toStdString();
    EXPECT_EQ(Content(Path()), disk->Durable());
    EXPECT_EQ(WholeLines(Content(Path())), 2);
    EXPECT_EQ(r.LinesWritten(), 2);
}

TEST_F(RecorderTest, AFailedLastFlushIsReportedByStop) {
    TRecorder r;
    r.setSyncPeriod(1h);
    r.setSyncFunction([](int) {
        errno = EIO;
        return -1;
    });
    ASSERT_TRUE(r.Start(Path(), true));
    RecordWritten(r, 1);
    EXPECT_FALSE(r.Stop());
    EXPECT_TRUE(r.Error().contains(Path()));
    EXPECT_TRUE(r.Error().contains(QString::fromLocal8Bit(std::strerror(EIO))));
    EXPECT_EQ(Content(Path()), "") << "no flush ever succeeded: nothing is known to be on the disk";
}

// Deleting the file, or its folder, ends the recording within about a
// second, also while no line comes (the window's display switched off).
TEST_F(RecorderTest, DeletingTheFileOrItsFolderEndsTheRecording) {
    for (bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "the folder" : "the file");
        const QString sub = dir.filePath(folder ? "pasta" : ".");
        ASSERT_TRUE(QDir().mkpath(sub));
        const QString path = QDir(sub).filePath("gone.csv");
        TRecorder r;
        const auto failures = CountFailures(r);
        ASSERT_TRUE(r.Start(path, true));
        RecordWritten(r, 1);
        if (folder)
            ASSERT_TRUE(QDir(sub).removeRecursively());
        else
            ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QTest::qWaitFor([&] { return *failures > 0; }, kDeadlineMs)) << "no line came meanwhile";
        EXPECT_FALSE(Record(r, 2));
        EXPECT_FALSE(r.Stop());
        EXPECT_TRUE(r.Error().contains(path)) << r.Error().toStdString();
        EXPECT_TRUE(r.Error().contains(QStringLiteral("apagado"))) << r.Error().toStdString();
        EXPECT_EQ(*failures, 1);
    }
}

// A file cut short under the recording (`truncate -s 0`, `: > file`) ends
// it like a deleted one, and nothing is written at the old offset: that
// would leave a hole of NUL bytes in the file.
TEST_F(RecorderTest, CuttingTheFileShortEndsTheRecordingWithoutAHole) {
    const struct {
        const char* name;
        qint64 keep;    // bytes left in the file
        bool linesCome; // lines keep coming after the cut
    } cases[] = {
        {"emptied, display off", 0, false},
        {"emptied, lines coming", 0, true},
        {"cut in the middle, lines coming", 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("cut.csv"));
        QFile::remove(path);
        TRecorder r;
        r.setSyncPeriod(200ms);
        const auto failures = CountFailures(r);
        ASSERT_TRUE(r.Start(path, true));
        RecordWritten(r, 1);
        RecordWritten(r, 2);
        ASSERT_TRUE(QFile::resize(path, c.keep));
        if (c.linesCome) {
            for (int k = 0; k < 5 && Record(r, 3); ++k)
                ASSERT_TRUE(QTest::qWaitFor([&] { return r.Waiting() == 0 || *failures > 0; }, kDeadlineMs));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return *failures > 0; }, kDeadlineMs));
        EXPECT_FALSE(Record(r, 4));
        EXPECT_FALSE(r.Stop());
        EXPECT_TRUE(r.Error().contains(path)) << r.Error().toStdString();
        EXPECT_TRUE(r.Error().contains(QStringLiteral("esvaziado ou encurtado"))) << r.Error().toStdString();
        EXPECT_EQ(*failures, 1);
        const QByteArray content = Content(path);
        EXPECT_FALSE(content.contains('\0')) << content.size() << " bytes";
        EXPECT_LE(content.size(), c.keep);
    }
}

// A write that hangs (a network or FUSE file system, a reader that stopped
// reading) holds up no tick: the ring takes the lines until it is full,
// then the recording ends after the last one that fit, and Stop waits only
// a moment. Once the file takes lines again, all those that fit get there,
// with no gap.
TEST_F(RecorderTest, AFileThatHangsHoldsUpNoTickAndLosesNoLineInTheMiddle) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        bool header = true;
    };
    auto gate = std::make_shared<Gate>();
    TRecorder r;
    r.setWriteFunction([gate](int fd, const void* data, size_t size) -> ssize_t {
        std::unique_lock<std::mutex> lock(gate->m);
        if (gate->header) {
            gate->header = false; // the header goes in at the start
        } else {
            gate->cv.wait(lock, [&] { return gate->open; });
        }
        return ::write(fd, data, size);
    });
    ASSERT_TRUE(r.Start(Path(), true));
    for (int k = 0; k < TRecorder::kRingLines; ++k)
        ASSERT_TRUE(Record(r, k % 256)) << k;
    EXPECT_FALSE(Record(r)) << "the ring is full";
    EXPECT_FALSE(r.Recording());
    EXPECT_FALSE(Record(r));

    EXPECT_FALSE(r.Stop(100ms));
    EXPECT_EQ(r.Lines(), TRecorder::kRingLines);
    EXPECT_TRUE(r.Error().contains(Path())) << r.Error().toStdString();
    EXPECT_TRUE(r.Error().contains(QStringLiteral("deixou de aceitar"))) << r.Error().toStdString();
    EXPECT_TRUE(r.Error().contains(QStringLiteral("0 de %1 medidas").arg(TRecorder::kRingLines)))
        << r.Error().toStdString();

    {
        std::lock_guard<std::mutex> lock(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return LinesIn(Path()) == TRecorder::kRingLines; }, kDeadlineMs));
    const QList<QByteArray> lines = Content(Path()).split('\n');
    for (int k = 0; k < TRecorder::kRingLines; ++k)
        ASSERT_EQ(lines[k + 1].split(',')[2].toInt(), k % 256) << "line " << k;
}

TEST_F(RecorderTest, ARecordingCanFollowAnother) {
    TRecorder r;
    ASSERT_TRUE(r.Start(Path("a.csv"), true));
    ASSERT_TRUE(Record(r, 1));
    ASSERT_TRUE(r.Start(Path("b.csv"), true)) << "ends the first";
    ASSERT_TRUE(Record(r, 2));
    ASSERT_TRUE(Record(r, 3));
    EXPECT_EQ(r.Lines(), 2);
    r.Stop();
    EXPECT_EQ(WholeLines(Content(Path("a.csv"))), 1);
    EXPECT_EQ(WholeLines(Content(Path("b.csv"))), 2);
}

} // namespace
