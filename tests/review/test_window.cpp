// The review window on recordings as users meet them: each kind of bad
// input gives a clear message (or, for lines skipped, one notice) and never
// a crash or a frozen window, since files are read away from the window's
// thread; long reading can be cancelled; a file still being written is
// followed; the readings between the cursors are exported as their own
// lines, byte for byte, and the view as PNG and SVG; the figures are copied.

#include "Recordings.h"
#include "review/Export.h"
#include "review/Overview.h"
#include "review/ReviewWindow.h"
#include "review/TraceView.h"
#include "support/Recorders.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace review;
using testing_review::Lines;

// Readings from wall time 1777741380 (2026-05-02 17:03 UTC) on, at 10 ms.
std::string Readings(Lines& lines, int from, int to) {
    // From `from` up to but not including `to`, with reading 0 at 0 ms. The values climb from 1.0
    // to 5.9 in steps of 0.1 and fall back every 50 readings, which the test of the figures counts
    // on. One `lines` serves all the calls of a test.
    std::string text;
    for (int i = from; i < to; ++i)
        text += lines.At(1777741380, 10 * i, 1 + (i % 50) / 10.0, 1);
    return text;
}

class ReviewWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        window = std::make_unique<TReviewWindow>();
        // The window belongs to the unique_ptr. If closing it also deleted it, it would be deleted
        // a second time at the end of the test.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    QByteArray Path(const char* name) const {
        return QFile::encodeName(dir.filePath(QString::fromUtf8(name)));
    }
    QByteArray Write(const char* name, const std::string& content) {
        const QByteArray path = Path(name);
        EXPECT_TRUE(testing_review::WriteFile(path, content));
        return path;
    }
    // Files are read on another thread, so this waits until the window is idle and the caller can
    // check the outcome at once. Tests that look at a reading while it runs call OpenFile
    // themselves.
    void Open(const QByteArray& path) {
        window->OpenFile(path);
        window->WaitIdle();
    }
    // 0 stands for no trace as well as for a trace without readings; tests that must tell them
    // apart look at CurrentTrace too.
    std::size_t Size() const { return window->CurrentTrace() ? window->CurrentTrace()->Size() : 0; }

    QTemporaryDir dir;
    RecordingMessages boxes;
    Lines lines;
    // Declared last so that it is destroyed first, while the messages' recorder and the folder
    // still exist.
    std::unique_ptr<TReviewWindow> window;
};

TEST_F(ReviewWindowTest, FilesThatAreNoRecordingAreRefusedWithTheReason) {
    // The literal is split because E is a hexadecimal digit and would be taken into the escape
    // before it.
    std::string binary = "\x7f"
                         "ELF\x02\x01\x01";
    // The length is given because the text begins with zero bytes, at which a plain C string would
    // end.
    binary += std::string("\0\0\0\0\x93\xff\n\x01", 8);
    binary += std::string(300, '\0');
    const struct {
        const char* name;
        std::string content;
        const char* reason;
    } cases[] = {
        {"vazio.csv", "", "o arquivo está vazio"},
        {"outro.csv", "a,b,c\n1,2,3\n4,5,6\n", "não é uma gravação do Tensiograf"},
        {"binario.csv", binary, "não é uma gravação do Tensiograf"},
    };
    // A good recording first: a bad one leaves it shown.
    Open(Write("boa.csv", testing_review::Header() + Readings(lines, 0, 100)));
    ASSERT_EQ(Size(), 100u);
    for (const auto& c : cases) {
        // Emptied for each case, so that exactly one message must come from this file and not from
        // the one before.
        boxes.messages.clear();
        Open(Write(c.name, c.content));
        ASSERT_EQ(boxes.messages.size(), 1) << c.name;
        EXPECT_TRUE(boxes.messages[0].contains(QString::fromUtf8(c.reason)))
            << boxes.messages[0].toStdString();
        EXPECT_TRUE(boxes.messages[0].contains(QString::fromUtf8(c.name))) << "the message names the file";
        EXPECT_EQ(Size(), 100u) << "what was shown stays";
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Revisão — boa.csv"));
    }
}

