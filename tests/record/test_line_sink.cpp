// Each reading's line, made once: what the file takes is the reading as it
// was taken (its wall-clock time and its seconds since the recording
// started), each reading once, and the broker's sample is the line's own
// texts.

#include "acquisition/Acquisition.h"
#include "broker/Payloads.h"
#include "broker/Publisher.h"
#include "measure/Measurement.h"
#include "measure/Time.h"
#include "record/LineSink.h"
#include "record/Recorder.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

namespace {

constexpr std::int64_t kMs = 1'000'000;

class FakeSource final : public TSource {
public:
    FakeSource() : TSource(sources::SourceKind::SerialLine, "/dev/ttyFAKE") { State()->periodNs.store(100 * kMs); }
    void Give(double value, std::int64_t atNs, const char* qualifier = "") {
        sources::Reading r;
        r.value = value;
        r.digits = 3;
        r.sequence = ++sequence_;
        r.arrivedNs = atNs;
        sources::SetText(r.qualifier, qualifier);
        State()->Publish(r);
    }
    void Close() noexcept override {}

private:
    std::uint64_t sequence_ = 0;
};

class LineSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        lines.setScale(measure::kRange5.textFactor, 5, 1);
        lines.setRecorder(&recorder);
        acq.AddSink(&lines);
        auto s = std::make_unique<FakeSource>();
        source = s.get();
        acq.Hold(std::move(s), measure::MonotonicNs());
    }
    QList<QByteArray> FileLines() {
        QFile f(dir.filePath(QStringLiteral("a.csv")));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QList<QByteArray> all = f.readAll().split('\n');
        all.removeFirst(); // the header
        all.removeLast();  // after the last line end
        return all;
    }

    QTemporaryDir dir;
    TParallelPort port;
    TAcquisition acq{port};
    TRecorder recorder;
    TLineSink lines;
    FakeSource* source = nullptr;
};

// Five readings taken 100 ms apart, handed over on one tick: five lines, in
// order, each stamped with the time its reading was taken, not the tick's.
TEST_F(LineSinkTest, EachReadingIsOneLineStampedWhenItWasTaken) {
    ASSERT_TRUE(recorder.Start(dir.filePath(QStringLiteral("a.csv")).toLocal8Bit(), true));
    const std::int64_t start = recorder.StartNs();
    // Readings taken over the recording's first half second, handed over
    // once it has passed.
    while (measure::MonotonicNs() < start + 450 * kMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::int64_t now = measure::MonotonicNs();
    const qint64 wallNowMs = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < 5; ++i)
        source->Give(1.5 + i, start + 1 + i * 100 * kMs, i == 2 ? "AC RMS" : "");
    acq.Tick(measure::MonotonicNs());
    acq.Tick(measure::MonotonicNs()); // held on the display: no new line
    ASSERT_TRUE(recorder.Stop());

    const QList<QByteArray> file = FileLines();
    ASSERT_EQ(file.size(), 5);
    for (int i = 0; i < 5; ++i) {
        const QList<QByteArray> f = file[i].split(',');
        ASSERT_EQ(f.size(), 9) << file[i].constData();
        EXPECT_EQ(f[6].toDouble(), 1.5 + i);
        EXPECT_EQ(f[8], i == 2 ? "AC RMS" : "");
        // seconds: from the recording's start to the reading.
        EXPECT_EQ(f[1], QByteArray::number((1 + i * 100 * kMs) / kMs / 1000.0, 'f', 3));
        // time: the wall clock when it was taken, within 10 ms.
        const qint64 expected = wallNowMs - (now - (start + 1 + i * 100 * kMs)) / kMs;
        const qint64 got = QDateTime::fromString(QString::fromLatin1(f[0]), Qt::ISODateWithMs).toMSecsSinceEpoch();
        EXPECT_LE(std::llabs(got - expected), 10) << file[i].constData();
    }
    EXPECT_EQ(acq.Readings(), 5u);
}

// A reading taken before the recording started is not one of its lines; the
// lines after it are.
TEST_F(LineSinkTest, AReadingTakenBeforeTheRecordingIsNotItsLine) {
    const std::int64_t before = measure::MonotonicNs();
    source->Give(7, before);
    ASSERT_TRUE(recorder.Start(dir.filePath(QStringLiteral("a.csv")).toLocal8Bit(), true));
    source->Give(8, recorder.StartNs() + 1);
    acq.Tick(measure::MonotonicNs());
    ASSERT_TRUE(recorder.Stop());
    const QList<QByteArray> file = FileLines();
    ASSERT_EQ(file.size(), 1);
    EXPECT_TRUE(file[0].endsWith(",8.000,V,")) << file[0].constData();
}

// The broker takes the readings since the publishing began: handed to the
// lines during a recording (the logger), exactly the file's lines; handed
// before it (the window), also the reading taken before the recording,
// which is no line of the file.
TEST_F(LineSinkTest, ThePublisherTakesTheReadingsSinceItWasGiven) {
    for (const bool publisherFirst : {false, true}) {
        SCOPED_TRACE(publisherFirst ? "publishing, then recording" : "recording, then publishing");
        broker::Publisher::Options o;
        std::string error;
        // Nothing listens there: the readings wait in its queue, counted.
        ASSERT_TRUE(broker::ParseAddress("mqtt://127.0.0.1:1/lab/x", o.address, error)) << error;
        broker::Publisher publisher(o);
        ASSERT_TRUE(publisher.Start(error)) << error;
        if (publisherFirst)
            lines.setPublisher(&publisher);
        source->Give(7, measure::MonotonicNs());
        ASSERT_TRUE(recorder.Start(dir.filePath(QStringLiteral("a.csv")).toLocal8Bit(), true));
        if (!publisherFirst)
            lines.setPublisher(&publisher);
        source->Give(8, recorder.StartNs() + 5 * kMs);
        acq.Tick(measure::MonotonicNs());
        lines.setPublisher(nullptr);
        ASSERT_TRUE(recorder.Stop());
        const QList<QByteArray> file = FileLines();
        ASSERT_EQ(file.size(), 1);
        EXPECT_TRUE(file[0].endsWith(",8.000,V,")) << file[0].constData();
        EXPECT_TRUE(file[0].contains(",0.005,")) << "seconds from the recording's start: " << file[0].constData();
        EXPECT_EQ(publisher.Totals().handed, publisherFirst ? 2u : 1u);
        publisher.Stop(std::chrono::milliseconds(0));
    }
}

// The broker's sample of a reading is its line's own texts.
TEST_F(LineSinkTest, TheBrokersSampleIsTheLinesTexts) {
    ASSERT_TRUE(recorder.Start(dir.filePath(QStringLiteral("a.csv")).toLocal8Bit(), true));
    source->Give(2.25, recorder.StartNs() + 1234 * kMs, "DC");
    acq.Tick(measure::MonotonicNs());
    ASSERT_TRUE(recorder.Stop());
    const QList<QByteArray> file = FileLines();
    ASSERT_EQ(file.size(), 1);
    broker::Sample s;
    ASSERT_TRUE(record::LineFormatter::ToSample(lines.LastLine(), s));
    const QList<QByteArray> f = file[0].split(',');
    EXPECT_EQ(f[0], s.time);
    EXPECT_EQ(f[1], s.seconds);
    EXPECT_EQ(f[1], "1.234");
    EXPECT_EQ(f[6], s.value);
    EXPECT_STREQ(s.unit, "V");
    EXPECT_STREQ(s.qualifiers, "DC");
    EXPECT_EQ(s.range, 5);
    EXPECT_TRUE(broker::ValidSample(s));
}

} // namespace
