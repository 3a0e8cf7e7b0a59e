#include "platform/Frame.h"
#include "scope/Scope.h"
#include "support/Pixels.h"
#include "support/Recorders.h"
#include "support/ReferenceScope.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QPoint>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const QRgb kBlack = ToQRgb(clBlack);
const QRgb kGreen = ToQRgb(clGreen);
const QRgb kLime = ToQRgb(clLime);
const QRgb kRed = ToQRgb(clRed);

// What loading the main window assigns, in the same order.
void ApplyMainWindowSettings(TScope& s) {
    s.setGeometry(48, 8, 473, 200);
    s.setBaseline(1);
    s.setGridsize(10);
    s.setActive(false);
    s.setPosition(0);
    s.setInterval(5);
    s.setColor(clBlack);
    s.setGridcolor(clGreen);
    s.setLinecolor(clLime);
    s.setBasecolor(clRed);
}

QRgb Px(const TScope& s, int x, int y) {
    return s.Picture().pixel(x, y);
}

QSet<QPoint> PixelsOf(const QImage& img, QRgb c) {
    QSet<QPoint> set;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == c)
                set.insert(QPoint(x, y));
    return set;
}

class ScopeOnWindow : public ::testing::Test {
protected:
    ScopeOnWindow() : scope(new TScope(&window)) { ApplyMainWindowSettings(*scope); }
    QWidget window;
    TScope* scope;
};

TEST(Scope, ConstructionDefaults) {
    TScope s;
    EXPECT_EQ(s.Baseline(), 50);
    EXPECT_EQ(s.Gridsize(), 16);
    EXPECT_FALSE(s.Active());
    EXPECT_EQ(s.Position(), 50);
    EXPECT_EQ(s.Interval(), 50);
    EXPECT_EQ(s.Color(), clBlack);
    EXPECT_EQ(s.Gridcolor(), clGreen);
    EXPECT_EQ(s.Linecolor(), clLime);
    EXPECT_EQ(s.Basecolor(), clRed);
    EXPECT_EQ(s.size(), QSize(208, 120));
    EXPECT_EQ(s.BaselineRow(), 60);
    EXPECT_EQ(s.GridTick(), 1);
    EXPECT_TRUE(s.testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_FALSE(s.SweepTimer().Enabled());
    EXPECT_EQ(s.SweepTimer().Interval(), 500);
    EXPECT_FALSE(s.SweepTimer().Running());
    // No grid yet: the picture stays black until Baseline or Gridsize is assigned.
    ASSERT_EQ(s.Picture().size(), QSize(208, 120));
    EXPECT_EQ(PixelsOf(s.Picture(), kBlack).size(), 208 * 120);
    // Properties are reachable by name, as the form storage reads them.
    EXPECT_EQ(s.property("Gridsize").toInt(), 16);
    EXPECT_TRUE(s.setProperty("Interval", 7));
    EXPECT_EQ(s.Interval(), 7);
}

TEST(Scope, PercentToRow) {
    struct {
        int h, p, row;
    } cases[] = {
        {120, 50, 60},
        {200, 1, 198},
        {200, 100, 0},
        {200, 0, 200},
        {5, 30, 4}, // the product lands just below 1.5
        {200, 150, -100},
        {200, -10, 220},
        {473, 37, 298},
        {0, 50, 0},
        {200, INT_MAX, INT_MIN},
        {200, INT_MIN, INT_MAX}, // beyond the int range: limited
    };
    for (const auto& c : cases)
        EXPECT_EQ(TScope::PercentToRow(c.h, c.p), c.row) << "H=" << c.h << " p=" << c.p;
}

TEST(Scope, GridsizeIsStoredEven) {
    struct {
        int given, stored;
    } cases[] = {{15, 14}, {16, 16}, {-3, -2}, {1, 0}, {0, 0}, {2, 2}, {INT_MAX, INT_MAX - 1}};
    TScope s;
    for (const auto& c : cases) {
        s.setGridsize(c.given);
        EXPECT_EQ(s.Gridsize(), c.stored) << c.given;
    }
}

// The full redraw, checked over every pixel of the picture.
struct RedrawCase {
    const char* name;
    int w, h, baseline, gridsize;
    TColor back;
    int baseRow;               // the baseline row (may lie outside the picture)
    std::vector<int> gridRows; // the horizontal grid rows inside the picture
    int firstColumn, columnStep;
};

TEST(Scope, FullRedrawDrawsGridAndBaseline) {
    std::vector<int> mainRows;
    for (int y = 188; y >= 8; y -= 10)
        mainRows.push_back(y);
    const RedrawCase cases[] = {
        {"main window", 473, 200, 1, 10, clBlack, 198, mainRows, 472, 10},
        {"defaults", 208, 120, 50, 16, clBlack, 60, {12, 28, 44, 76, 92, 108}, 207, 16},
        {"baseline 0 lies below", 100, 50, 0, 10, clBlack, 50, {0, 10, 20, 30, 40}, 99, 10},
        {"baseline 100 on top", 100, 50, 100, 10, clBlack, 0, {10, 20, 30, 40}, 99, 10},
        {"odd spacing rounded", 60, 40, 50, 15, clBlack, 20, {6, 34}, 59, 14},
        {"spacing below 2 draws as 2", 10, 10, 50, 1, clBlack, 5, {1, 3, 7, 9}, 9, 2},
        {"baseline far above", 100, 50, INT_MAX, 10, clBlack, -1073741774, {6, 16, 26, 36, 46}, 99, 10},
        {"system colour background", 30, 20, 50, 8, clBtnFace, 10, {2, 18}, 29, 8},
    };
    for (const RedrawCase& c : cases) {
        QWidget window;
        TScope s(&window);
        s.setGeometry(0, 0, c.w, c.h);
        s.setColor(c.back);
        s.setGridsize(c.gridsize);
        s.setBaseline(c.baseline);
        EXPECT_EQ(s.BaselineRow(), c.baseRow) << c.name;
        EXPECT_EQ(s.LastRow(), c.baseRow) << c.name;
        const QImage& img = s.Picture();
        ASSERT_EQ(img.size(), QSize(c.w, c.h)) << c.name;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const bool gridRow = std::find(c.gridRows.begin(), c.gridRows.end(), y) != c.gridRows.end();
                const bool gridColumn = x <= c.firstColumn && (c.firstColumn - x) % c.columnStep == 0;
                const QRgb want = y == c.baseRow ? kRed : gridRow || gridColumn ? kGreen : ToQRgb(c.back);
                ASSERT_EQ(img.pixel(x, y), want) << c.name << " at " << x << "," << y;
            }
    }
}

