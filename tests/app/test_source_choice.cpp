// Meters and serial lines in the port box: the scan's finds listed under the
// parallel ports by their readable names; a source chosen releases the port
// and is opened away from the window, one message when it cannot be; every
// tick shows its latest reading (height, text, recording); one that goes
// away darkens the LED with one message and comes back when chosen again.
// Fake sources drive the window exactly; a pseudo-terminal and libsigrok's
// demo device are the real ones.

#include "../sources/PseudoTerminal.h"
#include "MainWindowFixture.h"
#include "app/Recording.h"
#include "app/SourceOpener.h"
#include "measure/Measurement.h"
#include "sources/Source.h"
#include "sources/Sources.h"
#include "support/Input.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <set>

namespace {

const QString kNoPort = QStringLiteral("Porta paralela não disponível, escolha outra.");
constexpr int kWaitMs = 20000;

// A source the test feeds by hand.
class FakeSource final : public TSource {
public:
    explicit FakeSource(const std::string& name) : TSource(sources::SourceKind::SerialLine, name) {}
    ~FakeSource() override { closed->store(true); }

    // A reading that arrived ageNs ago.
    void Give(double value, int digits, const char* unit, std::int64_t ageNs = 0,
              const char* qualifier = "") {
        sources::Reading r;
        r.value = value;
        r.digits = digits;
        sources::SetText(r.unit, unit);
        sources::SetText(r.qualifier, qualifier);
        r.sequence = ++sequence_;
        r.arrivedNs = sources::MonotonicNs() - ageNs;
        State()->Publish(r);
    }
    void Lose(const char* why) { State()->MarkLost(why); }
    void Skip(const char* why) { State()->Skip(why); }
    void Period(std::int64_t ns) { State()->periodNs.store(ns); }
    void setFullScale(int volts) noexcept override { fullScale = volts; }
    void Close() noexcept override {}

    std::atomic<int> fullScale{0};
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);

private:
    std::uint64_t sequence_ = 0;
};

class SourceChoiceTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        window->setDecimalSeparator(u',');
        window->SourceOpener->setOpenFunction([this](const std::string& name) {
            std::lock_guard<std::mutex> lock(mutex);
            opened.push_back(name);
            sources::OpenResult result;
            if (refuse.count(name)) {
                result.error = refuse[name];
                return result;
            }
            auto source = std::make_unique<FakeSource>(name);
            fakes[name] = source.get();
            closed[name] = source->closed;
            result.source = std::move(source);
            return result;
        });
    }

    // Shows the window (LPT1 claimed) with two sources in the port box.
    void ShowWithSources() {
        Show();
        window->AddFoundSources({{sources::SourceKind::SerialLine, "Serial USB (Arduino Uno)", "/dev/null"},
                                 {sources::SourceKind::SerialLine, "Porta serial", "/dev/zero"}});
    }
    void Choose(int index) { ChooseFromList(window->ComboParalela, index); }
    // Waits for the source chosen to be open and shown as held.
    bool WaitHeld() {
        return QTest::qWaitFor([&] { return window->Source() && window->LedComm->Value(); }, kWaitMs);
    }
    FakeSource* Fake(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        return fakes.count(name) ? fakes[name] : nullptr;
    }
    // The window watching the meter on /dev/null, recording into a file;
    // false when either fails.
    bool RecordTheMeter() {
        ShowWithSources();
        Choose(3);
        return WaitHeld() && window->Recording->Start(recordingPath());
    }
    // The recording's lines once it is stopped, its header first and an
    // empty piece after the last line's end.
    QList<QByteArray> RecordedLines() {
        window->Recording->StopAndWait();
        QFile f(recordingPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll().split('\n') : QList<QByteArray>();
    }
    QString recordingPath() const { return config.path() + "/medidas.csv"; }
    bool WaitClosed(const std::string& name) {
        return QTest::qWaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                return closed.count(name) && closed[name]->load();
            },
            kWaitMs);
    }
    std::vector<std::string> Opened() {
        std::lock_guard<std::mutex> lock(mutex);
        return opened;
    }
    void Type(const char* text) {
        QLineEdit* edit = window->ComboParalela->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }

    std::mutex mutex;
    std::vector<std::string> opened;
    std::map<std::string, FakeSource*> fakes;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> closed;
    std::map<std::string, std::string> refuse;
};

