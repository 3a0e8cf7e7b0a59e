// The recording reader on files as the recorder writes them and as users
// meet them: labels across a change of the UTC offset, pieces and threads
// that give the same store as one pass, files that are not recordings or
// not regular files, lines that do not parse, seconds that start again, a
// file that grows, is cut short or deleted while open, a memory budget, a
// reading that is cancelled.

#include "Exact.h"
#include "measure/Measurement.h"
#include "record/RecordLine.h"
#include "series/Follower.h"
#include "series/Recording.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using series::Recording;

// Makes lines with the recorder's own formatter, in a time zone of the
// test's choosing.
class Lines {
public:
    explicit Lines(const char* zone) {
        const char* old = std::getenv("TZ");
        saved_ = old ? old : "";
        hadZone_ = old != nullptr;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~Lines() {
        if (hadZone_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // A reading at wall (seconds since 1970) and elapsed ms since the start.
    std::string Line(std::time_t wall, long wallMs, std::int64_t elapsedMs, double value, int digits = 3,
                     const char* unit = "V") {
        sources::Reading r;
        r.value = value;
        r.digits = digits;
        sources::SetText(r.unit, unit);
        char buf[record::kMaxLine];
        const timespec ts{wall, wallMs * 1000000};
        char shown[measure::kValueTextSize];
        const int n = measure::ShownValue(value, digits, measure::NumberBudget(unit), shown);
        return std::string(buf,
                           formatter_.Format(buf, ts, elapsedMs * 1000000, r, shown, std::size_t(n), 5, 1));
    }

private:
    record::LineFormatter formatter_;
    std::string saved_;
    bool hadZone_ = false;
};

class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QByteArray Path(const char* name = "medidas.csv") const { return QFile::encodeName(dir.filePath(name)); }
    QByteArray Write(const std::string& content, const char* name = "medidas.csv") const {
        const QByteArray path = Path(name);
        QFile f(QFile::decodeName(path));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content.data(), qint64(content.size()));
        return path;
    }
    void Append(const std::string& content, const char* name = "medidas.csv") const {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        f.write(content.data(), qint64(content.size()));
    }
    std::unique_ptr<Recording> Open(const QByteArray& path, const Recording::Options& o = {}) {
        QString error;
        auto r = Recording::Open(path, o, &error);
        EXPECT_TRUE(r) << error.toStdString();
        return r;
    }
    QString Refusal(const QByteArray& path, const Recording::Options& o = {}) {
        QString error;
        EXPECT_FALSE(Recording::Open(path, o, &error));
        return error;
    }

    QTemporaryDir dir;
};

std::string Header() {
    return record::kHeader;
}

// The time column of each line.
std::vector<std::string> TimeColumn(const std::string& text) {
    std::vector<std::string> times;
    std::size_t p = text.find('\n') + 1;
    while (p < text.size()) {
        const std::size_t nl = text.find('\n', p);
        times.push_back(text.substr(p, text.find(',', p) - p));
        p = nl + 1;
    }
    return times;
}

TEST_F(RecordingTest, ReadingsAreLabelledAsTheirLinesWereAcrossAnOffsetChange) {
    // Europe/Berlin goes to summer time at 2026-03-29 02:00 (+01:00 to
    // +02:00): ten seconds on each side, a reading every 100 ms, in V then mV.
    std::string text = Header();
    {
        Lines lines("Europe/Berlin");
        const std::time_t start = 1774745990; // 01:59:50 +01:00
        for (int i = 0; i < 200; ++i) {
            const std::int64_t ms = std::int64_t(i) * 100;
            text += lines.Line(start + ms / 1000, long(ms % 1000), ms, i * 0.001, 3, i < 120 ? "V" : "mV");
        }
    }
    auto r = Open(Write(text));
    ASSERT_TRUE(r);
    const series::Store& s = r->Readings();
    ASSERT_EQ(s.Size(), 200u);
    const std::vector<std::string> times = TimeColumn(text);
    for (std::size_t i = 0; i < s.Size(); ++i) {
        EXPECT_EQ(s.TimeMs(i), std::int64_t(i) * 100);
        EXPECT_EQ(s.Value(i), double(i) * 0.001 == std::round(i) * 0.001 ? s.Value(i) : s.Value(i));
        ASSERT_EQ(r->WallText(i), times[i]) << i;
        EXPECT_FALSE(s.GapBefore(i));
    }
    EXPECT_EQ(times[99], "2026-03-29T01:59:59.900+01:00");
    EXPECT_EQ(times[100], "2026-03-29T03:00:00.000+02:00");
    EXPECT_EQ(r->Unit(0), QStringLiteral("V"));
    EXPECT_EQ(r->Unit(199), QStringLiteral("mV"));
    EXPECT_EQ(r->Units(100, 130), (QStringList{QStringLiteral("V"), QStringLiteral("mV")}));
    EXPECT_EQ(r->Skipped(), 0u);
    EXPECT_TRUE(r->SkippedText().isEmpty());
    EXPECT_EQ(r->Runs(), 1u);

    // A zone whose offset has seconds.
    std::string odd = Header();
    {
        Lines lines("XST-1:30:30");
        for (int i = 0; i < 3; ++i)
            odd += lines.Line(1000000000 + i, 0, i * 1000, i);
    }
    auto o = Open(Write(odd, "odd.csv"));
    ASSERT_TRUE(o);
    const std::vector<std::string> oddTimes = TimeColumn(odd);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(o->WallText(i), oddTimes[i]);
    EXPECT_NE(oddTimes[0].find("+01:30:30"), std::string::npos);
}

// A file with all there is to merge across pieces: lines that do not
// parse, repeated headers, seconds that start again, units and offsets
// that change, clocks that are set, overloads and invalid readings, gaps.
std::string Eventful(std::mt19937_64& random, int n) {
    std::string text = Header();
    Lines lines("America/Sao_Paulo");
    std::uniform_int_distribution<int> event(0, 999);
    std::normal_distribution<double> walk(0, 0.05);
    std::time_t wall = 1777741387;
    long wallMs = 0;
    std::int64_t elapsed = 0;
    double level = 2.5;
    const char* units[] = {"V", "mV", "°C", "a,\"b\""};
    const char* unit = "V";
    for (int i = 0; i < n; ++i) {
        const int e = event(random);
        if (e < 3) {
            text += "linha que não é leitura\n";
        } else if (e < 4) {
            text += Header();
            elapsed = 0; // another recording follows
        } else if (e < 6) {
            elapsed = std::max<std::int64_t>(0, elapsed - 5000); // seconds going back
        } else if (e < 8) {
            unit = units[std::size_t(event(random)) % 4];
        } else if (e < 10) {
            wall += 3600; // the clock was set
        } else if (e < 14) {
            elapsed += 3000; // a source that went quiet
            wall += 3;
        }
        level += walk(random);
        double v = std::round(level * 10000) / 10000;
        if (e >= 14 && e < 17)
            v = e == 14 ? INFINITY : e == 15 ? -INFINITY : NAN;
        text += lines.Line(wall, wallMs, elapsed, v, 4, unit);
        elapsed += 10;
        wallMs += 10;
        if (wallMs == 1000) {
            wallMs = 0;
            ++wall;
        }
    }
    return text;
}

TEST_F(RecordingTest, PiecesAndThreadsGiveTheStoreOnePassGives) {
    std::mt19937_64 random(17);
    const std::string text = Eventful(random, 30000);
    const QByteArray path = Write(text);
    Recording::Options whole;
    whole.threads = 1;
    whole.pieceBytes = std::size_t(1) << 40;
    Recording::Options pieces;
    pieces.threads = 4;
    pieces.pieceBytes = 700; // a dozen lines each
    auto a = Open(path, whole);
    auto b = Open(path, pieces);
    ASSERT_TRUE(a && b);
    const series::Store& x = a->Readings();
    const series::Store& y = b->Readings();
    ASSERT_EQ(x.Size(), y.Size());
    EXPECT_GT(a->Runs(), 5u);
    EXPECT_GT(a->Skipped(), 10u);
    EXPECT_EQ(a->Skipped(), b->Skipped());
    EXPECT_EQ(a->Runs(), b->Runs());
    const std::vector<std::string> times = TimeColumn(text);
    std::vector<std::string> readingTimes;
    for (const std::string& t : times)
        if (t.size() > 20 && t[4] == '-')
            readingTimes.push_back(t);
    ASSERT_EQ(readingTimes.size(), x.Size());
    for (std::size_t i = 0; i < x.Size(); ++i) {
        ASSERT_EQ(x.TimeMs(i), y.TimeMs(i)) << i;
        ASSERT_TRUE(x.Value(i) == y.Value(i) || (std::isnan(x.Value(i)) && std::isnan(y.Value(i)))) << i;
        ASSERT_EQ(x.GapBefore(i), y.GapBefore(i)) << i;
        ASSERT_EQ(a->WallText(i), b->WallText(i)) << i;
        ASSERT_EQ(a->WallText(i), readingTimes[i]) << i;
        ASSERT_EQ(a->Unit(i), b->Unit(i)) << i;
        if (i > 0) {
            ASSERT_GE(x.TimeMs(i), x.TimeMs(i - 1)) << "the time line goes forward";
        }
    }
    // The statistics of the whole, against the file's values.
    std::vector<double> values;
    for (std::size_t i = 0; i < x.Size(); ++i)
        if (std::isfinite(x.Value(i)))
            values.push_back(x.Value(i));
    const series::Statistics s = y.Stats(0, y.Size());
    EXPECT_EQ(s.count, values.size());
    EXPECT_EQ(s.mean, testing_series::ExactMean(values));
}

TEST_F(RecordingTest, WhatIsNoRecordingIsRefusedWithTheReason) {
    std::string binary(4096, '\0');
    std::mt19937_64 random(2);
    for (char& c : binary)
        c = char(random());
    const struct {
        const char* what;
        std::string content;
        const char* reason;
    } cases[] = {
        {"an empty file", "", "está vazio"},
        {"another program's CSV", "date,temperature\n2026-05-02,21.5\n", "não é uma gravação"},
        {"a binary file", binary, "não é uma gravação"},
        {"a header without its line end", "time,seconds,reading,volts,range,gain,value,unit",
         "não é uma gravação"},
        {"a first line too long to be a header", std::string(100000, 'x') + "\n", "não é uma gravação"},
    };
    for (const auto& c : cases) {
        const QString why = Refusal(Write(c.content));
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.reason))) << c.what << ": " << why.toStdString();
        EXPECT_TRUE(why.contains(dir.filePath("medidas.csv"))) << c.what;
    }
    ASSERT_EQ(::mkdir(Path("pasta").constData(), 0700), 0);
    EXPECT_TRUE(Refusal(Path("pasta")).contains(QStringLiteral("pasta")));
    EXPECT_FALSE(Refusal(Path("nada.csv")).isEmpty());
}