TEST_F(ScopeOnWindow, TheVerticalGridLineComesEveryFifthTickInPhaseWithTheRedraw) {
    // A flat trace on the baseline in the baseline's colour leaves the
    // picture as the full redraw drew it, so after every fifth tick the
    // scrolled picture is the redrawn one again.
    scope->setLinecolor(clRed);
    scope->setPosition(1);
    const QImage redrawn = scope->Picture().copy();
    const int W = 473;
    for (int tick = 1; tick <= 15; ++tick) {
        scope->SweepStep();
        const bool lineTick = tick % 5 == 0;
        EXPECT_EQ(Px(*scope, W - 1, 100), lineTick ? kGreen : kBlack) << "tick " << tick;
        EXPECT_EQ(Px(*scope, W - 2, 100), kBlack) << "tick " << tick;
        if (lineTick)
            EXPECT_EQ(scope->Picture(), redrawn) << "tick " << tick;
        else
            EXPECT_NE(scope->Picture(), redrawn) << "tick " << tick;
    }
}

TEST_F(ScopeOnWindow, TheTraceStartsOnTheBaselineAfterAClearAndStaysJoined) {
    const int W = 473;
    scope->setPosition(60);
    for (int i = 0; i < 30; ++i)
        scope->SweepStep();
    ASSERT_FALSE(PixelsOf(scope->Picture(), kLime).isEmpty());

    scope->setGridsize(10); // the clear-screen command
    EXPECT_TRUE(PixelsOf(scope->Picture(), kLime).isEmpty()) << "a full redraw erases the trace";
    EXPECT_EQ(scope->LastRow(), 198);

    const int positions[] = {50, 90, 10, 10, 60, 1, 100, 45, 46, 0, 30};
    for (int p : positions) {
        scope->setPosition(p);
        scope->SweepStep();
    }
    const int ticks = int(std::size(positions));
    const QSet<QPoint> trace = PixelsOf(scope->Picture(), kLime);

    // It starts on the baseline: the first segment, two pixels long on row
    // 198, has moved left by two pixels per later tick.
    const int start = W - 4 - 2 * (ticks - 1);
    EXPECT_TRUE(trace.contains(QPoint(start, 198)));
    EXPECT_TRUE(trace.contains(QPoint(start + 1, 198)));
    for (const QPoint& p : trace)
        ASSERT_GE(p.x(), start);

    // One 8-connected path: the segment of each tick joins the one before.
    QSet<QPoint> seen{QPoint(start, 198)};
    std::vector<QPoint> todo{QPoint(start, 198)};
    while (!todo.empty()) {
        const QPoint p = todo.back();
        todo.pop_back();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const QPoint q(p.x() + dx, p.y() + dy);
                if (trace.contains(q) && !seen.contains(q)) {
                    seen.insert(q);
                    todo.push_back(q);
                }
            }
    }
    EXPECT_EQ(seen.size(), trace.size());
    // Position 100 reached the top row, 50 the middle.
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [](const QPoint& p) { return p.y() == 0; }));
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [](const QPoint& p) { return p.y() == 100; }));
}