TEST_F(SourceChoiceTest, TheScanBeginsOnceTheWindowIsPaintedAndListsItsFindsUnderThePorts) {
    std::atomic<int> scans{0};
    window->ScanSourcesWhenShown([&scans] {
        ++scans;
        return std::vector<sources::FoundSource>{
            {sources::SourceKind::Sigrok, "Demo device, canal A1 (libsigrok)", "demo:channel=A1"},
            {sources::SourceKind::SerialLine, "Serial USB (Arduino Uno)", "/dev/ttyACM0"}};
    });
    QApplication::processEvents();
    EXPECT_EQ(scans, 0) << "nothing before the window is up";
    Show();
    TComboBox* box = window->ComboParalela;
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->count() == 5; }, kWaitMs));
    EXPECT_EQ(scans, 1);
    const QAbstractItemModel* m = box->model();
    const char* const texts[] = {"LPT1", "LPT2", "LPT3", "demo:channel=A1", "/dev/ttyACM0"};
    const char* const shown[] = {"LPT1", "LPT2", "LPT3", "Demo device, canal A1 (libsigrok)",
                                 "Serial USB (Arduino Uno)"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(box->itemText(i), texts[i]);
        EXPECT_EQ(m->data(m->index(i, 0), Qt::DisplayRole).toString(), shown[i]);
    }
    EXPECT_EQ(box->Text(), "LPT1") << "the text chosen stays";
    EXPECT_EQ(window->PtParalela.Port(), TPortNumber::LPT1);
    EXPECT_TRUE(Opened().empty());
    EXPECT_TRUE(boxes.messages.isEmpty());
}

TEST_F(SourceChoiceTest, ASourceChosenReleasesThePortAndEveryTickShowsItsLatestReading) {
    ShowWithSources();
    ASSERT_TRUE(port.Held(1));
    Choose(3);
    EXPECT_FALSE(port.Held(1)) << "the port is released at once";
    EXPECT_EQ(window->PtParalela.Port(), TPortNumber::None);
    ASSERT_TRUE(WaitHeld());
    EXPECT_EQ(Opened(), std::vector<std::string>{"/dev/null"});
    EXPECT_EQ(window->ComboParalela->Text(), "/dev/null");
    FakeSource* fake = Fake("/dev/null");
    ASSERT_TRUE(fake);
    EXPECT_EQ(fake->fullScale, 5);

    Tick();
    EXPECT_FALSE(window->Scope1->HasPosition()) << "no reading yet: no point";
    EXPECT_EQ(window->Display->text(), "----") << "no reading yet: no number";

    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int digits;
        const char* unit;
        bool range50;
        int gain;
        int position;
        const char* text;
    } cases[] = {
        {1.25, 2, "V", false, 1, 25, "1,25V"},
        {1.25, 2, "V", true, 1, 2, "1,25V"},
        {1.25, 2, "V", true, 4, 10, "1,25V"},
        {9.5106, 4, "V", true, 2, 38, "9,5106V"},
        {-12.3456, 4, "V", true, 1, 0, "-12,35V"}, // fewer decimals, never a cut start
        {10.0, 4, "V", true, 1, 20, "10,000V"},
        {-3, 2, "V", false, 1, 0, "-3,00V"},
        {7, 1, "V", false, 1, 100, "7,0V"},
        {327.5, 1, "mV", false, 1, 100, "327,5mV"},
        {0.5, 3, "A", false, 1, 10, "0,500A"},
        {4700, 0, "\u03a9", false, 1, 100, "4700\u03a9"},
        {21.37, 2, "\u00b0C", true, 1, 42, "21,37\u00b0C"},
        {3, 0, "", false, 1, 60, "3"},
        {inf, 3, "V", false, 1, 100, "OL"},
        {-inf, 3, "V", false, 1, 0, "-OL"},
        {std::nan(""), 3, "V", false, 1, 0, "----"},
    };
    for (const auto& c : cases) {
        (c.range50 ? window->Radio50 : window->Radio5)->setChecked(true);
        window->Radio5Click(window->Radio5);
        window->lala->setValue(c.gain);
        window->lalaChange(window->lala);
        EXPECT_EQ(fake->fullScale, c.range50 ? 50 : 5);
        fake->Give(c.value, c.digits, c.unit);
        Tick();
        EXPECT_EQ(window->Scope1->Position(), c.position) << c.text;
        EXPECT_EQ(window->Display->text(), QString::fromUtf8(c.text));
        // A meter slower than the ticks: the same reading is drawn again.
        Tick();
        EXPECT_EQ(window->Scope1->Position(), c.position) << c.text << ", held";
        EXPECT_EQ(window->Display->text(), QString::fromUtf8(c.text));
    }
    EXPECT_TRUE(boxes.messages.isEmpty());
}

