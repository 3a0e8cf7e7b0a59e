/*
 * Exercises the choice of the parallel port through the combo box: typing, pasting, the list, the
 * wheel and the arrow keys. A choice that names another port releases the held one and tries the
 * new one, and the outcome shows in the held port, LedComm and the number of messages. Which ports
 * can be claimed, and whether the device still answers, is set on the port object, before Show()
 * where the first claim at start is meant to fail. The last tests cover a device that vanishes
 * while in use.
 */
#include "MainWindowFixture.h"
#include "support/Input.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <functional>

namespace {

// Compared as a whole, so the window's message has to match it character for character.
const QString kNoPort = QStringLiteral("Porta paralela não disponível, escolha outra.");

class PortChoiceTest : public MainWindowTest {
protected:
    // Types into the combo box as a user does: replaces the text key by key.
    void Type(const char* text) {
        // Erasing is a text change of its own. Typing LPT3 therefore gives the box five texts: the
        // empty one, "L", "LP", "LPT" and "LPT3".
        QLineEdit* edit = window->ComboParalela->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    // Chooses an item from the list.
    void Choose(int index) { ChooseFromList(window->ComboParalela, index); }
    // Counts from the start of the log, including the claim made by Show(), so tests compare it
    // with an earlier count.
    long Claims() const { return long(port.OfKind(tg::PortAccess::Kind::Claim).size()); }
    long Releases() const { return long(port.OfKind(tg::PortAccess::Kind::Release).size()); }
};

// Names match exactly, with case and spaces. Typing "LPT1 " passes through "LPT1" on the way, but
// that port is already held, so even this step claims nothing.
TEST_F(PortChoiceTest, TextsThatAreNotPortNamesChangeNothingWhileAPortIsHeld) {
    Show();
    ASSERT_EQ(window->PtParalela.Port(), TPortNumber::LPT1);
    const long claims = Claims();
    for (const char* text : {"lpt1", " LPT1", "LPT1 ", "LPT4", "LP", "Lpt2"}) {
        Type(text);
        EXPECT_EQ(window->PtParalela.Port(), TPortNumber::LPT1) << text;
        EXPECT_TRUE(window->LedComm->Value()) << text;
    }
    EXPECT_TRUE(boxes.messages.isEmpty());
    EXPECT_EQ(Claims(), claims);
    EXPECT_EQ(Releases(), 0);
}

TEST_F(PortChoiceTest, OneMessagePerFailingChoiceAndNoneOnEnterOrLeavingTheField) {
    port.claimable[2] = false; // LPT2 is held by another program
    Show();
    boxes.messages.clear();
    QLineEdit* edit = window->ComboParalela->lineEdit();
    edit->setFocus();
    // Selects just the last character, so that one key turns one port name into another without
    // the texts in between, each of which would count as a choice.
    edit->setSelection(3, 1);
    QTest::keyClick(edit, Qt::Key_2); // "LPT1" becomes "LPT2": one choice, which fails
    EXPECT_EQ(boxes.messages, QStringList({kNoPort}));
    QTest::keyClick(edit, Qt::Key_Return);
    window->Tempo->setFocus(); // leaving the field
    QApplication::processEvents();
    EXPECT_EQ(boxes.messages.size(), 1) << "Enter and leaving the field choose nothing";

    Choose(1); // LPT2 again, from the list: tried again, fails again
    QApplication::processEvents();
    EXPECT_EQ(boxes.messages.size(), 2);
    // List positions start at 0, so position 2 is LPT3, while the claimable table is indexed by
    // port number.
    Choose(2);
    QApplication::processEvents();
    EXPECT_EQ(window->PtParalela.Port(), TPortNumber::LPT3);
    EXPECT_EQ(boxes.messages.size(), 2);
}

TEST_F(PortChoiceTest, WithNoPortHeldEveryNonMatchingKeystrokeShowsTheMessage) {
    // Set before Show(), so the claim at start fails and no port is held when the typing begins.
    port.claimable[1] = false;
    Show();
    EXPECT_EQ(boxes.messages, QStringList({kNoPort})) << "once at start";
    EXPECT_FALSE(window->LedComm->Value());

    boxes.messages.clear();
    Type("LPT3"); // "" (erased), "L", "LP", "LPT" fail; "LPT3" claims
    EXPECT_EQ(boxes.messages.size(), 4);
    EXPECT_EQ(window->PtParalela.Port(), TPortNumber::LPT3);
    EXPECT_TRUE(window->LedComm->Value());
}

TEST_F(PortChoiceTest, AFailedChoiceReleasesTheHeldPortAndDarkensTheLed) {
    port.claimable[2] = false;
    Show();
    // A reading is ready, so the missing point and number after the tick come from the missing
    // port and not from missing data.
    SetReading(200);
    Choose(1); // LPT2, held by someone else
    EXPECT_EQ(boxes.messages, QStringList({kNoPort}));
    EXPECT_EQ(window->PtParalela.Port(), TPortNumber::None);
    EXPECT_FALSE(port.Held(1)) << "LPT1 is not claimed again";
    EXPECT_FALSE(window->LedComm->Value());
    Tick();
    EXPECT_FALSE(window->Scope1->HasPosition()) << "nothing held: no point";
    EXPECT_EQ(window->Display->text(), "----") << "nothing held: no number";

    Choose(0);
    EXPECT_EQ(window->PtParalela.Port(), TPortNumber::LPT1);
    EXPECT_TRUE(window->LedComm->Value());
    EXPECT_EQ(boxes.messages.size(), 1);
}

TEST_F(PortChoiceTest, ChoosingTheHeldPortAgainClaimsNothingAndShowsNothing) {
    Show();
    const long claims = Claims();
    // Put out by hand, to prove that choosing the held port lights the LED again even though
    // nothing is claimed.
    window->LedComm->setValue(false);
    Choose(0);
    EXPECT_EQ(Claims(), claims);
    EXPECT_EQ(Releases(), 0);
    EXPECT_TRUE(window->LedComm->Value());
    EXPECT_TRUE(boxes.messages.isEmpty());
}

// The range is applied to each newly claimed port, not just when a range button is clicked.
// Without that, LPT3 would not get the line level that the checked 0-50 V button stands for.
TEST_F(PortChoiceTest, ANewPortFollowsTheCheckedRange) {
    Show();
    window->Radio50->setChecked(true);
    Choose(2);
    EXPECT_EQ(window->PtParalela.Port(), TPortNumber::LPT3);
    EXPECT_TRUE(window->PtParalela.AutoFeed()) << "0-50 V: line high";
    window->Radio5->setChecked(true);
    Choose(1);
    EXPECT_FALSE(window->PtParalela.AutoFeed()) << "0-5 V: line low";
}

TEST_F(PortChoiceTest, AVeryLongPastedTextIsOneFailedChoice) {
    port.claimable[1] = false;
    Show();
    boxes.messages.clear();
    QApplication::clipboard()->setText(QString(100000, QChar(u'X')));
    QLineEdit* edit = window->ComboParalela->lineEdit();
    edit->setFocus();
    edit->selectAll();
    // A paste is a single text change, so it counts as one choice whatever its length, where
    // typing would give a message for each key.
    edit->paste();
    EXPECT_EQ(boxes.messages.size(), 1);
    EXPECT_EQ(window->PtParalela.Port(), TPortNumber::None);
}

TEST_F(PortChoiceTest, TicksKeepArrivingWhileTheMessageIsOpen) {
    port.claimable[2] = false;
    Show();
    window->Tempo->setPosition(1);
    // Called directly, so the interval is applied even if setting the position to 1 changes
    // nothing.
    window->TempoChange(window->Tempo);
    window->RxSwitch1->setStateOn(true);
    int ticksDuringBox = 0;
    // Runs while the message is open and keeps the event loop going for 300 ms, counting how often
    // Led2 changes. At position 1 the sweep interval is 10 ms, so more than 3 changes leaves ample
    // room for a slow machine.
    boxes.onMessage = [&](const QString&) {
        const bool led = window->Led2->Value();
        int toggles = 0;
        QElapsedTimer clock;
        clock.start();
        bool last = led;
        while (clock.elapsed() < 300) {
            // Polls more often than the sweep ticks, because two toggles between two looks would
            // cancel out and go uncounted.
            QTest::qWait(5);
            if (window->Led2->Value() != last) {
                last = !last;
                ++toggles;
            }
        }
        ticksDuringBox = toggles;
    };
    Choose(1);
    EXPECT_GT(ticksDuringBox, 3);
    // Stops the sweep, so no timer tick falls into the end of the test.
    window->RxSwitch1->setStateOn(false);
}

TEST_F(PortChoiceTest, ClosingReleasesThePort) {
    Show();
    window->close();
    EXPECT_FALSE(port.Held(1));
    EXPECT_EQ(window->PtParalela.Port(), TPortNumber::None);
}

} // namespace

namespace {

// A port whose device went away gives no reading: no point, no number, a
// dark LED and one message; choosing it again claims it afresh.
TEST_F(PortChoiceTest, AVanishedDeviceBreaksTheTraceIsToldOnceAndChoosingAgainRecovers) {
    Show();
    SetReading(153);
    Tick();
    ASSERT_EQ(window->Scope1->Position(), 60);
    const auto claimsBefore = Claims();

    port.alive = false; // unplugged while the display runs
    // Many ticks against the dead device, with events processed after each, to show that the loss
    // is reported once and not per tick.
    for (int i = 0; i < 50; ++i) {
        Tick();
        QApplication::processEvents();
    }
    EXPECT_FALSE(window->Scope1->HasPosition());
    EXPECT_EQ(window->Display->text(), "----");
    EXPECT_FALSE(window->LedComm->Value());
    ASSERT_EQ(boxes.messages.size(), 1) << "told once";
    EXPECT_TRUE(boxes.messages[0].contains("LPT1")) << boxes.messages[0].toStdString();
    EXPECT_TRUE(boxes.errors.isEmpty());

    Choose(0); // LPT1 again
    // Choosing the held port normally claims nothing; after a loss the same choice has to release
    // and claim again.
    EXPECT_EQ(Claims(), claimsBefore + 1) << "released and claimed afresh";
    EXPECT_TRUE(window->LedComm->Value());
    EXPECT_EQ(boxes.messages.size(), 1);
    SetReading(153);
    Tick();
    EXPECT_EQ(window->Scope1->Position(), 60);
}

TEST_F(PortChoiceTest, AVanishedDeviceThatIsStillGoneGivesTheMessageOnce) {
    Show();
    port.alive = false;
    port.claimable[1] = false;
    Tick();
    Choose(0);
    // Exactly one message: the failed claim is told, and the loss found by the tick does not add a
    // second one.
    EXPECT_EQ(boxes.messages, QStringList({kNoPort}));
    EXPECT_EQ(window->PtParalela.Port(), TPortNumber::None);
    EXPECT_FALSE(window->LedComm->Value());
}

} // namespace

namespace {

// Stepping through the closed box is a choice like any other: the port
// shown is the port tried, with its one message when it fails, and the text
// saved at the close is the one shown.
TEST_F(PortChoiceTest, TheWheelAndTheArrowKeysChooseThePortTheyShow) {
    port.claimable[2] = false;
    Show();
    TComboBox* box = window->ComboParalela;
    box->setFocus();
    QApplication::processEvents();
    // The steps build on each other: each starts from the port the last one left, and the message
    // counts are running totals. LPT2 cannot be claimed, so each arrival there adds one message
    // and leaves no port held, while the box goes on showing LPT2.
    const struct Step {
        const char* name;
        std::function<void()> act;
        const char* text;
        TPortNumber held;
        int messages;
    } steps[] = {
        {"the wheel down", [&] { TurnWheel(box, false); }, "LPT2", TPortNumber::None, 1},
        {"Down", [&] { QTest::keyClick(box, Qt::Key_Down); }, "LPT3", TPortNumber::LPT3, 1},
        {"Page Up", [&] { QTest::keyClick(box, Qt::Key_PageUp); }, "LPT2", TPortNumber::None, 2},
        {"the wheel up", [&] { TurnWheel(box, true); }, "LPT1", TPortNumber::LPT1, 2},
        {"Page Down", [&] { QTest::keyClick(box, Qt::Key_PageDown); }, "LPT2", TPortNumber::None, 3},
    };
    for (const Step& step : steps) {
        step.act();
        QApplication::processEvents();
        EXPECT_EQ(box->Text(), step.text) << step.name;
        EXPECT_EQ(window->PtParalela.Port(), step.held) << step.name;
        EXPECT_EQ(window->LedComm->Value(), step.held != TPortNumber::None) << step.name;
        EXPECT_EQ(boxes.messages.size(), step.messages) << step.name;
    }
    window->close();
    QFile ini(config.path() + "/tensiograf/tensio.log");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    // The last step failed, so this shows that the text in the box is saved and not the name of a
    // held port.
    EXPECT_TRUE(ini.readAll().contains("ComboParalela_Text=LPT2"));
}

} // namespace
