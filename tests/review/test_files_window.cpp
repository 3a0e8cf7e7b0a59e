// The review window on several recordings at once, as the recorder leaves
// them (a file a day, in folders by month): a folder given on the command
// line or several files opened read as one trace, what is no recording
// named once and the rest shown; the figures and the lines exported
// between cursors on either side of a file boundary; the last file
// followed as it grows.

#include "Recordings.h"
#include "record/CommandLine.h"
#include "review/FilesTrace.h"
#include "review/ReviewWindow.h"
#include "review/TraceView.h"
#include "support/Recorders.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace review;
using testing_review::Lines;

constexpr std::time_t kDay0 = 1777741380; // 2026-05-02 17:03 UTC

// Each test starts from the same small tree in a temporary folder: two recordings of 100 readings
// and one text file beside them. A fatal failure in SetUp keeps the test body from running, so the
// tests rely on the tree and the window being there.
class FilesWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("2026/05")));
        // Two days, a file each, readings 1.0 to 5.9 in steps of 0.1.
        for (int day = 0; day < 2; ++day) {
            Lines lines;
            std::string text = testing_review::Header();
            for (int i = 0; i < 100; ++i) {
                // The value starts over after fifty readings: i = 49 gives 5.9, i = 50 gives 1.0
                // again, so a file ends at 5.9 and the next begins at 1.0. The steps are 10 ms, so
                // a file covers 990 ms. Each line is also kept as text, for the export to be
                // compared with.
                readings[day].push_back(lines.At(kDay0 + 86400 * day, 10 * i, 1 + (i % 50) / 10.0, 1));
                text += readings[day].back();
            }
            paths[day] =
                Write(day == 0 ? "2026/05/bench1-2026-05-02.csv" : "2026/05/bench1-2026-05-03.csv", text);
        }
        // Lies beside the recordings, so a test that opens the whole folder has to expect one
        // message about it.
        Write("2026/05/notas.txt", "comprar papel\n");
        window = std::make_unique<TReviewWindow>();
        // The unique_ptr owns the window; were Qt to delete it on close as well, it would be
        // destroyed twice.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    // Takes a name relative to the temporary folder, as UTF-8, and returns the full path in the
    // file system's encoding. The check is an EXPECT because gtest's ASSERT macros need a function
    // that returns void.
    QByteArray Write(const char* name, const std::string& content) {
        const QByteArray path = QFile::encodeName(dir.filePath(QString::fromUtf8(name)));
        EXPECT_TRUE(testing_review::WriteFile(path, content));
        return path;
    }
    // OpenFiles returns while the reading is still under way, so the wait is what lets a test look
    // at the trace or the messages next. A test that must act during the reading calls OpenFiles
    // itself.
    void Open(const QList<QByteArray>& names) {
        window->OpenFiles(names);
        window->WaitIdle();
    }
    // Gives 0 when there is no trace, so a failed opening shows up as a wrong count instead of a
    // null dereference.
    std::size_t Size() const { return window->CurrentTrace() ? window->CurrentTrace()->Size() : 0; }

    QTemporaryDir dir;
    RecordingMessages boxes;
    std::vector<std::string> readings[2];
    QByteArray paths[2];
    // Declared last and so destroyed first, while the message collector and the folder with the
    // open files still exist.
    std::unique_ptr<TReviewWindow> window;
};