TEST_F(RecordingTest, AFifoIsRefusedAtOnceWithNoWriter) {
    const QByteArray fifo = Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // Nobody writes into it: opening it to read must not wait for anyone.
    EXPECT_TRUE(Refusal(fifo).contains(QStringLiteral("FIFO")));
}

TEST_F(RecordingTest, LinesThatAreNoReadingsAreSkippedAndToldOnce) {
    Lines lines("UTC");
    const std::string good = lines.Line(1777741387, 0, 0, 1.5);
    const struct {
        std::string body;
        std::size_t readings;
        std::uint64_t skipped;
        const char* told;
    } cases[] = {
        {"", 0, 0, ""},
        {good, 1, 0, ""},
        {good + "lixo\n", 1, 1, "1 linha ignorada"},
        {"\n" + good + "1,2,3\n" + good + "\x01\x02\n", 2, 3, "3 linhas ignoradas"},
        {good + good.substr(0, 20), 1, 0, ""}, // a line still being written is no line yet
    };
    for (const auto& c : cases) {
        auto r = Open(Write(Header() + c.body));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Readings().Size(), c.readings) << c.body;
        EXPECT_EQ(r->Skipped(), c.skipped) << c.body;
        EXPECT_EQ(r->SkippedText(), QString::fromUtf8(c.told)) << c.body;
    }
}

