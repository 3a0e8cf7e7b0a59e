// The view over a trace, on Qt's offscreen platform, checked by its pixels:
// a single reading that stands out is on the screen at every zoom, from the
// whole recording down to single readings and at twice the pixels; a gap is
// never bridged; zoomed in, each reading is a point. The mouse places and
// drags the cursors, pans and zooms; the SVG has at most four points per
// pixel column, and is drawn by another program in the users' locales.

#include "Recordings.h"
#include "review/Overview.h"
#include "review/TraceView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <map>
#include <random>

namespace {

using namespace review;
using testing_review::Lines;

// SizeView makes the plot exactly this wide, so the tests can turn spans into pixels: a 10000 ms
// view has 10000 / 1200 = 8.33 ms to a pixel.
constexpr int kPlotWidth = 1200;

// A recording of `n` readings at 10 ms around 2.5 V, with whatever the
// test puts in.
std::unique_ptr<FileTrace> MakeTrace(const QTemporaryDir& dir, int n,
                                     const std::function<void(int i, std::int64_t& ms, double& v)>& shape) {
    Lines lines;
    std::string text = testing_review::Header();
    std::int64_t ms = 0;
    for (int i = 0; i < n; ++i) {
        double v = 2.5 + 0.05 * std::sin(i * 0.013);
        // The step comes before `shape` runs, so reading 0 is at 10 ms. `shape` gets the running
        // time by reference: what it adds moves this reading and all after it. Adding 10000 at
        // reading 1000 puts that reading 10010 ms after reading 999.
        ms += 10;
        shape(i, ms, v);
        // Values are rounded to the four decimals that are written, so a test that looks for
        // 48.1234 finds that value in the file. NaN and infinity pass through the rounding
        // unchanged.
        text += lines.At(1777741380, ms, std::round(v * 10000) / 10000, 4);
    }
    // The count of readings is the only thing that tells the files apart, so two traces of the
    // same length in one test would share a file. The spike test asks for `n + round` readings for
    // this reason.
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("vista%1.csv").arg(n)));
    EXPECT_TRUE(testing_review::WriteFile(path, text));
    auto recording = testing_review::Open(path);
    EXPECT_TRUE(recording);
    // Null when the recording did not open. The failed expectation above does not stop the test,
    // so each caller asserts on the pointer before it uses it.
    return recording ? std::make_unique<FileTrace>(std::move(recording)) : nullptr;
}

// A view whose plot is kPlotWidth pixels wide.
void SizeView(TTraceView& view) {
    // The margins are measured on a 1000 pixel wide size and added to the wanted width. If the
    // probe gave a plot of 930, the margins would be 70 and the view 1270 wide. This holds as long
    // as the margins do not change with the width; the spike test asserts the result.
    const QRectF probe = view.PlotRect(QSizeF(1000, 500));
    view.resize(int(kPlotWidth + 1000 - probe.width()), 500);
}

// Only pure green counts, the #00ff00 that the SVG test looks for too. A pixel blended with the
// background at a smoothed edge is not a line pixel here, so the tests that use this need the
// images drawn with solid line pixels.
bool IsLine(QRgb c) {
    return qRed(c) == 0 && qGreen(c) == 255 && qBlue(c) == 0;
}

// Whether a line pixel lies within d pixels of (x, y) in the image.
bool LineNear(const QImage& image, double x, double y, int d) {
    // The search covers a square of 2d + 1 pixels a side around the pixel that holds the point: 25
    // pixels for d = 2. Positions outside the image are passed over, so a point off the picture
    // gives false and not a bad read.
    for (int yy = int(std::floor(y)) - d; yy <= int(std::floor(y)) + d; ++yy)
        for (int xx = int(std::floor(x)) - d; xx <= int(std::floor(x)) + d; ++xx)
            if (xx >= 0 && yy >= 0 && xx < image.width() && yy < image.height() &&
                IsLine(image.pixel(xx, yy)))
                return true;
    return false;
}

// `button` is the one that changed and `buttons` those held after the event. So a release passes
// NoButton as `buttons`, and a move passes NoButton as `button` with the held one in `buttons`.
// sendEvent delivers at once, so the view's state can be checked on the next line without an event
// loop.
void Send(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(w, &e);
}

class ViewTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test writes into a folder
    // that could not be made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QTemporaryDir dir;
};

TEST_F(ViewTest, ASingleReadingSpikeIsOnTheScreenAtEveryZoom) {
    // The seed is fixed, so a failure comes back at the same readings on the next run. The three
    // rounds try three places for the spike.
    std::mt19937 random(11);
    for (int round = 0; round < 3; ++round) {
        const int n = 100000;
        // At least ten readings from either end, so that the spike has neighbours on both sides
        // when the view is zoomed in around it.
        const int spike = std::uniform_int_distribution<int>(10, n - 10)(random);
        auto trace = MakeTrace(dir, n + round, [&](int i, std::int64_t&, double& v) {
            if (i == spike)
                v = 48.1234;
        });
        ASSERT_TRUE(trace);
        TTraceView view;
        SizeView(view);
        // The view is handed a plain pointer and the trace is declared before it, so the view is
        // destroyed first. Keep that order here and in the other tests.
        view.setTrace(trace.get());
        ASSERT_EQ(view.PlotRect().width(), kPlotWidth);
        const double at = double(trace->TimeMs(std::size_t(spike)));
        // Halving the span about a point that keeps the spike where it is in
        // the view, from the whole day's worth down to 20 ms.
        int levels = 0;
        // The span starts near 1000000 ms, and 15 halvings bring it to about 30 ms, which is why
        // at least 15 levels are expected below. Without that count the loop could end early and
        // the test still pass.
        for (Span s = view.View(); s.Length() >= kMinSpanMs; s = Zoomed(s, 0.5, at)) {
            view.setView(s);
            for (double scale : {1.0, 2.0}) {
                // The larger picture has four times the pixels to draw and is taken at levels 0,
                // 4, 8 and so on only.
                if (scale == 2 && levels % 4)
                    continue;
                const QImage image = view.Image(scale);
                const double x = view.XOf(at) * scale;
                const QRectF plot = view.PlotRect();
                // The value's row, counted down from the top of the plot. On an axis from 0 to 50,
                // 48.1234 would lie (50 - 48.1234) / 50 = 3.8 % of the height down. The scale
                // comes last, since the plot's rectangle is in widget units and the image in
                // pixels.
                const double y =
                    (plot.top() + (view.Top() - 48.1234) / (view.Top() - view.Bottom()) * plot.height()) *
                    scale;
                EXPECT_TRUE(LineNear(image, x, y, int(2 * scale)))
                    << "the spike is not drawn at " << view.View().Length() << " ms across, scale " << scale;
                // Its row holds nothing else far from it.
                EXPECT_FALSE(LineNear(image, x - 200 * scale, y, 1))
                    << "at " << view.View().Length() << " ms";
            }
            ++levels;
        }
        EXPECT_GE(levels, 15);
        // This speaks of the last picture drawn, the one at the narrowest span of the loop.
        EXPECT_TRUE(view.DrewPoints()) << "zoomed in to single readings, each reading is a point";
    }
}

TEST_F(ViewTest, AGapIsNeverBridged) {
    // 10 s of readings, nothing for 10 s, 10 s more, swinging widely.
    auto trace = MakeTrace(dir, 2000, [](int i, std::int64_t& ms, double& v) {
        if (i == 1000)
            ms += 10000;
        // Reading 999 is at 4.5 and reading 1000 at 0.5, so a line that joined them would cross
        // the gap from high to low and light pixels all along it.
        v = i % 2 ? 4.5 : 0.5;
    });
    ASSERT_TRUE(trace);
    ASSERT_TRUE(trace->GapBefore(1000));
    TTraceView view;
    SizeView(view);
    view.setTrace(trace.get());
    const double gapStart = double(trace->TimeMs(999)), gapEnd = double(trace->TimeMs(1000));
    // The whole recording, where the gap is about a third of the width; the gap with 200 ms on
    // each side; and its start alone, where it begins 50 / 150 of the way across and runs past the
    // right edge.
    const Span views[] = {view.View(), Span{gapStart - 200, gapEnd + 200},
                          Span{gapStart - 50, gapStart + 100}};
    for (const Span& s : views) {
        view.setView(s);
        const QImage image = view.Image(1);
        const QRectF plot = view.PlotRect();
        // Three pixels at each end are left to the width of the last line or point before the gap
        // and the first after it. In the third view x1 lies far to the right of the plot, so the
        // loop below also clamps to the plot's edges.
        const int x0 = int(std::ceil(view.XOf(gapStart))) + 3, x1 = int(std::floor(view.XOf(gapEnd))) - 3;
        int lit = 0;
        for (int x = std::max(x0, int(plot.left())); x <= std::min(x1, int(plot.right()) - 1); ++x)
            for (int y = int(plot.top()); y < int(plot.bottom()); ++y)
                lit += IsLine(image.pixel(x, y));
        EXPECT_EQ(lit, 0) << "pixels drawn inside the gap at " << s.Length() << " ms across";
        // If the margins had eaten the gap up, the count above would be zero with nothing looked
        // at.
        EXPECT_LT(x0, x1);
    }
}

