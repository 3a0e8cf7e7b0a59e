/*
 * Checks the main window as a whole: the layout and start values before it is shown, then what
 * showing, the menu, the switch, the time base and closing do to it. Tests that leave out Show()
 * see the state set up at creation, with no port held. Those that call it start with LPT1 claimed
 * and the 0-5 V range applied. Input goes in through key clicks and menu actions where the link
 * between control and handler is what counts.
 */
#include "MainWindowFixture.h"

#include <QAction>
#include <QGroupBox>
#include <QMenuBar>
#include <QTest>

namespace {

// Positions are relative to the parent named in the row, so moving a group box moves its children
// without changing their rows. RadioDescida at 24, 32 lies in GroupBox1 at 104, 8, itself in
// GroupBox2 at 8, 312, which puts it at 136, 352 in the client area.
TEST_F(MainWindowTest, EveryControlInItsPlace) {
    struct Row {
        const char* name;
        const char* parent;
        int left, top, width, height;
    } rows[] = {
        {"Bevel1", "MainScopeClient", 440, 240, 129, 105},
        {"Label1", "MainScopeClient", 316, 247, 47, 16},
        {"Label4", "MainScopeClient", 472, 248, 35, 13},
        {"Label5", "MainScopeClient", 472, 272, 74, 13},
        {"Label6", "MainScopeClient", 472, 296, 35, 13},
        {"Bevel2", "MainScopeClient", 0, 304, 249, 9},
        {"Bevel3", "MainScopeClient", 257, 256, 7, 129},
        {"labelAlto", "MainScopeClient", 528, 0, 28, 29},
        {"labelBaixo", "MainScopeClient", 528, 192, 28, 29},
        {"Bevel4", "MainScopeClient", 425, 256, 7, 137},
        {"Led1", "MainScopeClient", 448, 248, 16, 16},
        {"Led2", "MainScopeClient", 448, 272, 16, 16},
        {"LedAlarme", "MainScopeClient", 448, 296, 16, 16},
        {"Scope1", "MainScopeClient", 48, 8, 473, 200},
        {"Label8", "MainScopeClient", 328, 376, 28, 13},
        {"LedComm", "MainScopeClient", 448, 320, 16, 16},
        {"Label9", "MainScopeClient", 472, 320, 65, 13},
        {"Label2", "MainScopeClient", 16, 264, 43, 16},
        {"Tempo", "MainScopeClient", 265, 265, 150, 40},
        {"TempoInd", "MainScopeClient", 328, 312, 41, 28},
        {"Display", "MainScopeClient", 232, 208, 65, 28},
        {"Barraalt", "MainScopeClient", 8, 0, 41, 217},
        {"RxSwitch1", "MainScopeClient", 480, 360, 50, 60},
        {"ComboParalela", "MainScopeClient", 272, 400, 145, 21},
        {"lala", "MainScopeClient", 64, 256, 49, 30},
        {"RadioGroup2", "MainScopeClient", 120, 240, 121, 57},
        {"Radio5", "MainScopeClient", 144, 256, 73, 17},
        {"Radio50", "MainScopeClient", 144, 272, 65, 17},
        {"GroupBox2", "MainScopeClient", 8, 312, 233, 113},
        {"Label3", "GroupBox2", 24, 20, 29, 13},
        {"SpeedButton1", "GroupBox2", 72, 80, 41, 17},
        {"Editnivel", "GroupBox2", 16, 33, 41, 24},
        {"SpinButton1", "GroupBox2", 56, 32, 20, 25},
        {"GroupBox1", "GroupBox2", 104, 8, 121, 57},
        {"RadioDescida", "GroupBox1", 24, 32, 65, 17},
        {"RadioSubida", "GroupBox1", 24, 16, 65, 17},
        {"Alarme", "GroupBox2", 128, 80, 81, 17},
        {"Panel1", "GroupBox2", 8, 72, 57, 33},
        {"labelAlarme", "Panel1", 8, 5, 9, 20},
    };
    for (const Row& r : rows) {
        auto* w = window->findChild<QWidget*>(r.name);
        // Stops the test at a missing control, because the checks that follow dereference the
        // pointer.
        ASSERT_NE(w, nullptr) << r.name;
        EXPECT_EQ(w->parentWidget()->objectName(), r.parent) << r.name;
        if (qobject_cast<TLabel*>(w)) {
            // Labels keep their place and grow when a substitute font is wider.
            EXPECT_EQ(w->pos(), QPoint(r.left, r.top)) << r.name;
            EXPECT_GE(w->width(), r.width) << r.name;
            EXPECT_GE(w->width(), w->sizeHint().width()) << r.name << ": the caption fits";
        } else {
            EXPECT_EQ(w->geometry(), QRect(r.left, r.top, r.width, r.height)) << r.name;
        }
    }
    EXPECT_EQ(window->windowTitle(), "Tensiograf 2.0");
    // The size is checked after showing, once the layout has been applied. It is that of the
    // central widget, so the menu bar is not part of the 432 pixels.
    Show();
    EXPECT_EQ(window->centralWidget()->size(), QSize(579, 432));
}

// Runs without Show(), so these are the values from creation alone. The threshold text still reads
// 0V although slider and line stand at 1, because the text is rewritten when the slider moves.
TEST_F(MainWindowTest, CaptionsAndStartValues) {
    TMainScope& w = *window;
    EXPECT_EQ(w.Label1->text(), "Tempo:");
    EXPECT_EQ(w.Label5->text(), "Base de tempo:");
    EXPECT_EQ(w.Label9->text(), "Comunicação");
    EXPECT_EQ(w.Label3->text(), "Nível:");
    EXPECT_EQ(w.labelAlto->text(), "5V");
    EXPECT_EQ(w.labelBaixo->text(), "0V");
    EXPECT_EQ(w.Display->text(), "----") << "no reading yet: no number";
    EXPECT_EQ(w.Editnivel->text(), "0V");
    EXPECT_EQ(w.TempoInd->text(), "1");
    EXPECT_TRUE(w.TempoInd->isReadOnly());
    EXPECT_EQ(w.TempoInd->toolTip(), "Tempo de Varredura");
    EXPECT_EQ(w.Radio5->text(), "0 -->5V");
    EXPECT_EQ(w.Radio50->text(), "0 -->50V");
    EXPECT_TRUE(w.Radio5->Checked());
    EXPECT_TRUE(w.RadioSubida->Checked());
    EXPECT_FALSE(w.Alarme->Checked());
    EXPECT_EQ(w.Alarme->text(), "Ligar alarme");
    EXPECT_EQ(w.SpeedButton1->text(), "Reset");
    EXPECT_EQ(w.ComboParalela->Text(), "LPT1");
    EXPECT_EQ(w.ComboParalela->count(), 3);
    EXPECT_EQ(w.Tempo->minimum(), 1);
    EXPECT_EQ(w.Tempo->maximum(), 30);
    EXPECT_EQ(w.lala->Value(), 1);
    EXPECT_EQ(w.Barraalt->Value(), 1);
    EXPECT_EQ(w.Scope1->Baseline(), 1);
    EXPECT_EQ(w.Scope1->Gridsize(), 10);
    EXPECT_EQ(w.Scope1->Interval(), 1) << "FormCreate takes the track bar's position";
    EXPECT_FALSE(w.Scope1->Active());
    EXPECT_EQ(w.LedComm->Interval(), 0);
    EXPECT_EQ(w.Led2->TrueColor(), clYellow);
    EXPECT_EQ(w.LedAlarme->TrueColor(), clRed);
    EXPECT_EQ(w.LedComm->TrueColor(), clMaroon);
    EXPECT_FALSE(w.Led1->Blink());
    EXPECT_TRUE(w.LedComm->Blink());
    EXPECT_FALSE(w.LedComm->Value());
    EXPECT_EQ(w.PtParalela.Port(), TPortNumber::None) << "no port before the window is shown";
}

TEST_F(MainWindowTest, MenuAccessKeysAndTheDelShortcut) {
    EXPECT_EQ(window->A1->title(), "&Arquivo");
    EXPECT_EQ(window->Sair1->text(), "&Sair");
    EXPECT_EQ(window->LimparTela1->text(), "&Limpar Tela");
    EXPECT_EQ(window->LimparTela1->shortcut(), QKeySequence(Qt::Key_Delete));
    EXPECT_EQ(window->Ajuda1->title(), "A&juda");
    EXPECT_EQ(window->Sobre1->text(), "Sobre");
    const QList<QAction*> bar = window->menuBar()->actions();
    // Stops here if the bar does not have exactly two entries, since both are indexed next. Their
    // order is checked as well.
    ASSERT_EQ(bar.size(), 2);
    EXPECT_EQ(bar[0]->menu(), window->A1);
    EXPECT_EQ(bar[1]->menu(), window->Ajuda1);
}

// Showing does in one go what the user would otherwise do by hand: it claims the port named in the
// combo box and applies the checked range, the gain and the track bar position. It does not start
// the sweep, so Led1 stays dark.
TEST_F(MainWindowTest, ShowingClaimsThePortAndAppliesRangeGainAndTimeBase) {
    Show();
    EXPECT_EQ(window->PtParalela.Port(), TPortNumber::LPT1);
    EXPECT_TRUE(window->LedComm->Value());
    EXPECT_TRUE(boxes.messages.isEmpty());
    // Rest state 0x0C, then the 0-5 V range drives AutoFeed low (bit 1 set).
    EXPECT_EQ(port.Register(kControl), 0x0E);
    EXPECT_EQ(window->TraceFactor, 1.0L);
    EXPECT_EQ(window->FullScale, 5);
    EXPECT_EQ(window->Gain, 1.0);
    EXPECT_EQ(window->TempoInd->text(), "1");
    EXPECT_FALSE(window->Led1->Value());
}

TEST_F(MainWindowTest, DelClearsTheDisplayEvenFromAFocusedTextField) {
    Show();
    // A deep copy, so the ticks that follow cannot change the picture kept for comparison.
    const QImage clean = window->Scope1->Picture().copy();
    SetReading(128);
    for (int i = 0; i < 20; ++i)
        Tick();
    ASSERT_NE(window->Scope1->Picture(), clean) << "the trace was drawn";

    window->Display->setFocus();
    window->Display->setText("abc");
    // With the cursor before the "a", a field that took the key itself would be left with "bc".
    // The unchanged text shows that the menu shortcut came first.
    window->Display->setCursorPosition(0);
    QTest::keyClick(window->Display, Qt::Key_Delete);
    EXPECT_EQ(window->Display->text(), "abc") << "the field did not take the key";
    EXPECT_EQ(window->Scope1->Picture(), clean);
    EXPECT_EQ(window->Scope1->Gridsize(), 10);

    // The same from the spin edit and the combo box.
    for (int i = 0; i < 5; ++i)
        Tick();
    window->lala->setFocus();
    QTest::keyClick(window->lala->Editor(), Qt::Key_Delete);
    EXPECT_EQ(window->Scope1->Picture(), clean);
    EXPECT_EQ(window->lala->Text(), "1");
}

// Space on the focused switch turns it over: the first press starts the sweep and lights Led1, the
// second stops it. Switching off also has to darken Led2, which could otherwise stay lit from the
// last tick.
TEST_F(MainWindowTest, SwitchStartsAndStopsTheScopeAndOffDarkensBothLeds) {
    Show();
    window->RxSwitch1->setFocus();
    QTest::keyClick(window->RxSwitch1, Qt::Key_Space);
    EXPECT_TRUE(window->Scope1->Active());
    EXPECT_TRUE(window->Scope1->SweepTimer().Running());
    EXPECT_TRUE(window->Led1->Value());
    // An odd number of ticks leaves Led2 lit, so the later check that it is dark proves that
    // switching off did it.
    Tick();
    Tick();
    Tick();
    EXPECT_TRUE(window->Led2->Value()) << "toggled three times";
    QTest::keyClick(window->RxSwitch1, Qt::Key_Space);
    EXPECT_FALSE(window->Scope1->Active());
    EXPECT_FALSE(window->Scope1->SweepTimer().Running());
    EXPECT_FALSE(window->Led1->Value());
    EXPECT_FALSE(window->Led2->Value());
}

// One value passes from the track bar to the text, the scope interval and the sweep timer. The
// timer gets ten times the position: 6 gives 60 and the maximum of 30 gives 300.
TEST_F(MainWindowTest, TimeBaseFollowsTheTrackBar) {
    Show();
    window->Tempo->setFocus();
    QTest::keyClick(window->Tempo, Qt::Key_Right);
    // The arrow key moves the bar by 5, from its start at 1 to 6.
    EXPECT_EQ(window->Tempo->Position(), 6);
    EXPECT_EQ(window->TempoInd->text(), "6");
    EXPECT_EQ(window->Scope1->Interval(), 6);
    EXPECT_EQ(window->Scope1->SweepTimer().Interval(), 60);
    QTest::keyClick(window->Tempo, Qt::Key_End);
    EXPECT_EQ(window->TempoInd->text(), "30");
    EXPECT_EQ(window->Scope1->SweepTimer().Interval(), 300);
}

// Closing has to put the port back to rest before letting it go. While the 0-5 V range is in force
// the control register holds 0x0E, so release also has to clear bit 1 to reach 0x0C.
TEST_F(MainWindowTest, ExitThroughTheMenuClosesAndReleasesThePort) {
    Show();
    // Without this the later check that the port is free would also pass if it had never been
    // claimed.
    ASSERT_TRUE(port.Held(1));
    window->Sair1->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(port.Held(1));
    EXPECT_EQ(window->PtParalela.Port(), TPortNumber::None);
    // Released at rest: data 0, control low nibble 1100.
    EXPECT_EQ(port.Register(kData), 0);
    // Only the low four bits are compared; the upper ones are left out of the check.
    EXPECT_EQ(port.Register(kControl) & 0x0F, 0x0C);
}

} // namespace
