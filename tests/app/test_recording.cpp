// Recording from the main window: the menu keeps its items, access keys and
// Del shortcut; the indicator shows while recording without covering a
// control or growing the window; one line per tick with the display's volts;
// a failing write ends the recording with one message while the display
// goes on; closing the window, by hand or at the end of a session, ends the
// file first.

#include "MainWindowFixture.h"

#include "app/Recording.h"
#include "measure/Measurement.h"
#include "record/FileNamePattern.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace {

class RecordingTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        ASSERT_TRUE(files.isValid());
        window->Recording->AskFileName = [this](QWidget*, const QString& suggested) {
            ++asked;
            this->suggested = suggested;
            return answer;
        };
    }
    QString Path(const char* name = "medidas.csv") const { return files.filePath(QString::fromLatin1(name)); }
    QList<QByteArray> FileLines(const QString& path) const {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray all = f.readAll();
        EXPECT_TRUE(all.endsWith('\n')) << "whole lines only";
        QList<QByteArray> lines = all.split('\n');
        lines.removeLast();
        return lines;
    }
    // Starts a recording through the menu item, the dialog answering path.
    void StartRecording(const QString& path) {
        answer = path;
        window->Gravar1->trigger();
    }
    // Opens "Arquivo" with Alt+A and presses key in it, as a user does.
    void ArquivoKey(Qt::Key key) {
        QApplication::setActiveWindow(window.get()); // back from the menu's popup
        QTest::keyClick(window.get(), Qt::Key_A, Qt::AltModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->A1->isVisible(); }, 2000)) << "Alt+A opens Arquivo";
        QTest::keyClick(window->A1, key);
        QCoreApplication::processEvents();
    }

    QTemporaryDir files;
    QString answer;
    QString suggested;
    int asked = 0;
};

TEST_F(RecordingTest, ArquivoKeepsItsItemsAndGainsTwoWithTheirOwnAccessKeys) {
    // Reviewing's and publishing's items follow these (test_live_window.cpp,
    // test_publishing.cpp).
    const QList<QAction*> items = window->A1->actions().mid(0, 5);
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0], window->Sair1);
    EXPECT_EQ(items[1], window->LimparTela1);
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_EQ(items[3], window->Gravar1);
    EXPECT_EQ(items[4], window->PararGravacao1);
    EXPECT_EQ(window->Sair1->text(), "&Sair");
    EXPECT_EQ(window->LimparTela1->text(), "&Limpar Tela");
    EXPECT_EQ(window->Gravar1->text(), "&Gravar medidas...");
    EXPECT_EQ(window->PararGravacao1->text(), "&Parar gravação");

    // Every access key of the menu is its own, so one key press picks its item.
    QSet<QKeySequence> keys;
    for (QAction* a : items) {
        if (a->isSeparator())
            continue;
        const QKeySequence key = QKeySequence::mnemonic(a->text());
        EXPECT_FALSE(key.isEmpty()) << a->text().toStdString();
        EXPECT_FALSE(keys.contains(key)) << a->text().toStdString();
        keys.insert(key);
    }
    // Del stays "Limpar Tela"'s alone; the new items take no shortcut.
    for (QAction* a : window->findChildren<QAction*>()) {
        if (a != window->LimparTela1) {
            EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
        }
    }
    EXPECT_TRUE(window->Gravar1->isEnabled());
    EXPECT_FALSE(window->PararGravacao1->isEnabled());
}

TEST_F(RecordingTest, TheDescribedKeysStillWorkBesideTheNewOnes) {
    Show();
    ASSERT_NO_FATAL_FAILURE(ArquivoKey(Qt::Key_G));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(window->Recording->Recording()) << "the dialog was cancelled";
    answer = Path();
    ASSERT_NO_FATAL_FAILURE(ArquivoKey(Qt::Key_G));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(window->Recording->Recording());
    ASSERT_NO_FATAL_FAILURE(ArquivoKey(Qt::Key_P));
    EXPECT_FALSE(window->Recording->Recording());
    // The file is closed away from the window; a new recording waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Recording->Stopping(); }, 20000));

    // Del and Alt+A, L clear the display as before.
    SetReading(200);
    for (int i = 0; i < 5; ++i)
        Tick();
    const QImage traced = window->Scope1->Picture().copy();
    QApplication::setActiveWindow(window.get());
    QTest::keyClick(window.get(), Qt::Key_Delete);
    EXPECT_NE(window->Scope1->Picture(), traced);
    for (int i = 0; i < 5; ++i)
        Tick();
    const QImage again = window->Scope1->Picture().copy();
    ASSERT_NO_FATAL_FAILURE(ArquivoKey(Qt::Key_L));
    EXPECT_NE(window->Scope1->Picture(), again);

    // Alt+A, S ends the program at once, here in the middle of a recording.
    StartRecording(Path("b.csv"));
    ASSERT_TRUE(window->Recording->Recording());
    ASSERT_NO_FATAL_FAILURE(ArquivoKey(Qt::Key_S));
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->Recording->Recording());
    EXPECT_EQ(FileLines(Path("b.csv")).size(), 1) << "the header, whole";
}

