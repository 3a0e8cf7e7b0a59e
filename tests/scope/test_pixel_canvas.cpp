/*
 * Checks the pixel rules of tg::PixelCanvas and tg::ResizeKeepingContent on small in-memory
 * pictures. The line, pen and rectangle tests start from a black picture, draw in one ink colour
 * and compare the resulting set of inked pixels or its size. The clipping and copy tests compute
 * the wanted picture another way, from a larger canvas or a copy taken beforehand. A canvas draws
 * straight into the QImage it was built on, so the tests read that image afterwards.
 */
#include "scope/PixelCanvas.h"

#include <QPoint>
#include <QSet>
#include <climits>
#include <gtest/gtest.h>
#include <vector>

namespace {

const QRgb kBack = qRgb(0, 0, 0);
const QRgb kInk = qRgb(0, 255, 0);

// The fill is needed because a new QImage holds uninitialised memory.
QImage Blank(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(kBack);
    return img;
}

// Matches the ink colour exactly, so a pixel blended between ink and background would count as
// missing.
QSet<QPoint> InkedPixels(const QImage& img) {
    QSet<QPoint> set;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == kInk)
                set.insert(QPoint(x, y));
    return set;
}

QSet<QPoint> Points(std::initializer_list<QPoint> pts) {
    return QSet<QPoint>(pts.begin(), pts.end());
}

// The order of the expected points doesn't matter, since they are compared as a set.
struct LineCase {
    const char* name;
    QPoint from, to;
    int width;
    std::vector<QPoint> expected;
};