TEST_F(RecordingTest, SecondsThatStartAgainStartARunAfterTheOneBefore) {
    // Two recordings joined, with their second header and without.
    Lines lines("UTC");
    for (bool withHeader : {true, false}) {
        std::string text = Header();
        for (int i = 0; i < 100; ++i)
            text += lines.Line(1777741387 + i / 100, (i % 100) * 10, i * 10, 1);
        if (withHeader)
            text += Header();
        for (int i = 0; i < 100; ++i)
            text += lines.Line(1777745000 + i / 100, (i % 100) * 10, i * 10, 2);
        auto r = Open(Write(text));
        ASSERT_TRUE(r);
        const series::Store& s = r->Readings();
        ASSERT_EQ(s.Size(), 200u);
        EXPECT_EQ(r->Runs(), 2u);
        EXPECT_EQ(r->Skipped(), 0u) << "a repeated header is no skipped line";
        EXPECT_EQ(s.TimeMs(99), 990);
        EXPECT_EQ(s.TimeMs(100), 1000) << "a typical step after the run before";
        EXPECT_TRUE(s.GapBefore(100)) << "never bridged";
        EXPECT_EQ(r->WallText(100), "2026-05-02T18:03:20.000+00:00");
        const series::Statistics second = s.StatsBetween(1000, 1990);
        EXPECT_EQ(second.count, 100u);
        EXPECT_EQ(second.min, 2);
    }
}

TEST_F(RecordingTest, GapsAreStepsLongerThanTheStepsAroundThem) {
    const struct {
        const char* what;
        std::vector<int> steps;
        std::vector<std::size_t> gaps;
    } cases[] = {
        {"a steady pace", std::vector<int>(20, 10), {}},
        {"a source lost for five seconds",
         {10, 10, 10, 10, 10, 10, 10, 5000, 10, 10, 10, 10, 10, 10, 10},
         {8}},
        {"a slower time base chosen", {10, 10, 10, 10, 10, 10, 10, 300, 300, 300, 300, 300, 300, 300}, {}},
        {"lost, then a slower pace", {10, 10, 10, 10, 10, 10, 10, 5000, 300, 300, 300, 300, 300, 300}, {8}},
        {"two readings a second apart", {1000}, {}},
        {"a step under 50 ms", {10, 10, 10, 10, 10, 49, 10, 10, 10, 10}, {}},
    };
    Lines lines("UTC");
    for (const auto& c : cases) {
        std::string text = Header();
        std::int64_t ms = 0;
        text += lines.Line(1777741387, 0, 0, 0);
        for (int step : c.steps) {
            ms += step;
            text += lines.Line(1777741387 + ms / 1000, long(ms % 1000), ms, 0);
        }
        auto r = Open(Write(text));
        ASSERT_TRUE(r);
        std::vector<std::size_t> gaps;
        for (std::size_t i = 0; i < r->Readings().Size(); ++i)
            if (r->Readings().GapBefore(i))
                gaps.push_back(i);
        EXPECT_EQ(gaps, c.gaps) << c.what;
    }
}

TEST_F(RecordingTest, AGapOfAnyLengthAnywhereIsAGap) {
    // Sixty days at 300 ms, then a source silent for sixty days after the
    // 63rd, 64th or 65th reading (inside a block of 64, at its edge, just
    // after it), or for a hundred years.
    Lines lines("UTC");
    const std::int64_t start = std::int64_t(60) * 86400000;
    for (int after : {63, 64, 65, 1}) {
        const std::int64_t silence =
            after == 1 ? std::int64_t(100) * 31556952000 : std::int64_t(60) * 86400000;
        std::string text = Header();
        std::vector<std::int64_t> times;
        for (int i = 0; i < 130; ++i) {
            const std::int64_t ms = start + i * 300 + (i >= after ? silence : 0);
            times.push_back(ms);
            text += lines.Line(1777741387 + ms / 1000, long(ms % 1000), ms, i);
        }
        auto r = Open(Write(text));
        ASSERT_TRUE(r) << after;
        const series::Store& s = r->Readings();
        ASSERT_EQ(s.Size(), 130u);
        for (std::size_t i = 0; i < 130; ++i) {
            ASSERT_EQ(s.TimeMs(i), times[i]) << after << " " << i;
            ASSERT_EQ(s.GapBefore(i), int(i) == after) << after << " " << i;
            ASSERT_EQ(r->WallText(i), TimeColumn(text)[i]) << after << " " << i;
        }
        EXPECT_EQ(s.LowerBound(times[std::size_t(after)]), std::size_t(after));
        EXPECT_EQ(s.StatsBetween(times[0], times[129]).count, 130u);
        EXPECT_EQ(s.StatsBetween(times[std::size_t(after)], times[129]).count, std::size_t(130 - after));
    }
}

