// --stats: its options, and what it prints of a recording over a span (the
// comparison with a computation of its own in Python, in the users'
// languages, is stats_check.py).

#include "record/CommandLine.h"
#include "record/RecordLine.h"
#include "series/RecordingFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <random>
#include <unistd.h>

namespace {

using cli::Parsed;

// Checks how --stats and --review are parsed, how numbers are printed, and what cli::Stats answers
// for files written on the spot. The option tests send argument lists through Parse, which puts a
// program name in front, and look at the kind, the fields or the error. The StatsTest cases write
// recordings into a temporary folder, turn a span into StatsOptions through Run, and compare
// status, text, error and warnings. Status 0 comes with an answer in text, status 2 with a reason
// in error. Messages are matched by Portuguese fragments, so rewording one in the program means
// changing it here too.
Parsed Parse(const QList<QByteArray>& args) {
    QList<QByteArray> all{"tensiograf"};
    all += args;
    return cli::Parse(all, QStringLiteral("/nonexistent/tensio.log"));
}

TEST(StatsOptions, ARecordingAndTheSpanOfIt) {
    const Parsed whole = Parse({"--stats", "a.csv"});
    ASSERT_EQ(whole.kind, Parsed::Stats) << whole.error.toStdString();
    EXPECT_EQ(whole.stats.files, QList<QByteArray>{"a.csv"});
    EXPECT_FALSE(whole.stats.hasFrom || whole.stats.hasTo);

    // The value joined by '=' may itself begin with dashes, so "--a.csv" is taken as a file name
    // and not as an option. Both ends stay as the text that was typed; making times of them is
    // left to cli::Stats.
    const Parsed span = Parse({"--stats=--a.csv", "--from", "12.5", "--to=2026-05-02T14:03:07-03:00"});
    ASSERT_EQ(span.kind, Parsed::Stats) << span.error.toStdString();
    EXPECT_EQ(span.stats.files, QList<QByteArray>{"--a.csv"});
    EXPECT_TRUE(span.stats.hasFrom && span.stats.hasTo);
    EXPECT_EQ(span.stats.from, "12.5");
    EXPECT_EQ(span.stats.to, "2026-05-02T14:03:07-03:00");

    // Each row is refused for a reason of its own. A missing value and an empty one get different
    // messages, and --from or --to without --stats is an error even when another mode such as
    // --record is given.
    const struct {
        QList<QByteArray> args;
        const char* mentions;
    } bad[] = {
        {{"--stats"}, "falta o valor de '--stats'"},
        {{"--stats", ""}, "--stats pede o nome de um arquivo"},
        {{"--stats", "a.csv", "--record", "b.csv"}, "--stats não se combina com '--record'"},
        {{"--stats", "a.csv", "--port", "LPT1"}, "--stats não se combina com '--port'"},
        {{"--from", "1"}, "--from e --to pedem --stats"},
        {{"--record", "b.csv", "--to", "1"}, "--from e --to pedem --stats"},
        {{"--stats", "a.csv", "--from="}, "--from pede um tempo"},
        {{"--stats", "a.csv", "--from", "1", "--from", "2"}, "mais de uma vez"},
    };
    for (const auto& c : bad) {
        const Parsed p = Parse(c.args);
        EXPECT_EQ(p.kind, Parsed::Error) << c.mentions;
        // The fragments hold accented letters in UTF-8, so they are decoded as such before being
        // looked for in the QString.
        EXPECT_TRUE(p.error.contains(QString::fromUtf8(c.mentions))) << p.error.toStdString();
    }
    EXPECT_TRUE(
        cli::HelpText(QStringLiteral("tensiograf"), false).contains(QStringLiteral("--stats ARQUIVO")));
}

// A shell's pattern gives several files: those that follow --stats (or
// --review) are all taken, and nothing after another option is.
TEST(StatsOptions, SeveralFilesFollowTheOption) {
    const Parsed many = Parse({"--stats", "a.csv", "b.csv", "pasta", "--from", "1"});
    ASSERT_EQ(many.kind, Parsed::Stats) << many.error.toStdString();
    // The parentheses around the list are needed: the preprocessor does not group by braces, and
    // the commas inside would split the macro's arguments.
    EXPECT_EQ(many.stats.files, (QList<QByteArray>{"a.csv", "b.csv", "pasta"}));
    EXPECT_EQ(many.stats.from, "1");

    const Parsed review = Parse({"--review", "a.csv", "b.csv"});
    ASSERT_EQ(review.kind, Parsed::Review) << review.error.toStdString();
    // With several files the single field holds the first of them, while reviews holds the whole
    // list in the order given.
    EXPECT_EQ(review.review, "a.csv");
    EXPECT_EQ(review.reviews, (QList<QByteArray>{"a.csv", "b.csv"}));

    // The list of files ends at the next option: after "--from 1" the name b.csv belongs to
    // nothing. --record takes one name and --help none, so a further name is unexpected there too.
    // An empty name is refused in second place as it is in first.
    const struct {
        QList<QByteArray> args;
        const char* mentions;
    } bad[] = {
        {{"--stats", "a.csv", "--from", "1", "b.csv"}, "argumento inesperado: 'b.csv'"},
        {{"--stats", "a.csv", ""}, "--stats pede o nome de um arquivo"},
        {{"--record", "a.csv", "b.csv"}, "argumento inesperado: 'b.csv'"},
        {{"--help", "b.csv"}, "argumento inesperado: 'b.csv'"},
    };
    for (const auto& c : bad) {
        const Parsed p = Parse(c.args);
        EXPECT_EQ(p.kind, Parsed::Error) << c.mentions;
        EXPECT_TRUE(p.error.contains(QString::fromUtf8(c.mentions))) << p.error.toStdString();
    }
}

TEST(StatsOptions, NumbersReadBackAsTheSameDoubleWithAPointInEveryLanguage) {
    // The rows pin where the form changes: 1e15 is written out in full and 1e16 with an exponent,
    // 0.00001 in full and 1e-7 with one. The sum 0.1 + 0.2 needs 17 digits to read back as the
    // same double, and negative zero keeps its sign.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {2.56, "2.56"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-1.5, "-1.5"},
        {100000, "100000"},
        {1e15, "1000000000000000"},
        {1e16, "1e+16"},
        {0.00001, "0.00001"},
        {1e-7, "1e-07"},
        {0, "0"},
        {-0.0, "-0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    // The Brazilian and German locales use a decimal comma, so a formatter that followed the C
    // locale would give "2,56" here and fail.
    for (const char* language : {"C", "pt_BR.UTF-8", "de_DE.UTF-8"}) {
        if (!std::setlocale(LC_ALL, language))
            continue; // a language this system lacks; stats_check.py runs them all
        for (const auto& c : cases)
            EXPECT_EQ(cli::NumberText(c.value), QByteArray(c.text)) << language;
    }
    // The locale belongs to the whole process, so it is put back for the tests that run after this
    // one.
    std::setlocale(LC_ALL, "C");
}

// googletest builds a new fixture for each test, so each has its own folder and no file of one
// test is seen by another.
class StatsTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so nothing is written through a
    // folder that could not be made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Uses one fixed name and truncates, so a second call within a test replaces the first file,
    // and the path returned earlier then leads to the new content. Tests that need several files
    // side by side use WriteAt.
    QByteArray Write(const QByteArray& content) {
        const QString path = dir.filePath(QStringLiteral("medidas.csv"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        return QFile::encodeName(path);
    }
    int Run(const QByteArray& file, const char* from, const char* to, QByteArray& text, QString& error,
            QStringList* warnings = nullptr) {
        return Run(QList<QByteArray>{file}, from, to, text, error, warnings);
    }
    // A null from or to means that end is open: the has flags carry this, so cli::Stats can tell
    // an end that was not given from one given as empty text. Returns the status of cli::Stats
    // unchanged.
    int Run(const QList<QByteArray>& files, const char* from, const char* to, QByteArray& text, QString& error,
            QStringList* warnings = nullptr) {
        cli::StatsOptions o;
        o.files = files;
        o.hasFrom = from != nullptr;
        o.hasTo = to != nullptr;
        o.from = from;
        o.to = to;
        return cli::Stats(o, text, error, warnings);
    }
    // Builds one line with the columns these tests do not vary left empty or fixed: Line("T",
    // "0.010", "-1.25") gives "T,0.010,,,5,1,-1.25,V," and a newline. It starts from a QByteArray
    // so that each + joins bytes instead of moving a pointer.
    static QByteArray Line(const char* time, const char* seconds, const char* value, const char* unit = "V") {
        return QByteArray(time) + ',' + seconds + ",,," + "5,1," + value + ',' + unit + ",\n";
    }
    // Makes the folders in the name first, since QFile does not create them, so "dias/sub/x.csv"
    // can be written straight away.
    QByteArray WriteAt(const QString& name, const QByteArray& content) {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        return QFile::encodeName(path);
    }
    QTemporaryDir dir;
};

TEST_F(StatsTest, PrintsTheStatisticsOfTheSpanOneNameEqualsValueALine) {
    // Five readings and one line of junk. Three values are finite, and they alone make count, min,
    // max, mean and rms: (2.56 - 1.25 + 3) / 3 is 1.43666..., and the root of 17.1161 / 3 is
    // 2.38859.... The inf goes to overloads, the nan to invalid, the junk to skipped.
    const QByteArray file =
        Write(QByteArray(record::kHeader) + Line("2026-05-02T14:03:07.125-03:00", "0.000", "2.56") +
              Line("2026-05-02T14:03:07.136-03:00", "0.010", "-1.25") + "lixo\n" + // its clock a ms on
              Line("2026-05-02T14:03:07.145-03:00", "0.020", "inf") +
              Line("2026-05-02T14:03:07.155-03:00", "0.030", "nan") +
              Line("2026-05-02T14:03:07.165-03:00", "0.040", "3"));
    QByteArray text;
    QString error;
    ASSERT_EQ(Run(file, nullptr, nullptr, text, error), 0) << error.toStdString();
    // As Python's math.fsum(values) / count and sqrt(fsum(v * v) / count) give them.
    EXPECT_EQ(text.toStdString(), "count=3\n"
                                  "min=-1.25\n"
                                  "max=3\n"
                                  "mean=1.4366666666666668\n"
                                  "rms=2.38859093749153\n"
                                  "first=0.000\n"
                                  "last=0.040\n"
                                  "skipped=1\n"
                                  "overloads=1\n"
                                  "invalid=1\n"
                                  "unit=V\n");

    // Both ends included, given as seconds or as the time column has them.
    ASSERT_EQ(Run(file, "0.010", "2026-05-02T14:03:07.145-03:00", text, error), 0) << error.toStdString();
    // The span holds -1.25 and the overload after it. The overload adds nothing to count, yet it
    // is the last reading, so last is 0.020.
    EXPECT_TRUE(text.startsWith("count=1\nmin=-1.25\nmax=-1.25\n")) << text.constData();
    EXPECT_TRUE(text.contains("first=0.010\nlast=0.020\n")) << text.constData();
    // Both as times of day: the readings stamped at each end are in.
    ASSERT_EQ(Run(file, "2026-05-02T14:03:07.136-03:00", "2026-05-02T14:03:07.165-03:00", text, error), 0)
        << error.toStdString();
    // The second reading is stamped 11 ms after the first though its seconds say 10. Turning the
    // start into seconds from the first stamp alone would give 0.011 and lose that reading; it has
    // to be found by its own stamp.
    EXPECT_TRUE(text.startsWith("count=2\nmin=-1.25\nmax=3\n")) << text.constData();
    EXPECT_TRUE(text.contains("first=0.010\nlast=0.040\n")) << text.constData();

    // Invalid readings only: no number, but readings all the same.
    ASSERT_EQ(Run(file, "0.025", "0.035", text, error), 0);
    // The junk line stands before this span and is still counted: skipped tells of the file, while
    // overloads and invalid tell of the span. With no finite value the four statistics are left
    // empty, not zero.
    EXPECT_EQ(text.toStdString(),
              "count=0\nmin=\nmax=\nmean=\nrms=\nfirst=0.030\nlast=0.030\nskipped=1\noverloads=0\n"
              "invalid=1\nunit=V\n");
    // Nothing there.
    ASSERT_EQ(Run(file, "5", nullptr, text, error), 0);
    // With no reading in the span there is no unit either. The same text variable served the
    // earlier calls, so the equality also shows that an answer replaces what was there.
    EXPECT_EQ(text,
              "count=0\nmin=\nmax=\nmean=\nrms=\nfirst=\nlast=\nskipped=1\noverloads=0\ninvalid=0\nunit=\n");
}

TEST_F(StatsTest, WhatCannotBeAnsweredEndsWithStatusTwoAndTheReason) {
    // Volts at 0.000 and degrees at 0.010, so the whole file mixes units but a span starting at
    // 0.010 does not.
    const QByteArray mixed =
        Write(QByteArray(record::kHeader) + Line("2026-05-02T14:03:07.125-03:00", "0.000", "2.56", "V") +
              Line("2026-05-02T14:03:07.135-03:00", "0.010", "21.5", "°C"));
    // For ends of different forms the order is judged on the recording's own line: .130 falls
    // between the stamps .125 and .135, so it comes before 0.010 seconds. The rows with 14:03:06
    // and 14:04:00 do the same with times outside the recording. A time of day without its UTC
    // offset is refused, not taken as local.
    const struct {
        const char* from;
        const char* to;
        const char* mentions;
    } cases[] = {
        {nullptr, nullptr, "mais de uma unidade (V, °C)"},
        {"0.010", "0.000", "termina antes de começar"},
        {"2026-05-02T14:03:08-03:00", "2026-05-02T14:03:07-03:00", "termina antes de começar"},
        // Ends in different forms, reversed on the recording's time line.
        {"0.010", "2026-05-02T14:03:07.130-03:00", "termina antes de começar"},
        {"0.010", "2026-05-02T14:03:06-03:00", "termina antes de começar"},
        {"2026-05-02T14:03:07.135-03:00", "0.005", "termina antes de começar"},
        {"2026-05-02T14:04:00-03:00", "0.005", "termina antes de começar"},
        {"ontem", nullptr, "--from: 'ontem' não é um tempo"},
        {nullptr, "2026-05-02T14:03:07", "--to: a hora '2026-05-02T14:03:07' precisa do fuso"},
    };
    for (const auto& c : cases) {
        QByteArray text;
        QString error;
        EXPECT_EQ(Run(mixed, c.from, c.to, text, error), 2) << c.mentions;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.mentions))) << error.toStdString();
        // The text is new on each pass, so finding it empty shows that a refused request prints no
        // partial answer.
        EXPECT_TRUE(text.isEmpty());
    }
    // One unit in the span asked for.
    QByteArray text;
    QString error;
    // Units are compared within the span alone, so this half of the mixed file is answered.
    EXPECT_EQ(Run(mixed, "0.010", nullptr, text, error), 0);
    EXPECT_TRUE(text.endsWith("unit=°C\n")) << text.constData();

