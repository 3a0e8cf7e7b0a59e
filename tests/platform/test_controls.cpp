/*
 * Drives the form controls with simulated keys, clicks and wheel turns as well as plain setter
 * calls, and checks which of these reach the handlers and with what state. The handlers write to
 * local lists and counters captured by reference, which are compared after a step or a series of
 * steps. Controls that need focus are children of a shown, active window; a few others stand alone
 * on the stack. Where setting up would itself fire a change, the handler is attached afterwards.
 * Events are processed between steps where queued work could still alter the outcome.
 */
#include "platform/controls/Buttons.h"
#include "platform/controls/ComboBox.h"
#include "platform/controls/RxSlider.h"
#include "platform/controls/RxSwitch.h"
#include "platform/controls/SpinButton.h"
#include "platform/controls/SpinEdit.h"
#include "platform/controls/TrackBar.h"
#include "support/Input.h"
#include "support/Recorders.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// A shown top-level window holding the control under test, so focus and
// keyboard input work on the offscreen platform.
struct Window {
    // Parent of the controls that the tests create with new. Qt deletes children with their
    // parent, so those tests need no delete.
    QWidget w;
    Window() {
        w.resize(300, 200);
        w.show();
        w.activateWindow();
        // activateWindow is a request to the window system; this makes the window active at once.
        // In an inactive window setFocus merely marks the child that will get the focus later.
        QApplication::setActiveWindow(&w);
    }
};

TEST(RxSwitch, SpaceTogglesWhenFocusedAndFiresOnAndOff) {
    Window win;
    auto* sw = new TRxSwitch(&win.w);
    QStringList events;
    // The handler's argument must be the switch itself; any other sender leaves a "?" in the list
    // and fails the comparison.
    sw->OnOn = [&](QObject* s) { events << (s == sw ? "on" : "?"); };
    sw->OnOff = [&](QObject* s) { events << (s == sw ? "off" : "?"); };
    // A child added to a parent that is already visible stays hidden until it is shown itself, and
    // a hidden widget cannot take the focus.
    sw->show();
    sw->setFocus();
    QTest::keyClick(sw, Qt::Key_Space);
    EXPECT_TRUE(sw->StateOn());
    QTest::keyClick(sw, Qt::Key_Space);
    QTest::mouseClick(sw, Qt::LeftButton);
    // Space turns the switch on, the second Space off, and the click on again, so keyboard and
    // mouse act on the same state.
    EXPECT_EQ(events, QStringList({"on", "off", "on"}));
    sw->setStateOn(true); // equal value: nothing
    EXPECT_EQ(events.size(), 3);
}

TEST(RxSwitch, HandlerErrorIsShownAndTheSwitchStillTurns) {
    RecordingMessages boxes;
    Window win;
    auto* sw = new TRxSwitch(&win.w);
    sw->OnOn = [](QObject*) { throw std::runtime_error("falhou"); };
    sw->show();
    QTest::mouseClick(sw, Qt::LeftButton);
    // The exception must neither escape from the click nor undo the turn; its text goes to the
    // recorded errors instead.
    EXPECT_TRUE(sw->StateOn());
    EXPECT_EQ(boxes.errors, QStringList({"falhou"}));
}

TEST(RxSlider, SetterClampsAndFiresOnlyOnARealChange) {
    TRxSlider s;
    s.setMinValue(1);
    s.setMaxValue(100);
    // Set before the handler is attached, so the count starts from zero at the value 1.
    s.setValue(1);
    int changes = 0;
    s.OnChange = [&](QObject*) { ++changes; };
    // The changes column is a running total. Assigning 105 to a slider at 50 stores 100 and counts
    // as change 2; assigning 105 again clamps to the same 100 and counts nothing. Likewise 0
    // stores 1 as change 3, and -4 adds none.
    struct Case {
        int assign, value, changes;
    } cases[] = {{50, 50, 1}, {50, 50, 1}, {105, 100, 2}, {105, 100, 2}, {0, 1, 3}, {-4, 1, 3}, {6, 6, 4}};
    for (const Case& c : cases) {
        s.setValue(c.assign);
        EXPECT_EQ(s.Value(), c.value) << "assign " << c.assign;
        EXPECT_EQ(changes, c.changes) << "assign " << c.assign;
    }
}