TEST_F(ViewTest, TheMousePlacesAndDragsTheCursorsPansAndZooms) {
    auto trace = MakeTrace(dir, 3000, [](int, std::int64_t&, double&) {});
    ASSERT_TRUE(trace);
    TTraceView view;
    SizeView(view);
    view.setTrace(trace.get());
    view.setView(Span{5000, 15000}); // 10 s: about 8 ms a pixel, a reading every 1.2 pixels
    const QRectF plot = view.PlotRect();
    const double y = plot.center().y();
    int changed = 0;
    view.OnCursorsChanged = [&] { ++changed; };

    // A click puts A on the nearest reading; a right click, B.
    const double xa = plot.left() + 300.4;
    Send(&view, QEvent::MouseButtonPress, {xa, y}, Qt::LeftButton, Qt::LeftButton);
    Send(&view, QEvent::MouseButtonRelease, {xa, y}, Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(view.CursorA().placed);
    EXPECT_EQ(view.CursorA().ms, trace->TimeMs(trace->Nearest(view.TimeAtX(xa))));
    const double xb = plot.left() + 900;
    Send(&view, QEvent::MouseButtonPress, {xb, y}, Qt::RightButton, Qt::RightButton);
    Send(&view, QEvent::MouseButtonRelease, {xb, y}, Qt::RightButton, Qt::NoButton);
    ASSERT_TRUE(view.CursorB().placed);
    EXPECT_EQ(view.CursorB().ms, trace->TimeMs(trace->Nearest(view.TimeAtX(xb))));
    // At least one call for each cursor placed; more are allowed, since the number of calls for
    // one click is not fixed here.
    EXPECT_GE(changed, 2);

    // Dragging A along its readings leaves the view where it was.
    const Span before = view.View();
    const double ax = view.XOf(double(view.CursorA().ms));
    // The grab is 2 pixels off the cursor, about 17 ms, which is more than one reading. The cursor
    // must end at the reading nearest to the pointer, so that offset may not be carried along the
    // drag.
    Send(&view, QEvent::MouseButtonPress, {ax + 2, y}, Qt::LeftButton, Qt::LeftButton);
    Send(&view, QEvent::MouseMove, {ax + 150, y}, Qt::NoButton, Qt::LeftButton);
    Send(&view, QEvent::MouseButtonRelease, {ax + 150, y}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(view.CursorA().ms, trace->TimeMs(trace->Nearest(view.TimeAtX(ax + 150))));
    EXPECT_EQ(view.View(), before);

    // A drag elsewhere pans, and places nothing.
    const Cursor a = view.CursorA(), b = view.CursorB();
    // A is now about 450 pixels in and B at 900, so a press at 600 is 150 or more from both and
    // takes hold of the view, not of a cursor.
    Send(&view, QEvent::MouseButtonPress, {plot.left() + 600, y}, Qt::LeftButton, Qt::LeftButton);
    Send(&view, QEvent::MouseMove, {plot.left() + 500, y}, Qt::NoButton, Qt::LeftButton);
    Send(&view, QEvent::MouseButtonRelease, {plot.left() + 500, y}, Qt::LeftButton, Qt::NoButton);
    // Dragging 100 pixels to the left shows later times: 100 * 10000 / 1200 = 833.3 ms, so the
    // start goes from 5000 to about 5833.3.
    EXPECT_NEAR(view.View().t0, before.t0 + 100 * before.Length() / kPlotWidth, 1e-6);
    EXPECT_EQ(view.CursorA().ms, a.ms);
    EXPECT_EQ(view.CursorB().ms, b.ms);

    // The wheel zooms about the pointer, which keeps its time.
    const QPointF at(plot.left() + 250, y);
    const double t = view.TimeAtX(at.x());
    // An angle of 120 is one notch of a common wheel, since Qt counts in eighths of a degree. One
    // notch forward leaves 0.8 of the span: 10000 ms become 8000. The pan before this kept the
    // length, so `before` still serves for the comparison.
    QWheelEvent wheel(at, view.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    EXPECT_NEAR(view.View().Length(), 0.8 * before.Length(), 1e-6);
    // The pointer is off the centre, at 250 of 1200 pixels, so a zoom about the middle of the view
    // would move the time under it and fail here.
    EXPECT_NEAR(view.TimeAtX(at.x()), t, 1e-6);

    // Keys move a cursor a reading at a time.
    const std::size_t i = trace->Nearest(double(view.CursorB().ms));
    // The first argument picks the cursor, true for B. The steps add up: one forward from reading
    // i gives i + 1, and three back from there give i - 2.
    view.StepCursor(true, 1);
    EXPECT_EQ(view.CursorB().ms, trace->TimeMs(i + 1));
    view.StepCursor(true, -3);
    EXPECT_EQ(view.CursorB().ms, trace->TimeMs(i - 2));
}

TEST_F(ViewTest, PicturesAtOneAndTwiceThePixelsAndASmallSvg) {
    auto trace = MakeTrace(dir, 200000, [](int i, std::int64_t& ms, double& v) {
        if (i == 50000)
            ms += 30000;
        // NaN at readings 7, 40007, 80007, 120007 and 160007 and one infinity at 120000: values
        // with no place on the axis, which must not spoil the numbers in the SVG or the limit on
        // points.
        if (i % 40000 == 7)
            v = std::numeric_limits<double>::quiet_NaN();
        if (i == 120000)
            v = std::numeric_limits<double>::infinity();
    });
    ASSERT_TRUE(trace);
    TTraceView view;
    SizeView(view);
    view.setTrace(trace.get());
    view.PlaceCursor(false, double(trace->TimeMs(1000)));
    view.PlaceCursor(true, double(trace->TimeMs(150000)));
    EXPECT_EQ(view.Image(1).size(), view.size());
    EXPECT_EQ(view.Image(2).size(), view.size() * 2);

    const QRectF plot = view.PlotRect();
    // The list is built once, before the loop moves the view, so its first span stays the whole
    // recording. The three spans give about 170 readings to a pixel, then one every 24 pixels,
    // then five to a pixel, so both thinned and unthinned drawing is checked.
    for (const Span& s : {view.View(), Span{100000, 100500}, Span{400000, 460000}}) {
        view.setView(s);
        const QByteArray svg = view.Svg();
        EXPECT_TRUE(svg.startsWith("<?xml")) << svg.left(80).toStdString();
        EXPECT_TRUE(svg.contains("</svg>"));
        // Four points in each of 1200 columns are 4800 points. The limit of 122880 bytes leaves
        // about 25 bytes for each, the axes and labels included.
        EXPECT_LT(svg.size(), 120 * 1024) << "the SVG of " << s.Length() << " ms is large";
        // Every point of the trace's paths, by pixel column.
        std::map<int, int> perColumn;
        // The trace's paths are told from other paths by their stroke, which must follow the `d`
        // attribute directly. A change in the order of the attributes or in the colour makes this
        // match nothing.
        QRegularExpression path(QStringLiteral("<path d=\"([^\"]*)\" stroke=\"#00ff00\""));
        for (auto m = path.globalMatch(QString::fromUtf8(svg)); m.hasNext();) {
            const QString d = m.next().captured(1);
            QRegularExpression step(QStringLiteral("([MLVHh])([-0-9.]+)(?: ([-0-9.]+))?"));
            double x = 0;
            for (auto k = step.globalMatch(d); k.hasNext();) {
                const auto c = k.next();
                const QChar op = c.captured(1).front();
                // M and L give a new x; a V, H or h step is counted in the column of the last M or
                // L. With the plot starting at 0, "M10.2 5V9L11 3" counts two points in column 10
                // and one in column 11.
                if (op == u'M' || op == u'L')
                    x = c.captured(2).toDouble();
                ++perColumn[int(std::floor(x - plot.left()))];
            }
        }
        // With no path matched, the largest count would be 0 and the limit below would hold for
        // nothing.
        ASSERT_FALSE(perColumn.empty());
        int most = 0;
        for (const auto& [column, points] : perColumn)
            most = std::max(most, points);
        EXPECT_LE(most, 4) << "points in one pixel column at " << s.Length() << " ms across";
    }
}

TEST_F(ViewTest, TheSvgIsDrawnWithTheTraceInTheUsersLocales) {
    auto trace = MakeTrace(dir, 3000, [](int i, std::int64_t&, double& v) { v = 2.5 + std::sin(i * 0.01); });
    ASSERT_TRUE(trace);
    TTraceView view;
    SizeView(view);
    view.setTrace(trace.get());
    const QRectF plot = view.PlotRect();
    // Copied into a string, because the text that setlocale returns may be overwritten by the next
    // call to it.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"pt_BR.UTF-8", "de_DE.UTF-8"}) {
        // Both locales write decimals with a comma, which would break an SVG's coordinates if it
        // came through C formatting. They must be installed on the machine, or the test fails here
        // with the locale still unchanged.
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
        const QByteArray svg = view.Svg();
        // Put back straight after the SVG is made and before any assertion that could leave the
        // test, so that no later test runs in a foreign locale.
        std::setlocale(LC_ALL, before.c_str());
        const QString svgPath = dir.filePath(QStringLiteral("vista-%1.svg").arg(locale));
        const QString pngPath = dir.filePath(QStringLiteral("vista-%1.png").arg(locale));
        QFile file(svgPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(svg), svg.size());
        // Closed before the other program starts, so that all the bytes have left Qt's buffer when
        // it reads the file.
        file.close();
        QProcess rsvg;
        rsvg.start(QStringLiteral("rsvg-convert"), {QStringLiteral("-o"), pngPath, svgPath});
        // Also false when rsvg-convert could not be started, so the program has to be installed
        // and on the path.
        ASSERT_TRUE(rsvg.waitForFinished(60000)) << locale;
        ASSERT_EQ(rsvg.exitCode(), 0) << locale << ": " << rsvg.readAllStandardError().toStdString();
        const QImage image(pngPath);
        ASSERT_EQ(image.size(), view.size()) << locale;
        // The trace crosses the whole plot: its colour, smoothed at the
        // edges, in every tenth of it.
        auto Greenish = [](QRgb c) { return qGreen(c) > 180 && qRed(c) < 100 && qBlue(c) < 100; };
        for (int k = 0; k < 10; ++k) {
            // Each tenth is 120 pixels wide and is searched with 2 pixels left off at both ends,
            // so a line that stops at a border does not count for the next tenth.
            const int x0 = int(plot.left() + plot.width() * k / 10 + 2);
            const int x1 = int(plot.left() + plot.width() * (k + 1) / 10 - 2);
            bool found = false;
            for (int x = x0; x <= x1 && !found; ++x)
                for (int y = int(plot.top()); y < int(plot.bottom()) && !found; ++y)
                    found = Greenish(image.pixel(x, y));
            EXPECT_TRUE(found) << locale << ": no trace in tenth " << k;
        }
    }
}

TEST_F(ViewTest, ReadingsOfAnotherUnitAreLeftOffTheAxisAndNeverJoined) {
    // Volts, then degrees, then volts again.
    Lines lines;
    std::string text = testing_review::Header();
    for (int i = 0; i < 3000; ++i) {
        const bool degrees = i >= 1000 && i < 2000;
        // The values differ as well as the units: volts from 1.0 to 1.4, degrees from 25 to 31.
        // The first and last thousand readings are volts.
        text += lines.At(1777741380, 10 * i + 10, degrees ? 25 + (i % 7) : 1 + (i % 5) / 10.0, 1,
                         degrees ? "°C" : "V");
    }
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("unidades.csv")));
    ASSERT_TRUE(testing_review::WriteFile(path, text));
    auto recording = testing_review::Open(path);
    ASSERT_TRUE(recording);
    FileTrace trace(std::move(recording));
    TTraceView view;
    SizeView(view);
    view.setTrace(&trace);
    const QRectF plot = view.PlotRect();
    const struct {
        Span span;
        std::size_t drawnFrom, drawnTo, leftFrom, leftTo; // readings drawn, and left out
        const char* unit;
        // The axis takes the unit of the newest reading in view. Over the whole recording that is
        // volts, though a third is degrees; from 985 to 1015 it is degrees, though the view starts
        // in volts. The angle brackets make the unit match as an element's whole text, not as a
        // letter within another.
        const char* other;
    } cases[] = {
        {Span{double(trace.TimeMs(0)), double(trace.TimeMs(2999))}, 0, 999, 1000, 1999, ">V<", "°C"},
        {Span{double(trace.TimeMs(985)), double(trace.TimeMs(1015))}, 1000, 1015, 985, 999, ">°C<", "V"},
    };
    for (const auto& c : cases) {
        view.setView(c.span);
        const QImage image = view.Image(1);
        // The pixel is worked out from the span that was asked for and not with the view's own
        // XOf, so a view that showed another span would be noticed.
        auto x = [&](std::size_t i) {
            return plot.left() + (double(trace.TimeMs(i)) - c.span.t0) / c.span.Length() * plot.width();
        };
        auto lineIn = [&](double x0, double x1) {
            for (int xx = int(std::ceil(x0)); xx <= int(std::floor(x1)); ++xx)
                for (int y = int(plot.top()); y < int(plot.bottom()); ++y)
                    if (IsLine(image.pixel(xx, y)))
                        return true;
            return false;
        };
        EXPECT_TRUE(lineIn(x(c.drawnFrom), x(c.drawnTo))) << c.unit;
        // Two pixels in from each end, to keep clear of the drawn readings next to it. In the
        // first case a line from reading 999 to reading 2000 would cross this stretch, so it also
        // shows that the volts are not joined over the degrees.
        EXPECT_FALSE(lineIn(x(c.leftFrom) + 2, x(c.leftTo) - 2))
            << c.unit << ": another unit drawn or joined";
        const QString svg = QString::fromUtf8(view.Svg());
        EXPECT_TRUE(svg.contains(QString::fromUtf8(c.unit))) << c.unit;
        EXPECT_TRUE(svg.contains(QStringLiteral("fora do eixo: leituras em ") + QString::fromUtf8(c.other)))
            << c.unit;
    }
    // The strip over the whole: the newest readings' unit only, as the view.
    TOverview strip;
    strip.resize(1200, 60);
    strip.setTrace(&trace);
    // grab paints a widget that was never shown, so no window is needed.
    const QImage image = strip.grab().toImage();
    const QRectF r = strip.StripRect();
    auto lineIn = [&](double from, double to) {
        for (int xx = int(r.left() + r.width() * from); xx <= int(r.left() + r.width() * to); ++xx)
            for (int y = int(r.top()); y < int(r.bottom()); ++y)
                if (IsLine(image.pixel(xx, y)))
                    return true;
        return false;
    };
    // Volts, degrees and volts take a third of the strip each. The stretches keep off the borders
    // at 0.33 and 0.67, where the pixels of two units could meet.
    EXPECT_TRUE(lineIn(0.05, 0.3));
    EXPECT_FALSE(lineIn(0.35, 0.63)) << "degrees drawn on the volts' scale";
    EXPECT_TRUE(lineIn(0.7, 0.95));
}