// Each reading is one line with its unit: a reading shown again on the next
// ticks is no new line.
TEST_F(SourceChoiceTest, TheRecordingHoldsEachReadingOnceWithItsUnit) {
    ASSERT_TRUE(RecordTheMeter());
    Tick(); // no reading yet: no line
    Fake("/dev/null")->Give(1.5, 3, "V");
    Tick();
    Tick();
    EXPECT_EQ(window->Display->text(), "1,500V");
    Fake("/dev/null")->Give(12.25, 2, "\u00b0C");
    Tick();
    const QList<QByteArray> lines = RecordedLines();
    ASSERT_EQ(lines.size(), 1 + 2 + 1);
    EXPECT_TRUE(lines[1].endsWith(",,1.500,5,1,1.500,V,")) << lines[1].constData();
    EXPECT_TRUE(lines[2].endsWith(",,,5,1,12.25,\u00b0C,")) << lines[2].constData();
}

// A recording holds readings only: while the source chosen gives none
// (gone, or being opened again) no line is made up for it; a port chosen
// again is recorded as before.
TEST_F(SourceChoiceTest, ARecordingTakesNoLinesWhileTheSourceChosenGivesNoReadings) {
    ASSERT_TRUE(RecordTheMeter());
    Fake("/dev/null")->Give(1.5, 3, "V");
    Tick();
    Fake("/dev/null")->Lose("A porta serial /dev/null foi desconectada.");
    for (int i = 0; i < 20; ++i) {
        Tick();
        QApplication::processEvents();
    }
    ASSERT_FALSE(window->Source());
    Choose(0); // LPT1
    Tick();
    const QList<QByteArray> lines = RecordedLines();
    ASSERT_EQ(lines.size(), 1 + 2 + 1) << "the meter's reading, then the port's";
    EXPECT_TRUE(lines[1].endsWith(",,1.500,5,1,1.500,V,")) << lines[1].constData();
    EXPECT_FALSE(lines[2].startsWith(",")) << lines[2].constData();
    EXPECT_FALSE(lines[2].split(',')[2].isEmpty()) << "the port's byte: " << lines[2].constData();
}

TEST_F(SourceChoiceTest, ASourceThatCannotBeOpenedGivesOneMessageAndADarkLed) {
    const std::string why =
        "Porta serial /dev/zero não disponível: em uso por outro programa. Escolha outra.";
    refuse["/dev/zero"] = why;
    ShowWithSources();
    Choose(4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.messages.isEmpty(); }, kWaitMs));
    QApplication::processEvents();
    EXPECT_EQ(boxes.messages, QStringList({QString::fromStdString(why)}));
    EXPECT_FALSE(window->LedComm->Value());
    EXPECT_FALSE(window->Source());
    EXPECT_FALSE(port.Held(1));
    Tick();
    EXPECT_FALSE(window->Scope1->HasPosition()) << "nothing held: no point";
    EXPECT_EQ(window->Display->text(), "----");
    // Nothing is held now: a text that names nothing is told, as for the ports.
    QLineEdit* edit = window->ComboParalela->lineEdit();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_X);
    EXPECT_EQ(boxes.messages.size(), 2);
    EXPECT_EQ(boxes.messages.last(), kNoPort);
}