TEST_F(FilesWindowTest, TheCommandLineTakesSeveralNamesForTheReview) {
    // The names run from --review, or from the value after its equals sign, to the end of the
    // line. Options before it, such as -platform, do no harm; an option among the names, or no
    // name at all, makes the answer false.
    const struct {
        std::vector<const char*> args;
        bool review;
        QList<QByteArray> files;
    } cases[] = {
        {{"tensiograf", "--review", "a.csv"}, true, {"a.csv"}},
        {{"tensiograf", "--review", "a.csv", "b.csv", "pasta"}, true, {"a.csv", "b.csv", "pasta"}},
        {{"tensiograf", "--review=a.csv", "b.csv"}, true, {"a.csv", "b.csv"}},
        {{"tensiograf", "-platform", "offscreen", "--review", "a.csv", "b.csv"}, true, {"a.csv", "b.csv"}},
        {{"tensiograf", "--review", "a.csv", "--force", "b.csv"}, false, {}},
        {{"tensiograf", "--stats", "a.csv", "b.csv"}, false, {}},
        {{"tensiograf", "--review"}, false, {}},
    };
    for (const auto& c : cases) {
        std::vector<QByteArray> owned(c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // By reference, since argv must point into the strings that owned holds; pointers into
        // loop copies would dangle. For the same reason owned must not grow after this.
        for (QByteArray& a : owned)
            argv.push_back(a.data());
        // The closing null that main's argv has; the count passed below comes from owned and
        // leaves it out.
        argv.push_back(nullptr);
        QList<QByteArray> files;
        EXPECT_EQ(cli::ReviewFile(int(owned.size()), argv.data(), files), c.review) << c.args.size();
        if (c.review) {
            EXPECT_EQ(files, c.files) << c.args.size();
        }
    }
}

TEST_F(FilesWindowTest, AFolderIsShownAsOneTraceAndWhatIsNoRecordingNamedOnce) {
    Open({QFile::encodeName(dir.path())});
    // The recordings lie two levels below the folder given, so a count of 200 also shows that
    // subfolders are searched.
    ASSERT_EQ(Size(), 200u);
    ASSERT_EQ(boxes.messages.size(), 1) << boxes.messages.join('\n').toStdString();
    EXPECT_TRUE(boxes.messages[0].contains(QStringLiteral("notas.txt"))) << boxes.messages[0].toStdString();
    EXPECT_FALSE(boxes.messages[0].contains(QStringLiteral("bench1")));
    EXPECT_EQ(window->windowTitle(),
              QStringLiteral("Revisão — 2 arquivos: bench1-2026-05-02.csv … bench1-2026-05-03.csv"));
    const Trace& t = *window->CurrentTrace();
    // Reading 100 is the first of the second file, a day after reading 99, so no line may join the
    // two.
    EXPECT_TRUE(t.GapBefore(100));
    EXPECT_EQ(t.Wall(100).utcMs, std::int64_t(kDay0 + 86400) * 1000);

    // The figures between cursors on either side of the boundary: the
    // readings of both files, the crossings carried from one to the next.
    window->View()->PlaceCursor(false, double(t.TimeMs(90)));
    // Both ends count: readings 90 to 99 of the first file and 100 to 109 of the second make the
    // 20 expected below.
    window->View()->PlaceCursor(true, double(t.TimeMs(109)));
    window->EditLimiar->setText(QStringLiteral("2.5"));
    const QString figures = window->FiguresTextNow();
    EXPECT_TRUE(figures.contains(QStringLiteral("Leituras\t20\n"))) << figures.toStdString();
    // 5.0 .. 5.9, then 1.0 .. 1.9: above, then below, once each.
    window->ComboCruzamento->setCurrentIndex(2);
    // The first reading in the span counts as a crossing itself: 5.0 is above 2.5, then 1.0 at
    // reading 100 is below, which makes 2. The space after the digit keeps a 20 from matching.
    EXPECT_TRUE(window->FiguresTextNow().contains(QStringLiteral("Cruzamentos\t2 ")))
        << window->FiguresTextNow().toStdString();
}

TEST_F(FilesWindowTest, TheLinesBetweenCursorsAreExportedFileByFile) {
    // Named one by one, in any order: shown in the order of their times.
    Open({paths[1], paths[0]});
    ASSERT_EQ(Size(), 200u);
    EXPECT_TRUE(boxes.messages.isEmpty()) << boxes.messages.join('\n').toStdString();
    const Trace& t = *window->CurrentTrace();
    window->View()->PlaceCursor(true, double(t.TimeMs(109)));
    window->View()->PlaceCursor(false, double(t.TimeMs(90)));
    const QString target = dir.filePath(QStringLiteral("trecho.csv"));
    // Stands in for the save dialog, which would otherwise wait for a user. The suggested name
    // comes from the earliest file, although that one was named second.
    window->AskSaveName = [&](QWidget*, const QString&, const QString& suggested, const QString&) {
        EXPECT_TRUE(suggested.endsWith(QStringLiteral("bench1-2026-05-02-trecho.csv")))
            << suggested.toStdString();
        return target;
    };
    window->ExportarCsv->trigger();
    window->WaitIdle();
    ASSERT_TRUE(boxes.messages.isEmpty()) << boxes.messages.join('\n').toStdString();
    // One header only: the second file's header must not turn up in the middle of the export.
    std::string expected = testing_review::Header();
    for (int i = 90; i < 100; ++i)
        expected += readings[0][std::size_t(i)];
    for (int i = 0; i < 10; ++i)
        expected += readings[1][std::size_t(i)];
    QFile out(target);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll().toStdString(), expected);
    EXPECT_TRUE(window->Notice().contains(QStringLiteral("20 leituras exportadas")))
        << window->Notice().toStdString();
    // And read back, the two parts are two recordings one after the other.
    auto back = testing_review::Open(QFile::encodeName(target));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Readings().Size(), 20u);
    // The copied lines keep their own times, so at reading 10 the elapsed time goes from 990 ms
    // back to 0 while the wall clock moves on a day.
    EXPECT_TRUE(back->Readings().GapBefore(10));
    EXPECT_EQ(back->Wall(10).utcMs, std::int64_t(kDay0 + 86400) * 1000);
}