// A tick with no point leaves a gap: nothing is drawn towards or from a
// missing point, a lone point between gaps is one pixel, and the trace goes
// on from the next point. Nothing else of the picture changes.
TEST_F(ScopeOnWindow, MissingPointsLeaveGapsNeverALine) {
    const int W = 473;
    scope->setPosition(80);
    scope->SweepStep();
    scope->SweepStep();
    // 80 %, then three ticks without a point, a lone 20 %, two more without,
    // then 60 % twice.
    const int none = INT_MIN;
    const int points[] = {none, none, none, 20, none, none, 60, 60};
    TScope twin(&window);
    ApplyMainWindowSettings(twin);
    twin.setPosition(80);
    twin.SweepStep();
    twin.SweepStep();
    for (int p : points) {
        if (p == none)
            scope->setNoPosition();
        else
            scope->setPosition(p);
        EXPECT_EQ(scope->HasPosition(), p != none);
        scope->SweepStep();
        // The twin draws the same ticks at 80 % all along: grid and baseline
        // must come out the same; only the trace may differ.
        twin.SweepStep();
    }
    const QImage& picture = scope->Picture();
    const QSet<QPoint> trace = PixelsOf(picture, kLime);
    const int row80 = TScope::PercentToRow(200, 80), row20 = TScope::PercentToRow(200, 20),
              row60 = TScope::PercentToRow(200, 60);
    // The point of tick k (0 = the first of `points`) is drawn by the tick
    // after it as the start of its segment; it lies at column
    // W - 2 * (ticks after it).
    const int ticks = int(std::size(points));
    const auto column = [&](int k) { return W - 2 * (ticks - 1 - k); };
    // The last 80 % point is its own pixel, with nothing drawn to the right
    // of it up to the lone point.
    EXPECT_TRUE(trace.contains(QPoint(column(-1), row80)));
    for (const QPoint& p : trace) {
        if (p.x() > column(-1) && p.x() < column(6)) {
            EXPECT_EQ(p, QPoint(column(3), row20)) << "only the lone point lies in the gaps";
        }
    }
    EXPECT_TRUE(trace.contains(QPoint(column(3), row20)));
    EXPECT_FALSE(trace.contains(QPoint(column(3) + 1, row20)));
    // The trace goes on from 60 %, towards the next 60 % point.
    EXPECT_TRUE(trace.contains(QPoint(column(6), row60)));
    EXPECT_TRUE(trace.contains(QPoint(column(6) + 1, row60)));
    // Everything but the trace is as with a trace that never broke.
    const QImage& other = twin.Picture();
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < W; ++x)
            if (picture.pixel(x, y) != kLime && other.pixel(x, y) != kLime) {
                ASSERT_EQ(picture.pixel(x, y), other.pixel(x, y)) << x << "," << y;
            }
}

