/*
 * Checks an LED widget that swaps between a lit and a dark image, either steadily or driven by a
 * blink timer. A shared fixture puts one LED on an exposed window and looks at it from three
 * sides: its getters, a count of its paint events and the pixels grabbed from the screen. Two
 * parametrised suites run the same body over the picture styles and over assignments that must
 * change nothing. Blink tests mostly step the LED by hand with BlinkTick; those near the end let
 * the real timer fire inside the Qt event loop, including handlers that throw, switch the LED off
 * or delete it.
 */
#include "led/ALed.h"
#include "platform/Frame.h"
#include "platform/Timer.h"
#include "support/Recorders.h"
#include "support/Pixels.h"

#include <QEnterEvent>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// FirstDifference yields an empty string for equal images, so a failure prints what it found
// instead of two opaque QImage values.
#define EXPECT_SAME_IMAGE(actual, expected) EXPECT_EQ(FirstDifference((actual), (expected)), "")

// An LED on a shown window, its paints counted and its screen pixels readable.
class LedOnWindow : public ::testing::Test {
protected:
    // The order matters: the window must be exposed and its pending events handled before the
    // filter goes in, so that the first paints are not counted and Draws() starts at 0. A failed
    // ASSERT here makes gtest skip the test body.
    void SetUp() override {
        host.resize(80, 60);
        led = new TALed(&host);
        led->move(10, 10);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        QCoreApplication::processEvents();
        led->installEventFilter(&counter);
    }

    // What the window shows where the LED sits.
    QImage OnScreen() const {
        // The LED is a direct child of the top-level window, so its geometry is already in the
        // window coordinates that grabWindow takes. Tests grab straight after a setter without
        // running the event loop, so they pass only if the setter paints before it returns.
        const QRect r = led->geometry();
        return host.screen()->grabWindow(host.winId(), r.x(), r.y(), r.width(), r.height()).toImage();
    }

    int Draws() const { return counter.count; }

    QWidget host;
    // Owned by host as its child; a test that deletes it early has to clear this pointer.
    TALed* led = nullptr;
    // Declared after host, so it is destroyed first; Qt drops a destroyed event filter by itself,
    // and the LED goes later with host.
    PaintCounter counter;
};

TEST_F(LedOnWindow, StartsDarkWithItsDefaults) {
    EXPECT_EQ(led->TrueColor(), clLime);
    EXPECT_EQ(led->FalseColor(), clSilver);
    EXPECT_TRUE(led->Blink());
    EXPECT_FALSE(led->Value());
    EXPECT_EQ(led->Interval(), 1000);
    EXPECT_EQ(led->LEDStyle(), TLEDStyle::LEDSmall);
    EXPECT_EQ(led->size(), QSize(16, 16));
    // ShownImage is 1 for the dark image and 0 for the lit one throughout these tests.
    EXPECT_EQ(led->ShownImage(), 1);
    EXPECT_FALSE(led->Blinking());
    EXPECT_SAME_IMAGE(led->TrueImage(), TALed::StylePicture(TLEDStyle::LEDSmall))
        << "lime lit face: the stored picture unchanged";
    EXPECT_SAME_IMAGE(OnScreen(), led->FalseImage());
    EXPECT_EQ(OnScreen().pixel(8, 8), qRgb(192, 192, 192));
}

