// A recording's index: taken again, it gives what a full read of the file
// gives, reading for reading, label for label; a file that only grew is read
// on from where its index ends; and an index that no longer holds (the file
// written anew, cut short, replaced, or the index itself damaged) is never
// used.

#include "record/RecordLine.h"
#include "series/Index.h"
#include "series/Recording.h"
#include "series/RecordingFormat.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using series::Recording;

constexpr std::int64_t kStartUtcMs = 1777730400000; // 2026-05-02T14:00:00Z
// Files are given a time well before the test's: a file written in the
// instant it is read could change again within that instant unseen.
constexpr long kWrittenEarlier = 1700000000;

std::string LineOf(std::int64_t utcMs, std::int32_t offset, std::int64_t ms, const char* value,
                   const char* unit = "V") {
    char seconds[40];
    std::snprintf(seconds, sizeof seconds, "%lld.%03lld", (long long)(ms / 1000), (long long)(ms % 1000));
    return series::TimeText(utcMs, offset) + ',' + seconds + ",,,5,1," + value + ',' + unit + ",\n";
}

// A recording with what an index has to keep: labels across a clock set
// back and a change of offset, a silence of 60 days, a change of unit,
// overloads and invalid readings, a line that is none, and a second
// recording joined after the first, its seconds starting again.
std::string Fixture(int readings, std::mt19937_64& random) {
    std::uniform_real_distribution<double> value(-10, 10);
    std::string text = record::kHeader;
    std::int64_t utc = kStartUtcMs, ms = 0;
    for (int i = 0; i < readings; ++i) {
        char v[40];
        if (i % 97 == 5)
            std::strcpy(v, i % 2 ? "inf" : "nan");
        else
            std::snprintf(v, sizeof v, "%.17g", value(random));
        const std::int32_t offset = i < readings / 2 ? -3 * 3600 : -2 * 3600;
        text += LineOf(utc, offset, ms, v, i < readings * 3 / 4 ? "V" : "°C");
        if (i == readings / 3)
            text += "lixo\n";
        if (i == readings / 4)
            utc -= 150000; // the clock set back
        const std::int64_t step = i == readings / 5 ? std::int64_t(60) * 86400000 : 10;
        utc += step;
        ms += step;
        if (i == readings * 2 / 3) {
            text += record::kHeader; // another recording joined
            ms = 0;
        }
    }
    return text;
}

class IndexTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = QFile::encodeName(dir.filePath(QStringLiteral("cache/tensiograf"))); // neither there yet
        path = QFile::encodeName(dir.filePath(QStringLiteral("medidas.csv")));
    }
    void Write(const std::string& content, int flags = O_WRONLY | O_CREAT | O_TRUNC) {
        const int fd = ::open(path.constData(), flags | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.data(), content.size()), ssize_t(content.size()));
        ::close(fd);
    }
    // A modification time of the test's choosing: file systems keep them
    // only so finely.
    void Touch(long seconds) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    }
    // Opened with the index folder; read whole tells whether the file itself
    // was read through (rather than taken from its index).
    std::unique_ptr<Recording> Open(bool& readWhole) {
        readWhole = false;
        Recording::Options o;
        o.indexFolder = folder;
        o.mapped = [&readWhole] { readWhole = true; };
        QString error;
        auto r = Recording::Open(path, o, &error);
        EXPECT_TRUE(r) << error.toStdString();
        return r;
    }
    std::unique_ptr<Recording> Plain() {
        QString error;
        auto r = Recording::Open(path, {}, &error);
        EXPECT_TRUE(r) << error.toStdString();
        return r;
    }
    QByteArray IndexFile() const {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        const QByteArray name = series::Index::FileFor(folder, fd);
        ::close(fd);
        return name;
    }

    QTemporaryDir dir;
    QByteArray folder, path;
    std::mt19937_64 random{2026};
};