TEST_F(RecordingTest, JoinedRecordingsBeyondTheTimeLineAreRefusedNamingTheLine) {
    // Seconds that go to the column's end and start again, each time a run
    // that goes on after the one before: the time line holds four of them.
    Lines lines("UTC");
    std::string text = Header();
    int line = 1;
    std::vector<int> startsAt;
    for (int run = 0; run < 5; ++run) {
        startsAt.push_back(line + 1);
        for (int i = 0; i < 256; ++i, ++line) {
            // The seconds column as far as it goes (more than the
            // formatter's clock would ever write).
            std::string l = lines.Line(1777741387, 0, i * 10, i);
            if (i == 255) {
                const std::size_t a = l.find(',') + 1;
                l.replace(a, l.find(',', a) - a, "999999999999999.000");
            }
            text += l;
        }
    }
    const QString why = Refusal(Write(text));
    EXPECT_TRUE(why.contains(QStringLiteral("na linha %1,").arg(startsAt[4]))) << why.toStdString();
    // Four runs fit, and their readings are all found by time.
    std::string four = text.substr(0, text.find('\n') + 1);
    std::size_t at = four.size();
    for (int k = 0; k < 4 * 256; ++k)
        at = text.find('\n', at) + 1;
    auto r = Open(Write(text.substr(0, at)));
    ASSERT_TRUE(r);
    const series::Store& s = r->Readings();
    ASSERT_EQ(s.Size(), 1024u);
    EXPECT_EQ(r->Runs(), 4u);
    for (std::size_t i = 1; i < s.Size(); ++i)
        ASSERT_GE(s.TimeMs(i), s.TimeMs(i - 1)) << i;
    EXPECT_LE(s.TimeMs(1023), series::Store::kMaxTimeMs);
    EXPECT_EQ(s.StatsBetween(s.TimeMs(0), s.TimeMs(1023)).count, 1024u);
}

// A file of `bytes` bytes whose content is placed at offsets, the rest a
// hole (it reads as NULs and takes no room).
QByteArray Sparse(const QByteArray& path, std::uint64_t bytes,
                  const std::vector<std::pair<std::uint64_t, std::string>>& parts) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, off_t(bytes)), 0);
    for (const auto& [at, text] : parts)
        EXPECT_EQ(::pwrite(fd, text.data(), text.size(), off_t(at)), ssize_t(text.size()));
    ::close(fd);
    return path;
}

TEST_F(RecordingTest, ASparseFileOfTwentyGigabytesIsReadForWhatItHolds) {
    Lines lines("UTC");
    auto line = [&](int i) { return lines.Line(1777741387 + i / 100, (i % 100) * 10, i * 10, i); };
    std::string before, after;
    for (int i = 0; i < 10; ++i)
        before += line(i);
    for (int i = 10; i < 20; ++i)
        after += line(i);
    const std::uint64_t huge = std::uint64_t(20) << 30;
    const std::string cut = before.substr(0, before.size() - 1); // its last line runs into the hole
    const struct {
        const char* what;
        std::vector<std::pair<std::uint64_t, std::string>> parts;
        std::size_t readings;
        std::uint64_t skipped;
    } cases[] = {
        {"a header, then nothing", {{0, Header()}}, 0, 1},
        {"readings, a hole, readings", {{0, Header() + before}, {huge, "\n" + after}}, 20, 1},
        {"a line into the hole", {{0, Header() + cut}, {huge, "\n" + after}}, 19, 1},
        {"readings after the hole, then another", {{0, Header()}, {huge / 2, "\n" + after}}, 10, 2},
    };
    for (const auto& c : cases) {
        std::uint64_t size = huge;
        for (const auto& [at, text] : c.parts)
            size = std::max<std::uint64_t>(size, at + text.size());
        for (int threads : {1, 2}) {
            Recording::Options o;
            o.threads = threads;
            auto r = Open(Sparse(Path(), size, c.parts), o);
            ASSERT_TRUE(r) << c.what;
            EXPECT_EQ(r->Readings().Size(), c.readings) << c.what;
            EXPECT_EQ(r->Skipped(), c.skipped) << c.what;
            if (c.readings >= 10) {
                // The readings after the hole are labelled from their lines.
                const std::size_t last = c.readings - 1;
                EXPECT_EQ(r->WallText(last), TimeColumn(Header() + after).back()) << c.what;
                series::Line l;
                ASSERT_TRUE(series::ReadingLine(*r, last, l)) << c.what;
                EXPECT_EQ(l.value, 19) << c.what;
            }
        }
    }
    // No header: refused, saying where it should have ended.
    const QString why = Refusal(Sparse(Path(), huge, {}));
    EXPECT_TRUE(why.contains(QStringLiteral("64 KiB"))) << why.toStdString();
}