    // Not a recording, or not there.
    const QByteArray other = Write("date,temperature\n2026-05-02,21.5\n");
    EXPECT_EQ(Run(other, nullptr, nullptr, text, error), 2);
    EXPECT_TRUE(error.contains(QStringLiteral("não é uma gravação"))) << error.toStdString();
    EXPECT_EQ(Run(QFile::encodeName(dir.filePath(QStringLiteral("nada.csv"))), nullptr, nullptr, text, error),
              2);
    EXPECT_TRUE(error.contains(QStringLiteral("nada.csv"))) << error.toStdString();
}

TEST_F(StatsTest, AFileEndingInTheMiddleOfALineCountsItAsSkipped) {
    // The last line breaks off inside its seconds and has no newline. What is left must not become
    // a reading; it counts once in skipped.
    const QByteArray file =
        Write(QByteArray(record::kHeader) + Line("2026-05-02T14:03:07.125-03:00", "0.000", "2.56") +
              "2026-05-02T14:03:07.135-03:00,0.01");
    QByteArray text;
    QString error;
    ASSERT_EQ(Run(file, nullptr, nullptr, text, error), 0);
    EXPECT_TRUE(text.contains("count=1\n"));
    EXPECT_TRUE(text.contains("skipped=1\n"));
}

TEST_F(StatsTest, ASparseFileOfTwentyGigabytesIsAnsweredForWhatItHolds) {
    // With a header and nothing after it but a hole, and with readings on
    // both sides of the hole: the hole is one skipped line.
    const QByteArray header(record::kHeader);
    const QByteArray before = Line("2026-05-02T14:03:07.125-03:00", "0.000", "2.5");
    const QByteArray after = Line("2026-05-02T14:03:07.135-03:00", "0.010", "3.5");
    // The cast comes before the shift because 20 << 30 does not fit an int; it makes 21474836480
    // bytes.
    const off_t huge = off_t(20) << 30;
    // The head goes at the start of the file and the tail at the far end of the hole. The tail's
    // leading newline closes the line of zero bytes, so the reading after it starts a line of its
    // own and is counted; without that newline it would be part of the skipped line.
    const struct {
        QByteArray head, tail;
        const char* answer;
    } cases[] = {
        {header, "", "count=0\n"},
        {header + before, "\n" + after, "count=2\n"},
    };
    for (const auto& c : cases) {
        const QByteArray file = Write(c.head);
        {
            // ReadWrite keeps the head already written, where WriteOnly alone would truncate it.
            // The inner block closes the file, and so flushes the tail, before Stats reads it.
            QFile f(QFile::decodeName(file));
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            // Growing a file this way writes no data: the added range reads as zeros, and takes
            // next to no disk where the file system has sparse files.
            ASSERT_TRUE(f.resize(huge));
            ASSERT_TRUE(f.seek(huge));
            f.write(c.tail);
        }
        QByteArray text;
        QString error;
        ASSERT_EQ(Run(file, nullptr, nullptr, text, error), 0) << error.toStdString();
        EXPECT_TRUE(text.contains(c.answer)) << text.constData();
        EXPECT_TRUE(text.contains("skipped=1\n")) << text.constData();
    }
    // Without a header: refused, saying where the first line should end.
    const QByteArray file = Write("");
    ASSERT_EQ(::truncate(file.constData(), huge), 0);
    QByteArray text;
    QString error;
    EXPECT_EQ(Run(file, nullptr, nullptr, text, error), 2);
    EXPECT_TRUE(error.contains(QStringLiteral("64 KiB"))) << error.toStdString();
}

} // namespace