TEST_F(RecordingTest, TheIndicatorShowsWhileRecordingOverNoControlAndTheWindowKeepsItsSize) {
    Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QSize windowSize = window->size();
    const int barHeight = window->menuBar()->height();
    EXPECT_FALSE(window->IndicadorGravacao->isVisible());

    StartRecording(Path());
    QCoreApplication::processEvents();
    ASSERT_TRUE(window->IndicadorGravacao->isVisible());
    EXPECT_EQ(window->windowTitle(), "Tensiograf 2.0");
    EXPECT_EQ(window->size(), windowSize);
    EXPECT_EQ(window->menuBar()->height(), barHeight);
    EXPECT_EQ(window->centralWidget()->size(), QSize(579, 432));
    EXPECT_EQ(window->menuBar()->sizeHint().height(), barHeight) << "no taller than the menu bar";

    const QRect indicator(window->IndicadorGravacao->mapTo(window.get(), QPoint(0, 0)),
                          window->IndicadorGravacao->size());
    EXPECT_TRUE(QRect(QPoint(0, 0), window->size()).contains(indicator));
    EXPECT_TRUE(window->menuBar()->geometry().contains(indicator));
    // Clear of the menu titles and of every control of the window.
    for (QAction* title : window->menuBar()->actions()) {
        const QRect r = window->menuBar()->actionGeometry(title).translated(window->menuBar()->pos());
        EXPECT_FALSE(r.intersects(indicator)) << title->text().toStdString();
    }
    const QList<QWidget*> controls = window->centralWidget()->findChildren<QWidget*>();
    EXPECT_GE(controls.size(), 39);
    for (QWidget* control : controls) {
        const QRect r(control->mapTo(window.get(), QPoint(0, 0)), control->size());
        EXPECT_FALSE(r.intersects(indicator)) << control->objectName().toStdString();
    }

    // A dot of red is seen in it.
    const QImage shot = window->IndicadorGravacao->grab().toImage();
    bool red = false;
    for (int y = 0; y < shot.height() && !red; ++y)
        for (int x = 0; x < shot.width() && !red; ++x) {
            const QColor c = shot.pixelColor(x, y);
            red = c.red() > 180 && c.green() < 60 && c.blue() < 60;
        }
    EXPECT_TRUE(red);
    EXPECT_TRUE(window->IndicadorGravacao->toolTip().contains(Path()));

    window->PararGravacao1->trigger();
    EXPECT_FALSE(window->IndicadorGravacao->isVisible());
    EXPECT_EQ(window->size(), windowSize);
}

TEST_F(RecordingTest, OneLinePerTickWithTheDisplaysVoltsRangeAndGain) {
    window->setDecimalSeparator(u','); // as in Brazil
    Show();
    StartRecording(Path());
    ASSERT_TRUE(window->Recording->Recording());
    EXPECT_FALSE(window->Gravar1->isEnabled());
    EXPECT_TRUE(window->PararGravacao1->isEnabled());

    const struct {
        bool highRange;
        int gain;
        std::uint8_t b;
    } ticks[] = {{false, 1, 0}, {false, 1, 128}, {false, 1, 255}, {false, 3, 51},
                 {true, 3, 51}, {true, 10, 24},  {true, 10, 255}, {false, 1, 1}};
    QStringList shown;
    for (const auto& t : ticks) {
        (t.highRange ? window->Radio50 : window->Radio5)->setChecked(true);
        window->lala->setValue(t.gain);
        SetReading(t.b);
        Tick();
        shown << window->Display->text();
    }
    window->PararGravacao1->trigger();
    EXPECT_FALSE(window->Recording->Recording());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Recording->Stopping(); }, 20000));
    EXPECT_TRUE(boxes.messages.isEmpty());

    const QList<QByteArray> lines = FileLines(Path());
    ASSERT_EQ(lines.size(), 1 + int(std::size(ticks)));
    EXPECT_EQ(lines[0], "time,seconds,reading,volts,range,gain,value,unit,qualifiers");
    double previous = -1;
    for (std::size_t i = 0; i < std::size(ticks); ++i) {
        const QList<QByteArray> f = lines[qsizetype(i) + 1].split(',');
        ASSERT_EQ(f.size(), 9);
        EXPECT_EQ(f[2].toInt(), ticks[i].b);
        QString display = shown[qsizetype(i)];
        display.chop(1);
        display.replace(u',', u'.');
        EXPECT_EQ(QString::fromLatin1(f[3]), display)
            << "the display showed " << shown[qsizetype(i)].toStdString();
        EXPECT_EQ(f[4], ticks[i].highRange ? "50" : "5");
        EXPECT_EQ(f[5].toInt(), ticks[i].gain);
        EXPECT_EQ(QString::fromLatin1(f[6]), display);
        EXPECT_EQ(f[7], "V");
        const double seconds = f[1].toDouble();
        EXPECT_GE(seconds, previous);
        previous = seconds;
    }
    EXPECT_EQ(shown[1], "2,56V");
    EXPECT_EQ(lines[2].split(',')[3], "2.56");
}