TEST_F(ViewTest, UnitsThatAlternateReadingByReadingAreDrawnOnlyZoomedIn) {
    Lines lines;
    std::string text = testing_review::Header();
    for (int i = 0; i < 2000; ++i)
        text += lines.At(1777741380, 10 * i + 10, i % 2 ? 25 : 1, 1, i % 2 ? "°C" : "V");
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("alternadas.csv")));
    ASSERT_TRUE(testing_review::WriteFile(path, text));
    auto recording = testing_review::Open(path);
    ASSERT_TRUE(recording);
    FileTrace trace(std::move(recording));
    TTraceView view;
    SizeView(view);
    view.setTrace(&trace);
    const QRectF plot = view.PlotRect();
    // A new picture at every call, so the span must be set before it is called.
    auto drawn = [&] {
        const QImage image = view.Image(1);
        int n = 0;
        for (int x = int(plot.left()); x < int(plot.right()); ++x)
            for (int y = int(plot.top()); y < int(plot.bottom()); ++y)
                n += IsLine(image.pixel(x, y));
        return n;
    };
    // The whole has about 1.7 readings to a pixel, so both units fall in the same columns. The 20
    // readings below are about 63 pixels apart, and the newest of them, 1019, is odd and so in
    // degrees.
    view.setView(Span{double(trace.TimeMs(0)), double(trace.TimeMs(1999))});
    EXPECT_EQ(drawn(), 0) << "a thousand runs of each unit: none drawn";
    // 20 readings: the newest's unit, degrees, drawn; the volts left out.
    view.setView(Span{double(trace.TimeMs(1000)), double(trace.TimeMs(1019))});
    EXPECT_GT(drawn(), 0);
    EXPECT_TRUE(QString::fromUtf8(view.Svg()).contains(QStringLiteral("fora do eixo: leituras em V")));
}