TEST_F(SourceChoiceTest, ASourceThatGoesAwayDarkensTheLedOnceWithOneMessageAndComesBackWhenChosen) {
    ShowWithSources();
    Choose(3);
    ASSERT_TRUE(WaitHeld());
    FakeSource* fake = Fake("/dev/null");
    fake->Give(2.5, 2, "V");
    Tick();
    ASSERT_EQ(window->Scope1->Position(), 50);

    const char* why = "A porta serial /dev/null foi desconectada.";
    fake->Lose(why);
    Tick();
    EXPECT_FALSE(window->LedComm->Value()) << "dark at once";
    for (int i = 0; i < 20; ++i) {
        Tick();
        QApplication::processEvents();
    }
    EXPECT_EQ(boxes.messages, QStringList({QString::fromUtf8(why)}));
    EXPECT_FALSE(window->Scope1->HasPosition());
    EXPECT_EQ(window->Display->text(), "----");
    EXPECT_FALSE(window->LedComm->Value());
    EXPECT_FALSE(window->Source()) << "let go";
    EXPECT_TRUE(WaitClosed("/dev/null"));

    Choose(3); // the same source again
    ASSERT_TRUE(WaitHeld());
    EXPECT_EQ(Opened().size(), 2u);
    Fake("/dev/null")->Give(1, 2, "V");
    Tick();
    EXPECT_EQ(window->Scope1->Position(), 20);
    EXPECT_EQ(boxes.messages.size(), 1);
}

TEST_F(SourceChoiceTest, ChoosingAPortOrClosingTheWindowClosesTheSource) {
    ShowWithSources();
    Choose(3);
    ASSERT_TRUE(WaitHeld());
    Choose(0);
    EXPECT_EQ(window->PtParalela.Port(), TPortNumber::LPT1);
    EXPECT_TRUE(window->LedComm->Value());
    EXPECT_FALSE(window->Source());
    EXPECT_TRUE(WaitClosed("/dev/null"));

    Choose(4);
    ASSERT_TRUE(WaitHeld());
    EXPECT_FALSE(port.Held(1));
    window->close();
    EXPECT_TRUE(WaitClosed("/dev/zero"));
    QFile ini(config.path() + "/tensiograf/tensio.log");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("ComboParalela_Text=/dev/zero")) << "the text chosen is kept";
    EXPECT_TRUE(boxes.messages.isEmpty());
}

TEST_F(SourceChoiceTest, TheSourceHeldChosenAgainIsKept) {
    ShowWithSources();
    Choose(3);
    ASSERT_TRUE(WaitHeld());
    Choose(3);
    QTest::qWait(50);
    EXPECT_EQ(Opened().size(), 1u);
    EXPECT_TRUE(window->LedComm->Value());
    EXPECT_TRUE(window->Source());
}