TEST_F(RecordingTest, AFailingWriteEndsWithOneMessageAndTheDisplayGoesOn) {
    // The disk fills up in the middle of the third line (all lines alike long).
    record::LineFormatter formatter;
    char sample[record::kMaxLine];
    const long long L = static_cast<long long>(
        formatter.Format(sample, {1714669387, 0}, 1000000000, 10, measure::kRange5.textFactor, 5, 1));
    auto room = std::make_shared<std::atomic<long long>>(static_cast<long long>(record::kHeaderLength) +
                                                         2 * L + L / 2);
    window->Recording->Recorder().setWriteFunction([room](int fd, const void* data, size_t size) -> ssize_t {
        const long long n = std::min<long long>(static_cast<long long>(size), room->load());
        if (n <= 0) {
            errno = ENOSPC;
            return -1;
        }
        *room -= n;
        return ::write(fd, data, size_t(n));
    });
    Show();
    StartRecording(Path());
    ASSERT_TRUE(window->Recording->Recording());
    for (int b : {10, 20, 30, 40, 50, 60}) {
        SetReading(std::uint8_t(b));
        Tick();
        QCoreApplication::processEvents();
        EXPECT_EQ(window->Display->text(),
                  measure::VoltageText(std::uint8_t(b), window->TextFactor, window->DecimalSeparator()))
            << "the display goes on";
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.messages.isEmpty(); }, 20000));
    for (int b : {70, 80}) {
        SetReading(std::uint8_t(b));
        Tick();
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_TRUE(boxes.messages[0].contains(Path())) << boxes.messages[0].toStdString();
    EXPECT_TRUE(boxes.messages[0].contains(QString::fromLocal8Bit(std::strerror(ENOSPC))));
    EXPECT_FALSE(window->Recording->Recording());
    EXPECT_FALSE(window->IndicadorGravacao->isVisible());
    EXPECT_TRUE(window->Gravar1->isEnabled());
    EXPECT_FALSE(window->PararGravacao1->isEnabled());
    EXPECT_EQ(FileLines(Path()).size(), 1 + 2) << "the header and the two whole lines";

    // A new recording can start afterwards (on a disk with room again).
    window->Recording->Recorder().setWriteFunction(nullptr);
    StartRecording(Path("outro.csv"));
    EXPECT_TRUE(window->Recording->Recording());
    EXPECT_EQ(boxes.messages.size(), 1);
}

// The file deleted (or its folder) while the display is off: no tick comes,
// and still "Gravando" goes away with one message within about a second.
TEST_F(RecordingTest, DeletingTheFileEndsTheRecordingAlsoWithTheDisplayOff) {
    Show();
    const QString folder = files.filePath("pasta");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath("medidas.csv");
    StartRecording(path);
    ASSERT_TRUE(window->Recording->Recording());
    Tick();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.messages.isEmpty(); }, 20000));
    EXPECT_EQ(boxes.messages.size(), 1);
    EXPECT_TRUE(boxes.messages[0].contains(path)) << boxes.messages[0].toStdString();
    EXPECT_TRUE(boxes.messages[0].contains(QStringLiteral("apagado"))) << boxes.messages[0].toStdString();
    EXPECT_FALSE(window->Recording->Recording());
    EXPECT_FALSE(window->IndicadorGravacao->isVisible());
    EXPECT_TRUE(window->Gravar1->isEnabled());
    Tick();
    window->PararGravacao1->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.messages.size(), 1) << "one message only";
}