// Both ends are included, unlike the lines under test: a line from x = 3 to 10 is expected as
// Row(2, 3, 9).
std::vector<QPoint> Row(int y, int x0, int x1) {
    std::vector<QPoint> v;
    for (int x = x0; x <= x1; ++x)
        v.emplace_back(x, y);
    return v;
}
std::vector<QPoint> Column(int x, int y0, int y1) {
    std::vector<QPoint> v;
    for (int y = y0; y <= y1; ++y)
        v.emplace_back(x, y);
    return v;
}
std::vector<QPoint> Concat(std::vector<QPoint> a, const std::vector<QPoint>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The end point stays unpainted in either direction: leftwards from 9 to 3 inks 9 down to 4. Minor
// coordinates round to the nearest pixel: the steep line moves 2 columns over 5 rows, so x runs 7,
// 7.4, 7.8, 8.2, 8.6 and gives 7, 7, 8, 8, 9. A width of 2 adds the column to the left or the row
// above. The line from INT_MIN to INT_MAX spans more than an int can hold.
TEST(PixelCanvas, LinesStopShortOfTheirEndAndAreClipped) {
    // On a 10 x 6 picture.
    const LineCase cases[] = {
        {"to the right edge", {3, 2}, {10, 2}, 1, Row(2, 3, 9)},
        {"leftwards", {9, 4}, {3, 4}, 1, Row(4, 4, 9)},
        {"full height", {7, 0}, {7, 6}, 1, Column(7, 0, 5)},
        {"upwards", {1, 5}, {1, 0}, 1, Column(1, 1, 5)},
        {"from far outside", {INT_MIN, 3}, {INT_MAX, 3}, 1, Row(3, 0, 9)},
        {"zero length", {4, 4}, {4, 4}, 1, {}},
        {"below the picture", {0, 6}, {10, 6}, 1, {}},
        {"width 2 vertical", {9, 0}, {9, 6}, 2, Concat(Column(8, 0, 5), Column(9, 0, 5))},
        {"width 2 horizontal", {0, 3}, {3, 3}, 2, Concat(Row(2, 0, 2), Row(3, 0, 2))},
        {"diagonal", {0, 0}, {4, 4}, 1, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"shallow", {0, 0}, {4, 2}, 1, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
        {"steep, two columns", {7, 5}, {9, 0}, 1, {{7, 5}, {7, 4}, {8, 3}, {8, 2}, {9, 1}}},
    };
    for (const LineCase& c : cases) {
        QImage img = Blank(10, 6);
        tg::PixelCanvas canvas(img);
        canvas.setPenColor(kInk);
        canvas.setPenWidth(c.width);
        canvas.Line(c.from.x(), c.from.y(), c.to.x(), c.to.y());
        EXPECT_EQ(InkedPixels(img), QSet<QPoint>(c.expected.begin(), c.expected.end())) << c.name;
    }
}

TEST(PixelCanvas, ClippingDoesNotShiftTheLine) {
    // A line drawn on a small picture must be exactly the window of the same
    // line drawn on a picture large enough to hold all of it.
    struct Seg {
        int x0, y0, x1, y1;
    } segs[] = {{-50, -30, 70, 90}, {35, -7, -20, 33}, {2, 100, 3, -60}, {-9, 12, 48, 11}, {39, 39, -1, -1}};
    // Segment coordinates run from -60 to 100, so the shift puts them between 40 and 200, inside
    // the 240-pixel picture, and the large canvas has nothing to clip.
    const int off = 100;
    for (const Seg& s : segs) {
        QImage big = Blank(240, 240);
        tg::PixelCanvas bigCanvas(big);
        bigCanvas.setPenColor(kInk);
        bigCanvas.Line(s.x0 + off, s.y0 + off, s.x1 + off, s.y1 + off);
        QImage small = Blank(40, 40);
        tg::PixelCanvas smallCanvas(small);
        smallCanvas.setPenColor(kInk);
        smallCanvas.Line(s.x0, s.y0, s.x1, s.y1);
        EXPECT_EQ(small, big.copy(off, off, 40, 40)) << s.x0 << "," << s.y0 << " -> " << s.x1 << "," << s.y1;
    }
}

TEST(PixelCanvas, LineToContinuesFromTheEndOfTheLastLine) {
    QImage img = Blank(8, 8);
    tg::PixelCanvas canvas(img);
    canvas.setPenColor(kInk);
    canvas.MoveTo(0, 1);
    canvas.LineTo(3, 1);
    // Inks (3, 1), which the line before left out as its end; (3, 4) stays blank in turn.
    canvas.LineTo(3, 4);
    EXPECT_EQ(InkedPixels(img), Points({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {3, 2}, {3, 3}}));
}

TEST(PixelCanvas, InvisiblePenRectangleFillsAllButTheRightAndBottomEdge) {
    QImage img = Blank(5, 4);
    tg::PixelCanvas canvas(img);
    canvas.setBrushColor(kInk);
    canvas.setPenVisible(false);
    canvas.Rectangle(0, 0, 6, 5); // one past the picture on both axes
    EXPECT_EQ(InkedPixels(img).size(), 20);
    canvas.setBrushColor(kBack);
    // With the pen invisible the fill ends two short of the given right and bottom values: 1 to 4
    // covers only 1 and 2, so 4 of the 20 pixels are cleared.
    canvas.Rectangle(1, 1, 4, 4);
    EXPECT_EQ(InkedPixels(img).size(), 16);
    EXPECT_EQ(img.pixel(1, 1), kBack);
    EXPECT_EQ(img.pixel(2, 2), kBack);
    EXPECT_EQ(img.pixel(3, 3), kInk);
}

TEST(PixelCanvas, OverlappingCopyReadsTheWholeSourceFirst) {
    struct CopyCase {
        const char* name;
        int dx, dy, sx, sy, w, h;
    } cases[] = {
        {"left by 2", 0, 0, 2, 0, 7, 5}, {"right by 3", 3, 0, 0, 0, 6, 5},
        {"down by 1", 0, 1, 0, 0, 9, 4}, {"up by 2", 0, 0, 0, 2, 9, 3},
        {"diagonal", 1, 1, 0, 0, 8, 4},  {"partly outside", -2, 3, 4, 0, 9, 5},
    };
    for (const CopyCase& c : cases) {
        QImage img(9, 5, QImage::Format_RGB32);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
                img.setPixel(x, y, qRgb(x * 20, y * 40, 7));
        // A deep copy, which keeps the source pixels as they were while the canvas overwrites the
        // image.
        const QImage before = img.copy();
        tg::PixelCanvas canvas(img);
        canvas.CopyRect(c.dx, c.dy, c.sx, c.sy, c.w, c.h);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x) {
                // Position inside the copied rectangle. A pixel changes only if its source also
                // lies in the picture. In "partly outside", (2, 3) takes (8, 0), but (3, 3) would
                // need column 9 and keeps its colour.
                const int u = x - c.dx, v = y - c.dy;
                const bool copied = u >= 0 && u < c.w && v >= 0 && v < c.h && c.sx + u >= 0 && c.sx + u < 9 &&
                                    c.sy + v >= 0 && c.sy + v < 5;
                const QRgb want = copied ? before.pixel(c.sx + u, c.sy + v) : before.pixel(x, y);
                ASSERT_EQ(img.pixel(x, y), want) << c.name << " at " << x << "," << y;
            }
    }
}

TEST(PixelCanvas, ResizeKeepsTheTopLeftAndFillsTheRest) {
    QImage img = Blank(4, 3);
    img.setPixel(3, 2, kInk);
    img.setPixel(0, 0, kInk);
    const QRgb fill = qRgb(0, 0, 128);
    tg::ResizeKeepingContent(img, 6, 5, fill);
    // Stops the test on a wrong size, as the reads below would fall outside the picture.
    ASSERT_EQ(img.size(), QSize(6, 5));
    EXPECT_EQ(img.pixel(0, 0), kInk);
    EXPECT_EQ(img.pixel(3, 2), kInk);
    EXPECT_EQ(img.pixel(1, 1), kBack);
    EXPECT_EQ(img.pixel(4, 0), fill);
    EXPECT_EQ(img.pixel(0, 3), fill);
    EXPECT_EQ(img.pixel(5, 4), fill);
    tg::ResizeKeepingContent(img, 2, 5, fill);
    ASSERT_EQ(img.size(), QSize(2, 5));
    EXPECT_EQ(img.pixel(0, 0), kInk);
    // One zero dimension is enough to leave a null image, even with a height of 5.
    tg::ResizeKeepingContent(img, 0, 5, fill);
    EXPECT_TRUE(img.isNull());
}

} // namespace