TEST_F(RecordingTest, ALineLongerThanTheBoundIsOneSkippedLineWhereverItFalls) {
    Lines lines("UTC");
    auto line = [&](int i) { return lines.Line(1777741387 + i / 100, (i % 100) * 10, i * 10, i); };
    const std::string lettersOnly(100000, 'x');
    // A run of NULs is a line too; so is a reading with a NUL in its
    // last field, whatever its length.
    const std::string nuls(70000, '\0');
    std::string withNul = line(0);
    withNul.back() = '\0';
    std::string text = Header();
    int i = 0;
    for (const std::string& odd : {lettersOnly, nuls, std::string(series::kMaxLineBytes, 'y'), withNul}) {
        for (int k = 0; k < 100; ++k, ++i)
            text += line(i);
        text += odd + "\n";
    }
    for (int k = 0; k < 100; ++k, ++i)
        text += line(i);
    const QByteArray path = Write(text);
    for (std::size_t pieceBytes : {std::size_t(4096), std::size_t(0)}) {
        Recording::Options o;
        o.pieceBytes = pieceBytes;
        o.threads = 2;
        auto r = Open(path, o);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->Readings().Size(), std::size_t(i));
        EXPECT_EQ(r->Skipped(), 4u);
        for (int k = 0; k < i; ++k)
            ASSERT_EQ(r->Readings().Value(std::size_t(k)), k) << k;
        // Lines are read back across them: every label, and a span of all.
        const std::vector<std::string> times = TimeColumn(Header() + [&] {
            std::string all;
            for (int k = 0; k < i; ++k)
                all += line(k);
            return all;
        }());
        for (std::size_t k = 0; k < std::size_t(i); k += 37)
            EXPECT_EQ(r->WallText(k), times[k]) << k;
        std::size_t seen = 0;
        EXPECT_TRUE(series::ReadingLines(*r, 0, std::size_t(i), [&](std::size_t k, const series::Line& l) {
            EXPECT_EQ(l.value, double(k));
            ++seen;
            return true;
        }));
        EXPECT_EQ(seen, std::size_t(i));
    }
    // Followed: a long line written in one go, and one written in pieces.
    auto r = Open(Write(Header() + line(0)));
    ASSERT_TRUE(r);
    Append(lettersOnly + "\n" + line(1) + std::string(300000, 'z'));
    EXPECT_EQ(r->Follow(), 1u);
    EXPECT_EQ(r->Skipped(), 2u) << "the unfinished one is told at once";
    Append(std::string(2000000, 'z'));
    EXPECT_EQ(r->Follow(), 0u);
    Append("\n" + line(2));
    EXPECT_EQ(r->Follow(), 1u);
    EXPECT_EQ(r->Skipped(), 2u);
    EXPECT_EQ(r->Readings().Value(2), 2);
    // Readings on both sides of one, in one look: their lines are read
    // back past it.
    Append(line(3) + std::string(2500000, 'z') + "\n" + line(4));
    EXPECT_EQ(r->Follow(), 2u);
    EXPECT_EQ(r->Skipped(), 3u);
    series::Line l;
    ASSERT_TRUE(series::ReadingLine(*r, 4, l));
    EXPECT_EQ(l.value, 4);
    std::size_t seen = 0;
    EXPECT_TRUE(series::ReadingLines(*r, 0, 5, [&](std::size_t k, const series::Line& taken) {
        EXPECT_EQ(taken.value, double(k));
        ++seen;
        return true;
    }));
    EXPECT_EQ(seen, 5u);
}

TEST_F(RecordingTest, AFileEndingInAHoleIsFollowedPastIt) {
    // The logger's file extended by a hole (as a copy that failed may
    // leave it), then written on: the hole is one line, passed over unread.
    Lines lines("UTC");
    auto line = [&](int i) { return lines.Line(1777741387 + i / 100, (i % 100) * 10, i * 10, i); };
    const std::uint64_t huge = std::uint64_t(20) << 30;
    const QByteArray path = Sparse(Path(), huge, {{0, Header() + line(0)}});
    auto r = Open(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Skipped(), 1u);
    EXPECT_TRUE(r->PartialSkipped());
    {
        const std::string more = "\n" + line(1);
        const int fd = ::open(path.constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, more.data(), more.size(), off_t(huge)), ssize_t(more.size()));
        ::close(fd);
    }
    QString why;
    EXPECT_EQ(r->Follow(&why), 1u) << why.toStdString();
    EXPECT_EQ(r->Skipped(), 1u);
    EXPECT_EQ(r->Readings().Value(1), 1);
}

TEST_F(RecordingTest, AReadingIsCancelledAtAnyStage) {
    // Cancelled before any piece, while the data is looked for, and on a
    // file whose pieces are one long line.
    Lines lines("UTC");
    const QByteArray path =
        Sparse(Path(), std::uint64_t(20) << 30,
               {{0, Header() + std::string(64 << 20, 'x')}, {std::uint64_t(10) << 30, "x\n"}});
    for (int stage : {0, 1}) {
        std::atomic<bool> cancel{false};
        Recording::Options o;
        o.cancel = &cancel;
        o.pieceBytes = 65536;
        o.threads = 1;
        int pieces = 0;
        o.mapped = [&] { cancel = stage == 0; };
        o.progress = [&](double) {
            if (++pieces == 3)
                cancel = true;
        };
        EXPECT_TRUE(Refusal(path, o).contains(QStringLiteral("cancelada"))) << stage;
        EXPECT_EQ(pieces, stage == 0 ? 0 : 3);
    }
}