// While a name is typed nothing is opened, not even a whole name on the way
// to a longer one (/dev/tty on the way to /dev/ttyS0); a typed name is
// opened when it is confirmed with Enter or the focus leaves the box. The
// texts on the way change nothing while LPT1 is held.
TEST_F(SourceChoiceTest, TypingOpensNothingUntilTheNameIsConfirmed) {
    Show();
    Type("/dev/null");
    QTest::qWait(50);
    EXPECT_TRUE(Opened().empty()) << "nothing opened while typing";
    EXPECT_TRUE(port.Held(1)) << "the port held stays";
    EXPECT_TRUE(window->LedComm->Value());
    QTest::keyClick(window->ComboParalela->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(WaitHeld());
    EXPECT_EQ(Opened(), std::vector<std::string>{"/dev/null"});
    EXPECT_TRUE(boxes.messages.isEmpty());
    // Options being typed: nothing until confirmed, here by leaving the box.
    QTest::keyClicks(window->ComboParalela->lineEdit(), ":baud=1152");
    QTest::keyClicks(window->ComboParalela->lineEdit(), "00");
    QTest::qWait(50);
    EXPECT_EQ(Opened().size(), 1u);
    EXPECT_TRUE(window->LedComm->Value()) << "the source held stays";
    window->lala->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Opened().size() == 2; }, kWaitMs));
    EXPECT_EQ(Opened().back(), "/dev/null:baud=115200");
    ASSERT_TRUE(WaitHeld());
    // A confirmed text that names no source is told why; the source held stays.
    Type("demo:channel");
    QTest::keyClick(window->ComboParalela->lineEdit(), Qt::Key_Return);
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_TRUE(boxes.messages[0].contains("channel")) << boxes.messages[0].toStdString();
    EXPECT_EQ(Opened().size(), 2u);
    EXPECT_EQ(window->Source()->Name(), "/dev/null:baud=115200");
    // A port's name is taken as it is typed, as ever.
    Type("LPT1");
    EXPECT_TRUE(port.Held(1));
    EXPECT_FALSE(window->Source());
}

// The wheel and the arrow keys step from the name shown, also one kept from
// the last session that is not the list's first item.
TEST_F(SourceChoiceTest, StepsStartFromTheNameShown) {
    QDir().mkpath(config.path() + "/tensiograf");
    QFile ini(config.path() + "/tensiograf/tensio.log");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[TMainScope]\nComboParalela_Text=LPT2\n");
    ini.close();
    Show();
    boxes.messages.clear();
    window->ComboParalela->setFocus();
    QTest::keyClick(window->ComboParalela, Qt::Key_Down);
    EXPECT_EQ(window->ComboParalela->Text(), "LPT3");
}