TEST(RxSlider, OneAtTheBottomAndUserStepsFireTheChange) {
    Window win;
    auto* s = new TRxSlider(&win.w);
    s->setGeometry(8, 0, 41, 217);
    s->setMinValue(1);
    s->setMaxValue(100);
    s->setIncrement(10);
    s->setValue(1);
    EXPECT_EQ(s->orientation(), Qt::Vertical);
    EXPECT_FALSE(s->invertedAppearance()) << "minimum at the bottom";
    int changes = 0;
    s->OnChange = [&](QObject*) { ++changes; };
    s->show();
    s->setFocus();
    QTest::keyClick(s, Qt::Key_Up);
    // A step adds the increment to the current value, 1 + 10 = 11, and does not snap to multiples
    // of 10.
    EXPECT_EQ(s->Value(), 11);
    EXPECT_EQ(changes, 1);
    s->setHint("37");
    EXPECT_EQ(s->toolTip(), "37");
}

TEST(SpinEdit, ValueFollowsAnyTypedIntegerAndClampsOnFocusLoss) {
    Window win;
    auto* e = new TSpinEdit(&win.w);
    auto* other = new QLineEdit(&win.w);
    e->setMinValue(1);
    e->setMaxValue(10);
    e->setValue(1);
    QStringList seen;
    e->OnChange = [&](QObject*) { seen << e->Text(); };
    e->show();
    other->show();
    e->setFocus();

    // While typing, the value is not held to the range 1 to 10: 0, -3 and 42 are reported as
    // typed. A text that is no integer, such as a lone minus sign or nothing, gives 1 rather than
    // the 42 typed before it.
    struct Case {
        const char* typed;
        int value;
    } cases[] = {{"0", 0}, {"-3", -3}, {"42", 42}, {"-", 1}, {"", 1}, {"7", 7}};
    for (const Case& c : cases) {
        // Selecting all and deleting empties the field, so the row with the empty text needs no
        // further keys.
        e->Editor()->selectAll();
        QTest::keyClick(e->Editor(), Qt::Key_Backspace);
        if (*c.typed)
            QTest::keyClicks(e->Editor(), c.typed);
        EXPECT_EQ(e->Value(), c.value) << "typed '" << c.typed << "'";
    }
    QTest::keyClicks(e->Editor(), "x"); // not a digit: refused
    EXPECT_EQ(e->Text(), "7");

    e->Editor()->selectAll();
    QTest::keyClicks(e->Editor(), "25");
    // Drops the changes fired while typing 25, so that what remains comes from losing the focus.
    seen.clear();
    // The focus moves during this call, and the limit is applied with it: 25 becomes 10 without
    // waiting for the event loop.
    other->setFocus();
    EXPECT_EQ(e->Value(), 10);
    EXPECT_EQ(seen, QStringList({"10"})) << "the limit on focus loss fires the change";
}

TEST(SpinEdit, SteppingClampsAndFires) {
    TSpinEdit e;
    e.setMinValue(1);
    e.setMaxValue(10);
    e.setValue(9);
    int changes = 0;
    e.OnChange = [&](QObject*) { ++changes; };
    // From 9 the first step reaches 10 and fires; the second is held at 10 and stays silent.
    e.stepBy(1);
    e.stepBy(1);
    EXPECT_EQ(e.Value(), 10);
    EXPECT_EQ(changes, 1) << "stepping at the end changes nothing";
    // setText goes past the limits, unlike setValue. The step down then starts from -5, and its
    // result is clamped up to 1, so here stepping down raises the value.
    e.setText("-5");
    e.stepBy(-1);
    EXPECT_EQ(e.Value(), 1);
    e.setValue(0);
    EXPECT_EQ(e.Text(), "1");
}

TEST(ComboBox, EveryChangingKeystrokeAndEveryChoiceFires_ProgramTextDoesNot) {
    Window win;
    auto* c = new TComboBox(&win.w);
    c->addItems({"LPT1", "LPT2", "LPT3"});
    // Setting the text from the program must not count as a choice or as typing, here before the
    // handler exists and again further down with it attached.
    c->setText("LPT1");
    QStringList seen;
    c->OnChange = [&](QObject*) { seen << c->Text(); };
    c->show();
    c->setFocus();
    c->lineEdit()->selectAll();
    // An editable box in Qt completes typed text by default, and "l" would match all three items.
    // The handler must see exactly the letters typed.
    QTest::keyClicks(c->lineEdit(), "lp");
    EXPECT_EQ(seen, QStringList({"l", "lp"})) << "no completion to an item";
    QTest::keyClick(c->lineEdit(), Qt::Key_Left); // moves the cursor only
    EXPECT_EQ(seen.size(), 2);
    c->setText("LPT3");
    EXPECT_EQ(seen.size(), 2);
    // Choosing from the list: the box sets the text, then reports the choice.
    ChooseFromList(c, 1);
    // Row 1 is LPT2, although the program had just set the text to LPT3.
    EXPECT_EQ(seen.last(), "LPT2");
    EXPECT_EQ(seen.size(), 3);
    ChooseFromList(c, 1); // the same item again is a choice too
    EXPECT_EQ(seen.size(), 4);
    EXPECT_EQ(c->count(), 3) << "typing adds no items";
    // Enter, opening and closing the list without a choice, and leaving the
    // field choose nothing.
    QApplication::processEvents();
    c->setFocus();
    QTest::keyClick(c->lineEdit(), Qt::Key_Return);
    c->showPopup();
    QTest::keyClick(c->view(), Qt::Key_Escape);
    QApplication::processEvents();
    QTest::keyClick(c->lineEdit(), Qt::Key_Return);
    auto* other = new QLineEdit(&win.w);
    other->show();
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(seen.size(), 4);
    // By default Qt adds the text of an editable box to its list on Enter. The count of 3 shows
    // that this does not happen here.
    EXPECT_EQ(c->count(), 3);
}

