// A recording with a file per day or hour: each line goes into the file of
// its own time stamp's local name, with the day's header, none lost or
// doubled at a switch, daylight saving and a clock set back followed; files
// that are not the recording's are never written over; a next file that
// cannot be made, or one deleted, ends the recording with its message.

#include "Zone.h"
#include "measure/Measurement.h"
#include "record/CommandLine.h"
#include "record/FileNamePattern.h"
#include "record/RecordLine.h"
#include "record/Recorder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kDeadlineMs = 20000;
constexpr char kHeader[] = "time,seconds,reading,volts,range,gain,value,unit,qualifiers\n";

// Seconds since 1970 of a UTC date and time.
std::int64_t Utc(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return std::int64_t(::timegm(&t));
}

struct Stamp {
    std::int64_t second;
    long ms;
};

class DailyFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QByteArray In(const char* name) const { return QFile::encodeName(dir.filePath(QString::fromUtf8(name))); }

    // Writes one line per stamp, its byte the stamp's index, its seconds
    // growing as a monotonic clock does.
    static void WriteStamped(TRecorder& r, const std::vector<Stamp>& stamps) {
        record::LineFormatter f;
        for (std::size_t i = 0; i < stamps.size(); ++i) {
            record::Line line;
            const timespec wall{time_t(stamps[i].second), stamps[i].ms * 1000000};
            f.Make(line, wall, std::int64_t(i + 1) * 10000000, std::uint8_t(i), measure::kRange5.textFactor,
                   5, 1);
            ASSERT_TRUE(r.Write(line)) << i;
        }
    }

    // Every file under the folder, by its name relative to it, with the
    // bytes of its lines' readings in order; each must begin with one
    // header and hold whole lines only.
    std::map<std::string, std::vector<int>> Files() const {
        std::map<std::string, std::vector<int>> files;
        QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray content = f.readAll();
            const std::string name = QDir(dir.path()).relativeFilePath(path).toStdString();
            std::vector<int>& bytes = files[name];
            if (!content.startsWith(kHeader)) {
                bytes.push_back(-1); // not a recording's file
                continue;
            }
            EXPECT_TRUE(content.endsWith('\n')) << name;
            EXPECT_EQ(content.count("time,seconds"), 1) << name << ": one header, at the top";
            const QList<QByteArray> lines = content.split('\n');
            for (qsizetype i = 1; i + 1 < lines.size(); ++i)
                bytes.push_back(lines[i].split(',').value(2).toInt());
        }
        return files;
    }

    QTemporaryDir dir;
};

TEST(FileNamePatternTest, OnlyFieldsOfDigitsAreTaken) {
    const struct {
        const char* name;
        bool ok;
        bool fields;
    } cases[] = {
        {"medidas.csv", true, false},
        {"100%%.csv", true, false},
        {"b1-%Y-%m-%d.csv", true, true},
        {"%Y/%m/b1-%Y%m%d-%H.csv", true, true},
        {"%G-W%V-%u_%j_%y_%H%M_%F.csv", true, true},
        {"b1-%S.csv", false, false},  // a file per second is no day's file
        {"b1-%A.csv", false, false},  // words of the language
        {"b1-%D.csv", false, false},  // makes '/'
        {"b1-%c.csv", false, false},  // spaces and words
        {"b1-%Ey.csv", false, false}, // the locale's own forms
        {"b1-%", false, false},
        {"b1-%-d.csv", false, false},
    };
    for (const auto& c : cases) {
        record::FileNamePattern p;
        QString why;
        EXPECT_EQ(p.Parse(c.name, &why), c.ok) << c.name;
        EXPECT_EQ(p.HasFields(), c.fields) << c.name;
        if (!c.ok) {
            EXPECT_TRUE(why.contains(QStringLiteral("%Y"))) << "the message says which fields are taken";
        }
    }
    const Zone zone("America/Sao_Paulo");
    record::FileNamePattern p;
    ASSERT_TRUE(p.Parse("%Y/%m/b1-%Y%m%d-%H%M.csv %% %j %G-%V-%u %y %F"));
    // 2024-01-01 02:30 UTC is 2023-12-31 23:30 in São Paulo: ISO week 52 of 2023, a Sunday.
    EXPECT_EQ(p.NameAt(Utc(2024, 1, 1, 2, 30, 0)),
              "2023/12/b1-20231231-2330.csv % 365 2023-52-7 23 2023-12-31");
    EXPECT_EQ(record::NumberedName("a/b-2026.csv", 1), "a/b-2026.1.csv");
    EXPECT_EQ(record::NumberedName("a.d/b", 2), "a.d/b.2");
    EXPECT_EQ(record::NumberedName("a/.csv", 3), "a/.csv.3");
}

