// Several recordings as one trace: three small files (one holding two
// recordings joined, a day between two files, clocks that went back
// between the last two, one file in °C) against a full read of each file:
// the same readings in order, statistics, crossings and units over any
// span as over the readings themselves, a gap at each boundary, and the
// lines of each file for the readings it holds.

#include "Recordings.h"
#include "review/Export.h"
#include "review/FilesTrace.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace review;
using testing_review::Lines;

constexpr std::time_t kDay0 = 1777741380; // 2026-05-02 17:03 UTC
constexpr std::int64_t kStepMs = 100;

// i runs on through all the files, so the wave does not start again at a boundary. It spans -2 to
// 2 with a period of about 90 readings; i = 1 gives sin(0.07) * 2000 = 139.9, rounded to 140, so
// 0.14.
double ValueOf(std::size_t i) {
    // Three decimals, so the file writes them exactly; crossing 0 often.
    return std::round(std::sin(double(i) * 0.07) * 2000) / 1000;
}

// Counts over [first, end) with both latches open at the start. Both latches run whichever
// crossing is asked for; up and down only decide whether a count is added. At threshold 0 the
// values 1, 0, -1, 1 give 2 for Up, 1 for Down and 3 for Both, and the 0 changes nothing. Counts
// of neighbouring spans need not add up to that of the whole, since the second would start with
// its latches open.
std::size_t CountCrossings(const std::vector<double>& v, std::size_t first, std::size_t end, double threshold,
                           series::Crossing which) {
    const bool up = which != series::Crossing::Down, down = which != series::Crossing::Up;
    bool rise = false, fall = false;
    std::size_t n = 0;
    for (std::size_t i = first; i < end; ++i) {
        if (!rise && v[i] > threshold) {
            n += up;
            rise = true;
        }
        if (v[i] < threshold)
            rise = false;
        if (!fall && v[i] < threshold) {
            n += down;
            fall = true;
        }
        if (v[i] > threshold)
            fall = false;
    }
    return n;
}

// Each file is opened twice: one recording goes into trace, the other stays in alone. values and
// units are the files read one after another, so they are indexed as trace is, and the tests check
// trace against recordings it does not share.
class FilesTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // i numbers the readings through all three files, while k starts again with each recording
        // and sets its time. A gets 0 to 499, B 500 to 899 and C 900 to 1149.
        std::size_t i = 0;
        // A: two recordings joined, the second an hour after the first.
        std::string a = testing_review::Header();
        for (int k = 0; k < 300; ++k, ++i)
            a += Reading(lines, kDay0, k, i, "V");
        Lines second;
        a += testing_review::Header();
        for (int k = 0; k < 200; ++k, ++i)
            a += Reading(second, kDay0 + 3600, k, i, "V");
        // B: a day after A's start, in V.
        std::string b = testing_review::Header();
        Lines third;
        for (int k = 0; k < 400; ++k, ++i)
            b += Reading(third, kDay0 + 86400, k, i, "V");
        // C: in °C, its clock 5 s behind B's end.
        std::string c = testing_review::Header();
        Lines fourth;
        // B's 400 readings take 40 s, its last at 39.9 s, and C starts at 35 s: its first clock
        // time is 4.9 s before B's last.
        for (int k = 0; k < 250; ++k, ++i)
            c += Reading(fourth, kDay0 + 86400 + 40 - 5, k, i, "°C");
        const std::string texts[] = {a, b, c};
        const char* names[] = {"bench1-2026-05-02.csv", "bench1-2026-05-03.csv", "bench1-2026-05-03b.csv"};
        std::vector<std::unique_ptr<series::Recording>> files;
        for (int f = 0; f < 3; ++f) {
            const QByteArray path = QFile::encodeName(dir.filePath(QString::fromLatin1(names[f])));
            ASSERT_TRUE(testing_review::WriteFile(path, texts[f]));
            paths.push_back(path);
            files.push_back(testing_review::Open(path));
            ASSERT_TRUE(files.back());
            alone.push_back(testing_review::Open(path));
        }
        trace = std::make_unique<FilesTrace>(std::move(files));
        for (const auto& r : alone)
            for (std::size_t k = 0; k < r->Readings().Size(); ++k) {
                values.push_back(r->Readings().Value(k));
                units.push_back(r->Unit(k));
            }
    }
    std::string Reading(Lines& l, std::time_t start, int k, std::size_t i, const char* unit) {
        return l.At(start, kStepMs * k, ValueOf(i), 3, unit);
    }

    QTemporaryDir dir;
    Lines lines;
    std::vector<QByteArray> paths;
    std::vector<std::unique_ptr<series::Recording>> alone; // each file read by itself
    std::vector<double> values;
    QStringList units;
    std::unique_ptr<FilesTrace> trace;
};