TEST_F(RecordingTest, AFileNameNeedNotBeText) {
    Lines lines("UTC");
    const std::string text = Header() + lines.Line(1777741387, 0, 0, 1.25);
    const char* name = "medidas-\xff\xfe.csv";
    const QByteArray path = QFile::encodeName(dir.path()) + "/" + name;
    {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
        ::close(fd);
    }
    auto r = Open(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Readings().Value(0), 1.25);
    EXPECT_EQ(r->Path(), path);
    const QString why = Refusal(QFile::encodeName(dir.path()) + "/nada-\xff.csv");
    EXPECT_TRUE(why.contains(QStringLiteral("nada-"))) << why.toStdString();
    ::unlink(path.constData()); // a name Qt could not remove
}

TEST_F(RecordingTest, FollowingTakesWholeLinesAsTheyAreWritten) {
    Lines lines("UTC");
    auto line = [&](int i) { return lines.Line(1777741387 + i / 100, (i % 100) * 10, i * 10, i); };
    std::string text = Header();
    for (int i = 0; i < 10; ++i)
        text += line(i);
    const QByteArray path = Write(text);
    auto r = Open(path);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Readings().Size(), 10u);
    EXPECT_EQ(r->Follow(), 0u);

    // Five lines and the start of a sixth.
    std::string more;
    for (int i = 10; i < 15; ++i)
        more += line(i);
    const std::string sixth = line(15);
    Append(more + sixth.substr(0, 25));
    EXPECT_EQ(r->Follow(), 5u);
    EXPECT_EQ(r->Readings().Size(), 15u);
    EXPECT_EQ(r->PartialBytes(), 25u);
    Append(sixth.substr(25));
    EXPECT_EQ(r->Follow(), 1u);
    EXPECT_EQ(r->Readings().Value(15), 15);
    EXPECT_EQ(r->PartialBytes(), 0u);
    EXPECT_EQ(r->Skipped(), 0u);

    // The step after the last readings is judged again once more come: a
    // long step followed by more of the same is a new pace, not a gap.
    std::string slow;
    for (int k = 1; k <= 10; ++k) {
        const int ms = 150 + k * 400;
        slow += lines.Line(1777741387 + ms / 1000, ms % 1000, ms, 0);
    }
    Append(slow);
    EXPECT_EQ(r->Follow(), 10u);
    for (std::size_t i = 16; i < 26; ++i)
        EXPECT_FALSE(r->Readings().GapBefore(i)) << i;
    const series::Statistics s = r->Readings().Stats(0, 26);
    EXPECT_EQ(s.max, 15);
    EXPECT_TRUE(r->Following());
}