TEST_F(ReviewWindowTest, AFifoIsRefusedWithoutWaitingForAWriter) {
    const QByteArray path = Path("fifo.csv");
    ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here. A reader that opened it that way would hang in this call.
    Open(path);
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_TRUE(boxes.messages[0].contains(QStringLiteral("é um FIFO"))) << boxes.messages[0].toStdString();
    EXPECT_EQ(window->CurrentTrace(), nullptr);
}

TEST_F(ReviewWindowTest, AFileTooLargeForTheMemoryIsRefusedBeforeItIsRead) {
    // Set before the file is opened. A line takes more than 20 bytes, so 20000 of them are over
    // 400000 bytes against a budget of 65536.
    window->ReadOptions.memoryBudget = 64 * 1024;
    Open(Write("grande.csv", testing_review::Header() + Readings(lines, 0, 20000)));
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_TRUE(boxes.messages[0].contains(QStringLiteral("MB de memória")))
        << boxes.messages[0].toStdString();
    EXPECT_EQ(window->CurrentTrace(), nullptr);
}

TEST_F(ReviewWindowTest, LinesThatDoNotParseAreSkippedAndToldOnce) {
    std::string text = testing_review::Header() + Readings(lines, 0, 50);
    text += "isto não é uma linha\n";
    // This line has all its fields and a valid time, and only its value is no number. With the
    // plain text before it and the control characters after, three lines are skipped, and 50 + 10
    // + 10 readings remain.
    text += "2026-05-02T14:03:08-03:00,0.5,,,5,1,abc,V,\n"; // no number
    text += Readings(lines, 50, 60);
    text += "\x01\x02\x03\n";
    text += Readings(lines, 60, 70);
    Open(Write("sujo.csv", text));
    EXPECT_TRUE(boxes.messages.isEmpty()) << "skipped lines are no refusal";
    EXPECT_EQ(Size(), 70u);
    EXPECT_EQ(window->Notice(), QStringLiteral("3 linhas ignoradas"));
}

TEST_F(ReviewWindowTest, AHeaderAloneThenAFileThatGrowsIsFollowed) {
    const QByteArray path = Write("crescendo.csv", testing_review::Header());
    Open(path);
    EXPECT_TRUE(boxes.messages.isEmpty());
    // A header alone is a recording with no readings: a trace that is there and empty, where a
    // refused file leaves none.
    ASSERT_NE(window->CurrentTrace(), nullptr);
    EXPECT_EQ(Size(), 0u);
    // Lines come, the last one only in part: it waits until it is whole.
    const std::string more = Readings(lines, 0, 30);
    // The first 20 bytes of reading 30 come without their line end. The count must stop at 30, and
    // the half line must not be told as skipped, which the empty notice below confirms.
    ASSERT_TRUE(testing_review::AppendFile(path, more + Readings(lines, 30, 31).substr(0, 20)));
    // qWaitFor runs the event loop while it waits, so the window can notice the file's growth. It
    // returns as soon as the condition holds and gives up after two seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Size() == 30; }, 2000)) << Size() << " readings";
    ASSERT_TRUE(testing_review::AppendFile(path, Readings(lines, 30, 31).substr(20)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Size() == 31; }, 2000)) << "the torn line, once whole";
    EXPECT_TRUE(window->Notice().isEmpty()) << window->Notice().toStdString();
    // The view, which showed the end, follows it.
    EXPECT_EQ(window->View()->View().t1, double(window->CurrentTrace()->TimeMs(30)));
}