// Stepping through the items of the closed box changes its text as a choice
// from the list does: each step that changes the text fires once, a step
// that leaves it as it was fires nothing.
TEST(ComboBox, EveryStepOfTheWheelOrTheArrowKeysThatChangesTheTextFiresOnce) {
    Window win;
    auto* c = new TComboBox(&win.w);
    c->addItems({"LPT1", "LPT2", "LPT3"});
    c->setText("LPT1");
    QStringList seen;
    c->OnChange = [&](QObject*) { seen << c->Text(); };
    c->show();
    c->setFocus();
    QApplication::processEvents();
    // The steps form one sequence: each starts from the text that the one before it left, so their
    // order cannot be changed freely. After the typed x the text LPT1x matches no item, and Enter
    // and Home must leave it alone.
    const struct Step {
        const char* name;
        std::function<void()> act;
        const char* text; // the text after the step
        bool fires;
    } steps[] = {
        {"Down", [&] { QTest::keyClick(c, Qt::Key_Down); }, "LPT2", true},
        {"Page Down", [&] { QTest::keyClick(c, Qt::Key_PageDown); }, "LPT3", true},
        {"Down on the last item", [&] { QTest::keyClick(c, Qt::Key_Down); }, "LPT3", false},
        {"Up", [&] { QTest::keyClick(c, Qt::Key_Up); }, "LPT2", true},
        {"Page Up", [&] { QTest::keyClick(c, Qt::Key_PageUp); }, "LPT1", true},
        {"the wheel down", [&] { TurnWheel(c, false); }, "LPT2", true},
        {"the wheel up", [&] { TurnWheel(c, true); }, "LPT1", true},
        {"the wheel up on the first item", [&] { TurnWheel(c, true); }, "LPT1", false},
        {"a key typed into the box", [&] { QTest::keyClick(c, Qt::Key_X); }, "LPT1x", true},
        {"Enter", [&] { QTest::keyClick(c, Qt::Key_Return); }, "LPT1x", false},
        {"Home", [&] { QTest::keyClick(c, Qt::Key_Home); }, "LPT1x", false},
    };
    for (const Step& step : steps) {
        // Remembers how many events came before the step, so that the comparison sees just its
        // own. A step that fires twice fails as surely as one that does not fire.
        const qsizetype before = seen.size();
        step.act();
        QApplication::processEvents();
        EXPECT_EQ(c->Text(), step.text) << step.name;
        EXPECT_EQ(seen.mid(before), step.fires ? QStringList({step.text}) : QStringList()) << step.name;
    }
    // A step goes on from the item whose name is shown, typed or set by the
    // program (a name kept from the last session), not from the item the
    // list had chosen before.
    c->lineEdit()->selectAll();
    // The keys go to the box, not to its line edit, and must still arrive in the text.
    QTest::keyClicks(c, "LPT2");
    EXPECT_EQ(c->LastChange(), TComboBox::Change::Typed);
    // Puts the list on LPT1 while the next line shows LPT2. Down must therefore give LPT3; a step
    // counted from the list's own item would give LPT2.
    c->setCurrentIndex(0);
    c->setText("LPT2");
    QTest::keyClick(c, Qt::Key_Down);
    EXPECT_EQ(c->Text(), "LPT3");
    EXPECT_EQ(c->LastChange(), TComboBox::Change::Stepped);
    EXPECT_EQ(seen.last(), "LPT3");
}

