// A recorded line is part of every display tick, which allocates nothing:
// neither the line's formatting nor its hand-over to the writer thread may
// touch the heap. Counted at operator new and at the C allocator
// (bench/AllocationCounter.cpp), which the writer thread shares.

#include "AllocationCounter.h"
#include "broker/Payloads.h"
#include "measure/Measurement.h"
#include "record/Recorder.h"
#include "record/LineSink.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace {

// The ticks of a test come far faster than real ones: now and then the
// writer is let catch up, so that the ring never fills.
bool CatchUp(const TRecorder& recorder) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (recorder.Waiting() > 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(RecordAllocations, RecordingALineAllocatesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TRecorder recorder;
    ASSERT_TRUE(recorder.Start(dir.filePath("medidas.csv"), true));
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(recorder.Record(std::uint8_t(i), measure::kRange5.textFactor, 5, 1));
    ASSERT_TRUE(CatchUp(recorder)); // the writer's first batches made
    const long long news = bench::NewCount(), mallocs = bench::MallocCount();
    // Both ranges, and lines across a change of the wall clock's second,
    // when the date and time are formatted afresh.
    const std::time_t first = std::time(nullptr);
    for (int i = 0; i < 3000 || std::time(nullptr) <= first + 1; ++i) {
        const measure::Range& r = i % 7 == 0 ? measure::kRange50 : measure::kRange5;
        ASSERT_TRUE(recorder.Record(std::uint8_t(i * 37), r.textFactor, r.fullScale, i % 10 + 1));
        if (i % 500 == 499) {
            ASSERT_TRUE(CatchUp(recorder));
        }
        if (i >= 3000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(bench::NewCount() - news, 0);
    EXPECT_EQ(bench::MallocCount() - mallocs, 0);
    EXPECT_TRUE(recorder.Stop());
}

// The same for the readings of the other sources, with their values and
// units.
TEST(RecordAllocations, RecordingAReadingAllocatesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TRecorder recorder;
    ASSERT_TRUE(recorder.Start(dir.filePath("medidas.csv"), true));
    sources::Reading r;
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(recorder.Record(r, "1.23", 4, 5, 1));
    ASSERT_TRUE(CatchUp(recorder));
    const char* const units[] = {"V", "mV", "\u03a9", "\u00b0C", ""};
    const long long news = bench::NewCount(), mallocs = bench::MallocCount();
    for (int i = 0; i < 3000; ++i) {
        r.value = (i % 2 ? -1 : 1) * double(i) * 1.2345;
        r.digits = i % 10;
        r.sequence = std::uint64_t(i);
        sources::SetText(r.unit, units[i % 5]);
        ASSERT_TRUE(recorder.Record(r, "-12.35", 6, i % 3 ? 5 : 50, i % 10 + 1));
        if (i % 500 == 499) {
            ASSERT_TRUE(CatchUp(recorder));
        }
    }
    EXPECT_EQ(bench::NewCount() - news, 0);
    EXPECT_EQ(bench::MallocCount() - mallocs, 0);
    EXPECT_TRUE(recorder.Stop());
}

// What the tick hands on of each reading: its line made once, written, and
// the broker's sample taken from it.
TEST(RecordAllocations, EachReadingsLineAndSampleAllocateNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TRecorder recorder;
    ASSERT_TRUE(recorder.Start(dir.filePath("medidas.csv"), true));
    TLineSink lines;
    lines.setRecorder(&recorder);
    lines.setScale(measure::kRange5.textFactor, 5, 2);
    broker::Sample sample;
    acquisition::Taken port, source;
    port.port = true;
    for (int i = 0; i < 300; ++i) {
        port.reading.arrivedNs = measure::MonotonicNs();
        lines.Take(port);
        ASSERT_TRUE(record::LineFormatter::ToSample(lines.LastLine(), sample));
    }
    ASSERT_TRUE(CatchUp(recorder));
    const long long news = bench::NewCount(), mallocs = bench::MallocCount();
    const std::time_t first = std::time(nullptr);
    for (int i = 0; i < 3000 || std::time(nullptr) <= first + 1; ++i) {
        port.byte = std::uint8_t(i * 37);
        port.reading.arrivedNs = measure::MonotonicNs();
        lines.Take(port);
        ASSERT_TRUE(record::LineFormatter::ToSample(lines.LastLine(), sample));
        source.reading.value = double(i) * 0.125;
        source.reading.digits = i % 6;
        source.reading.arrivedNs = measure::MonotonicNs();
        sources::SetText(source.reading.qualifier, i % 2 ? "AC RMS" : "");
        lines.setScale(1, 50, 1);
        lines.Take(source);
        ASSERT_TRUE(record::LineFormatter::ToSample(lines.LastLine(), sample));
        lines.setScale(measure::kRange5.textFactor, 5, 2);
        lines.Alarm(i % 2 == 0, i);
        ASSERT_FALSE(lines.TakeRecordingFailure());
        if (i % 200 == 199) {
            ASSERT_TRUE(CatchUp(recorder));
        }
        if (i >= 3000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(bench::NewCount() - news, 0);
    EXPECT_EQ(bench::MallocCount() - mallocs, 0);
    EXPECT_TRUE(recorder.Stop());
}

} // namespace