TEST_F(LedOnWindow, PropertiesAreReachableByName) {
    // 65280 is 0x00FF00, lime, and 12632256 is 0xC0C0C0, silver: by name the colours travel as
    // plain integers.
    EXPECT_EQ(led->property("TrueColor").toInt(), 65280);
    EXPECT_EQ(led->property("FalseColor").toInt(), 12632256);
    EXPECT_TRUE(led->setProperty("Interval", 0));
    EXPECT_TRUE(led->setProperty("LEDStyle", 4));
    EXPECT_EQ(led->LEDStyle(), TLEDStyle::LEDVertical);
    EXPECT_EQ(led->property("LEDStyle").toInt(), 4);
    EXPECT_TRUE(led->setProperty("TrueColor", int(clRed)));
    EXPECT_EQ(led->TrueColor(), clRed);

    // The same bad style is reported in two ways: by name it ends as one recorded error box that
    // mentions the value, while the direct setter throws. After both refusals the LED must still
    // have the vertical style's 14 by 22 size.
    RecordingMessages boxes;
    led->setProperty("LEDStyle", 6);
    EXPECT_EQ(led->LEDStyle(), TLEDStyle::LEDVertical) << "an unknown style is refused";
    ASSERT_EQ(boxes.errors.size(), 1);
    EXPECT_TRUE(boxes.errors[0].contains("6"));
    EXPECT_THROW(led->setLEDStyle(static_cast<TLEDStyle>(-1)), std::out_of_range);
    EXPECT_EQ(led->size(), QSize(14, 22));
}

struct StyleCase {
    TLEDStyle style;
    QSize size;
};

// gtest finds this overload by the argument's type, so it has to stay in the namespace of
// StyleCase; it labels a failing case with the style number.
void PrintTo(const StyleCase& c, std::ostream* os) {
    *os << "style " << static_cast<int>(c.style);
}

class LedStyles : public LedOnWindow, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(LedStyles, FaceTakesEachColourAndTheRestStays) {
    const StyleCase& c = GetParam();
    // Without blinking, setValue(true) further down holds the lit image steady and starts no
    // timer.
    led->setBlink(false);
    led->setLEDStyle(c.style);
    EXPECT_EQ(led->size(), c.size);
    led->setTrueColor(clRed);
    led->setFalseColor(clNavy);

    const QImage picture = TALed::StylePicture(c.style);
    ASSERT_EQ(picture.size(), c.size);
    ASSERT_EQ(led->TrueImage().size(), c.size);
    ASSERT_EQ(led->FalseImage().size(), c.size);
    // Counts the face pixels, so that a picture with no lime in it cannot pass the loop without
    // testing any recolouring.
    int face = 0;
    for (int y = 0; y < c.size.height(); ++y)
        for (int x = 0; x < c.size.width(); ++x) {
            // Pure lime marks the face in the stored picture. With red and navy set, such a pixel
            // must be (255,0,0) in the lit image and (0,0,128) in the dark one, and any other
            // pixel must equal the picture's own.
            const bool isFace = picture.pixel(x, y) == qRgb(0, 255, 0);
            face += isFace;
            EXPECT_EQ(led->TrueImage().pixel(x, y), isFace ? qRgb(255, 0, 0) : picture.pixel(x, y))
                << x << "," << y;
            EXPECT_EQ(led->FalseImage().pixel(x, y), isFace ? qRgb(0, 0, 128) : picture.pixel(x, y))
                << x << "," << y;
        }
    EXPECT_GT(face, 40);

    EXPECT_SAME_IMAGE(OnScreen(), led->FalseImage());
    led->setValue(true);
    EXPECT_SAME_IMAGE(OnScreen(), led->TrueImage());

    // Going from red back to lime must restore the stored picture exactly, so a recolouring may
    // leave no trace of the one before. With both colours lime the two images coincide.
    led->setTrueColor(clLime);
    EXPECT_SAME_IMAGE(led->TrueImage(), picture);
    led->setFalseColor(clLime);
    EXPECT_SAME_IMAGE(led->FalseImage(), led->TrueImage());
}

INSTANTIATE_TEST_SUITE_P(AllStyles, LedStyles,
                         ::testing::Values(StyleCase{TLEDStyle::LEDSmall, {16, 16}},
                                           StyleCase{TLEDStyle::LEDLarge, {22, 22}},
                                           StyleCase{TLEDStyle::LEDSqSmall, {16, 16}},
                                           StyleCase{TLEDStyle::LEDSqLarge, {22, 22}},
                                           StyleCase{TLEDStyle::LEDVertical, {14, 22}},
                                           StyleCase{TLEDStyle::LEDHorizontal, {22, 14}}),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param.style)); });