// A source that stops sending but stays connected: held while its reading
// is fresh, then no reading (no number, no point, no line, a dark LED) and
// one message; everything resumes by itself when it sends again.
TEST_F(SourceChoiceTest, ASilentSourceShowsAndRecordsNoReadingAndResumes) {
    ASSERT_TRUE(RecordTheMeter());
    FakeSource* fake = Fake("/dev/null");
    fake->Period(10'000'000);
    fake->Give(1.5, 3, "V");
    Tick();
    Tick();
    EXPECT_EQ(window->Display->text(), "1,500V");
    // Its last reading is now older than 2 s.
    fake->Give(1.75, 3, "V", 2'500'000'000);
    for (int i = 0; i < 5; ++i) {
        Tick();
        QApplication::processEvents();
    }
    EXPECT_EQ(window->Display->text(), "----");
    EXPECT_FALSE(window->Scope1->HasPosition());
    EXPECT_FALSE(window->LedComm->Value());
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_TRUE(boxes.messages[0].contains("/dev/null")) << boxes.messages[0].toStdString();
    EXPECT_TRUE(window->Source()) << "still held: it may send again";
    fake->Give(2.0, 3, "V");
    Tick();
    QApplication::processEvents();
    EXPECT_EQ(window->Display->text(), "2,000V");
    EXPECT_TRUE(window->LedComm->Value());
    EXPECT_EQ(boxes.messages.size(), 1) << "no box for readings coming again";
    const QList<QByteArray> lines = RecordedLines();
    ASSERT_EQ(lines.size(), 1 + 2 + 1) << "one line a reading: none while silent, one again";
    EXPECT_TRUE(lines[1].endsWith(",,1.500,5,1,1.500,V,")) << lines[1].constData();
    EXPECT_TRUE(lines[2].endsWith(",,2.000,5,1,2.000,V,")) << lines[2].constData();
}

// A meter's qualifiers are shown as the field's tip and recorded in their
// column.
TEST_F(SourceChoiceTest, AMetersQualifiersAreShownAndRecorded) {
    ASSERT_TRUE(RecordTheMeter());
    FakeSource* fake = Fake("/dev/null");
    fake->Give(0.2312, 4, "V", 0, "AC RMS");
    Tick();
    EXPECT_EQ(window->Display->text(), "0,2312V");
    EXPECT_EQ(window->Display->toolTip(), "Medida AC RMS");
    fake->Give(1.5, 1, "V", 0, "DC HOLD");
    Tick();
    EXPECT_EQ(window->Display->toolTip(), "Medida DC HOLD");
    fake->Give(1.5, 1, "V");
    Tick();
    EXPECT_TRUE(window->Display->toolTip().isEmpty());
    const QList<QByteArray> lines = RecordedLines();
    ASSERT_EQ(lines.size(), 1 + 3 + 1);
    EXPECT_TRUE(lines[1].endsWith(",,0.2312,5,1,0.2312,V,AC RMS")) << lines[1].constData();
    EXPECT_TRUE(lines[2].endsWith(",V,DC HOLD")) << lines[2].constData();
    EXPECT_TRUE(lines[3].endsWith(",V,")) << lines[3].constData();
}

// Lines a source skips are told once per episode, with their count and the
// reason of the last one.
TEST_F(SourceChoiceTest, SkippedLinesAreToldOnce) {
    ShowWithSources();
    Choose(3);
    ASSERT_TRUE(WaitHeld());
    FakeSource* fake = Fake("/dev/null");
    fake->Give(1, 2, "V");
    Tick();
    for (int i = 0; i < 12; ++i)
        fake->Skip("sem número");
    fake->Give(1.5, 2, "V");
    for (int i = 0; i < 5; ++i) {
        Tick();
        QApplication::processEvents();
    }
    EXPECT_EQ(boxes.messages, QStringList({"/dev/null: 12 linhas ignoradas: sem número."}));
}

// A parallel port that cannot be claimed gives no reading: nothing is
// recorded for it while its message is shown and the LED is dark.
TEST_F(SourceChoiceTest, ARefusedPortRecordsNoLines) {
    port.claimable[3] = false; // LPT3 cannot be claimed here
    Show();
    ASSERT_TRUE(window->Recording->Start(recordingPath()));
    Tick();
    ChooseFromList(window->ComboParalela, 2);
    EXPECT_EQ(boxes.messages, QStringList({kNoPort}));
    EXPECT_FALSE(window->LedComm->Value());
    for (int i = 0; i < 10; ++i)
        Tick();
    EXPECT_EQ(window->Display->text(), "----");
    EXPECT_FALSE(window->Scope1->HasPosition());
    const QList<QByteArray> lines = RecordedLines();
    EXPECT_EQ(lines.size(), 1 + 1 + 1) << "the line while LPT1 was held, none after";
}

// Only the newest choice counts: a slow open that finishes after another
// choice is closed again, never shown.
TEST_F(SourceChoiceTest, AnOpenOvertakenByAnotherChoiceIsClosedAgain) {
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    auto slowClosed = std::make_shared<std::atomic<bool>>(false);
    auto slowStarted = std::make_shared<std::atomic<bool>>(false);
    window->SourceOpener->setOpenFunction([go, slowClosed, slowStarted, this](const std::string& name) {
        sources::OpenResult result;
        auto source = std::make_unique<FakeSource>(name);
        if (name == "/dev/null") {
            slowStarted->store(true);
            go.wait();
            source->closed = slowClosed;
        } else {
            std::lock_guard<std::mutex> lock(mutex);
            fakes[name] = source.get();
        }
        result.source = std::move(source);
        return result;
    });
    ShowWithSources();
    Choose(3); // slow
    ASSERT_TRUE(QTest::qWaitFor([&] { return slowStarted->load(); }, kWaitMs));
    Choose(0); // LPT1 meanwhile
    EXPECT_EQ(window->PtParalela.Port(), TPortNumber::LPT1);
    Choose(4);
    release.set_value();
    ASSERT_TRUE(WaitHeld());
    EXPECT_EQ(window->Source()->Name(), "/dev/zero");
    EXPECT_TRUE(QTest::qWaitFor([&] { return slowClosed->load(); }, kWaitMs));
    QTest::qWait(50);
    EXPECT_EQ(window->Source()->Name(), "/dev/zero");
    EXPECT_TRUE(boxes.messages.isEmpty());
}

// The serial line kept from the last session is opened at start even when
// its board is not plugged in, and its own message says so; typed, the same
// name would be no name until the device is there.
TEST_F(SourceChoiceTest, AKeptSerialLineThatIsNotThereSaysSoAtStart) {
    QDir().mkpath(config.path() + "/tensiograf");
    QFile ini(config.path() + "/tensiograf/tensio.log");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[TMainScope]\nComboParalela_Text=/dev/tensiograf-no-such-port:baud=115200\n");
    ini.close();
    window->SourceOpener->setOpenFunction([](const std::string& name) { return sources::OpenSource(name); });
    Show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.messages.isEmpty(); }, kWaitMs));
    QApplication::processEvents();
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_TRUE(boxes.messages[0].startsWith("Porta serial /dev/tensiograf-no-such-port não disponível"))
        << boxes.messages[0].toStdString();
    EXPECT_FALSE(window->LedComm->Value());
    EXPECT_FALSE(port.Held(1)) << "no parallel port claimed instead";
    EXPECT_EQ(window->ComboParalela->Text(), "/dev/tensiograf-no-such-port:baud=115200");
}

