/*
 * Draws gradients into small images prefilled with a marker colour and compares the pixels with
 * band colours worked out by hand. The expected walk starts at Color1 and adds a fixed step per
 * band, the step changing from one segment to the next; the tests vary just the red channel, so
 * the walk can be read off directly. Further tests cover the OnDrawRect handler, the change
 * reports of the setters and of Assign(), the colour arithmetic beneath the gradients, and the
 * tiling of a picture over a rectangle.
 */
#include "decor/Gradient.h"

#include <QPainter>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Marks pixels nobody painted. Its green and blue parts are not zero, so it cannot be mistaken for
// one of the pure reds used below, and its alpha is full, as RGB32 pixels read back.
constexpr QRgb kSentinel = 0xFF123456u;

QImage Blank(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(kSentinel);
    return img;
}

// With noPen the painter starts without its default black pen, which could otherwise leave outline
// pixels in a colour that no band has.
QImage Draw(const TGradient& g, int w, int h, bool noPen = false) {
    QImage img = Blank(w, h);
    QPainter p(&img);
    if (noPen)
        p.setPen(Qt::NoPen);
    DrawGradient(p, QRect(0, 0, w, h), g);
    return img;
}

// Needs five values, as the indexes are not checked. Green and blue stay 0, so a band is known by
// its red alone.
void SetReds(TGradient& g, std::vector<int> reds) {
    g.setColor1(RGBColor(reds[0], 0, 0));
    g.setColor2(RGBColor(reds[1], 0, 0));
    g.setColor3(RGBColor(reds[2], 0, 0));
    g.setColor4(RGBColor(reds[3], 0, 0));
    g.setColor5(RGBColor(reds[4], 0, 0));
}

// Banded gradients: the red value of every band along the band direction,
// checked on every pixel (so the 8-pixel strip's tiling is checked too).
struct LineCase {
    const char* name;
    TDirection direction;
    int extent; // height for horizontal bands, width for vertical ones
    int count;
    int lineSize;
    std::vector<int> reds;         // Color1 .. Color5
    // Must have an entry for the last band too: an extent of 30 with line size 3 reads indexes 0
    // to 9.
    std::vector<int> expectedBand; // red of the band starting at k * lineSize
};

// In the worked example a segment is 30 / 3 = 10 pixels. Up to the band at 18 the red climbs 10
// per pixel, so 30 per band. The band at 21 starts in the third segment, which climbs (250 - 200)
// / 10 = 5 per pixel, so it adds 15 to 180 and gives 195. With four colours over 20 pixels a
// segment is 5 pixels, the climb is 40 / 5 = 8 per pixel, and a band of 4 adds 32.
const LineCase kLineCases[] = {
    // The walk is not reset at a boundary: 90 is followed by 120, not 100.
    {"Worked example",
     diHorizonal,
     30,
     3,
     3,
     {0, 100, 200, 250, 0},
     {0, 30, 60, 90, 120, 150, 180, 195, 210, 225}},
    {"One colour stays Color1", diHorizonal, 30, 1, 3, {0, 100, 200, 250, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Vertical bands",
     diVertical,
     30,
     3,
     3,
     {0, 100, 200, 250, 0},
     {0, 30, 60, 90, 120, 150, 180, 195, 210, 225}},
    // The last segment heads for Color5 and the walk reads nothing past it.
    {"Four steps head for Color5", diHorizonal, 20, 4, 4, {0, 40, 80, 120, 160}, {0, 32, 64, 96, 128}},
    // Out of range: no colour count counts as 3, too many as 4, no line size as 1.
    {"Colour count 0 draws as 3",
     diHorizonal,
     30,
     0,
     3,
     {0, 100, 200, 250, 0},
     {0, 30, 60, 90, 120, 150, 180, 195, 210, 225}},
    {"Colour count 9 draws as 4", diHorizonal, 20, 9, 4, {0, 40, 80, 120, 160}, {0, 32, 64, 96, 128}},
    {"Line size 0 draws as 1", diHorizonal, 4, 1, 0, {50, 0, 0, 0, 0}, {50, 50, 50, 50}},
};

// Makes GoogleTest show the case name when a test fails, not the bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class LineGradient : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineGradient, BandColoursFollowTheWalk) {
    const LineCase& c = GetParam();
    TGradient g;
    g.setGradientStyle(gsLine);
    g.setLineDirection(c.direction);
    // The cast lets the cases hand over counts outside 1..4, such as 0 and 9.
    g.setColorCount(TColorCount(c.count));
    g.setLineSize(c.lineSize);
    SetReds(g, c.reds);
    // 21 is 8 + 8 + 5, so a last strip that is cut short is covered as well.
    const int across = 21; // more than two 8-pixel strips
    const bool horizontal = c.direction == diHorizonal;
    const QImage img = Draw(g, horizontal ? across : c.extent, horizontal ? c.extent : across);
    // Line size 0 draws as 1, and the same rule here keeps the division below from dividing by
    // zero.
    const int step = std::max(c.lineSize, 1);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // Horizontal bands change colour going down, vertical ones going right. Pixels that
            // differ just in the other coordinate must be equal.
            const int along = horizontal ? y : x;
            ASSERT_EQ(img.pixel(x, y), qRgb(c.expectedBand[along / step], 0, 0)) << "at " << x << "," << y;
        }
}