TEST_F(ReviewWindowTest, AFileDeletedWhileOpenIsToldAndWhatWasReadStaysACutOneIsReadAgain) {
    // Two ways to lose data under an open window. Cut to 300 bytes, the file is read again and
    // shows less; unlinked, there is nothing to read again and the 200 readings in memory stay.
    for (const bool deleted : {false, true}) {
        const std::string text = testing_review::Header() + Readings(lines, 0, 200);
        const QByteArray path = Write(deleted ? "apagado.csv" : "cortado.csv", text);
        Open(path);
        ASSERT_EQ(Size(), 200u);
        if (deleted)
            ASSERT_EQ(::unlink(path.constData()), 0);
        else
            ASSERT_EQ(::truncate(path.constData(), 300), 0);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return window->Notice().contains(deleted ? QStringLiteral("foi apagado")
                                                         : QStringLiteral("Foi lido de novo"));
            },
            2000))
            << window->Notice().toStdString();
        if (deleted) {
            EXPECT_EQ(Size(), 200u);
        } else {
            // The readings the file still has, from its start.
            EXPECT_TRUE(window->Notice().contains(QStringLiteral("foi encurtado")));
            // The whole lines within the first 300 bytes, less one for the header. The line cut in
            // two at the end has no line end and is not counted.
            EXPECT_EQ(Size(), std::size_t(std::count(text.begin(), text.begin() + 300, '\n') - 1));
        }
        EXPECT_TRUE(boxes.messages.isEmpty());
    }
}

TEST_F(ReviewWindowTest, ARecordingWrittenAnewInPlaceIsReadAgainAndAnExportOfTheOldOneRefused) {
    const QByteArray path = Write("mesmo-nome.csv", testing_review::Header() + Readings(lines, 0, 200));
    Open(path);
    ASSERT_EQ(Size(), 200u);
    const auto* shown = dynamic_cast<const FileTrace*>(window->CurrentTrace());
    ASSERT_NE(shown, nullptr);
    // Readings 10 to 59 of the old recording, chosen before the file changes. `shown` belongs to
    // the window's trace, which is replaced further down, so it is not used after this.
    const LineCopy copy(shown->Recording(), 10, 59);

    // Another recording under the same name, into the same file, longer
    // than the first: its lines parse just as well.
    Lines other;
    std::string anew = testing_review::Header();
    for (int i = 0; i < 300; ++i)
        anew += other.At(1777760000, 20 * i, 7 + (i % 10) / 10.0, 1);
    // O_TRUNC keeps the same file under the name, where a rename would put another in its place.
    // It ends up longer than before, so a look at the size alone would take it for a recording
    // that grew.
    const int fd = ::open(path.constData(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, anew.data(), anew.size()), ssize_t(anew.size()));
    ::close(fd);

    QByteArray out;
    QString error;
    // Tried before the test waits for the window to read the file again. The copy has to find out
    // by itself that the lines at its places are no longer the ones chosen.
    EXPECT_FALSE(copy.Write(out, nullptr, {}, &error)) << "copied " << out.size() << " bytes";
    EXPECT_TRUE(error.contains(QStringLiteral("gravado de novo"))) << error.toStdString();

    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window->Notice().contains(QStringLiteral("Foi lido de novo")); }, 5000))
        << window->Notice().toStdString();
    // The notice is waited for first: before the new reading has begun the window may be idle, and
    // WaitIdle alone could return with the old trace still shown.
    window->WaitIdle();
    ASSERT_EQ(Size(), 300u) << "the new recording's readings, from its start";
    const Trace& t = *window->CurrentTrace();
    for (std::size_t i = 0; i < 300; ++i)
        ASSERT_EQ(t.Value(i), 7 + double(i % 10) / 10.0) << i;
    EXPECT_EQ(t.LineWall(0).utcMs, 1777760000000);
    EXPECT_TRUE(boxes.messages.isEmpty());
}