// ---- Real sources

class RealSourceTest : public MainWindowTest {
protected:
    void Choose(const std::string& name) {
        window->AddFoundSources({{sources::SourceKind::SerialLine, "Fonte", name}});
        ChooseFromList(window->ComboParalela, window->ComboParalela->count() - 1);
    }
};

// A microcontroller on a serial line, over a pseudo-terminal; its writer
// goes away and the window runs on.
TEST_F(RealSourceTest, ASerialLineAndItsWriterGoingAway) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    window->setDecimalSeparator(u',');
    Show();
    Choose(pty.Device() + ":label=A1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Source() && window->LedComm->Value(); }, kWaitMs));
    ASSERT_TRUE(pty.Write("torn\nA0:1.00 A1:3.27\n"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            Tick();
            return window->Display->text() == "3,27V";
        },
        kWaitMs));
    EXPECT_EQ(window->Scope1->Position(), 65);
    pty.CloseWriter();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            Tick();
            return !boxes.messages.isEmpty();
        },
        kWaitMs));
    for (int i = 0; i < 10; ++i) {
        Tick();
        QApplication::processEvents();
    }
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_TRUE(boxes.messages[0].contains(QString::fromStdString(pty.Device())))
        << boxes.messages[0].toStdString();
    EXPECT_FALSE(window->LedComm->Value());
    EXPECT_FALSE(window->Scope1->HasPosition());
    EXPECT_EQ(window->Display->text(), "----");
}

