// Every display tick reaches the screen as one frame, before the tick
// returns, and the screen after each tick is pixel for pixel what the plain
// drawing gives: the scope's picture drawn the plain way, the LEDs' images,
// and Qt's own paint of the text fields.

#include "MainWindowFixture.h"
#include "platform/Frame.h"
#include "support/ReferenceScope.h"
#include "support/Pixels.h"

#include <QFrame>
#include <QPainter>
#include <QScreen>
#include <QStyleHints>
#include <QTest>
#include <string>
#include <vector>

namespace {

class TickFramesTest : public MainWindowTest {
protected:
    void ShowAndSettle() {
        Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
        window->LimparTela1Click(window.get()); // a known start: the full redraw
        ref.baseline = window->Scope1->Baseline();
        ref.Redraw();
        for (QWidget* w : Watched())
            w->installEventFilter(&paints);
        initial = Screen();
    }

    // Outside the controls a tick changes, the screen is as it was at the
    // start: no tick damaged anything else.
    std::string ElsewhereUnchanged() const {
        QImage expected = initial;
        const QImage now = Screen();
        QPainter p(&expected);
        for (const QWidget* w : Watched())
            p.drawImage(InWindow(w).topLeft(), now.copy(InWindow(w)));
        p.end();
        return FirstDifference(now, expected);
    }

    std::vector<QWidget*> Watched() const {
        return {window->Scope1,  window->Led1,    window->Led2,        window->LedAlarme,
                window->LedComm, window->Display, window->labelAlarme, window->Panel1};
    }

    // What the window shows: its backing store, as flushed.
    QImage Screen() const {
        return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    QRect InWindow(const QWidget* w) const { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }
    // Qt's own paint of the window's controls in that rectangle, now.
    QImage QtPaint(const QRect& r) const {
        return window->grab(r).toImage().convertToFormat(QImage::Format_RGB32);
    }

    // One tick as the timer runs it, checked: one frame, on the screen when
    // the tick returns, nothing left for the event loop to paint.
    void CheckedTick(int tick) {
        SCOPED_TRACE("tick " + std::to_string(tick));
        ref.Step(window->Scope1->Position());
        const long long frames = tg::ShownFrames().shown;
        Tick();
        EXPECT_EQ(tg::ShownFrames().shown - frames, 1) << "one frame per tick";

        const QImage screen = Screen();
        EXPECT_EQ(FirstDifference(screen.copy(InWindow(window->Scope1)), ref.picture), "") << "the scope";
        for (const TALed* led : {window->Led1, window->Led2, window->LedAlarme, window->LedComm})
            EXPECT_EQ(FirstDifference(screen.copy(InWindow(led)),
                                      led->Value() ? led->TrueImage() : led->FalseImage()),
                      "")
                << led->objectName().toStdString();
        for (const QWidget* w :
             {static_cast<QWidget*>(window->Display), static_cast<QWidget*>(window->Panel1)}) {
            const QRect r = InWindow(w);
            EXPECT_EQ(FirstDifference(screen.copy(r), QtPaint(r)), "") << w->objectName().toStdString();
        }

        const int paintsBefore = paints.count;
        QCoreApplication::processEvents();
        EXPECT_EQ(paints.count, paintsBefore) << "a paint was left for the event loop";
        EXPECT_EQ(FirstDifference(Screen(), screen), "") << "the screen changed after the tick";
    }

    std::vector<QImage> Run();

    ReferenceScope ref{473, 200};
    PaintCounter paints;
    QImage initial;
};

// One run of ticks through new texts, repeated texts, a steady reading,
// alarms, a clear screen and a field someone works in; every tick checked.
// Returns what the voltage field showed after each tick.
std::vector<QImage> TickFramesTest::Run() {
    ShowAndSettle();
    std::vector<QImage> shown;
    auto tick = [&] {
        CheckedTick(int(shown.size()));
        shown.push_back(Screen().copy(InWindow(window->Display)));
    };
    std::vector<std::uint8_t> ramp;
    for (int i = 0; i < 40; ++i)
        ramp.push_back(std::uint8_t(40 + 5 * i));
    // New texts on every tick, then the same texts again, then a steady
    // reading.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint8_t b : ramp) {
            SetReading(b);
            tick();
        }
    }
    SetReading(99);
    for (int i = 0; i < 20; ++i)
        tick();

    // The alarm: every rise over the threshold lights the LED and counts.
    window->Alarme->setChecked(true);
    QCoreApplication::processEvents();
    initial = Screen(); // the check box shows its check
    for (int i = 0; i < 30; ++i) {
        SetReading(i % 3 ? 200 : 0);
        tick();
    }
    EXPECT_EQ(window->labelAlarme->text(), "10");
    EXPECT_EQ(ElsewhereUnchanged(), "");
    // Qt's own paint of the scope (as on an expose) is the same picture, and
    // the ticks after it go on from there.
    EXPECT_EQ(FirstDifference(QtPaint(InWindow(window->Scope1)), ref.picture), "");

    // Clearing the screen between ticks, then a field someone works in.
    window->LimparTela1Click(window.get());
    ref.Redraw();
    window->Display->setFocus();
    QCoreApplication::processEvents();
    for (std::uint8_t b : ramp) {
        SetReading(b);
        tick();
    }
    window->Tempo->setFocus();
    QCoreApplication::processEvents();
    initial = Screen(); // the focus moved
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint8_t b : ramp) {
            SetReading(b);
            tick();
        }
    }
    EXPECT_EQ(ElsewhereUnchanged(), "");
    return shown;
}

TEST_F(TickFramesTest, EveryTickIsOneFrameWithThePixelsOfThePlainDrawing) {
    // A focused field's cursor does not blink, so that what the screen shows
    // and Qt's paint of it agree however long the ticks take.
    QStyleHints* hints = QGuiApplication::styleHints();
    const int flashTime = hints->cursorFlashTime();
    hints->setCursorFlashTime(0);
    const std::vector<QImage> shown = Run();
    // Every new text was shown in the tick that brought it.
    for (std::size_t i = 1; i < 40; ++i)
        EXPECT_NE(FirstDifference(shown[i], shown[i - 1]), "") << "the voltage field after tick " << i;
    hints->setCursorFlashTime(flashTime);
}

TEST_F(TickFramesTest, AStoppedDisplayLeavesTheUsersTextAndTheNextTickReplacesIt) {
    ShowAndSettle();
    SetReading(120);
    CheckedTick(0);
    CheckedTick(1);
    window->Display->setText("abc");
    QCoreApplication::processEvents();
    CheckedTick(2);
    EXPECT_EQ(window->Display->text(), "2.40V");
}

} // namespace