TEST_F(ScopeOnWindow, OneTickScrollsTwoPixelsAndDrawsTheNewColumns) {
    scope->setPosition(50);
    scope->setColor(clNavy); // shows only in the columns drawn from now on
    const QImage before = scope->Picture().copy();
    scope->SweepStep();
    const QImage& after = scope->Picture();
    const int W = 473;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < W - 4; ++x)
            ASSERT_EQ(after.pixel(x, y), before.pixel(x + 2, y)) << x << "," << y;
    // New columns: background, grid stubs, baseline stub, then the trace
    // from the baseline up towards row 100 (its top part lies beyond the
    // right edge until the next tick).
    EXPECT_EQ(after.pixel(W - 2, 50), ToQRgb(clNavy));
    EXPECT_EQ(after.pixel(W - 1, 50), ToQRgb(clNavy));
    EXPECT_EQ(after.pixel(W - 2, 8), kGreen);
    EXPECT_EQ(after.pixel(W - 1, 18), kGreen);
    EXPECT_EQ(after.pixel(W - 1, 198), kRed);
    EXPECT_EQ(after.pixel(W - 4, 198), kLime);
    EXPECT_EQ(after.pixel(W - 3, 198), kLime);
    EXPECT_EQ(after.pixel(W - 2, 198), kLime);
    int climb = 0;
    for (const QPoint& p : PixelsOf(after, kLime)) {
        ASSERT_GE(p.x(), W - 4);
        ASSERT_GE(p.y(), 100);
        ASSERT_LE(p.y(), 198);
        climb += p.x() == W - 1;
    }
    EXPECT_GT(climb, 0);
    EXPECT_EQ(scope->LastRow(), 100);
}

// What the window shows where the widget sits.
QImage OnScreen(const QWidget& w) {
    const QWidget* win = w.window();
    const QRect r(w.mapTo(win, QPoint(0, 0)), w.size());
    return win->screen()
        ->grabWindow(win->winId(), r.x(), r.y(), r.width(), r.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

TEST_F(ScopeOnWindow, TickShowsItsFrameWhenItEndsAndSettersShowOnlyWithAParent) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    PaintCounter paints(scope);

    // The tick is one frame: the picture and what OnUpdate changed reach
    // the screen together, when the tick returns, and nothing is left to
    // paint afterwards.
    QObject* sender = nullptr;
    scope->OnUpdate = [&](QObject* s) {
        sender = s;
        scope->setBaseline(30); // a full redraw inside the tick
    };
    long long frames = tg::ShownFrames().shown;
    scope->SweepStep();
    EXPECT_EQ(sender, scope);
    EXPECT_EQ(tg::ShownFrames().shown - frames, 1) << "one frame for the tick and its handler";
    EXPECT_EQ(OnScreen(*scope), scope->Picture());
    EXPECT_EQ(scope->BaselineRow(), TScope::PercentToRow(200, 30));
    const int paintsAfterTick = paints.count;
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.count, paintsAfterTick) << "nothing left for a later paint";
    scope->OnUpdate = nullptr;

    struct {
        const char* name;
        std::function<void()> act;
        int frames;
    } steps[] = {
        {"Baseline", [&] { scope->setBaseline(1); }, 1},
        {"Gridsize, same value", [&] { scope->setGridsize(10); }, 1},
        {"Position", [&] { scope->setPosition(70); }, 0},
        {"Color", [&] { scope->setColor(clNavy); }, 0},
        {"Active", [&] { scope->setActive(false); }, 0},
        {"Interval", [&] { scope->setInterval(3); }, 0},
    };
    for (const auto& step : steps) {
        frames = tg::ShownFrames().shown;
        step.act();
        EXPECT_EQ(tg::ShownFrames().shown - frames, step.frames) << step.name;
        EXPECT_EQ(OnScreen(*scope), scope->Picture()) << step.name;
    }

    // What Qt paints is the picture too.
    scope->SweepStep();
    EXPECT_EQ(scope->grab().toImage().convertToFormat(QImage::Format_RGB32), scope->Picture());

    // Without a parent, the setters redraw the picture but show nothing yet;
    // the tick shows it.
    TScope alone;
    alone.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alone));
    QCoreApplication::processEvents();
    const QImage before = OnScreen(alone);
    frames = tg::ShownFrames().shown;
    alone.setBaseline(1);
    EXPECT_EQ(tg::ShownFrames().shown, frames);
    EXPECT_EQ(Px(alone, 0, 119), kRed);
    EXPECT_EQ(OnScreen(alone), before);
    alone.SweepStep();
    EXPECT_EQ(tg::ShownFrames().shown - frames, 1);
    EXPECT_EQ(OnScreen(alone), alone.Picture());
}