// Test names may hold just letters, digits and underscores, so "Worked example" becomes
// "Worked_example". The cast is there because isalnum() is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Gradient, LineGradient, ::testing::ValuesIn(kLineCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
});

TEST(Gradient, EmptyRectangleDrawsNothingAndCallsNothing) {
    for (TGradientStyle style : {gsLine, gsEllipse, gsRect, gsCustomRect}) {
        TGradient g;
        g.setGradientStyle(style);
        int changes = 0, bands = 0;
        // Hooked up after the style is set, so the count would show a report caused by drawing,
        // not one from the setter.
        g.OnChange = [&](QObject*) { ++changes; };
        g.OnDrawRect = [&](QObject*, QPainter*, QRect) { ++bands; };
        // One side of zero is enough to make the rectangle empty, even when the other is 10.
        for (const QSize size : {QSize(0, 10), QSize(10, 0), QSize(0, 0)}) {
            QImage img = Blank(10, 10);
            QPainter p(&img);
            DrawGradient(p, QRect(QPoint(0, 0), size), g);
            // Painting is ended before the image is compared, so nothing can still be pending in
            // the painter.
            p.end();
            EXPECT_EQ(img, Blank(10, 10)) << "style " << int(style);
        }
        EXPECT_EQ(bands, 0);
        EXPECT_EQ(changes, 0);
    }
}

TEST(Gradient, OneColourFillsEveryStyleWithColor1) {
    const QRgb color1 = qRgb(10, 200, 30);
    for (TGradientStyle style : {gsLine, gsEllipse, gsRect, gsCustomRect})
        for (TDirection direction : {diHorizonal, diVertical}) {
            TGradient g;
            g.setGradientStyle(style);
            g.setLineDirection(direction);
            g.setColorCount(1);
            g.setColor1(FromQRgb(color1));
            const QImage img = Draw(g, 40, 26, true);
            // The loop below accepts untouched pixels for the ellipse, so without this check an
            // ellipse that drew nothing would pass.
            EXPECT_EQ(img.pixel(20, 13), color1);
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QRgb v = img.pixel(x, y);
                    // Only the ellipse leaves its corners alone.
                    const bool ok = v == color1 || (style == gsEllipse && v == kSentinel);
                    ASSERT_TRUE(ok) << "style " << int(style) << " at " << x << "," << y;
                }
        }
}