// A device at 2 readings a second and one at 500, recorded by the window:
// the file holds exactly the lines sent, in order, with their values, each
// stamped within 10 ms of its sending, while the display shows the latest.
TEST_F(RealSourceTest, EachLineSentIsOneLineStampedWhenSent) {
    window->setDecimalSeparator(u',');
    Show();
    int run = 0;
    for (const auto& [rate, count] : {std::pair{2, 6}, std::pair{500, 500}}) {
        PseudoTerminal pty;
        ASSERT_TRUE(pty.Ok());
        Choose(pty.Device() + ":baud=115200");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window->Source() && window->Source()->Name() == pty.Device() + ":baud=115200"; },
            kWaitMs));
        // The line under way when the port opened is dropped: one ends here.
        ASSERT_TRUE(pty.Write("\n"));
        const QString path = config.path() + QStringLiteral("/medidas%1.csv").arg(++run);
        ASSERT_TRUE(window->Recording->Start(path));
        PacedWriter device(pty, rate, count);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                Tick();
                return device.Done() && window->Acquisition.Readings() >= std::uint64_t(device.Written());
            },
            kWaitMs))
            << rate << "/s: " << window->Acquisition.Readings() << " of " << device.Written();
        ASSERT_EQ(device.Written(), count);
        EXPECT_EQ(window->Display->text(), QStringLiteral("%1,25V").arg(count - 1));
        window->Recording->StopAndWait();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = f.readAll().split('\n');
        lines.removeLast();
        ASSERT_EQ(lines.size(), 1 + count) << rate << "/s";
        int late = 0;
        for (int i = 0; i < count; ++i) {
            const QList<QByteArray> fields = lines[i + 1].split(',');
            ASSERT_EQ(fields.size(), 9) << lines[i + 1].constData();
            EXPECT_EQ(fields[6], QByteArray::number(i) + ".25") << rate << "/s, line " << i;
            const qint64 at =
                QDateTime::fromString(QString::fromLatin1(fields[0]), Qt::ISODateWithMs).toMSecsSinceEpoch();
            const long long off = std::llabs(at - device.Sent()[std::size_t(i)]);
            // A line is stamped when it arrives: within 10 ms of its sending,
            // but for the odd one the system delivered late on a busy machine
            // (a pseudo-terminal's lines go through a kernel worker).
            late += off > 10;
            EXPECT_LE(off, 250) << rate << "/s: " << lines[i + 1].constData();
        }
        EXPECT_LE(late, (count + 19) / 20) << rate << "/s: lines stamped more than 10 ms after their sending";
    }
    EXPECT_TRUE(boxes.messages.isEmpty()) << boxes.messages.join('\n').toStdString();
}

// libsigrok's demo device: A1 is a sine of 10 V, 20 samples to the period,
// given with 4 decimals. On the 0-50 V range at gain 2 it rises to 40 % of
// the chart, and lies on the bottom below zero.
TEST_F(RealSourceTest, TheDemoDevicesSine) {
    if (!sources::HaveSigrok())
        GTEST_SKIP() << "built without libsigrok";
    window->setDecimalSeparator(u',');
    Show();
    window->Radio50->setChecked(true);
    window->Radio5Click(window->Radio50);
    window->lala->setValue(2);
    window->lalaChange(window->lala);
    Choose("demo:channel=A1:samplerate=100");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Source() && window->LedComm->Value(); }, kWaitMs))
        << boxes.messages.join(' ').toStdString();
    std::map<QString, int> expected; // text -> position
    for (int k = 0; k < 20; ++k) {
        const double v = 10 * std::sin(2 * M_PI * k / 20);
        char buf[measure::kValueTextSize];
        const int n = measure::ShownValue(v, 4, measure::NumberBudget("V"), buf);
        expected[QString::fromLatin1(buf, n).replace('.', ',') + "V"] = measure::ValueTracePosition(v, 50, 2);
    }
    std::set<int> positions;
    std::set<QString> texts;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QTest::qWait(3);
            Tick();
            const QString text = window->Display->text();
            if (window->Source() && text != "----") {
                EXPECT_TRUE(expected.count(text)) << text.toStdString();
                if (expected.count(text)) {
                    EXPECT_EQ(window->Scope1->Position(), expected[text]) << text.toStdString();
                }
                texts.insert(text);
                positions.insert(window->Scope1->Position());
            }
            return texts.size() == 11; // 0 and five values each side
        },
        kWaitMs));
    EXPECT_TRUE(positions.count(0)) << "below zero on the bottom";
    EXPECT_LE(*positions.rbegin(), 40);
    EXPECT_TRUE(boxes.messages.isEmpty());
}

} // namespace