// The picture kept as a ring and drawn four columns per tick gives the pixels
// of the plain drawing, in the picture and on the screen, on every tick: at
// every size (down to pictures narrower than the four columns a tick draws),
// across the ring's wrap, full redraws, resizes, and paints by Qt between
// ticks.
TEST(Scope, TicksMatchThePlainDrawingInPictureAndOnScreen) {
    struct Case {
        int w, h, gridsize, baseline;
    } cases[] = {{473, 200, 10, 1}, {208, 120, 16, 50}, {7, 9, 4, 50}, {5, 6, 2, 30},
                 {4, 5, 10, 0},     {3, 7, 6, 100},     {2, 4, 2, 50}, {1, 3, 2, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        QWidget window;
        window.resize(c.w + 20, c.h + 20);
        TScope* s = new TScope(&window);
        s->setGeometry(10, 10, c.w, c.h);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        s->setGridsize(c.gridsize);
        s->setBaseline(c.baseline);
        ReferenceScope ref(c.w, c.h);
        ref.gridsize = c.gridsize;
        ref.baseline = c.baseline;
        ref.Redraw();
        ASSERT_EQ(s->Picture(), ref.picture);

        unsigned seed = 7;
        for (int tick = 0; tick < 700; ++tick) {
            seed = seed * 1103515245u + 12345u;
            // Mostly inside the picture, now and then far outside it.
            const int position = tick % 97 == 3 ? 400 : int((seed >> 16) % 110) - 5;
            ref.Step(s->Position());
            s->SweepStep();
            s->setPosition(position);
            ASSERT_EQ(OnScreen(*s), ref.picture) << "tick " << tick;
            if (tick % 50 == 17) {
                ASSERT_EQ(s->Picture(), ref.picture) << "tick " << tick;
            }
            if (tick == 300) { // a full redraw
                s->setBaseline(c.baseline + 7);
                ref.baseline = c.baseline + 7;
                ref.Redraw();
            }
            if (tick % 120 == 60) // a paint between ticks (an expose)
                s->repaint();
            if (tick == 450 && c.w > 2) { // narrower: the picture keeps its left part
                s->resize(c.w - 1, c.h);
                QCoreApplication::processEvents();
                ref.picture = ref.picture.copy(0, 0, c.w - 1, c.h);
            }
        }
    }
}

TEST_F(ScopeOnWindow, TimerFollowsActiveAndInterval) {
    const TTimer& t = scope->SweepTimer();
    EXPECT_FALSE(t.Running());
    EXPECT_EQ(t.Interval(), 50);

    scope->setPosition(80);
    scope->SweepStep();
    const QImage picture = scope->Picture().copy();
    const int lastRow = scope->LastRow(), gridTick = scope->GridTick();

    scope->setActive(true);
    EXPECT_TRUE(t.Running());
    EXPECT_EQ(t.Interval(), 50);
    scope->setInterval(1);
    EXPECT_EQ(t.Interval(), 10);
    EXPECT_TRUE(t.Running());
    scope->setInterval(0);
    EXPECT_FALSE(t.Running()) << "a period of 0 never ticks";
    scope->setInterval(-4);
    EXPECT_FALSE(t.Running());
    scope->setInterval(INT_MAX);
    EXPECT_EQ(t.Interval(), INT_MAX) << "the period is limited to the int range";
    EXPECT_TRUE(t.Running());
    scope->setActive(false);
    EXPECT_FALSE(t.Running());
    scope->setInterval(5);
    EXPECT_FALSE(t.Running());

    // Starting and stopping keep the picture and where the trace goes on.
    EXPECT_EQ(scope->Picture(), picture);
    EXPECT_EQ(scope->LastRow(), lastRow);
    EXPECT_EQ(scope->GridTick(), gridTick);
}

TEST_F(ScopeOnWindow, IntervalZeroNeverTicks) {
    int ticks = 0;
    scope->OnUpdate = [&](QObject*) { ++ticks; };
    scope->setInterval(0);
    scope->setActive(true);
    QTest::qWait(80);
    EXPECT_EQ(ticks, 0);
    scope->setInterval(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 5000));
}

TEST_F(ScopeOnWindow, ActiveTrueKeepsThePeriodWhileEveryIntervalAssignmentRestartsIt) {
    int ticks = 0;
    scope->OnUpdate = [&](QObject*) { ++ticks; };

    // 40 ms period, Active re-assigned every 10 ms: ticks still come.
    scope->setInterval(4);
    scope->setActive(true);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 400) {
        scope->setActive(true);
        QTest::qWait(10);
    }
    EXPECT_GE(ticks, 2);

    // 500 ms period, the same Interval re-assigned every 10 ms: it never completes.
    scope->setInterval(50);
    ticks = 0;
    clock.restart();
    while (clock.elapsed() < 1200) {
        scope->setInterval(50);
        QTest::qWait(10);
    }
    EXPECT_EQ(ticks, 0);
}