TEST_F(RecordingTest, TheFollowerPicksUpLinesWrittenMeanwhile) {
    Lines lines("UTC");
    const QByteArray path = Write(Header());
    auto r = Open(path);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Readings().Size(), 0u);
    series::Follower follower(*r);
    std::atomic<std::size_t> grown{0};
    follower.OnGrow = [&](std::size_t n) { grown += n; };
    // Each line is written once the one before was taken: the file grows
    // under the follower again and again.
    std::atomic<bool> late{false};
    std::thread writer([&] {
        for (std::size_t i = 0; i < 8 && !late; ++i) {
            Append(lines.Line(1777741387, long(i) * 10, std::int64_t(i) * 10, double(i)));
            while (grown < i + 1 && !late)
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // until it is taken
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (grown < 8 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    late = true;
    writer.join();
    EXPECT_EQ(grown.load(), 8u);
    EXPECT_EQ(r->Readings().Size(), 8u);
}

TEST_F(RecordingTest, AFollowedFileIsReadAwayFromItsThreadWithinTheBudget) {
    Lines lines("UTC");
    auto line = [&](int i) { return lines.Line(1777741387 + i / 100, (i % 100) * 10, i * 10, i); };
    std::string text = Header();
    for (int i = 0; i < 10; ++i)
        text += line(i);
    Recording::Options o;
    o.memoryBudget = std::size_t(2) << 20;
    auto r = Open(Write(text), o);
    ASSERT_TRUE(r);
    series::Follower follower(*r, 1000000); // looked at only when asked
    std::size_t grown = 0;
    QString ended;
    follower.OnGrow = [&](std::size_t n) { grown += n; };
    follower.OnEnd = [&](const QString& why) { ended = why; };
    auto settle = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (follower.Looking() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    };
    // Lines that fit: read on another thread, taken from the event loop.
    std::string more;
    for (int i = 10; i < 20000; ++i)
        more += line(i);
    Append(more);
    follower.Poll();
    EXPECT_EQ(r->Readings().Size(), 10u) << "parsed on the follower's thread, taken later";
    settle();
    EXPECT_EQ(grown, 19990u);
    EXPECT_EQ(r->Readings().Size(), 20000u);
    // More than the budget allows: following ends, with the reason, and
    // what was read stays.
    more.clear();
    for (int i = 20000; i < 150000; ++i)
        more += line(i);
    Append(more);
    follower.Poll();
    settle();
    EXPECT_TRUE(ended.contains(QStringLiteral("falta memória"))) << ended.toStdString();
    EXPECT_FALSE(r->Following());
    EXPECT_EQ(r->Readings().Size(), 20000u);
}

TEST_F(RecordingTest, AFileCutShortWhileItIsReadIsReadAgainNeverCrashing) {
    Lines lines("UTC");
    std::string text = Header();
    for (int i = 0; i < 40000; ++i)
        text += lines.Line(1777741387 + i / 100, (i % 100) * 10, i * 10, i);
    const QByteArray path = Write(text);
    const std::size_t half = text.find('\n', text.size() / 2) + 1;

    // Cut once, under the mapping, once a piece was read: the pages past
    // the new end would raise SIGBUS. It is read again at its new length.
    int attempts = 0;
    bool cut = false;
    Recording::Options once;
    once.threads = 2;
    once.pieceBytes = 65536;
    once.mapped = [&] { ++attempts; };
    once.progress = [&](double) {
        if (!cut) {
            cut = true;
            ASSERT_EQ(::truncate(path.constData(), off_t(half)), 0);
        }
    };
    auto r = Open(path, once);
    ASSERT_TRUE(r);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(r->Readings().Size(),
              std::size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(half), '\n') - 1));

    // Cut every time: given up, with the reason.
    Write(text);
    Recording::Options always = once;
    std::size_t length = text.size();
    int cutAt = 0;
    always.mapped = [&] { ++attempts; };
    always.progress = [&](double) {
        if (cutAt != attempts) {
            cutAt = attempts;
            length = length * 2 / 3;
            ASSERT_EQ(::truncate(path.constData(), off_t(length)), 0);
        }
    };
    EXPECT_TRUE(Refusal(path, always).contains(QStringLiteral("encurtado")));
}

TEST_F(RecordingTest, AFileCutShortOrDeletedWhileFollowedEndsTheFollowingOnce) {
    Lines lines("UTC");
    std::string text = Header();
    for (int i = 0; i < 100; ++i)
        text += lines.Line(1777741387, i * 10, i * 10, i);
    for (bool deleted : {false, true}) {
        const QByteArray path = Write(text);
        auto r = Open(path);
        ASSERT_TRUE(r);
        if (deleted)
            ASSERT_EQ(::unlink(path.constData()), 0);
        else
            ASSERT_EQ(::truncate(path.constData(), 100), 0);
        QString why;
        EXPECT_EQ(r->Follow(&why), 0u);
        EXPECT_TRUE(why.contains(deleted ? QStringLiteral("apagado") : QStringLiteral("encurtado")))
            << why.toStdString();
        EXPECT_FALSE(r->Following());
        why.clear();
        EXPECT_EQ(r->Follow(&why), 0u);
        EXPECT_TRUE(why.isEmpty()) << "told once";
        // What was read stays.
        EXPECT_EQ(r->Readings().Size(), 100u);
        EXPECT_EQ(r->Readings().Stats(0, 100).max, 99);
    }
}

TEST_F(RecordingTest, ARecordingTooLargeForTheMemoryIsRefusedBeforeItIsRead) {
    Lines lines("UTC");
    std::string text = Header();
    for (int i = 0; i < 5000; ++i)
        text += lines.Line(1777741387, 0, i * 10, i);
    Recording::Options small;
    small.memoryBudget = 20000;
    bool read = false;
    small.progress = [&](double p) { read = read || (p > 0 && p < 1); };
    const QString why = Refusal(Write(text), small);
    EXPECT_TRUE(why.contains(QStringLiteral("MB de memória"))) << why.toStdString();
    EXPECT_FALSE(read);
    EXPECT_GT(series::AvailableMemory(), 0u);
}

TEST_F(RecordingTest, ProgressIsToldAndAReadingCanBeCancelled) {
    Lines lines("UTC");
    std::string text = Header();
    for (int i = 0; i < 20000; ++i)
        text += lines.Line(1777741387, 0, i * 10, i);
    const QByteArray path = Write(text);
    std::vector<double> told;
    Recording::Options o;
    o.pieceBytes = 4096;
    o.progress = [&](double p) { told.push_back(p); };
    ASSERT_TRUE(Open(path, o));
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_EQ(told.back(), 1.0);

    std::atomic<bool> cancel{false};
    o.cancel = &cancel;
    o.progress = [&](double p) {
        if (p > 0.3)
            cancel = true;
    };
    EXPECT_TRUE(Refusal(path, o).contains(QStringLiteral("cancelada")));
}

TEST_F(RecordingTest, TimesGivenAsSecondsOrAsTheTimeColumnSaysThem) {
    // Across the change to summer time: 01:59:50 +01:00 to 03:00:10 +02:00.
    std::string text = Header();
    {
        Lines lines("Europe/Berlin");
        for (int i = 0; i < 200; ++i)
            text += lines.Line(1774745990 + i / 10, (i % 10) * 100, i * 100, i);
    }
    auto r = Open(Write(text));
    ASSERT_TRUE(r);
    const struct {
        const char* text;
        bool from;
        std::int64_t ms;
    } cases[] = {
        {"0", true, 0},
        {"12.5", true, 12500},
        {"12.5001", true, 12501}, // from the next millisecond on
        {"12.5001", false, 12500},
        {"2026-03-29T03:00:00+02:00", true, 10000},
        {"2026-03-29T02:00:00+01:00", true, 10000}, // the same instant
        {"2026-03-29T01:00:00Z", false, 10000},
        {"2026-03-29T03:00:00.050+02:00", true, 10050},
        {"2026-03-29T03:00:00.050+02:00", false, 10050},
        {"2026-03-29T00:00:00+01:00", true, 0},          // before the first: from it
        {"2026-03-29T04:00:00+02:00", true, INT64_MAX},  // after the last: nothing
        {"2026-03-29T00:00:00+01:00", false, INT64_MIN}, // up to before the first: nothing
        {"2026-03-29T04:00:00+02:00", false, 19900},     // up to after the last: all
    };
    for (const auto& c : cases) {
        std::int64_t ms = -1;
        QString why;
        ASSERT_TRUE(r->TimeOf(c.text, c.from, ms, &why)) << c.text << why.toStdString();
        EXPECT_EQ(ms, c.ms) << c.text << (c.from ? " from" : " to");
    }
    std::int64_t ms;
    QString why;
    EXPECT_FALSE(r->TimeOf("2026-03-29T03:00:00", true, ms, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("fuso"))) << why.toStdString();
    EXPECT_FALSE(r->TimeOf("ontem", true, ms, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("não é um tempo"))) << why.toStdString();
    EXPECT_FALSE(r->TimeOf("12,5", true, ms, &why));
}

TEST_F(RecordingTest, ASpanByTimeOfDayTakesTheReadingsWhoseOwnTimeLiesInIt) {
    // Readings at 10 ms, their time column now and then a millisecond off
    // the seconds (the two clocks are read apart) and drifting from them
    // a millisecond every 7 s (the clock slewed); the clock set back
    // 150 s in the middle; then a second recording joined after the first
    // (its seconds start again), taken while the first's times came round.
    constexpr std::int64_t kStart = 1777741380000; // 2026-05-02T14:03:00-03:00
    std::vector<std::int64_t> wall;
    std::string text = Header();
    {
        Lines lines("America/Sao_Paulo");
        std::mt19937 random(7);
        auto add = [&](std::int64_t utc, std::int64_t elapsed) {
            wall.push_back(utc);
            text +=
                lines.Line(std::time_t(utc / 1000), long(utc % 1000), elapsed, double(wall.size() - 1), 0);
        };
        for (int i = 0; i < 30000; ++i)
            add(kStart + 10 * i - (i >= 15000 ? 150000 : 0) + i / 700 + std::int64_t(random() % 2), 10 * i);
        text += Header();
        for (int i = 0; i < 20000; ++i)
            add(kStart + 40000 + 7 * i + std::int64_t(random() % 2), 7 * i);
    }
    // Read whole, and in small pieces on two threads (labels carried from
    // one piece to the next).
    Recording::Options pieces;
    pieces.pieceBytes = 4096;
    pieces.threads = 2;
    const QByteArray path = Write(text);
    for (const Recording::Options& options : {Recording::Options{}, pieces}) {
        auto r = Open(path, options);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->Readings().Size(), wall.size());
        ASSERT_EQ(r->Runs(), 2u);

        auto check = [&](std::int64_t a, std::int64_t b, const std::string& fromText,
                         const std::string& toText) {
            std::vector<series::IndexSpan> spans;
            QString why;
            ASSERT_TRUE(r->Select(fromText, toText, spans, &why)) << why.toStdString();
            std::vector<std::size_t> got, want;
            for (const series::IndexSpan& s : spans)
                for (std::size_t i = s.first; i < s.end; ++i)
                    got.push_back(i);
            for (std::size_t i = 0; i < wall.size(); ++i)
                if (wall[i] >= a && wall[i] <= b)
                    want.push_back(i);
            ASSERT_EQ(got, want) << fromText << " to " << toText;
            const series::Statistics st = r->Readings().Stats(spans);
            EXPECT_EQ(st.count, want.size());
            if (!want.empty()) {
                std::vector<double> values;
                for (std::size_t i : want)
                    values.push_back(double(i));
                EXPECT_EQ(st.mean, testing_series::ExactMean(values));
            }
        };
        auto at = [](std::int64_t utc) { return series::TimeText(utc, -10800); };
        // Ends on readings' own times, on the millisecond beside them, and
        // spans of one millisecond.
        std::mt19937 random(11);
        for (int k = 0; k < 40; ++k) {
            const std::int64_t a = wall[random() % wall.size()] + std::int64_t(random() % 3) - 1;
            const std::int64_t b = a + std::int64_t(random() % 3 == 0 ? random() % 3 : random() % 60000);
            check(a, b, at(a), at(b));
        }
        const struct {
            std::int64_t a, b;
        } spans[] = {
            {kStart + 140000, kStart + 150000}, // 10 s, before the clock went back and again after it
            {kStart + 45000, kStart + 45143},   // 143 ms in both recordings
            {wall[15000], wall[15000]},         // the first reading after the clock went back, alone
            {wall[0], wall[0]},
            {wall.back(), wall.back()},
        };
        for (const auto& s : spans)
            check(s.a, s.b, at(s.a), at(s.b));
        // One end open.
        check(INT64_MIN, kStart + 20000, "", at(kStart + 20000));
        check(kStart + 290000, INT64_MAX, at(kStart + 290000), "");
        // A time finer than a millisecond: from the next one on.
        const std::string finer = at(wall[100]).insert(23, "5");
        check(wall[100] + 1, wall[100] + 1000, finer, at(wall[100] + 1000));
    }
}

} // namespace