TEST_F(FilesWindowTest, OnlyTheLastFileIsFollowed) {
    Open({QFile::encodeName(dir.path())});
    ASSERT_EQ(Size(), 200u);
    Lines more;
    std::string text;
    // Goes on where the file stopped: its last reading was at 990 ms, the first new one is at 1000
    // ms. Thirty more readings bring the trace to 230.
    for (int i = 100; i < 130; ++i)
        text += more.At(kDay0 + 86400, 10 * i, 2.0, 1);
    ASSERT_TRUE(testing_review::AppendFile(paths[1], text));
    // qWaitFor keeps the event loop running, so the window can notice the growth; a plain sleep
    // would block it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Size() == 230; }, 5000)) << Size() << " readings";
    const Trace& t = *window->CurrentTrace();
    EXPECT_EQ(t.Value(229), 2.0);
    EXPECT_LT(t.TimeMs(228), t.TimeMs(229));
}

TEST_F(FilesWindowTest, ReadingAllTheFilesCanBeCancelled) {
    Open({paths[0]});
    ASSERT_EQ(Size(), 100u);
    // Many small pieces, one thread: cancelled long before the end.
    window->ReadOptions.pieceBytes = 16 * 1024;
    window->ReadOptions.threads = 1;
    Lines lines;
    std::string text = testing_review::Header();
    for (int i = 0; i < 200000; ++i)
        text += lines.At(kDay0 + 2 * 86400, 10 * i, 1 + (i % 50) / 10.0, 1);
    const QByteArray big = Write("2026/05/bench1-2026-05-04.csv", text);
    // Not through Open, whose wait would let the reading finish before the cancel.
    window->OpenFiles({paths[1], big});
    EXPECT_TRUE(window->Busy());
    EXPECT_FALSE(window->Progresso->isHidden());
    window->Cancelar->click();
    // The click only asks for the cancel; the notice and the hidden progress bar are checked once
    // the work has ended.
    window->WaitIdle();
    EXPECT_TRUE(boxes.messages.isEmpty()) << "a cancel is no failure";
    EXPECT_TRUE(window->Notice().contains(QStringLiteral("cancelada"))) << window->Notice().toStdString();
    EXPECT_EQ(Size(), 100u) << "what was shown stays";
    EXPECT_TRUE(window->Progresso->isHidden());
}

TEST_F(FilesWindowTest, AFolderIsReadByItsNamesBytesEachFileOnce) {
    const QByteArray month = QFile::encodeName(dir.filePath(QStringLiteral("2026/05")));
    // A name that is no UTF-8, a link back up the tree, a FIFO.
    Lines lines;
    std::string text = testing_review::Header();
    for (int i = 0; i < 10; ++i)
        text += lines.At(kDay0 + 3 * 86400, 10 * i, 3.0, 1);
    // Written by its bytes and not through Write, which decodes the name as UTF-8 and would lose
    // the two invalid ones.
    ASSERT_TRUE(testing_review::WriteFile(month + "/medidas-\xff\xfe.csv", text));
    // The link leads from 2026/05 back to 2026; following it would find the same recordings again,
    // level after level.
    ASSERT_EQ(::symlink("..", (month + "/volta").constData()), 0);
    // Named like a recording, so the name alone cannot rule it out. Opening a FIFO for reading
    // normally blocks until someone writes, which would hang the test.
    ASSERT_EQ(::mkfifo((month + "/fila.csv").constData(), 0600), 0);
    Open({QFile::encodeName(dir.path())});
    // 100 + 100 from the two days and 10 from the file with the odd name, whose later date puts
    // its readings last.
    ASSERT_EQ(Size(), 210u);
    EXPECT_EQ(window->CurrentTrace()->Value(209), 3.0);
    ASSERT_EQ(boxes.messages.size(), 1) << boxes.messages.join('\n').toStdString();
    EXPECT_TRUE(boxes.messages[0].contains(QStringLiteral("fila.csv"))) << boxes.messages[0].toStdString();
    EXPECT_TRUE(boxes.messages[0].contains(QStringLiteral("notas.txt")));
    EXPECT_FALSE(boxes.messages[0].contains(QStringLiteral("bench1"))) << "each file once";
}

TEST_F(FilesWindowTest, NothingToShowIsSaidOnce) {
    // One file exists but is no recording, the other was not created; both must end up in the same
    // single message, with no trace left to show.
    Open({QFile::encodeName(dir.filePath(QStringLiteral("2026/05/notas.txt"))),
          QFile::encodeName(dir.filePath(QStringLiteral("nada.csv")))});
    EXPECT_EQ(window->CurrentTrace(), nullptr);
    ASSERT_EQ(boxes.messages.size(), 1) << boxes.messages.join('\n').toStdString();
    EXPECT_TRUE(boxes.messages[0].contains(QStringLiteral("notas.txt")));
    EXPECT_TRUE(boxes.messages[0].contains(QStringLiteral("nada.csv")));
}

} // namespace