// A file system that hangs (a network or FUSE one): every write waits. The
// display goes on tick after tick; once the recording's ring is full it ends
// with one message saying how much reached the file, and nothing is lost
// in the middle once the file takes lines again.
TEST_F(RecordingTest, AFileThatHangsNeverHoldsUpTheDisplay) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        bool header = true;
    };
    auto gate = std::make_shared<Gate>();
    window->Recording->Recorder().setWriteFunction([gate](int fd, const void* data, size_t size) -> ssize_t {
        std::unique_lock<std::mutex> lock(gate->m);
        if (gate->header)
            gate->header = false;
        else
            gate->cv.wait(lock, [&] { return gate->open; });
        return ::write(fd, data, size);
    });
    Show();
    StartRecording(Path());
    ASSERT_TRUE(window->Recording->Recording());
    for (int k = 0; k <= TRecorder::kRingLines; ++k) {
        SetReading(std::uint8_t(k % 200));
        Tick();
        ASSERT_EQ(window->Display->text(), measure::VoltageText(std::uint8_t(k % 200), window->TextFactor,
                                                                window->DecimalSeparator()));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.messages.isEmpty(); }, 20000));
    EXPECT_EQ(boxes.messages.size(), 1);
    EXPECT_TRUE(boxes.messages[0].contains(Path())) << boxes.messages[0].toStdString();
    EXPECT_TRUE(boxes.messages[0].contains(QStringLiteral("0 de %1 medidas").arg(TRecorder::kRingLines)))
        << boxes.messages[0].toStdString();
    EXPECT_FALSE(window->IndicadorGravacao->isVisible());
    Tick();
    EXPECT_EQ(boxes.messages.size(), 1);

    {
        std::lock_guard<std::mutex> lock(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QFile f(Path());
            return f.open(QIODevice::ReadOnly) && f.readAll().count('\n') == 1 + TRecorder::kRingLines;
        },
        20000));
    EXPECT_EQ(FileLines(Path()).size(), 1 + TRecorder::kRingLines);
}

// "Parar gravação" never waits on the file: with a file that takes nothing
// the display goes on, and the message comes once the file took the lines
// or after a few seconds; a file that takes them in time gives none.
TEST_F(RecordingTest, StoppingNeverWaitsOnTheFile) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        bool header = true;
    };
    auto gate = std::make_shared<Gate>();
    window->Recording->Recorder().setWriteFunction([gate](int fd, const void* data, size_t size) -> ssize_t {
        std::unique_lock<std::mutex> lock(gate->m);
        if (gate->header)
            gate->header = false;
        else
            gate->cv.wait(lock, [&] { return gate->open; });
        return ::write(fd, data, size);
    });
    Show();
    StartRecording(Path());
    for (int k = 0; k < 5; ++k)
        Tick();
    window->PararGravacao1->trigger();
    EXPECT_TRUE(window->Recording->Stopping()) << "the stop did not wait for the file";
    EXPECT_FALSE(window->IndicadorGravacao->isVisible());
    EXPECT_FALSE(window->Gravar1->isEnabled()) << "until the file is closed";
    EXPECT_FALSE(window->PararGravacao1->isEnabled());
    SetReading(77);
    Tick();
    EXPECT_EQ(window->Display->text(),
              measure::VoltageText(77, window->TextFactor, window->DecimalSeparator()));
    {
        std::lock_guard<std::mutex> lock(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Recording->Stopping(); }, 20000));
    EXPECT_TRUE(boxes.messages.isEmpty());
    EXPECT_TRUE(window->Gravar1->isEnabled());
    EXPECT_EQ(FileLines(Path()).size(), 1 + 5);
}

TEST_F(RecordingTest, AFileThatCannotBeWrittenIsReportedAndNothingStarts) {
    Show();
    StartRecording(Path("pasta-que-nao-existe/medidas.csv"));
    EXPECT_FALSE(window->Recording->Recording());
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_TRUE(boxes.messages[0].contains(Path("pasta-que-nao-existe/medidas.csv")));
    EXPECT_FALSE(window->IndicadorGravacao->isVisible());
    EXPECT_TRUE(window->Gravar1->isEnabled());
}