// The ticks are made by hand, so nothing waits for the 1000 ms period. Starting lit (0), four
// ticks show 1, 0, 1, 0; with the paint from setValue that makes 1 + 4 = 5 draws. Value stays true
// even while the dark image shows.
TEST_F(LedOnWindow, BlinksByAlternatingImagesWhileValueStaysTrue) {
    std::vector<int> seen;
    // Runs inside each tick and grabs the screen there, which fails if the handler were called
    // before the new image is painted.
    led->OnTimer = [&](QObject* sender) {
        EXPECT_EQ(sender, led);
        seen.push_back(led->ShownImage());
        EXPECT_SAME_IMAGE(OnScreen(), led->ShownImage() == 0 ? led->TrueImage() : led->FalseImage())
            << "drawn before OnTimer";
    };
    led->setValue(true);
    EXPECT_EQ(Draws(), 1) << "lit at once";
    EXPECT_EQ(led->ShownImage(), 0);
    EXPECT_SAME_IMAGE(OnScreen(), led->TrueImage());
    ASSERT_TRUE(led->Blinking());
    EXPECT_TRUE(led->BlinkTimer()->Running());
    EXPECT_EQ(led->BlinkTimer()->Interval(), 1000);

    for (int i = 0; i < 4; ++i)
        led->BlinkTick();
    EXPECT_EQ(seen, (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(Draws(), 5);
    EXPECT_TRUE(led->Value());
    EXPECT_TRUE(led->Blinking());
}

TEST_F(LedOnWindow, ValueFalseWhileBlinkingFreesTheTimerAndShowsDark) {
    // Two ticks bring the LED back to lit (0, 1, 0), so turning it off has to change the image and
    // not just stop the timer.
    led->setValue(true);
    led->BlinkTick();
    led->BlinkTick();
    const int before = Draws();
    led->setValue(false);
    EXPECT_FALSE(led->Blinking());
    // No deferred deletions are run before this check, so when the LED is switched off outside a
    // tick the timer must already be gone from the widget tree.
    EXPECT_TRUE(host.findChildren<TTimer*>().isEmpty());
    EXPECT_EQ(led->ShownImage(), 1);
    EXPECT_EQ(Draws(), before + 1);
    EXPECT_SAME_IMAGE(OnScreen(), led->FalseImage());
}

// Blinking is stopped in its dark phase on purpose: an LED whose Value is true must go back to
// lit, not freeze on the image it happened to show.
TEST_F(LedOnWindow, BlinkFalseWhileBlinkingShowsLitAndSteady) {
    led->setValue(true);
    led->BlinkTick(); // dark at this moment
    led->setBlink(false);
    EXPECT_FALSE(led->Blinking());
    EXPECT_EQ(led->ShownImage(), 0);
    EXPECT_SAME_IMAGE(OnScreen(), led->TrueImage());
    EXPECT_TRUE(led->Value());

    led->setBlink(true);
    ASSERT_TRUE(led->Blinking()) << "blinking again, starting lit";
    EXPECT_EQ(led->ShownImage(), 0);
}

TEST_F(LedOnWindow, BlinkTrueWhileDarkRedrawsAndMakesNoTimer) {
    // Blink starts as true, so it has to be cleared first or the assignment under test would be no
    // change.
    led->setBlink(false);
    const int before = Draws();
    led->setBlink(true);
    EXPECT_EQ(Draws(), before + 1);
    EXPECT_FALSE(led->Blinking());
    EXPECT_EQ(led->ShownImage(), 1);
    EXPECT_SAME_IMAGE(OnScreen(), led->FalseImage());
}

TEST_F(LedOnWindow, IntervalZeroLightsSteadily) {
    led->setTrueColor(clMaroon);
    led->setInterval(0);
    led->setValue(true);
    // Blinking() reports that a timer object exists, not that it runs; with a zero period the two
    // differ.
    ASSERT_TRUE(led->Blinking()) << "the timer exists";
    EXPECT_FALSE(led->BlinkTimer()->Running()) << "but never ticks";
    EXPECT_SAME_IMAGE(OnScreen(), led->TrueImage());
    EXPECT_EQ(OnScreen().pixel(8, 8), qRgb(128, 0, 0));
}

TEST_F(LedOnWindow, IntervalGoesToTheRunningTimer) {
    led->setValue(true);
    // Kept to compare addresses: a new period has to reach the existing timer, also when it passes
    // through 0 and back, rather than replace it.
    const TTimer* timer = led->BlinkTimer();
    led->setInterval(250);
    EXPECT_EQ(led->BlinkTimer(), timer);
    EXPECT_EQ(timer->Interval(), 250);
    EXPECT_TRUE(timer->Running());
    led->setInterval(0);
    EXPECT_FALSE(timer->Running());
    led->setInterval(40);
    EXPECT_TRUE(timer->Running());

    // With the LED off there is no timer to take the 300, so the LED must store it for the timer
    // made at the next setValue(true).
    led->setValue(false);
    led->setInterval(300);
    led->setValue(true);
    EXPECT_EQ(led->BlinkTimer()->Interval(), 300) << "a new timer takes the stored period";
}

TEST_F(LedOnWindow, ColourChangeWhileBlinkingRestartsLit) {
    led->setValue(true);
    led->BlinkTick(); // dark at this moment
    led->setTrueColor(clRed);
    ASSERT_TRUE(led->Blinking());
    EXPECT_TRUE(led->BlinkTimer()->Running());
    EXPECT_EQ(led->ShownImage(), 0);
    EXPECT_SAME_IMAGE(OnScreen(), led->TrueImage());
    EXPECT_EQ(OnScreen().pixel(8, 8), qRgb(255, 0, 0));

    // The restart left the LED lit, so this tick makes it dark again; the dark colour's change
    // must then also return to image 0, and the following tick shows the new navy.
    led->BlinkTick();
    led->setFalseColor(clNavy);
    ASSERT_TRUE(led->Blinking());
    EXPECT_EQ(led->ShownImage(), 0);
    EXPECT_EQ(led->FalseImage().pixel(8, 8), qRgb(0, 0, 128));
    led->BlinkTick();
    EXPECT_EQ(OnScreen().pixel(8, 8), qRgb(0, 0, 128));
}

TEST_F(LedOnWindow, ColourChangeWhileSteadyRepaintsAtOnce) {
    led->setFalseColor(clNavy);
    EXPECT_FALSE(led->Blinking()) << "dark LEDs do not blink";
    EXPECT_EQ(OnScreen().pixel(8, 8), qRgb(0, 0, 128));
    led->setBlink(false);
    led->setValue(true);
    const int before = Draws();
    led->setTrueColor(clYellow);
    EXPECT_EQ(Draws(), before + 1);
    EXPECT_FALSE(led->Blinking());
    EXPECT_EQ(OnScreen().pixel(8, 8), qRgb(255, 255, 0));
}

// At twice the size each image pixel covers a 2 by 2 block: screen pixel (31, 31) shows image
// pixel (15, 15). A colour change rebuilds the images and puts the widget back to the picture's 16
// by 16.
TEST_F(LedOnWindow, ResizedLedStretchesUntilTheNextRebuild) {
    led->resize(32, 32);
    QCoreApplication::processEvents();
    const QImage shown = OnScreen();
    ASSERT_EQ(shown.size(), QSize(32, 32));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(shown.pixel(x, y), led->FalseImage().pixel(x / 2, y / 2)) << x << "," << y;
    led->setTrueColor(clRed);
    EXPECT_EQ(led->size(), QSize(16, 16));
}

// Assigning the current value of a property changes and draws nothing.
struct EqualCase {
    // Also becomes part of the gtest test name, so it may hold letters, digits and underscores but
    // no spaces.
    const char* name;
    std::function<void(TALed&)> prepare;
    std::function<void(TALed&)> assignCurrent;
};

void PrintTo(const EqualCase& c, std::ostream* os) {
    *os << c.name;
}

class EqualValue : public LedOnWindow, public ::testing::WithParamInterface<EqualCase> {};

TEST_P(EqualValue, ChangesAndDrawsNothing) {
    GetParam().prepare(*led);
    // Lets paints left over from the preparation happen before the count is taken.
    QCoreApplication::processEvents();
    const int before = Draws();
    const bool value = led->Value(), blink = led->Blink();
    const int shown = led->ShownImage();
    const TTimer* timer = led->BlinkTimer();
    // A QImage's cacheKey is shared by its copies and changes when the pixels are altered or built
    // anew, so equal keys show that no rebuild took place, even one with the same result.
    const qint64 lit = led->TrueImage().cacheKey(), dark = led->FalseImage().cacheKey();

    GetParam().assignCurrent(*led);
    EXPECT_EQ(Draws(), before);
    EXPECT_EQ(led->Value(), value);
    EXPECT_EQ(led->Blink(), blink);
    EXPECT_EQ(led->ShownImage(), shown);
    EXPECT_EQ(led->BlinkTimer(), timer);
    EXPECT_EQ(led->TrueImage().cacheKey(), lit) << "images not rebuilt";
    EXPECT_EQ(led->FalseImage().cacheKey(), dark);
    // Null in the cases that leave the LED dark. For the others the same address alone would not
    // show that the timer had been stopped.
    if (timer) {
        EXPECT_TRUE(timer->Running());
    }
}

const auto kNothing = [](TALed&) {};
// One tick leaves the dark image showing, so an unwanted restart, which goes back to image 0, is
// seen in ShownImage.
const auto kBlinking = [](TALed& l) {
    l.setValue(true);
    l.BlinkTick();
};

// The assigned colours, style and period are the LED's defaults; if a default changes, its case
// here must change too, or it would assign a new value.
INSTANTIATE_TEST_SUITE_P(
    Properties, EqualValue,
    ::testing::Values(EqualCase{"ValueFalse", kNothing, [](TALed& l) { l.setValue(false); }},
                      EqualCase{"ValueTrueWhileBlinking", kBlinking, [](TALed& l) { l.setValue(true); }},
                      EqualCase{"BlinkWhileBlinking", kBlinking, [](TALed& l) { l.setBlink(true); }},
                      EqualCase{"TrueColor", kBlinking, [](TALed& l) { l.setTrueColor(clLime); }},
                      EqualCase{"FalseColor", kNothing, [](TALed& l) { l.setFalseColor(clSilver); }},
                      EqualCase{"LEDStyle", kBlinking, [](TALed& l) { l.setLEDStyle(TLEDStyle::LEDSmall); }},
                      EqualCase{"IntervalKeepsTheTimer", kBlinking, [](TALed& l) { l.setInterval(1000); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The caller does the blinking here, through Value: even steps light the LED yellow and odd ones
// show silver, with no timer made.
TEST_F(LedOnWindow, ToggledEveryTickItAlternatesItsTwoImages) {
    led->setBlink(false);
    led->setTrueColor(clYellow);
    for (int i = 0; i < 4; ++i) {
        led->setValue(i % 2 == 0);
        EXPECT_EQ(OnScreen().pixel(8, 8), i % 2 == 0 ? qRgb(255, 255, 0) : qRgb(192, 192, 192));
    }
    EXPECT_FALSE(led->Blinking());
}

TEST_F(LedOnWindow, MouseEventsNameTheLed) {
    std::vector<std::string> events;
    // Builds one handler per event. The label is copied because it is a parameter that is gone by
    // the time the event arrives, while the list is shared by reference.
    auto record = [&](const char* what) {
        return [&, what](QObject* sender) {
            EXPECT_EQ(sender, led);
            events.push_back(what);
        };
    };
    led->OnClick = record("click");
    led->OnMouseEnter = record("enter");
    led->OnMouseLeave = record("leave");

    // The enter event is made by hand, so the test does not depend on where the real pointer is;
    // (4, 4) in the LED is (14, 14) in the window, as the LED sits at (10, 10).
    QEnterEvent enter(QPointF(4, 4), QPointF(14, 14), QPointF(14, 14));
    QCoreApplication::sendEvent(led, &enter);
    QTest::mouseClick(led, Qt::LeftButton, {}, QPoint(8, 8));
    // Neither the right button nor a left press released at x = 40, beyond the 16 pixel wide LED,
    // may add a click to the list.
    QTest::mouseClick(led, Qt::RightButton, {}, QPoint(8, 8));
    QTest::mousePress(led, Qt::LeftButton, {}, QPoint(8, 8));
    QTest::mouseRelease(led, Qt::LeftButton, {}, QPoint(40, 8)); // released off the LED
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(led, &leave);

    EXPECT_EQ(events, (std::vector<std::string>{"enter", "click", "leave"}));
}

TEST_F(LedOnWindow, RealTimerDrivesTheBlinkAndSurvivesHandlerErrors) {
    RecordingMessages boxes;
    int ticks = 0;
    led->OnTimer = [&](QObject*) {
        ++ticks;
        throw std::runtime_error("falha no OnTimer");
    };
    led->setInterval(5);
    led->setValue(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 5000));
    EXPECT_TRUE(led->Blinking()) << "errors do not stop the blinking";
    // Stops the timer before the comparison, so that ticks no longer grows while the boxes still
    // queued are delivered; the test expects exactly one box per tick.
    led->setValue(false);
    // Each box opens once its tick has returned.
    QCoreApplication::sendPostedEvents(qApp, QEvent::MetaCall);
    EXPECT_EQ(boxes.errors.size(), ticks);
    EXPECT_EQ(boxes.errors.front(), "falha no OnTimer");
}

TEST_F(LedOnWindow, OnTimerMayTurnTheLedOff) {
    // Switches the LED off from within the timer's own tick, where the timer is still in use
    // further up the call stack; the test therefore runs the deferred deletions before it looks
    // for leftover timers.
    led->OnTimer = [&](QObject*) { led->setValue(false); };
    led->setInterval(5);
    led->setValue(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !led->Value(); }, 5000));
    EXPECT_FALSE(led->Blinking());
    EXPECT_EQ(led->ShownImage(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(led->findChildren<TTimer*>().isEmpty()) << "the stopped timer is freed afterwards";
    EXPECT_SAME_IMAGE(OnScreen(), led->FalseImage());
}

TEST_F(LedOnWindow, OnTimerMayFreeTheLed) {
    // Nothing of the LED or its timer is touched once the handler has
    // freed it (the sanitizer build reports any such write).
    bool freed = false;
    led->OnTimer = [&](QObject* sender) {
        // This handler is stored in the LED: it is freed with it, so what it
        // needs afterwards is taken out first.
        bool& done = freed;
        TALed*& slot = led;
        delete sender;
        // Clears the fixture's pointer to the deleted LED. The destroyed widget has also left
        // host's children, so host will not delete it again.
        slot = nullptr;
        done = true;
    };
    led->setInterval(5);
    led->setValue(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return freed; }, 5000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Four periods of 5 ms, time for a tick that outlived the LED to show itself.
    QTest::qWait(20);
    EXPECT_TRUE(host.findChildren<TALed*>().isEmpty());
}

// An LED with no parent that is never shown. It passes by not crashing: the 1 ms timer gets time
// to fire, and the events handled after the delete must not reach the destroyed LED.
TEST(Led, DestroyedWhileBlinking) {
    auto* led = new TALed;
    led->setInterval(1);
    led->setValue(true);
    QTest::qWait(5);
    delete led;
    QCoreApplication::processEvents();
}

} // namespace