bool SameDouble(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Everything a reader asks of a recording, from both.
void ExpectSame(const Recording& indexed, const Recording& read, std::mt19937_64& random) {
    const series::Store& a = indexed.Readings();
    const series::Store& b = read.Readings();
    ASSERT_EQ(a.Size(), b.Size());
    EXPECT_EQ(indexed.Runs(), read.Runs());
    EXPECT_EQ(indexed.Skipped(), read.Skipped());
    EXPECT_EQ(indexed.PartialBytes(), read.PartialBytes());
    EXPECT_EQ(indexed.Print().bytes, read.Print().bytes);
    for (std::size_t i = 0; i < a.Size(); ++i) {
        ASSERT_EQ(a.TimeMs(i), b.TimeMs(i)) << i;
        ASSERT_TRUE(SameDouble(a.Value(i), b.Value(i))) << i;
        ASSERT_EQ(a.GapBefore(i), b.GapBefore(i)) << i;
        ASSERT_EQ(indexed.Wall(i).utcMs, read.Wall(i).utcMs) << i;
        ASSERT_EQ(indexed.Wall(i).offsetSeconds, read.Wall(i).offsetSeconds) << i;
        ASSERT_EQ(indexed.Unit(i), read.Unit(i)) << i;
        // Where a line is looked for (lines read on from an index start
        // anchors of their own).
        const Recording::LineAnchor anchor = indexed.AnchorBefore(i);
        ASSERT_TRUE(anchor.index <= i && i - anchor.index < Recording::kAnchorEvery) << i;
    }
    std::uniform_int_distribution<std::size_t> pick(0, a.Size() - 1);
    for (int k = 0; k < 40; ++k) {
        std::size_t first = pick(random), last = pick(random);
        if (first > last)
            std::swap(first, last);
        const series::Statistics x = a.Stats(first, last + 1), y = b.Stats(first, last + 1);
        EXPECT_EQ(x.count, y.count);
        EXPECT_TRUE(SameDouble(x.min, y.min) && SameDouble(x.max, y.max));
        EXPECT_TRUE(SameDouble(x.mean, y.mean) && SameDouble(x.rms, y.rms));
        EXPECT_EQ(x.overloads, y.overloads);
        EXPECT_EQ(x.invalid, y.invalid);
        // A span by the readings' own times of day.
        const std::string from = series::TimeText(read.Wall(first).utcMs, read.Wall(first).offsetSeconds);
        const std::string to = series::TimeText(read.Wall(last).utcMs, read.Wall(last).offsetSeconds);
        std::vector<series::IndexSpan> s1, s2;
        QString error;
        ASSERT_TRUE(indexed.Select(from, to, s1, &error)) << error.toStdString();
        ASSERT_TRUE(read.Select(from, to, s2, &error)) << error.toStdString();
        ASSERT_EQ(s1.size(), s2.size());
        for (std::size_t j = 0; j < s1.size(); ++j)
            EXPECT_TRUE(s1[j].first == s2[j].first && s1[j].end == s2[j].end);
        // Its line, read from the file where the index says it is.
        series::Line l1, l2;
        ASSERT_TRUE(series::ReadingLine(indexed, last, l1));
        ASSERT_TRUE(series::ReadingLine(read, last, l2));
        EXPECT_EQ(l1.ms, l2.ms);
        EXPECT_TRUE(SameDouble(l1.value, l2.value));
    }
}

TEST_F(IndexTest, ARecordingTakenFromItsIndexIsTheOneReadFromItsFile) {
    Write(Fixture(5000, random));
    Touch(kWrittenEarlier);
    bool readWhole = false;
    ASSERT_TRUE(Open(readWhole));
    EXPECT_TRUE(readWhole);
    ASSERT_TRUE(QFile::exists(QFile::decodeName(IndexFile())));
    EXPECT_EQ(QFileInfo(QFile::decodeName(folder)).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0)
        << "the folder is the user's alone";

    const auto indexed = Open(readWhole);
    ASSERT_TRUE(indexed);
    EXPECT_FALSE(readWhole) << "taken from the index";
    ExpectSame(*indexed, *Plain(), random);
}

TEST_F(IndexTest, AFileThatGrewIsReadOnFromWhereItsIndexEnds) {
    std::string text = Fixture(3000, random);
    Write(text);
    Touch(kWrittenEarlier);
    bool readWhole = false;
    ASSERT_TRUE(Open(readWhole));
    // More lines, the last one still being written.
    std::string more;
    for (int i = 0; i < 500; ++i)
        more += LineOf(kStartUtcMs + 86400000LL * 90 + i * 10, -7200, 86400000LL * 90 + i * 10, "1.25", "°C");
    Write(more + "2026-08-01T00:00:00.000-02:00,1", O_WRONLY | O_APPEND);
    Touch(kWrittenEarlier + 60);
    const auto grown = Open(readWhole);
    ASSERT_TRUE(grown);
    EXPECT_FALSE(readWhole) << "only the new lines are read";
    ExpectSame(*grown, *Plain(), random);
    // And the index now knows them.
    const auto again = Open(readWhole);
    EXPECT_FALSE(readWhole);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Readings().Size(), grown->Readings().Size());
    EXPECT_EQ(again->PartialBytes(), grown->PartialBytes());
}