TEST_F(ReviewWindowTest, SecondsThatGoBackStartAnotherRunAfterAGap) {
    // Two recordings joined: the second's seconds start again.
    std::string joined = testing_review::Header() + Readings(lines, 0, 100);
    Lines second;
    // The wall time starts about an hour after the first recording (1777745000 - 1777741380 = 3620
    // s), while the seconds start again from 0. Taken as they stand, those seconds would put
    // reading 100 back at the time of reading 0.
    for (int i = 0; i < 100; ++i)
        joined += second.Line(1777745000 + i / 100, long(i % 100) * 10, 10 * i, 3.0, 1);
    Open(Write("juntas.csv", joined));
    const Trace& t = *window->CurrentTrace();
    ASSERT_EQ(t.Size(), 200u);
    for (std::size_t i = 1; i < 200; ++i)
        ASSERT_LT(t.TimeMs(i - 1), t.TimeMs(i)) << "readings in order on one time line, at " << i;
    EXPECT_TRUE(t.GapBefore(100)) << "the second recording follows a gap";
    EXPECT_EQ(t.Wall(100).utcMs, 1777745000000) << "labelled as its own line says";
}

TEST_F(ReviewWindowTest, ANameThatIsNoUtf8IsOpenedByItsBytes) {
    // Put together as bytes, not with Path: that goes through a QString, which cannot hold bytes
    // that are no UTF-8, and the name would come out different. The title is checked only up to
    // those bytes.
    const QByteArray path = QFile::encodeName(dir.path()) + "/medidas-\xff\xfe.csv";
    ASSERT_TRUE(testing_review::WriteFile(path, testing_review::Header() + Readings(lines, 0, 10)));
    Open(path);
    EXPECT_TRUE(boxes.messages.isEmpty()) << boxes.messages.join('\n').toStdString();
    EXPECT_EQ(Size(), 10u);
    EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("Revisão — medidas-")));
}

TEST_F(ReviewWindowTest, ReadingShowsItsProgressAndCanBeCancelled) {
    Open(Write("pequena.csv", testing_review::Header() + Readings(lines, 0, 10)));
    // Many small pieces, one thread: cancelled long before its end.
    window->ReadOptions.pieceBytes = 16 * 1024;
    window->ReadOptions.threads = 1;
    const QByteArray big = Write("longa.csv", testing_review::Header() + Readings(lines, 0, 300000));
    window->OpenFile(big);
    EXPECT_TRUE(window->Busy());
    // isHidden and not isVisible: the window is not shown in this test, and a child of a window
    // that is not shown is never visible, whatever its own state.
    EXPECT_FALSE(window->Progresso->isHidden());
    EXPECT_FALSE(window->Cancelar->isHidden());
    // Clicked before the event loop runs again, so the window must be ready to cancel as soon as
    // OpenFile returns.
    window->Cancelar->click();
    window->WaitIdle();
    EXPECT_TRUE(boxes.messages.isEmpty()) << "a cancel is no failure";
    EXPECT_TRUE(window->Notice().contains(QStringLiteral("cancelada"))) << window->Notice().toStdString();
    EXPECT_EQ(Size(), 10u) << "what was shown stays";
    EXPECT_TRUE(window->Progresso->isHidden());
}

TEST_F(ReviewWindowTest, ALargeFileIsPreviewedAsPointsWithNothingMeasuredUntilItIsRead) {
    // From this size on a file gets a preview, so 0 lets this one have it. The small pieces and
    // the single thread keep the reading going long enough for the preview to be seen.
    window->PreviewFrom = 0;
    window->ReadOptions.pieceBytes = 16 * 1024;
    window->ReadOptions.threads = 1;
    Open(Write("pequena.csv", "")); // refused: nothing shown
    boxes.messages.clear();
    const QByteArray path = Write("previa.csv", testing_review::Header() + Readings(lines, 0, 200000));
    window->OpenFile(path);
    // Ends on a finished reading too, so that a preview that did not come fails at the next line
    // and does not use up the ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->View()->Preview() || !window->Busy(); }, 10000));
    ASSERT_TRUE(window->View()->Preview()) << "read before a preview came";
    // A reference into the window's present trace. The full recording takes its place once reading
    // ends, so it is not used after WaitIdle.
    const Trace& preview = *window->CurrentTrace();
    EXPECT_GT(preview.Size(), 1000u);
    EXPECT_LE(preview.Size(), 2400u);
    for (std::size_t i = 1; i < preview.Size(); ++i)
        EXPECT_TRUE(preview.GapBefore(i)) << "the preview's readings are never joined";
    // Nothing is measured from it: no cursors, no figures, no export.
    window->View()->PlaceCursor(false, double(preview.TimeMs(10)));
    // The request to place A is ignored without a message, which keeps the figures below at their
    // dash.
    EXPECT_FALSE(window->View()->CursorA().placed);
    for (const FigureRow& r : window->Rows())
        EXPECT_EQ(r.value, QStringLiteral("—")) << r.name.toStdString();
    EXPECT_FALSE(window->ExportarCsv->isEnabled());
    window->WaitIdle();
    EXPECT_FALSE(window->View()->Preview());
    EXPECT_EQ(Size(), 200000u);
    EXPECT_TRUE(window->ExportarCsv->isEnabled());
    EXPECT_TRUE(boxes.messages.isEmpty());
}