// A typed text is confirmed by Enter or by the focus leaving the field, once
// per typing; a choice from the list or a step needs no confirmation, and
// opening the list confirms nothing.
TEST(ComboBox, ATypedTextIsConfirmedByEnterOrLeavingTheField) {
    Window win;
    auto* c = new TComboBox(&win.w);
    c->addItems({"LPT1", "LPT2", "LPT3"});
    c->setText("LPT1");
    QStringList confirmed;
    // OnConfirm is separate from OnChange: it gets the finished text, not each keystroke.
    c->OnConfirm = [&](QObject*) { confirmed << c->Text(); };
    auto* other = new QLineEdit(&win.w);
    c->show();
    other->show();
    c->setFocus();
    QApplication::processEvents();
    c->lineEdit()->selectAll();
    QTest::keyClicks(c->lineEdit(), "/dev/tty");
    EXPECT_TRUE(confirmed.isEmpty()) << "nothing while typing";
    QTest::keyClicks(c->lineEdit(), "S0");
    QTest::keyClick(c->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(confirmed, QStringList({"/dev/ttyS0"}));
    // Nothing was typed since the last Enter, so there is nothing left to confirm.
    QTest::keyClick(c->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(confirmed.size(), 1) << "once per typing";
    // Typing goes on at the end of the confirmed text and makes a new confirmation due, which the
    // loss of focus then delivers with the full text.
    QTest::keyClicks(c->lineEdit(), ":baud=115200");
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(confirmed.last(), "/dev/ttyS0:baud=115200") << "leaving the field confirms";
    // Typed, then the list opened and an item chosen: the choice counts, the
    // text typed is not confirmed.
    c->setFocus();
    QApplication::processEvents();
    // Leaves a typed text unconfirmed. The choice that follows replaces it and must also cancel
    // its pending confirmation.
    QTest::keyClicks(c->lineEdit(), "x");
    ChooseFromList(c, 1);
    QApplication::processEvents();
    other->setFocus();
    QApplication::processEvents();
    // Still the two confirmations from before, one by Enter and one by leaving the field.
    EXPECT_EQ(confirmed.size(), 2);
    EXPECT_EQ(c->LastChange(), TComboBox::Change::Chosen);
}

// An item with a label: the list shows the label, the box takes the text.
// Adding one changes neither the text nor the item chosen, and fires nothing.
TEST(ComboBox, ALabelledItemShowsItsLabelAndGivesItsText) {
    Window win;
    auto* c = new TComboBox(&win.w);
    // At 145 pixels the box is far narrower than the long label, so the list has to grow beyond
    // the box to show it.
    c->setGeometry(10, 10, 145, 21);
    c->addItems({"LPT1", "LPT2", "LPT3"});
    c->setText("meu texto");
    QStringList seen;
    c->OnChange = [&](QObject*) { seen << c->Text(); };
    c->show();
    const QString label = QStringLiteral("Demo device, canal A1 (libsigrok), um nome bem comprido");
    c->AddLabelledItem("demo:channel=A1", label);
    c->AddLabelledItem("/dev/ttyACM0", QStringLiteral("Serial USB (Arduino Uno)"));
    EXPECT_EQ(c->Text(), "meu texto");
    // The first item became current when the plain items were added; adding labelled ones must
    // leave it so.
    EXPECT_EQ(c->currentIndex(), 0);
    EXPECT_TRUE(seen.isEmpty());

    const QAbstractItemModel* m = c->model();
    // Row 3 is the first labelled item, after the three plain ones. The display role carries the
    // label, while the edit role and the tooltip carry the text that the box takes.
    EXPECT_EQ(m->data(m->index(3, 0), Qt::DisplayRole).toString(), label);
    EXPECT_EQ(m->data(m->index(3, 0), Qt::EditRole).toString(), "demo:channel=A1");
    EXPECT_EQ(m->data(m->index(3, 0), Qt::ToolTipRole).toString(), "demo:channel=A1");
    EXPECT_EQ(m->data(m->index(1, 0), Qt::DisplayRole).toString(), "LPT2") << "plain items as they were";
    EXPECT_EQ(c->itemText(3), "demo:channel=A1");

    ChooseFromList(c, 3);
    EXPECT_EQ(c->Text(), "demo:channel=A1");
    EXPECT_EQ(seen, QStringList({"demo:channel=A1"}));
    // The list was wide enough for its longest label.
    EXPECT_GE(c->view()->width(), c->view()->fontMetrics().horizontalAdvance(label));

    c->setFocus();
    QApplication::processEvents();
    // Stepping treats labelled items like plain ones: Down goes from row 3 to row 4 and Up
    // returns, each giving the item's text and not its label. With the choice before them that
    // makes three events.
    QTest::keyClick(c, Qt::Key_Down);
    EXPECT_EQ(c->Text(), "/dev/ttyACM0");
    EXPECT_EQ(seen.last(), "/dev/ttyACM0");
    QTest::keyClick(c, Qt::Key_Up);
    EXPECT_EQ(seen.last(), "demo:channel=A1");
    EXPECT_EQ(seen.size(), 3);
}

TEST(TrackBar, ProgramPositionIsLimitedAndSilent_UserMovesFire) {
    Window win;
    auto* t = new TTrackBar(&win.w);
    t->setMin(1);
    t->setMax(30);
    t->setLineSize(5);
    int changes = 0;
    t->OnChange = [&](QObject*) { ++changes; };
    // Out-of-range positions are clamped to 30 and 1. Both calls really move the bar, yet the
    // handler stays silent because the program made the move.
    t->setPosition(45);
    EXPECT_EQ(t->Position(), 30);
    t->setPosition(0);
    EXPECT_EQ(t->Position(), 1);
    EXPECT_EQ(changes, 0);
    t->show();
    t->setFocus();
    QTest::keyClick(t, Qt::Key_Right);
    // One key press moves by the line size: 1 + 5 = 6.
    EXPECT_EQ(t->Position(), 6);
    EXPECT_EQ(changes, 1);
}

TEST(RadioButton, ClickFiresOnlyWhenBecomingCheckedAndTheProgramCanUncheckBoth) {
    Window win;
    auto* a = new TRadioButton("a", &win.w);
    auto* b = new TRadioButton("b", &win.w);
    a->setGeometry(0, 0, 60, 20);
    b->setGeometry(0, 30, 60, 20);
    // Checked before the handlers are attached, since checking a button from the program fires
    // OnClick too, as seen further down.
    a->setChecked(true);
    QStringList clicks;
    // The two digits are the states of a and b at the moment the handler runs, so "b:01" means a
    // is off and b is on.
    a->OnClick = [&](QObject*) { clicks << QString("a:%1%2").arg(a->Checked()).arg(b->Checked()); };
    b->OnClick = [&](QObject*) { clicks << QString("b:%1%2").arg(a->Checked()).arg(b->Checked()); };
    a->show();
    b->show();
    QTest::mouseClick(a, Qt::LeftButton); // already checked
    EXPECT_TRUE(clicks.isEmpty());
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(clicks, QStringList({"b:01"})) << "the other is already unchecked when the handler runs";
    a->setChecked(true);
    EXPECT_EQ(clicks.last(), "a:10");
    // Qt refuses to uncheck the checked button of an exclusive group. This control allows it, so
    // both can be off at once.
    a->setChecked(false);
    EXPECT_FALSE(a->Checked());
    EXPECT_FALSE(b->Checked());
    EXPECT_EQ(clicks.size(), 2) << "unchecking fires nothing";
    // With neither button checked, a click still checks b and fires.
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(clicks.last(), "b:01");
}

TEST(CheckBox, ClickFiresOnEveryStateChange) {
    Window win;
    auto* c = new TCheckBox("Ligar alarme", &win.w);
    QList<bool> states;
    c->OnClick = [&](QObject*) { states << c->Checked(); };
    c->show();
    c->setFocus();
    QTest::keyClick(c, Qt::Key_Space);
    QTest::mouseClick(c, Qt::LeftButton);
    c->setChecked(true);
    c->setChecked(true);
    // Space checks, the click unchecks, and the first setChecked checks again. The second
    // setChecked changes nothing and adds no entry.
    EXPECT_EQ(states, QList<bool>({true, false, true}));
}

TEST(SpinButton, UpAndDownFireTheirEvents) {
    TSpinButton s;
    // The spin button has no parent to lay it out, so it gets a size that leaves room for both
    // halves to be clicked.
    s.resize(20, 25);
    QStringList seen;
    // The argument must be the spin button as a whole, not the inner button that was clicked.
    s.OnUpClick = [&](QObject* x) { seen << (x == &s ? "up" : "?"); };
    s.OnDownClick = [&](QObject* x) { seen << (x == &s ? "down" : "?"); };
    s.show();
    QTest::mouseClick(s.UpButton(), Qt::LeftButton);
    QTest::mouseClick(s.DownButton(), Qt::LeftButton);
    EXPECT_EQ(seen, QStringList({"up", "down"}));
    // bottom() is the last row inside a rectangle, so buttons that touch still pass: one covering
    // rows 0 to 11 lies above one starting at row 12. Overlapping ones fail.
    EXPECT_LT(s.UpButton()->geometry().bottom(), s.DownButton()->geometry().top());
}

} // namespace