TEST_F(ViewTest, ALiveViewFollowsTheNewestReadingUntilHeld) {
    auto trace = MakeTrace(dir, 5000, [](int, std::int64_t&, double&) {});
    ASSERT_TRUE(trace);
    TTraceView view;
    SizeView(view);
    view.setTrace(trace.get());
    view.setView(Span{0, 10000});
    view.setFollowing(true);
    // Turning following on moves the view at once, without waiting for a new reading, and keeps
    // its length of 10000 ms.
    EXPECT_EQ(view.View().t1, double(trace->TimeMs(trace->Size() - 1)));
    EXPECT_EQ(view.View().Length(), 10000);
    int moved = 0;
    // A zoom must not call this while the view follows; a pan must. The callback itself turns
    // following off, so the last check shows that a holder can do this from inside the call.
    view.OnUserMoved = [&] {
        ++moved;
        view.setFollowing(false); // the window holds it
    };
    view.Zoom(0.5);
    EXPECT_EQ(view.View().t1, double(trace->TimeMs(trace->Size() - 1))) << "a zoom keeps it at the newest";
    EXPECT_EQ(moved, 0);
    view.Pan(-0.5);
    EXPECT_EQ(moved, 1) << "a pan holds it";
    EXPECT_FALSE(view.Following());
}

} // namespace