TEST_F(ReviewWindowTest, TheReadingsBetweenTheCursorsAreExportedLineForLine) {
    // A quoted unit, a line that ends in CR LF, a line that does not parse.
    std::string text = testing_review::Header();
    std::vector<std::string> readings;
    for (int i = 0; i < 40; ++i) {
        std::string line = lines.At(1777741380, 10 * i, 1.5 + i, 3, i % 7 == 3 ? "V,x" : "V");
        // Placed before the final line feed, so this one line ends in CR LF. An export that split
        // lines and wrote them anew with its own endings would differ here.
        if (i == 20)
            line.insert(line.size() - 1, "\r");
        readings.push_back(line);
        text += line;
        if (i == 15)
            text += "uma linha ruim\n";
    }
    const QByteArray source = Write("fonte.csv", text);
    Open(source);
    ASSERT_EQ(Size(), 40u);
    const Trace& t = *window->CurrentTrace();
    // A goes at reading 12 and B at 25, with B placed first. Both ends are exported: 25 - 12 + 1 =
    // 14 lines. The bad line after reading 15 lies between them and is left out; the quoted units
    // of readings 17 and 24 and the CR LF of reading 20 are kept.
    window->View()->PlaceCursor(true, double(t.TimeMs(25)));
    window->View()->PlaceCursor(false, double(t.TimeMs(12)));
    const QString target = dir.filePath(QStringLiteral("trecho.csv"));
    // Stands in for the file dialog, which would wait for a user. It holds `target` by reference
    // and so is good only within this test.
    window->AskSaveName = [&](QWidget*, const QString&, const QString& suggested, const QString&) {
        EXPECT_TRUE(suggested.endsWith(QStringLiteral("fonte-trecho.csv"))) << suggested.toStdString();
        return target;
    };
    window->ExportarCsv->trigger();
    window->WaitIdle();
    ASSERT_TRUE(boxes.messages.isEmpty()) << boxes.messages.join('\n').toStdString();
    std::string expected = testing_review::Header();
    for (int i = 12; i <= 25; ++i)
        expected += readings[std::size_t(i)];
    QFile out(target);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll().toStdString(), expected);
    EXPECT_TRUE(window->Notice().contains(QStringLiteral("14 leituras exportadas")))
        << window->Notice().toStdString();

    // Never onto the recording itself.
    window->AskSaveName = [&](QWidget*, const QString&, const QString&, const QString&) {
        return QFile::decodeName(source);
    };
    window->ExportarCsv->trigger();
    window->WaitIdle();
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_TRUE(boxes.messages[0].contains(QStringLiteral("é a própria gravação")));
    QFile again(QFile::decodeName(source));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    // The whole file is compared, since a target opened for writing before the refusal would
    // already be empty.
    EXPECT_EQ(again.readAll().toStdString(), text);

    // Without both cursors there is nothing to export: said so.
    boxes.messages.clear();
    window->View()->ClearCursors();
    // No WaitIdle here: with no cursors there is no work to hand to the other thread, and the
    // message must be there when the trigger returns.
    window->ExportarCsv->trigger();
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_TRUE(boxes.messages[0].contains(QStringLiteral("Ponha os cursores")));
}

