/*
 * Drives the main window along its acquisition path: a test sets the byte the port will return,
 * fires ticks and checks the trace position, the voltage text, the LEDs and the alarm count. On
 * the 0-5 V range a position is the byte as a percentage of 255, so 102 stands at 40. Range, gain
 * and threshold change how the same byte is drawn or judged. Each test shows the window first,
 * because showing claims the port and applies the range and the gain.
 */
#include "MainWindowFixture.h"

#include <climits>

#include <QTest>

namespace {

using AcquisitionTest = MainWindowTest;

// The range decides how a byte is drawn: 51 stands at 51 x 100 / 255 = 20 on 0-5 V but at 45 on
// 0-50 V, where 255 reaches 229. Positions past 100 are kept, not cut off.
TEST_F(AcquisitionTest, EachTickReadsThePortOnceAndDrawsItsReading) {
    Show();
    struct Case {
        bool highRange;
        std::uint8_t b;
        int position;
        const char* text;
    } cases[] = {{false, 255, 100, "5.10V"}, {false, 51, 20, "1.02V"},    {false, 0, 0, "0.00V"},
                 {true, 51, 45, "22.10V"},   {true, 255, 229, "111.00V"}, {true, 24, 21, "10.40V"}};
    for (const Case& c : cases) {
        (c.highRange ? window->Radio50 : window->Radio5)->setChecked(true);
        SetReading(c.b);
        // Counted after the range change, so that whatever the buttons do to the port stays out of
        // the one-read check.
        const auto reads = port.OfKind(tg::PortAccess::Kind::In).size();
        // Led2 toggles on each tick, so the check needs its state from just before the tick rather
        // than a fixed value.
        const bool led = window->Led2->Value();
        Tick();
        EXPECT_EQ(port.OfKind(tg::PortAccess::Kind::In).size(), reads + 1) << "one port read per tick";
        EXPECT_EQ(port.log.back(), tg::InAccess(kData, c.b));
        EXPECT_EQ(window->Scope1->Position(), c.position) << int(c.b);
        EXPECT_EQ(window->Display->text(), c.text) << int(c.b);
        EXPECT_NE(window->Led2->Value(), led);
    }
}

TEST_F(AcquisitionTest, RangeButtonsDriveAutoFeedAndTheTopLabel) {
    Show();
    window->Radio50->setChecked(true);
    EXPECT_TRUE(window->PtParalela.AutoFeed());
    // The AutoFeed line is inverted in the control register: line high means bit 1 clear.
    EXPECT_EQ(port.Register(kControl) & 0x02, 0);
    EXPECT_EQ(window->labelAlto->text(), "50V");
    EXPECT_EQ(window->FullScale, 50);
    window->Radio5->setChecked(true);
    EXPECT_FALSE(window->PtParalela.AutoFeed());
    EXPECT_EQ(window->labelAlto->text(), "5V");
    // Neither checked: nothing is applied.
    window->Radio5->setChecked(false);
    // Called directly with both buttons off. The handler goes by the checked state and not by the
    // button passed in, so the label and FullScale keep their 0-5 V values.
    window->Radio5Click(window->Radio5);
    EXPECT_EQ(window->labelAlto->text(), "5V");
    EXPECT_EQ(window->FullScale, 5);
}

// The threshold text is worked out when the slider moves: 37 % of 5 V is 1.85V, 37 % of 50 V is
// 18.5V. A range change alone leaves the old text standing.
TEST_F(AcquisitionTest, RangeChangeLeavesTheThresholdTextUntilTheSliderMoves) {
    Show();
    window->Barraalt->setValue(37);
    EXPECT_EQ(window->Editnivel->text(), "1.85V");
    EXPECT_EQ(window->Barraalt->Hint(), "37");
    EXPECT_EQ(window->Scope1->Baseline(), 37);
    window->Radio50->setChecked(true);
    EXPECT_EQ(window->Editnivel->text(), "1.85V");
    // Setting 37 over 37 would be no change and would not rewrite the text, so the slider goes to
    // 38 and back.
    window->Barraalt->setValue(38);
    window->Barraalt->setValue(37);
    EXPECT_EQ(window->Editnivel->text(), "18.5V");
}

TEST_F(AcquisitionTest, DecimalCommaLocale) {
    Show();
    window->setDecimalSeparator(u',');
    SetReading(255);
    Tick();
    EXPECT_EQ(window->Display->text(), "5,10V");
    window->Barraalt->setValue(37);
    EXPECT_EQ(window->Editnivel->text(), "1,85V");
}

// Typing applies the gain at once, even outside the limits: a byte of 255 stands at 100 x gain, so
// 25 gives 2500 and -2 gives -200. Leaving the field is what pulls the value back, here from 25 to
// 10.
TEST_F(AcquisitionTest, GainFollowsWhatIsTypedAndIsLimitedOnFocusLoss) {
    Show();
    SetReading(255);
    struct Case {
        const char* typed;
        int position;
    } cases[] = {{"10", 1000}, {"0", 0}, {"-2", -200}, {"25", 2500}, {"3", 300}};
    for (const Case& c : cases) {
        window->lala->setFocus();
        window->lala->Editor()->selectAll();
        QTest::keyClicks(window->lala->Editor(), c.typed);
        Tick();
        EXPECT_EQ(window->Scope1->Position(), c.position) << c.typed;
        EXPECT_EQ(window->Display->text(), "5.10V") << "the gain does not enter the voltage";
    }
    window->lala->Editor()->selectAll();
    QTest::keyClicks(window->lala->Editor(), "25");
    window->Display->setFocus();
    EXPECT_EQ(window->lala->Text(), "10");
    EXPECT_EQ(window->Gain, 10.0);
}

TEST_F(AcquisitionTest, TheGainFieldAlwaysShowsTheGainInForce) {
    Show();
    SetReading(255);
    // Backspace empties the field first. The empty text depends on it, since keyClicks without
    // characters sends nothing and the old number would stay.
    auto type = [&](const char* text) {
        window->lala->setFocus();
        window->lala->Editor()->selectAll();
        QTest::keyClick(window->lala->Editor(), Qt::Key_Backspace);
        QTest::keyClicks(window->lala->Editor(), text);
    };
    // A number too long for any gain: the keystroke that would make it so is
    // refused, so what is shown is what is applied.
    type("99999999999");
    EXPECT_EQ(window->lala->Text(), "999999999");
    EXPECT_EQ(window->Gain, 999999999.0);
    Tick();
    // 999999999 x 100 is far beyond INT_MAX (2147483647), so the position is held at that limit.
    EXPECT_EQ(window->Scope1->Position(), INT_MAX) << "far above the picture, not wrapped below it";
    window->Display->setFocus();
    EXPECT_EQ(window->lala->Text(), "10");
    EXPECT_EQ(window->Gain, 10.0);

    // Pasted, too.
    window->lala->setFocus();
    window->lala->Editor()->selectAll();
    // The paste arrives as one change and is refused as a whole, so the 10 stays; when typed, the
    // first nine digits get in.
    window->lala->Editor()->insert("12345678901234");
    EXPECT_EQ(window->lala->Text(), "10");
    EXPECT_EQ(window->Gain, 10.0);

    // A text that is no number stands for gain 1, and shows it once left.
    for (const char* text : {"-", "+", ""}) {
        type(text);
        EXPECT_EQ(window->Gain, 1.0) << "'" << text << "'";
        window->Display->setFocus();
        EXPECT_EQ(window->lala->Text(), "1") << "'" << text << "'";
    }
}

TEST_F(AcquisitionTest, AHugeGainOnTheHighRangeRaisesNoFallingAlarm) {
    // A trace height beyond the int range once wrapped around to the bottom
    // of the picture, which a falling alarm took for a crossing.
    Show();
    window->Radio50->setChecked(true);
    window->RadioDescida->setChecked(true);
    window->Alarme->setChecked(true);
    window->Barraalt->setValue(50);
    SetReading(255);
    // For a height of 230, one more than the 229 drawn for 255 at gain 1, the first gain gives
    // 2147483550, which fits an int, and the second 2147483780, which does not. The pair sits on
    // either side of the limit.
    for (const char* gain : {"9336885", "9336886", "999999999"}) {
        window->lala->setFocus();
        window->lala->Editor()->selectAll();
        QTest::keyClicks(window->lala->Editor(), gain);
        Tick();
        EXPECT_GT(window->Scope1->Position(), 100) << gain;
    }
    EXPECT_EQ(window->AlarmCount, 0);
    EXPECT_EQ(beeps.count, 0);
}

// A click moves the line by 5 and the slider as far as its ends, 1 and 100, allow. 97 up aims at
// 102: the slider stops at 100 and, having moved, takes the line with it. From 100 the slider
// cannot move, so the line stays at 105 and the text is not rewritten.
TEST_F(AcquisitionTest, SpinButtonAtAndBeyondTheSliderEnds) {
    Show();
    struct Case {
        int slider;
        bool up;
        int baseline, sliderAfter;
        bool editnivelChanges;
    } cases[] = {
        {50, true, 55, 55, true}, {97, true, 100, 100, true}, {100, true, 105, 100, false},
        {4, false, 1, 1, true},   {1, false, -4, 1, false},
    };
    for (const Case& c : cases) {
        window->Barraalt->setValue(c.slider);
        // A slider set to the value it already has does not move the line, so the line is put
        // level with it explicitly.
        window->Scope1->setBaseline(c.slider);
        window->Editnivel->setText("marca");
        if (c.up)
            window->SpinButton1UpClick(window->SpinButton1);
        else
            window->SpinButton1DownClick(window->SpinButton1);
        EXPECT_EQ(window->Scope1->Baseline(), c.baseline) << c.slider;
        EXPECT_EQ(window->Barraalt->Value(), c.sliderAfter) << c.slider;
        EXPECT_EQ(window->Editnivel->text() != "marca", c.editnivelChanges) << c.slider;
    }
    // Repeated clicks beyond the end keep moving the line alone.
    window->Barraalt->setValue(100);
    window->SpinButton1UpClick(window->SpinButton1);
    window->SpinButton1UpClick(window->SpinButton1);
    EXPECT_EQ(window->Scope1->Baseline(), 110);
    EXPECT_EQ(window->Barraalt->Value(), 100);
    // The next slider change puts the line back on the slider.
    window->Barraalt->setValue(90);
    EXPECT_EQ(window->Scope1->Baseline(), 90);
}

// The bytes stand at 40, 60, 60, 50, 30 and 70 against a line at 50. The first 60 raises an alarm,
// 50 does not re-arm it, 30 does, and 70 raises the second. At three beeps each that makes 6.
TEST_F(AcquisitionTest, AlarmLightsBeepsThreeTimesAndCounts) {
    Show();
    window->Barraalt->setValue(50);
    window->Alarme->setChecked(true);
    EXPECT_TRUE(window->LedAlarme->Value()) << "lit while the alarm is on";
    // b = 102 gives 40 %, 153 gives 60 % on the 0-5 V range.
    const std::uint8_t rising[] = {102, 153, 153, 128, 77, 179};
    std::vector<int> counts;
    for (std::uint8_t b : rising) {
        SetReading(b);
        Tick();
        counts.push_back(window->AlarmCount);
    }
    EXPECT_EQ(counts, (std::vector<int>{0, 1, 1, 1, 1, 2}));
    EXPECT_EQ(beeps.count, 6);
    EXPECT_EQ(window->labelAlarme->text(), "2");

    window->SpeedButton1->click();
    EXPECT_EQ(window->labelAlarme->text(), "0");
    EXPECT_TRUE(window->Alarme->Checked());
    // The trace was last at 70, so it goes below the line first to make a fresh crossing.
    SetReading(77);
    Tick();
    SetReading(179);
    Tick();
    EXPECT_EQ(window->labelAlarme->text(), "1");

    window->Alarme->setChecked(false);
    EXPECT_FALSE(window->LedAlarme->Value());
    SetReading(0);
    Tick();
    SetReading(255);
    Tick();
    EXPECT_EQ(window->labelAlarme->text(), "1") << "no alarm while switched off";
    EXPECT_EQ(beeps.count, 9);
}

TEST_F(AcquisitionTest, FallingAlarmType) {
    Show();
    window->Barraalt->setValue(50);
    // 40 raises the alarm; 50 and 45 add nothing, because neither is back above the line.
    window->RadioDescida->setChecked(true);
    window->Alarme->setChecked(true);
    for (std::uint8_t b : {153, 102, 128, 115}) { // 60, 40, 50, 45 %
        SetReading(b);
        Tick();
    }
    EXPECT_EQ(window->AlarmCount, 1);
}

} // namespace