namespace {

// A recording of three days, a reading a minute (the second day missing,
// as a logger that was off), written whole in one file and as its daily
// files, whose names do not come in the order of their days.
struct Days {
    QByteArray whole;
    QByteArray folder;
    // Filled in time order, so a smaller index is an earlier reading and two sorted indices make a
    // valid span.
    std::vector<std::pair<std::string, std::string>> stamps; // seconds and time of each reading
};

} // namespace

TEST_F(StatsTest, SeveralFilesOrAFolderAreOneRecordingInTheOrderOfTheirReadings) {
    constexpr std::int64_t kStartUtcMs = 1777730400000; // 2026-05-02T14:00:00Z
    constexpr std::int32_t kOffset = -3 * 3600;
    // A fixed seed gives the same values and spans on each run, so a failure can be repeated.
    std::mt19937_64 random(33);
    std::uniform_real_distribution<double> value(-10, 10);
    Days days;
    QByteArray whole = record::kHeader;
    // By name the b- file of the third day sorts before the c- file of the first, so reading in
    // name order would put the days the wrong way round.
    const QString names[3] = {QStringLiteral("dias/c-primeiro.csv"), QStringLiteral("dias/sub/a-segundo.csv"),
                              QStringLiteral("dias/b-terceiro.csv")};
    for (int day : {0, 2}) {
        QByteArray file = record::kHeader;
        for (int m = 0; m < 1440; ++m) {
            // The seconds run on from one start across the files: the third day begins at 2 * 1440
            // * 60000 ms, written "172800.000", and not again at zero.
            const std::int64_t ms = (std::int64_t(day) * 1440 + m) * 60000;
            char seconds[32], v[32];
            std::snprintf(seconds, sizeof seconds, "%lld.000", (long long)(ms / 1000));
            // 17 significant digits are enough for a double to read back as the same value.
            std::snprintf(v, sizeof v, "%.17g", value(random));
            const std::string time = series::TimeText(kStartUtcMs + ms, kOffset);
            const QByteArray line = Line(time.c_str(), seconds, v);
            file += line;
            whole += line;
            days.stamps.push_back({seconds, time});
        }
        WriteAt(names[day], file);
    }
    // Put in a subfolder on purpose: the warning expected about it below shows that folders are
    // searched in depth.
    WriteAt(QStringLiteral("dias/sub/notas.txt"), "leia-me\n");
    // Kept outside "dias", or the folder's answer would take in these readings a second time.
    days.whole = WriteAt(QStringLiteral("inteiro.csv"), whole);
    days.folder = QFile::encodeName(dir.filePath(QStringLiteral("dias")));

    // The folder, and its files named one by one in another order, say what
    // the whole file says, over the whole and over random spans given as
    // seconds or as times of day.
    const QList<QByteArray> named{QFile::encodeName(dir.filePath(names[2])),
                                  QFile::encodeName(dir.filePath(names[0]))};
    std::uniform_int_distribution<std::size_t> pick(0, days.stamps.size() - 1);
    // The first pass leaves both ends open; after it, odd passes give times of day and even ones
    // seconds.
    for (int k = 0; k < 24; ++k) {
        std::size_t a = pick(random), b = pick(random);
        if (a > b)
            std::swap(a, b);
        const bool ofDay = k % 2 == 1;
        const std::string from = ofDay ? days.stamps[a].second : days.stamps[a].first;
        const std::string to = ofDay ? days.stamps[b].second : days.stamps[b].first;
        const char* f = k == 0 ? nullptr : from.c_str();
        const char* t = k == 0 ? nullptr : to.c_str();
        QByteArray expected, text;
        QString error;
        QStringList warnings;
        ASSERT_EQ(Run(days.whole, f, t, expected, error), 0) << error.toStdString();
        ASSERT_EQ(Run(days.folder, f, t, text, error, &warnings), 0) << error.toStdString();
        // The whole text must match, down to the last digit of mean and rms. It also means that
        // the second file's header is not counted in skipped, since the single file has just one
        // header.
        EXPECT_EQ(text.toStdString(), expected.toStdString()) << from << " " << to;
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings[0].contains(QStringLiteral("notas.txt"))) << warnings[0].toStdString();
        EXPECT_TRUE(warnings[0].contains(QStringLiteral("não é uma gravação"))) << warnings[0].toStdString();
        ASSERT_EQ(Run(named, f, t, text, error, &warnings), 0) << error.toStdString();
        EXPECT_EQ(text.toStdString(), expected.toStdString()) << from << " " << to;
    }

    // A file named twice, by itself and by its folder, is read once.
    QByteArray once, twice;
    QString error;
    QStringList warnings;
    ASSERT_EQ(Run(days.folder, nullptr, nullptr, once, error), 0);
    // Reading the file again would double its 1440 readings in count, so an equal answer proves it
    // was taken once, and the warning says so.
    ASSERT_EQ(Run({days.folder, named[0]}, nullptr, nullptr, twice, error, &warnings), 0);
    EXPECT_EQ(twice, once);
    EXPECT_TRUE(warnings.join('\n').contains(QStringLiteral("lido uma vez só"))) << warnings.join('\n').toStdString();
}