TEST_F(ReviewWindowTest, PicturesAreWrittenWholeAtOneAndTwiceThePixels) {
    Open(Write("figura.csv", testing_review::Header() + Readings(lines, 0, 5000)));
    window->resize(1100, 700);
    QString next;
    // `next` is captured by reference, so each change of it gives the following export its file
    // name without a new callback. The pictures are read right after the triggers, without waiting
    // for idle, so they must be written before a trigger returns.
    window->AskSaveName = [&](QWidget*, const QString&, const QString&, const QString&) { return next; };
    next = dir.filePath(QStringLiteral("um.png"));
    window->ExportarPng->trigger();
    next = dir.filePath(QStringLiteral("dois.png"));
    window->ExportarPng2x->trigger();
    next = dir.filePath(QStringLiteral("vetor.svg"));
    window->ExportarSvg->trigger();
    EXPECT_TRUE(boxes.messages.isEmpty()) << boxes.messages.join('\n').toStdString();
    const QImage one(dir.filePath(QStringLiteral("um.png"))), two(dir.filePath(QStringLiteral("dois.png")));
    EXPECT_EQ(one.size(), window->View()->size());
    EXPECT_EQ(two.size(), window->View()->size() * 2);
    QFile svg(dir.filePath(QStringLiteral("vetor.svg")));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(svg.readAll().startsWith("<?xml"));

    // A folder that is gone: a message, and nothing half written.
    next = dir.filePath(QStringLiteral("sumiu/um.png"));
    window->ExportarPng->trigger();
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_TRUE(boxes.messages[0].contains(QStringLiteral("sumiu/um.png")));
}

TEST_F(ReviewWindowTest, TheFiguresInTheUsersLanguageAreCopied) {
    // Set before the window is made again: a widget takes the default locale when it is
    // constructed, and the one from SetUp was built before this change.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    window = std::make_unique<TReviewWindow>();
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    Open(Write("copia.csv", testing_review::Header() + Readings(lines, 0, 500)));
    const Trace& t = *window->CurrentTrace();
    window->View()->PlaceCursor(false, double(t.TimeMs(100)));
    window->View()->PlaceCursor(true, double(t.TimeMs(349)));
    window->EditLimiar->setText(QStringLiteral("2,5"));
    window->ComboCruzamento->setCurrentIndex(0);
    EXPECT_EQ(window->CurrentThreshold().value, 2.5);
    window->CopiarMedidas->trigger();
    const QString copied = QApplication::clipboard()->text();
    EXPECT_EQ(copied, window->FiguresTextNow());
    EXPECT_TRUE(copied.contains(QStringLiteral("Leituras\t250\n"))) << copied.toStdString();
    // 249 steps of 10 ms lie between readings 100 and 349: 2490 ms, written with a comma. The
    // number of readings is one more, 250.
    EXPECT_TRUE(copied.contains(QStringLiteral("Δt\t2,490 s\n"))) << copied.toStdString();
    // Readings 1.0 to 5.9 in steps of 0.1, over and over: 2.5 is crossed
    // upwards once every 50 readings.
    EXPECT_TRUE(copied.contains(QStringLiteral("Cruzamentos\t5 (limiar 2,5 V, subida)\n")))
        << copied.toStdString();
    // A point is read too, and a text that is no number counts nothing.
    window->EditLimiar->setText(QStringLiteral("2.5"));
    EXPECT_EQ(window->CurrentThreshold().value, 2.5);
    window->EditLimiar->setText(QStringLiteral("dois"));
    // NaN compares false with every reading, so with it as the threshold no crossing can be found.
    EXPECT_TRUE(std::isnan(window->CurrentThreshold().value));
    // The default holds for the whole process, so it is set to the C locale for the tests that
    // follow. This test has no fatal assertions of its own that would leave before this line.
    QLocale::setDefault(QLocale::c());
}

} // namespace