TEST(Gradient, RectanglesStackLShapedBandsFromTheTopLeft) {
    TGradient g;
    g.setGradientStyle(gsRect);
    g.setColorCount(2);
    g.setLineSize(2);
    SetReds(g, {0, 100, 200, 0, 0});
    // W = 40, H = 12: seg = (40 div 2) div 2 = 10; bands at 0, 2, 4 (6 reaches H div 2).
    const QImage img = Draw(g, 40, 12, true);
    // Red climbs 100 over a segment of 10 pixels, so a band of 2 pixels adds 20.
    const int reds[] = {0, 20, 40};
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 40; ++x) {
            // Each band's rectangle starts further in from the top left but runs to the bottom
            // right corner, so the nearer of the left and top edges decides. Pixel (5, 3) gives 3
            // / 2 = 1, red 20; pixel (30, 11) gives 5, held at 2, red 40.
            const int band = std::min(std::min(x, y) / 2, 2);
            ASSERT_EQ(img.pixel(x, y), qRgb(reds[band], 0, 0)) << x << "," << y;
        }
}

// Records what the handler is given while painting nothing itself, which also shows that the
// gradient leaves the bands entirely to it.
TEST(Gradient, CustomRectHandlerPaintsEachBandWithTheBrushSet) {
    struct Call {
        QObject* sender;
        QRgb brush;
        QRect rect;
    };
    std::vector<Call> calls;
    TGradient g;
    g.setGradientStyle(gsCustomRect);
    g.setColorCount(3);
    g.setLineSize(2);
    SetReds(g, {0, 74, 200, 250, 0});
    g.OnDrawRect = [&](QObject* sender, QPainter* canvas, QRect rect) {
        calls.push_back({sender, canvas->brush().color().rgb(), rect});
    };
    // The sizes are picked for whole numbers: (223 div 2) div 3 = 37 pixels per segment, and red
    // then climbs 74 / 37 = 2 per pixel. The bands start at 0, 2 and so on to 16, as 18 reaches 37
    // div 2.
    QImage img = Blank(223, 37);
    QPainter p(&img);
    // A thick red pen makes it visible that the drawing clears the pen, which is checked at the
    // end.
    p.setPen(QPen(Qt::red, 3));
    DrawGradient(p, img.rect(), g);
    // The loop ends at half the smaller side: 9 bands, all in the first
    // segment (seg = 37), and the handler drew nothing, so neither did we.
    ASSERT_EQ(calls.size(), 9u);
    for (size_t k = 0; k < calls.size(); ++k) {
        const int at = int(k) * 2;
        EXPECT_EQ(calls[k].sender, nullptr);
        // The two-point QRect includes both corners, so (222, 36) is the last pixel of the 223 x
        // 37 image.
        EXPECT_EQ(calls[k].rect, QRect(QPoint(at, at), QPoint(222, 36)));
        EXPECT_EQ(calls[k].brush, qRgb(int(k) * 4, 0, 0)) << k; // 74 / 37 × 2 per band
    }
    EXPECT_EQ(p.pen().style(), Qt::NoPen) << "the pen is left clear";
    EXPECT_EQ(p.brush().color().rgb(), calls.back().brush) << "the brush keeps the last band colour";
    p.end();
    EXPECT_EQ(img, Blank(223, 37));
}

// Settings the data model does not allow (a line size below 1, a colour count
// outside 1..4, an area too small for the colour count) would divide by zero,
// never end or read past Color5; they draw at the nearest workable value.
TEST(Gradient, UnworkableSettingsStillDrawAndEnd) {
    for (TGradientStyle style : {gsLine, gsEllipse, gsRect, gsCustomRect})
        for (int lineSize : {0, -3, 1})
            for (int count : {0, 1, 4, 200})
                for (const QSize size : {QSize(1, 1), QSize(3, 2), QSize(2, 7)}) {
                    TGradient g;
                    g.setGradientStyle(style);
                    g.setLineSize(lineSize);
                    g.setColorCount(TColorCount(count));
                    // The five reds rise from 100 to 140, so a walk that overshoots or reads a
                    // wrong colour is likely to leave that range.
                    SetReds(g, {100, 110, 120, 130, 140});
                    const QImage img = Draw(g, size.width(), size.height(), true);
                    // Every pixel is untouched or one of the walk's colours.
                    for (int y = 0; y < img.height(); ++y)
                        for (int x = 0; x < img.width(); ++x) {
                            const QRgb v = img.pixel(x, y);
                            EXPECT_TRUE(v == kSentinel ||
                                        (qRed(v) >= 100 && qRed(v) <= 140 && qGreen(v) == 0))
                                << int(style) << " " << lineSize << " " << count;
                        }
                }
}