TEST_F(FilesTraceTest, TheFilesFollowOneAnotherOnOneTimeLineWithAGapAtEachBoundary) {
    const FilesTrace& t = *trace;
    ASSERT_EQ(t.Size(), values.size());
    ASSERT_EQ(t.Files(), 3u);
    EXPECT_EQ(t.FirstOf(1), 500u);
    EXPECT_EQ(t.FirstOf(2), 900u);
    for (std::size_t i = 0; i < t.Size(); ++i) {
        ASSERT_EQ(t.Value(i), values[i]) << i;
        ASSERT_EQ(t.Unit(i), units[i]) << i;
        if (i > 0) {
            ASSERT_LT(t.TimeMs(i - 1), t.TimeMs(i)) << "in order, never overlapping, at " << i;
        }
        // Parts are files, not recordings: reading 510 is in part 1 at local index 10, and
        // readings 300 to 499 stay in part 0 although a second recording starts at 300.
        const std::size_t k = t.PartOf(i);
        const std::size_t local = i - t.FirstOf(k);
        ASSERT_EQ(t.Wall(i).utcMs, alone[k]->Wall(local).utcMs) << "labelled as its own line, at " << i;
        const bool boundary = i == t.FirstOf(1) || i == t.FirstOf(2);
        ASSERT_EQ(t.GapBefore(i), boundary || alone[k]->Readings().GapBefore(local)) << i;
        ASSERT_EQ(t.LowerBound(t.TimeMs(i)), i) << i;
    }
    EXPECT_TRUE(t.GapBefore(300)) << "the run joined inside the first file keeps its gap";
    // A day apart by their clocks, a day apart on the time line.
    EXPECT_EQ(t.TimeMs(500) - t.TimeMs(499), t.Wall(500).utcMs - t.Wall(499).utcMs);
    EXPECT_GT(t.TimeMs(500) - t.TimeMs(499), 20 * 3600 * 1000);
    // A clock set back: right after the file before, a typical step later.
    ASSERT_LT(t.Wall(900).utcMs, t.Wall(899).utcMs);
    // The clocks would put reading 900 at 4.9 s before 899, which would break the order, so it is
    // placed one step on instead. Its label still shows its own clock.
    EXPECT_EQ(t.TimeMs(900) - t.TimeMs(899), kStepMs);
    EXPECT_EQ(t.LineWall(900).utcMs, t.Wall(900).utcMs);
}