TEST_F(ViewTest, AxisLabelsAreNeverClipped) {
    // A day and a half in Brazil, with its dates, at a few sizes: every
    // label lies whole inside the widget, the right-most too.
    testing_review::Zone zone("America/Sao_Paulo");
    // Each step is 43210 ms, so 3000 readings last 36 hours: from 14:03 on 2 May to 02:03 on 4 May
    // in local time.
    auto trace = MakeTrace(dir, 3000, [](int, std::int64_t& ms, double&) { ms += 43200; });
    ASSERT_TRUE(trace);
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    for (const QSize size : {QSize(1294, 500), QSize(640, 300), QSize(333, 200), QSize(1001, 420)}) {
        // The parts are taken from the end. The last, 0.05, runs from about 00:15 to 02:03 with no
        // midnight in it, and a date is still expected, so dates cannot hang on midnight ticks
        // alone.
        for (double part : {1.0, 0.37, 0.05}) {
            TTraceView view;
            view.setLocale(brazil);
            view.resize(size);
            view.setTrace(trace.get());
            const Span whole = view.View();
            view.setView(Span{whole.t1 - whole.Length() * part, whole.t1});
            // The picture is thrown away. It is drawn first so that the labels read next are those
            // of this size and span.
            view.Image(1);
            const auto labels = view.AxisLabels();
            ASSERT_FALSE(labels.empty()) << size.width();
            bool date = false;
            for (const auto& l : labels) {
                EXPECT_GE(l.left, 0) << l.text.toStdString() << " at " << size.width();
                EXPECT_LE(l.left + l.width, size.width()) << l.text.toStdString() << " at " << size.width();
                date = date || (l.date && l.text.contains(QStringLiteral("/2026")));
            }
            EXPECT_TRUE(date) << "a date in the users' form, at " << size.width();
            for (std::size_t k = 1; k < labels.size(); ++k) {
                // Dates and times are held apart by the flag, and a label is compared with the one
                // before it only if both are of the same kind. A date may therefore share its x
                // range with a time.
                if (labels[k].date == labels[k - 1].date) {
                    EXPECT_GE(labels[k].left, labels[k - 1].left + labels[k - 1].width) << "overlapping";
                }
            }
        }
    }
}