// The dialog takes a name with date fields as the logger does: the lines go
// into the day's file, made with its folders; a field that is not allowed
// is refused with a message naming it.
TEST_F(RecordingTest, ANameWithDateFieldsRecordsIntoTheDaysFile) {
    Show();
    StartRecording(Path("bancada-x%Z.csv"));
    EXPECT_FALSE(window->Recording->Recording());
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_TRUE(boxes.messages[0].contains(QStringLiteral("%Z"))) << boxes.messages[0].toStdString();
    boxes.messages.clear();

    record::FileNamePattern pattern;
    const QByteArray name = QFile::encodeName(Path("%Y/%m/bancada-%Y-%m-%d.csv"));
    ASSERT_TRUE(pattern.Parse(name));
    const QByteArray before = pattern.NameAt(std::time(nullptr));
    StartRecording(QFile::decodeName(name));
    ASSERT_TRUE(window->Recording->Recording());
    for (int b : {10, 20, 30}) {
        SetReading(std::uint8_t(b));
        Tick();
    }
    const QByteArray after = pattern.NameAt(std::time(nullptr));
    window->PararGravacao1->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Recording->Stopping(); }, 20000));
    EXPECT_TRUE(boxes.messages.isEmpty());
    // A midnight during the test splits the lines between two days.
    QList<int> bytes;
    for (const QByteArray& file : {before, after}) {
        if (QFile::exists(QFile::decodeName(file))) {
            const QList<QByteArray> lines = FileLines(QFile::decodeName(file));
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_EQ(lines[0], "time,seconds,reading,volts,range,gain,value,unit,qualifiers");
            for (qsizetype i = 1; i < lines.size(); ++i)
                bytes << lines[i].split(',')[2].toInt();
        }
        if (before == after)
            break;
    }
    ASSERT_GE(bytes.size(), 3);
    EXPECT_EQ(bytes.mid(bytes.size() - 3), (QList<int>{10, 20, 30}));
    EXPECT_FALSE(QFile::exists(QFile::decodeName(name))) << "no file named as the pattern";
}

// A file another recording (a logger) is writing: the window says so and
// leaves it alone, even after its own question to replace it.
TEST_F(RecordingTest, AFileAnotherRecordingHoldsIsLeftAlone) {
    TRecorder logger;
    ASSERT_TRUE(logger.Start(Path(), true));
    ASSERT_TRUE(logger.Record(7, measure::kRange5.textFactor, 5, 1));
    Show();
    StartRecording(Path());
    EXPECT_FALSE(window->Recording->Recording());
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_TRUE(boxes.messages[0].contains(Path())) << boxes.messages[0].toStdString();
    EXPECT_TRUE(boxes.messages[0].contains(QStringLiteral("outra gravação")))
        << boxes.messages[0].toStdString();
    Tick();
    ASSERT_TRUE(logger.Stop());
    EXPECT_EQ(FileLines(Path()).size(), 1 + 1) << "the logger's header and line, nothing of the window";
}

TEST_F(RecordingTest, ClosingTheWindowEndsTheFileFirst) {
    for (bool endOfSession : {false, true}) {
        SCOPED_TRACE(endOfSession ? "end of the session" : "close box");
        window = std::make_unique<TMainScope>();
        window->Recording->AskFileName = [this](QWidget*, const QString&) { return answer; };
        Show();
        const QString path = Path(endOfSession ? "sessao.csv" : "janela.csv");
        StartRecording(path);
        ASSERT_TRUE(window->Recording->Recording());
        for (int k = 0; k < 3; ++k)
            Tick();
        if (endOfSession)
            window->EndSession();
        else
            window->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 2000));
        EXPECT_FALSE(window->Recording->Recording());
        EXPECT_EQ(FileLines(path).size(), 1 + 3);
        EXPECT_FALSE(port.Held(1));
    }
    // The settings file keeps its twelve keys.
    QFile settings(QDir(config.path()).filePath("tensiograf/tensio.log"));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_EQ(settings.readAll().count('='), 12);
}

TEST_F(RecordingTest, TheDialogSuggestsADatedNameInTheDocumentsFolder) {
    Show();
    window->Gravar1->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(window->Recording->Recording()) << "cancelled";
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral(R"(/tensiograf-\d{8}-\d{6}\.csv$)")).match(suggested).hasMatch())
        << suggested.toStdString();

    const QString path = TRecording::SuggestedPath(QDateTime(QDate(2024, 5, 2), QTime(14, 3, 7)));
    EXPECT_TRUE(path.endsWith("/tensiograf-20240502-140307.csv")) << path.toStdString();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder = QFileInfo(path).absolutePath();
    EXPECT_EQ(folder, QDir(documents).exists() ? documents : QDir::homePath());
}

} // namespace