// Without a handler the custom style must give the same picture as gsRect. Both are drawn with the
// painter's default pen, so any outline is compared too.
TEST(Gradient, CustomRectWithoutHandlerDrawsAsRect) {
    TGradient g;
    g.setColorCount(2);
    g.setGradientStyle(gsRect);
    const QImage asRect = Draw(g, 31, 17);
    g.setGradientStyle(gsCustomRect);
    EXPECT_EQ(Draw(g, 31, 17), asRect);
}

TEST(Gradient, SystemColourIsUsedByItsLowBytes) {
    TGradient g;
    g.setColorCount(1);
    g.setColor1(clBtnFace);
    const QImage img = Draw(g, 8, 8);
    // The system colour is not looked up here: its raw bytes are taken as red, green and blue,
    // which gives a red of 0x0F. LightenColor() and DarkenColor() do resolve it, as a later test
    // shows.
    const TColorChannels c = SplitColor(clBtnFace);
    EXPECT_EQ(img.pixel(3, 3), qRgb(c.Red, c.Green, c.Blue));
    EXPECT_EQ(img.pixel(3, 3), qRgb(0x0F, 0, 0));
}

TEST(Gradient, SettersReportOnlyRealChanges) {
    struct Setter {
        const char* name;
        std::function<void(TGradient&)> set;
    };
    // The values must differ from those a new TGradient starts with, or the first call would have
    // nothing to report.
    const Setter setters[] = {
        {"GradientStyle", [](TGradient& g) { g.setGradientStyle(gsEllipse); }},
        {"LineSize", [](TGradient& g) { g.setLineSize(7); }},
        {"Color1", [](TGradient& g) { g.setColor1(clRed); }},
        {"Color2", [](TGradient& g) { g.setColor2(clRed); }},
        {"Color3", [](TGradient& g) { g.setColor3(clRed); }},
        {"Color4", [](TGradient& g) { g.setColor4(clRed); }},
        {"Color5", [](TGradient& g) { g.setColor5(clRed); }},
        {"ColorCount", [](TGradient& g) { g.setColorCount(2); }},
        {"LineDirection", [](TGradient& g) { g.setLineDirection(diVertical); }},
    };
    for (const Setter& s : setters) {
        TGradient g;
        std::vector<QObject*> senders;
        g.OnChange = [&](QObject* sender) { senders.push_back(sender); };
        s.set(g);
        // The second call sets the value that is already there and must stay silent, so the total
        // remains 1.
        s.set(g);
        ASSERT_EQ(senders.size(), 1u) << s.name;
        EXPECT_EQ(senders[0], &g) << s.name;
    }
}

// Unlike the setters, Assign() reports even when nothing differs, and it reports once for the
// whole copy, not once per setting.
TEST(Gradient, AssignCopiesTheSettingsAndReportsOnceEvenWhenEqual) {
    TGradient source, target;
    int targetChanges = 0, sourceDraws = 0;
    target.OnChange = [&](QObject*) { ++targetChanges; };
    // Gives source a handler, so the check at the end can tell that target did not receive it.
    source.OnDrawRect = [&](QObject*, QPainter*, QRect) { ++sourceDraws; };
    target.Assign(source);
    EXPECT_EQ(targetChanges, 1);

    // All nine settings change here, yet the count may rise by just one, from 1 to 2.
    source.setGradientStyle(gsCustomRect);
    source.setLineSize(5);
    source.setColor1(clRed);
    source.setColor2(clLime);
    source.setColor3(clNavy);
    source.setColor4(clYellow);
    source.setColor5(clMaroon);
    source.setColorCount(4);
    source.setLineDirection(diVertical);
    target.Assign(source);
    EXPECT_EQ(targetChanges, 2);
    EXPECT_EQ(target.GradientStyle(), gsCustomRect);
    EXPECT_EQ(target.LineSize(), 5);
    EXPECT_EQ(target.Color1(), clRed);
    EXPECT_EQ(target.Color2(), clLime);
    EXPECT_EQ(target.Color3(), clNavy);
    EXPECT_EQ(target.Color4(), clYellow);
    EXPECT_EQ(target.Color5(), clMaroon);
    EXPECT_EQ(target.ColorCount(), 4);
    EXPECT_EQ(target.LineDirection(), diVertical);
    EXPECT_FALSE(target.OnDrawRect) << "events are not copied";
    // source has no OnChange, so target keeping its own shows that Assign() did not overwrite it.
    ASSERT_TRUE(target.OnChange);
}

// Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and 254.5 gives 254. The value is first
// narrowed to single precision, where 1.4999999999 becomes exactly 1.5 and so rounds to 2, not 1.
TEST(ColourHelpers, MakeColorNarrowsRoundsHalfToEvenAndClamps) {
    const struct {
        double in;
        int out;
    } cases[] = {
        {0.0, 0},     {2.5, 2},     {3.5, 4},     {-0.4, 0},     {-300.0, 0},
        {254.5, 254}, {254.6, 255}, {255.4, 255}, {1000.0, 255}, {1.4999999999, 2}, // 1.5 once narrowed
    };
    // The value goes through one channel at a time with the others at 0, so a mix-up of channels
    // would show.
    for (const auto& c : cases) {
        EXPECT_EQ(MakeColor(c.in, 0, 0), RGBColor(c.out, 0, 0)) << c.in;
        EXPECT_EQ(MakeColor(0, c.in, 0), RGBColor(0, c.out, 0)) << c.in;
        EXPECT_EQ(MakeColor(0, 0, c.in), RGBColor(0, 0, c.out)) << c.in;
    }
}

TEST(ColourHelpers, SplitTakesTheLowBytesAndLightenResolvesSystemColours) {
    const TColorChannels c = SplitColor(RGBColor(0x11, 0x22, 0x33));
    EXPECT_EQ(c.Red, 0x11);
    EXPECT_EQ(c.Green, 0x22);
    EXPECT_EQ(c.Blue, 0x33);
    const TColorChannels s = SplitColor(clBtnFace);
    EXPECT_EQ(s.Red, 0x0F);
    EXPECT_EQ(s.Green, 0);
    EXPECT_EQ(s.Blue, 0);

    // The channels are clamped one by one: 250 + 64 = 314 stops at 255, and 10 - 64 = -54 stops at
    // 0, while the others move by the full 64.
    EXPECT_EQ(LightenColor(RGBColor(10, 100, 250), 64), RGBColor(74, 164, 255));
    EXPECT_EQ(DarkenColor(RGBColor(10, 100, 250), 64), RGBColor(0, 36, 186));
    // The expected colours are worked out from the resolved system colour, since its actual value
    // depends on the environment and not on the low bytes seen above.
    const TColorChannels face = SplitColor(ColorToRGB(clBtnFace));
    EXPECT_EQ(LightenColor(clBtnFace, 64), MakeColor(face.Red + 64.0, face.Green + 64.0, face.Blue + 64.0));
    EXPECT_EQ(DarkenColor(clBtnFace, 64), MakeColor(face.Red - 64.0, face.Green - 64.0, face.Blue - 64.0));
}

TEST(TileBitmap, CoversTheRectangleWithCopiesRowByRow) {
    // The 8 x 5 area holds two tiles and 2 columns across, two tiles and 1 row down, so tiles cut
    // off at the right and bottom are covered. The six pixels of the tile all differ, which
    // reveals a shifted copy.
    QImage tile(3, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            tile.setPixel(x, y, qRgb(x * 50, y * 50, 7));
    QImage img = Blank(8, 5);
    {
        // The inner block destroys the painter before the pixels are read. The empty picture comes
        // second, so it must also leave the finished tiling as it is.
        QPainter p(&img);
        TileBitmap(p, tile, QRect(0, 0, 8, 5));
        TileBitmap(p, QImage(), QRect(0, 0, 8, 5)); // an empty picture copies nothing
    }
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(img.pixel(x, y), tile.pixel(x % 3, y % 2)) << x << "," << y;
}

} // namespace