TEST_F(FilesTraceTest, AnySpanMeasuresAsItsReadingsDo) {
    const FilesTrace& t = *trace;
    const std::size_t n = t.Size();
    std::mt19937 random(20260502);
    // Spans are [first, end). The fixed ones are the whole trace, the two readings on either side
    // of each boundary, each file alone, a span over all three files, and B's last reading alone.
    std::vector<std::pair<std::size_t, std::size_t>> spans = {{0, n},     {499, 501}, {899, 901}, {0, 500},
                                                              {500, 900}, {250, 950}, {899, 900}, {900, n}};
    for (int k = 0; k < 300; ++k) {
        // b may be n because the end is excluded, a may not. A pair with a == b is dropped: an
        // empty span has no least or greatest value for min_element to point at.
        std::size_t a = random() % n, b = random() % (n + 1);
        if (a > b)
            std::swap(a, b);
        if (a < b)
            spans.emplace_back(a, b);
    }
    for (const auto& [first, end] : spans) {
        const std::vector<double> span(values.begin() + long(first), values.begin() + long(end));
        std::vector<double> squares;
        for (double v : span)
            squares.push_back(v * v);
        const series::Statistics s = t.Stats(first, end);
        EXPECT_EQ(s.readings, end - first);
        EXPECT_EQ(s.count, end - first);
        EXPECT_EQ(s.min, *std::min_element(span.begin(), span.end())) << first << ".." << end;
        EXPECT_EQ(s.max, *std::max_element(span.begin(), span.end())) << first << ".." << end;
        EXPECT_EQ(s.mean, testing_review::FMean(span)) << first << ".." << end;
        EXPECT_EQ(s.rms, std::sqrt(testing_review::FMean(squares))) << first << ".." << end;
        EXPECT_EQ(s.first, first);
        EXPECT_EQ(s.last, end - 1);
        EXPECT_EQ(s.firstMs, t.TimeMs(first));
        EXPECT_EQ(s.lastMs, t.TimeMs(end - 1));
        // The latches have to carry over a boundary. Readings 499 and 500 are about -0.73 and
        // -0.86, so at threshold 0 the span 499 to 501 holds one fall; counting file by file and
        // adding would give two.
        for (double threshold : {0.0, 0.5, -1.25})
            for (series::Crossing which :
                 {series::Crossing::Up, series::Crossing::Down, series::Crossing::Both})
                ASSERT_EQ(t.Crossings(first, end, threshold, which),
                          CountCrossings(values, first, end, threshold, which))
                    << first << ".." << end << " at " << threshold;
        QStringList expected;
        for (std::size_t i = first; i < end; ++i)
            if (!expected.contains(units[i]))
                expected << units[i];
        EXPECT_EQ(t.Units(first, end), expected) << first << ".." << end;
    }
}

TEST_F(FilesTraceTest, AUnitRunEndsAtABoundaryOnlyWhereTheUnitChanges) {
    const FilesTrace& t = *trace;
    // UnitEnd gives the index past the run of one unit. A and B are both in V, so the run from 0
    // passes 500 and stops at 900; from 1149, the last reading, it is the size, 1150.
    const struct {
        std::size_t from, end;
    } cases[] = {{0, 900}, {299, 900}, {499, 900}, {500, 900}, {899, 900}, {900, t.Size()}, {1149, t.Size()}};
    for (const auto& c : cases)
        EXPECT_EQ(t.UnitEnd(c.from), c.end) << c.from;
}