TEST_F(ViewTest, AnEmptyPlotSaysWhy) {
    // Values a double cannot span on one axis, a view inside a long gap,
    // and a file with no readings at all.
    auto write = [&](const char* name, const std::vector<std::string>& values, std::int64_t jumpMs) {
        std::string text = testing_review::Header();
        Lines lines;
        std::int64_t ms = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The jump takes the place of the usual 10 ms at the middle value: at index 20 of 40.
            // With 10 given as the jump there is no gap, and with no values the loop does not run.
            ms += i == values.size() / 2 ? jumpMs : 10;
            std::string l = lines.At(1777741380, ms, 1, 3);
            // The value column as given.
            std::size_t at = 0;
            // Passing six commas leaves `at` on the seventh field, the value. The text is put in
            // as given, so exponents reach the file as they are written.
            for (int f = 0; f < 6; ++f)
                at = l.find(',', at) + 1;
            l.replace(at, l.find(',', at) - at, values[i]);
            text += l;
        }
        const QByteArray path = QFile::encodeName(dir.filePath(QString::fromUtf8(name)));
        EXPECT_TRUE(testing_review::WriteFile(path, text));
        return std::make_unique<FileTrace>(testing_review::Open(path));
    };
    // Widened before the product, since 60 * 86400000 = 5184000000 does not fit in 32 bits.
    const std::int64_t sixtyDays = std::int64_t(60) * 86400000;
    // From -1e308 to 1e308 is 2e308, beyond the largest double of about 1.8e308, so the axis has
    // no finite length. The next file reaches higher, to 1.7e308, but its spread is only 0.7e308
    // and fits.
    auto offScale = write("escala.csv", {"1e308", "-1e308", "1e308", "-1e308"}, 10);
    auto big = write("grande.csv", {"1e308", "1e308", "1.7e308", "1e308"}, 10);
    auto gap = write("lacuna.csv", std::vector<std::string>(40, "2.5"), sixtyDays);
    auto none = write("nada.csv", {}, 10);
    TTraceView view;
    SizeView(view);
    view.setTrace(offScale.get());
    view.Image(1);
    EXPECT_EQ(view.CentreText(), QStringLiteral("Valores fora da escala"));
    view.setTrace(big.get());
    view.Image(1);
    EXPECT_EQ(view.CentreText(), QString()) << "far out, but on one axis";
    view.setTrace(gap.get());
    ASSERT_EQ(gap->Size(), 40u);
    ASSERT_TRUE(gap->GapBefore(20));
    view.Image(1);
    EXPECT_EQ(view.CentreText(), QString()) << "both sides of the gap";
    const double middle = double(gap->TimeMs(19) + gap->TimeMs(20)) / 2;
    // Two days around the middle of a gap of sixty, so the nearest reading is some 29 days beyond
    // either edge of the view.
    view.setView(Span{middle - 86400000, middle + 86400000});
    view.Image(1);
    EXPECT_TRUE(view.CentreText().contains(QStringLiteral("lacuna"))) << view.CentreText().toStdString();
    view.setTrace(none.get());
    view.Image(1);
    EXPECT_EQ(view.CentreText(), QStringLiteral("Sem leituras"));
}