// Whatever no longer holds sends the reader back to the file.
TEST_F(IndexTest, AnIndexThatNoLongerHoldsIsNeverUsed) {
    const std::string original = Fixture(3000, random);
    std::string changed = original;
    // The same bytes but for one value in the middle, far from both ends.
    const std::size_t middle = changed.find(",V,", changed.size() / 2);
    ASSERT_NE(middle, std::string::npos);
    const std::size_t digit = changed.rfind(',', middle - 1) + 2;
    changed[digit] = changed[digit] == '7' ? '8' : '7';

    const struct {
        const char* what;
        std::function<void(IndexTest&)> change;
    } cases[] = {
        {"written anew in place, the same size", [&](IndexTest& t) { t.Write(changed); t.Touch(kWrittenEarlier + 60); }},
        {"cut short",
         [&](IndexTest& t) {
             t.Write(original.substr(0, original.size() / 2));
             t.Touch(kWrittenEarlier + 60);
         }},
        {"cut short and grown back past its old size",
         [&](IndexTest& t) {
             t.Write(changed.substr(0, 100) + original);
             t.Touch(kWrittenEarlier + 60);
         }},
        {"replaced by another file",
         [&](IndexTest& t) {
             const QByteArray other = t.path + ".novo";
             QFile f(QFile::decodeName(other));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(changed.data(), qint64(changed.size()));
             f.close();
             ASSERT_EQ(::rename(other.constData(), t.path.constData()), 0);
             t.Touch(kWrittenEarlier);
         }},
        {"its index damaged",
         [&](IndexTest& t) {
             QFile f(QFile::decodeName(t.IndexFile()));
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.seek(f.size() - 200);
             const QByteArray b = f.read(1);
             f.seek(f.size() - 200);
             f.write(QByteArray(1, char(b[0] ^ 0x10)));
         }},
        {"its index cut short",
         [&](IndexTest& t) {
             QFile f(QFile::decodeName(t.IndexFile()));
             ASSERT_TRUE(f.resize(f.size() / 2));
         }},
        {"its index emptied",
         [&](IndexTest& t) {
             QFile f(QFile::decodeName(t.IndexFile()));
             ASSERT_TRUE(f.resize(0));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(QFile::decodeName(folder)).removeRecursively();
        Write(original);
        Touch(kWrittenEarlier);
        bool readWhole = false;
        ASSERT_TRUE(Open(readWhole));
        c.change(*this);
        const auto r = Open(readWhole);
        ASSERT_TRUE(r);
        EXPECT_TRUE(readWhole) << "read from the file";
        ExpectSame(*r, *Plain(), random);
        // Indexed anew: the next opening takes it.
        ASSERT_TRUE(Open(readWhole));
        EXPECT_FALSE(readWhole);
    }
}

// A file written in the instant it was read may change again within that
// instant, its size and time the same: only its bytes tell.
TEST_F(IndexTest, AFileReadAsItWasWrittenIsNotKnownByItsTimeAlone) {
    const std::string original = Fixture(3000, random);
    std::string changed = original;
    const std::size_t middle = changed.find(",V,", changed.size() / 2);
    const std::size_t digit = changed.rfind(',', middle - 1) + 2;
    changed[digit] = changed[digit] == '7' ? '8' : '7';
    Write(original);
    struct stat before {};
    ASSERT_EQ(::stat(path.constData(), &before), 0);
    bool readWhole = false;
    ASSERT_TRUE(Open(readWhole));
    Write(changed);
    const timespec same[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), same, 0), 0);
    const auto r = Open(readWhole);
    ASSERT_TRUE(r);
    EXPECT_TRUE(readWhole);
    ExpectSame(*r, *Plain(), random);
}

// A line still being written when the index was made must still be there
// for the index to be read on from: the same lines, then the unfinished one
// written otherwise, are another file.
TEST_F(IndexTest, AnUnfinishedLastLineWrittenOtherwiseIsAnotherFile) {
    const std::string lines = Fixture(1000, random);
    const std::string torn = "2026-08-01T00:00:00.000-02:00,1";
    Write(lines + torn);
    Touch(kWrittenEarlier);
    bool readWhole = false;
    ASSERT_TRUE(Open(readWhole));
    Write(lines + "lixo\n" + LineOf(kStartUtcMs + 86400000LL * 90, -7200, 86400000LL * 90, "1.5"));
    Touch(kWrittenEarlier + 60);
    const auto r = Open(readWhole);
    ASSERT_TRUE(r);
    EXPECT_TRUE(readWhole);
    ExpectSame(*r, *Plain(), random);
    // Finished as it began: read on.
    Write(lines + torn);
    Touch(kWrittenEarlier + 120);
    ASSERT_TRUE(Open(readWhole));
    Write("23.000,,,5,1,1.5,V,\n", O_WRONLY | O_APPEND);
    Touch(kWrittenEarlier + 180);
    const auto finished = Open(readWhole);
    ASSERT_TRUE(finished);
    EXPECT_FALSE(readWhole);
    ExpectSame(*finished, *Plain(), random);
}

} // namespace