TEST_F(FilesTraceTest, DrawingNeverJoinsTwoFiles) {
    const FilesTrace& t = *trace;
    // Around each boundary, and the whole: every reading in view is in a
    // column, and the column of a file's first reading starts after a gap.
    const struct {
        double t0, t1;
        int pixels;
    } views[] = {
        {double(t.TimeMs(0)), double(t.TimeMs(t.Size() - 1)), 200},
        {double(t.TimeMs(480)), double(t.TimeMs(520)), 400},
        {double(t.TimeMs(880)), double(t.TimeMs(920)), 400},
        {double(t.TimeMs(890)), double(t.TimeMs(910)), 3},
    };
    std::vector<series::Column> columns(400);
    for (const auto& v : views) {
        t.Columns(v.t0, v.t1, v.pixels, columns.data());
        std::size_t held = 0;
        for (int c = 0; c < v.pixels; ++c)
            held += columns[std::size_t(c)].readings;
        // The view takes in both of its ends: t0 is rounded up to a whole millisecond and t1 cut
        // down to one. From reading 480 to 520 that is 41 readings.
        const std::size_t firstInView = t.LowerBound(std::int64_t(std::ceil(v.t0)));
        EXPECT_EQ(held, t.UpperBound(std::int64_t(v.t1)) - firstInView);
        for (std::size_t b : {t.FirstOf(1), t.FirstOf(2)}) {
            const double ms = double(t.TimeMs(b));
            if (ms < v.t0 || ms > v.t1)
                continue;
            // The column that holds reading b: readings are counted into
            // columns in order.
            int c = 0;
            // before counts the readings up to and including column c. Reading 500 in the view
            // from 480 has 20 readings ahead of it, so its column is the first where before passes
            // 20.
            for (std::size_t before = 0; c < v.pixels; ++c) {
                before += columns[std::size_t(c)].readings;
                if (before > b - firstInView)
                    break;
            }
            ASSERT_LT(c, v.pixels);
            const series::Column& col = columns[std::size_t(c)];
            // Either flag will do, since a column may hold readings of both files; with 21
            // readings in 3 columns the boundary can fall in the middle of one.
            EXPECT_TRUE(col.gapBefore || col.gapInside) << "the boundary at " << b << ", column " << c;
        }
        std::vector<series::Point> points(2000);
        const std::size_t n = t.Points(v.t0, v.t1, points.size(), points.data());
        if (n > points.size())
            continue;
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t i = t.LowerBound(points[j].ms);
            ASSERT_EQ(points[j].value, values[i]);
            EXPECT_EQ(points[j].gapBefore, j > 0 && t.GapBefore(i)) << i;
        }
    }
}

TEST_F(FilesTraceTest, LinesAreFoundFileByFile) {
    const FilesTrace& t = *trace;
    std::size_t fileFirst = 0;
    // FileOf and FilesOf include their last reading, unlike Stats and Units: 499 to 500 is two
    // readings in two files. fileFirst is the first reading's index within its file, 510 - 500 =
    // 10.
    EXPECT_EQ(t.FileOf(510, 600, fileFirst), &t.File(1));
    EXPECT_EQ(fileFirst, 10u);
    EXPECT_EQ(t.FileOf(499, 500, fileFirst), nullptr) << "two files: no one file holds them";
    const std::vector<FileSpan> spans = t.FilesOf(450, 950);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].recording, &t.File(0));
    EXPECT_EQ(spans[0].first, 450u);
    EXPECT_EQ(spans[0].last, 499u);
    EXPECT_EQ(spans[1].first, 0u);
    EXPECT_EQ(spans[1].last, 399u);
    EXPECT_EQ(spans[2].recording, &t.File(2));
    EXPECT_EQ(spans[2].first, 0u);
    EXPECT_EQ(spans[2].last, 50u);
}

// The first two fields of a line as the recorder writes it (time and
// seconds), for lines of other columns.
std::string TimeFields(const std::string& line) {
    // The inner find gives the first comma and the outer the second, which is left out, so "T,S,V"
    // becomes "T,S". With fewer than two commas the line comes back whole.
    return line.substr(0, line.find(',', line.find(',') + 1));
}