TEST_F(DailyFilesTest, EachLineGoesIntoTheFileOfItsOwnLocalTime) {
    const struct {
        const char* what;
        const char* tz;
        const char* pattern;
        std::vector<Stamp> stamps;
        std::map<std::string, std::vector<int>> files;
    } cases[] = {
        {"midnight, folders made",
         "America/Sao_Paulo",
         "%Y/%m/b1-%Y-%m-%d.csv",
         {{Utc(2024, 2, 1, 2, 59, 58), 500},
          {Utc(2024, 2, 1, 2, 59, 59), 999},
          {Utc(2024, 2, 1, 3, 0, 0), 0},
          {Utc(2024, 2, 1, 3, 0, 1), 0}},
         {{"2024/01/b1-2024-01-31.csv", {0, 1}}, {"2024/02/b1-2024-02-01.csv", {2, 3}}}},
        {"daylight saving ends: 02:00 twice, one file",
         "Europe/Berlin",
         "b1-%Y%m%d-%H.csv",
         {{Utc(2024, 10, 26, 23, 59, 59), 0}, // 01:59:59 CEST
          {Utc(2024, 10, 27, 0, 30, 0), 0},   // 02:30 CEST
          {Utc(2024, 10, 27, 0, 59, 59), 900},
          {Utc(2024, 10, 27, 1, 0, 0), 0}, // 02:00 CET
          {Utc(2024, 10, 27, 1, 59, 59), 0},
          {Utc(2024, 10, 27, 2, 0, 0), 0}}, // 03:00 CET
         {{"b1-20241027-01.csv", {0}}, {"b1-20241027-02.csv", {1, 2, 3, 4}}, {"b1-20241027-03.csv", {5}}}},
        {"daylight saving begins: no 02:00",
         "Europe/Berlin",
         "b1-%Y%m%d-%H.csv",
         {{Utc(2024, 3, 31, 0, 59, 59), 999}, {Utc(2024, 3, 31, 1, 0, 0), 0}},
         {{"b1-20240331-01.csv", {0}}, {"b1-20240331-03.csv", {1}}}},
        {"a day's file across daylight saving",
         "Europe/Berlin",
         "b1-%F.csv",
         {{Utc(2024, 3, 31, 0, 59, 59), 999},
          {Utc(2024, 3, 31, 1, 0, 0), 0},
          {Utc(2024, 3, 31, 21, 59, 59), 0},
          {Utc(2024, 3, 31, 22, 0, 0), 0}},
         {{"b1-2024-03-31.csv", {0, 1, 2}}, {"b1-2024-04-01.csv", {3}}}},
        {"a clock set back goes on in the day's file",
         "UTC",
         "b1-%Y%m%d.csv",
         {{Utc(2024, 5, 1, 23, 59, 59), 0},
          {Utc(2024, 5, 2, 0, 0, 1), 0},
          {Utc(2024, 5, 1, 23, 59, 59), 500},
          {Utc(2024, 5, 2, 0, 0, 2), 0}},
         {{"b1-20240501.csv", {0, 2}}, {"b1-20240502.csv", {1, 3}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        const Zone zone(c.tz);
        TRecorder r;
        ASSERT_TRUE(r.Start(In(c.pattern), true)) << r.Error().toStdString();
        WriteStamped(r, c.stamps);
        ASSERT_TRUE(r.Stop()) << r.Error().toStdString();
        EXPECT_EQ(r.LinesWritten(), static_cast<long long>(c.stamps.size()));
        // The file made at the start for today took no line: it is gone.
        EXPECT_EQ(Files(), c.files);
    }
}

// The seconds go on from the recording's start in every file: a day's file
// alone gives its statistics over them.
TEST_F(DailyFilesTest, ADaysFileHasTheRecordingsSecondsForItsStatistics) {
    const Zone zone("UTC");
    TRecorder r;
    ASSERT_TRUE(r.Start(In("b1-%Y%m%d.csv"), true)) << r.Error().toStdString();
    WriteStamped(r, {{Utc(2024, 5, 1, 23, 59, 59), 0},
                     {Utc(2024, 5, 2, 0, 0, 0), 0},
                     {Utc(2024, 5, 2, 0, 0, 1), 0},
                     {Utc(2024, 5, 2, 0, 0, 2), 0}});
    ASSERT_TRUE(r.Stop()) << r.Error().toStdString();
    cli::StatsOptions o;
    o.files = {In("b1-20240502.csv")};
    o.from = "0.025";
    o.hasFrom = true;
    QByteArray text;
    QString error;
    ASSERT_EQ(cli::Stats(o, text, error), 0) << error.toStdString();
    EXPECT_TRUE(text.contains("count=2\n")) << text.constData();
    EXPECT_TRUE(text.contains("first=0.030\n")) << text.constData();
    EXPECT_TRUE(text.contains("last=0.040\n")) << text.constData();
}

TEST_F(DailyFilesTest, AFileThatIsNotTheRecordingsIsNeverWrittenOver) {
    const Zone zone("UTC");
    QFile other(dir.filePath(QStringLiteral("b1-20240501.csv")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(QByteArray(kHeader) + "someone else's\n");
    other.close();
    TRecorder r;
    ASSERT_TRUE(r.Start(In("b1-%Y%m%d.csv"), true)) << r.Error().toStdString();
    WriteStamped(r, {{Utc(2024, 5, 1, 10, 0, 0), 0},
                     {Utc(2024, 5, 2, 0, 0, 0), 0},
                     {Utc(2024, 5, 1, 23, 0, 0), 0}}); // the clock set back
    ASSERT_TRUE(r.Stop()) << r.Error().toStdString();
    const std::map<std::string, std::vector<int>> expected = {
        {"b1-20240501.csv", {0}}, // someone else's line is no reading: 0
        {"b1-20240501.1.csv", {0, 2}},
        {"b1-20240502.csv", {1}}};
    EXPECT_EQ(Files(), expected);
    other.open(QIODevice::ReadOnly);
    EXPECT_EQ(other.readAll(), QByteArray(kHeader) + "someone else's\n");
}

TEST_F(DailyFilesTest, ANextFileThatCannotBeMadeEndsTheRecordingLoudly) {
    const Zone zone("UTC");
    // A file where the next day's folder should be.
    QFile block(dir.filePath(QStringLiteral("2024")));
    ASSERT_TRUE(block.open(QIODevice::WriteOnly));
    block.close();
    TRecorder r;
    auto failures = std::make_shared<int>(0);
    r.OnFailure = [failures] { ++*failures; };
    ASSERT_TRUE(r.Start(In("%Y/b1-%Y.csv"), true)) << r.Error().toStdString();
    WriteStamped(r, {{Utc(2023, 12, 31, 23, 59, 59), 0}, {Utc(2024, 1, 1, 0, 0, 0), 0}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return *failures == 1; }, kDeadlineMs));
    EXPECT_FALSE(r.Stop());
    EXPECT_EQ(r.LinesWritten(), 1);
    EXPECT_TRUE(r.Error().contains(QStringLiteral("2024/b1-2024.csv"))) << r.Error().toStdString();
    EXPECT_TRUE(r.Error().contains(QStringLiteral("2023/b1-2023.csv"))) << r.Error().toStdString();
    EXPECT_EQ(Files()["2023/b1-2023.csv"], std::vector<int>{0});
}

TEST_F(DailyFilesTest, TheNextFileDeletedEndsTheRecordingAsTheFirstWould) {
    const Zone zone("UTC");
    TRecorder r;
    r.setSyncPeriod(std::chrono::milliseconds(20));
    auto failures = std::make_shared<int>(0);
    r.OnFailure = [failures] { ++*failures; };
    ASSERT_TRUE(r.Start(In("b1-%Y%m%d.csv"), true)) << r.Error().toStdString();
    WriteStamped(r, {{Utc(2024, 5, 1, 23, 59, 59), 0}, {Utc(2024, 5, 2, 0, 0, 0), 0}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.Waiting() == 0; }, kDeadlineMs));
    EXPECT_EQ(r.FileName(), dir.filePath(QStringLiteral("b1-20240502.csv")));
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("b1-20240502.csv"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return *failures == 1; }, kDeadlineMs));
    EXPECT_FALSE(r.Stop());
    EXPECT_TRUE(r.Error().contains(QStringLiteral("b1-20240502.csv"))) << r.Error().toStdString();
    EXPECT_TRUE(r.Error().contains(QStringLiteral("apagado"))) << r.Error().toStdString();
}

TEST_F(DailyFilesTest, AFieldThatIsNotAllowedIsRefusedAtTheStart) {
    TRecorder r;
    EXPECT_FALSE(r.Start(In("b1-%a.csv"), true));
    EXPECT_TRUE(r.Error().contains(QStringLiteral("%a"))) << r.Error().toStdString();
    EXPECT_TRUE(Files().empty());
}

} // namespace