TEST_F(StatsTest, OfSeveralFilesWhatIsNoRecordingIsToldAndNoneLeftIsAnError) {
    const QByteArray volts =
        WriteAt(QStringLiteral("v.csv"), QByteArray(record::kHeader) + Line("2026-05-02T14:03:07.125-03:00",
                                                                            "0.000", "2.56", "V"));
    const QByteArray degrees =
        WriteAt(QStringLiteral("c.csv"), QByteArray(record::kHeader) + Line("2026-05-03T14:03:07.125-03:00",
                                                                            "0.000", "21.5", "°C"));
    const QByteArray other = WriteAt(QStringLiteral("outro.csv"), "date,temperature\n2026-05-02,21.5\n");
    const QByteArray missing = QFile::encodeName(dir.filePath(QStringLiteral("nada.csv")));
    QByteArray text;
    QString error;
    QStringList warnings;
    // Units that differ across files are mixed units all the same.
    EXPECT_EQ(Run({volts, degrees}, nullptr, nullptr, text, error), 2);
    EXPECT_TRUE(error.contains(QStringLiteral("mais de uma unidade (V, °C)"))) << error.toStdString();
    // Each file that is none named; the others read.
    ASSERT_EQ(Run({other, volts, missing}, nullptr, nullptr, text, error, &warnings), 0) << error.toStdString();
    EXPECT_TRUE(text.startsWith("count=1\nmin=2.56\n")) << text.constData();
    ASSERT_EQ(warnings.size(), 2) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("outro.csv")));
    EXPECT_TRUE(warnings[1].contains(QStringLiteral("nada.csv")));
    // None left.
    EXPECT_EQ(Run({other, missing}, nullptr, nullptr, text, error), 2);
    EXPECT_TRUE(error.contains(QStringLiteral("nenhuma gravação")) && error.contains(QStringLiteral("outro.csv")))
        << error.toStdString();
    const QByteArray empty = QFile::encodeName(dir.filePath(QStringLiteral("vazia")));
    QDir().mkpath(QFile::decodeName(empty));
    // An existing folder with no files gets a message of its own, apart from that for files that
    // are not recordings.
    EXPECT_EQ(Run(empty, nullptr, nullptr, text, error), 2);
    EXPECT_TRUE(error.contains(QStringLiteral("não tem arquivos"))) << error.toStdString();
}