TEST(FilesTraceExport, LinesOfFilesWithOtherColumnsAreNeverPutUnderOneHeader) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Lines lines;
    std::string modern = testing_review::Header(), crlf = testing_review::Header(),
                volts = "time,seconds,volts\n";
    crlf.insert(crlf.size() - 1, "\r"); // the same columns, a spreadsheet's line end
    std::string crlfBody, expected = testing_review::Header();
    for (int k = 0; k < 10; ++k) {
        const std::string first = lines.At(kDay0, kStepMs * k, 1.5);
        const std::string later = lines.At(kDay0 + 60, kStepMs * k, 2.5);
        modern += first;
        crlfBody += later;
        volts += TimeFields(later) + ",2.5\n";
        // Readings 5 to 14: the second half of the first file, the first
        // half of the second.
        expected += k >= 5 ? first : "";
    }
    // Run after the loop so that the second file's lines follow the first's. It relies on At
    // giving the same text again for the same arguments.
    for (int k = 0; k < 5; ++k)
        expected += lines.At(kDay0 + 60, kStepMs * k, 2.5);
    const struct {
        const char* name;
        std::string second;
        bool ok;
    } cases[] = {
        {"same columns", crlf + crlfBody, true},
        {"volts only", volts, false},
    };
    const QByteArray a = QFile::encodeName(dir.filePath(QStringLiteral("a.csv")));
    ASSERT_TRUE(testing_review::WriteFile(a, modern));
    for (const auto& c : cases) {
        const QByteArray b = QFile::encodeName(dir.filePath(QString::fromLatin1(c.name) + ".csv"));
        ASSERT_TRUE(testing_review::WriteFile(b, c.second));
        std::vector<std::unique_ptr<series::Recording>> files;
        files.push_back(testing_review::Open(a));
        files.push_back(testing_review::Open(b));
        ASSERT_TRUE(files[0] && files[1]) << c.name;
        FilesTrace t(std::move(files));
        ASSERT_EQ(t.Size(), 20u) << c.name;
        // Both second files are read in full, so the refusal below comes from the columns and not
        // from a file that could not be read.
        for (std::size_t i = 10; i < 20; ++i)
            ASSERT_EQ(t.Value(i), 2.5) << c.name;
        LineCopy copy(t.FilesOf(5, 14));
        EXPECT_EQ(copy.Readings(), 10u);
        QByteArray out;
        QString why;
        EXPECT_EQ(copy.Write(out, nullptr, {}, &why), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(out.toStdString(), expected) << c.name;
        } else {
            EXPECT_TRUE(why.contains(QStringLiteral("colunas diferentes"))) << why.toStdString();
        }
    }
}

TEST(FilesTraceGrowing, ALastFileWithNoReadingsYetTakesItsPlaceWhenTheyCome) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Lines lines;
    std::string first = testing_review::Header();
    for (int k = 0; k < 50; ++k)
        first += lines.At(kDay0, kStepMs * k, 1.5);
    const QByteArray a = QFile::encodeName(dir.filePath(QStringLiteral("a.csv")));
    const QByteArray b = QFile::encodeName(dir.filePath(QStringLiteral("b.csv")));
    ASSERT_TRUE(testing_review::WriteFile(a, first));
    ASSERT_TRUE(testing_review::WriteFile(b, testing_review::Header()));
    std::vector<std::unique_ptr<series::Recording>> files;
    files.push_back(testing_review::Open(a));
    files.push_back(testing_review::Open(b));
    ASSERT_TRUE(files[0] && files[1]);
    FilesTrace t(std::move(files));
    EXPECT_EQ(t.Size(), 50u);
    Lines later;
    std::string text;
    for (int k = 0; k < 20; ++k)
        text += later.At(kDay0 + 600, kStepMs * k, 2.5);
    ASSERT_TRUE(testing_review::AppendFile(b, text));
    // Follow brings the appended lines into the recording, Place puts them on the time line.
    // Between the two the trace still answers for 50 readings, so Place has to come after Follow.
    ASSERT_EQ(t.File(1).Follow(), 20u);
    EXPECT_EQ(t.Size(), 50u) << "not on the time line before it is placed";
    t.Place();
    ASSERT_EQ(t.Size(), 70u);
    EXPECT_TRUE(t.GapBefore(50));
    // 600 s less the 4.9 s of reading 49: 595100 ms. The boundary is placed by the clocks as if
    // the file had held its readings from the start.
    EXPECT_EQ(t.TimeMs(50) - t.TimeMs(49), t.Wall(50).utcMs - t.Wall(49).utcMs);
    EXPECT_EQ(t.Value(69), 2.5);
    EXPECT_EQ(t.Stats(0, 70).count, 70u);
}

} // namespace