TEST_F(ScopeOnWindow, AnErrorInOnUpdateIsShownAndTheTimerGoesOn) {
    RecordingMessages boxes;
    int calls = 0;
    scope->OnUpdate = [&](QObject*) {
        ++calls;
        throw std::runtime_error("leitura falhou");
    };
    const int tickBefore = scope->GridTick();
    scope->setInterval(1);
    scope->setActive(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.errors.size() >= 3; }, 5000));
    scope->setActive(false);
    // Each box opens once its tick has returned.
    QCoreApplication::sendPostedEvents(qApp, QEvent::MetaCall);
    ASSERT_GE(boxes.errors.size(), 3);
    EXPECT_EQ(boxes.errors.front(), "leitura falhou");
    EXPECT_EQ(calls, boxes.errors.size());
    // Every one of those ticks had scrolled and drawn before the error.
    EXPECT_EQ(scope->GridTick(), (tickBefore + calls - 1) % 5 + 1);
}

struct ResizeCase {
    const char* name;
    bool shown;
};

class ScopeResize : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ScopeResize, EnlargingKeepsThePictureTopLeftAndFillsWithTheLastBackground) {
    QWidget window;
    TScope* scope = new TScope(&window);
    ApplyMainWindowSettings(*scope);
    scope->setColor(clNavy);
    scope->setGridsize(10);
    scope->setPosition(70);
    scope->SweepStep();
    if (GetParam().shown) {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    const QImage old = scope->Picture().copy();
    scope->setColor(clMaroon); // not used until the next full redraw
    scope->resize(500, 230);

    const QImage& img = scope->Picture();
    ASSERT_EQ(img.size(), QSize(500, 230));
    EXPECT_EQ(img.copy(0, 0, 473, 200), old);
    for (int y = 0; y < 230; ++y)
        for (int x = 0; x < 500; ++x) {
            if (x >= 473 || y >= 200) {
                ASSERT_EQ(img.pixel(x, y), ToQRgb(clNavy)) << x << "," << y;
            }
        }

    // The baseline row follows the new height only at the next assignment.
    EXPECT_EQ(scope->BaselineRow(), 198);
    scope->setActive(false);
    EXPECT_EQ(scope->BaselineRow(), 228);
    EXPECT_EQ(scope->Picture().copy(0, 0, 473, 200), old) << "no redraw";

    // Shrinking keeps the top-left too.
    scope->resize(100, 50);
    EXPECT_EQ(scope->Picture(), old.copy(0, 0, 100, 50));
}

INSTANTIATE_TEST_SUITE_P(Scope, ScopeResize,
                         ::testing::Values(ResizeCase{"hidden", false}, ResizeCase{"shown", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Scope, BeforeTheFirstRedrawAddedAreaIsBlack) {
    TScope s;
    s.setColor(clNavy);
    s.resize(300, 150);
    EXPECT_EQ(PixelsOf(s.Picture(), kBlack).size(), 300 * 150);
}

TEST(Scope, TicksOnATinyOrEmptyScopeDoNothingHarmful) {
    for (QSize size : {QSize(0, 0), QSize(1, 1), QSize(3, 200), QSize(473, 0)}) {
        TScope s;
        s.resize(size);
        s.setGridsize(-3);
        s.setPosition(INT_MAX);
        s.SweepStep();
        s.setPosition(INT_MIN);
        s.SweepStep();
        EXPECT_EQ(s.Picture().size(), size.isEmpty() ? QSize(0, 0) : size);
    }
}

TEST(Scope, ATraceFarOutsideThePictureIsClipped) {
    QWidget window;
    TScope s(&window);
    ApplyMainWindowSettings(s);
    for (int p : {INT_MAX, INT_MIN, 101, -1}) {
        s.setGridsize(10);
        s.setBaseline(1);
        s.setPosition(p);
        s.SweepStep();
        s.SweepStep();
        // Only the climb from the baseline towards the far row shows, in the
        // last columns.
        for (const QPoint& q : PixelsOf(s.Picture(), kLime))
            ASSERT_GE(q.x(), 473 - 6) << p;
    }
}

} // namespace
