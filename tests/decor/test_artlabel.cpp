/*
 * Checks TArtLabel against pictures the tests paint themselves. The fixture puts a label on a
 * parent of known colour; a test changes settings, grabs what the parent shows and compares it
 * pixel by pixel with Compose(), which stamps the caption's glyphs in one colour after another on
 * a plain background. Other tests count paints or gradient bands, to pin when a setter repaints
 * and when the cached gradient picture is drawn again. The last two use a bare label without the
 * fixture, for its starting values and for how it takes over a gradient's settings.
 */
#include "decor/ArtLabel.h"
#include "support/Pixels.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTest>
#include <QWidget>
#include <climits>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr QRgb kParent = 0xFFFF00FFu; // the parent's background, a colour no effect uses
// A mid grey leaves room on both sides, so a step of 64 gives 164 and 36 without clamping at 0 or
// 255.
const QRgb kBox = qRgb(100, 100, 100);
const QRgb kLight = qRgb(164, 164, 164); // kBox + 64
const QRgb kDark = qRgb(36, 36, 36);     // kBox - 64
const QRgb kFont = qRgb(0, 0, 128);
// The fixture sets neither the shadow nor the outline colour, so kShadow and kOutline must match
// the label's defaults, clGray and clWhite, which the defaults test pins.
const QRgb kShadow = qRgb(128, 128, 128);
const QRgb kOutline = qRgb(255, 255, 255);
const QRgb kYellow = qRgb(255, 255, 0);
const QRgb kGreen = qRgb(0, 160, 0);
const QRgb kBlack = qRgb(0, 0, 0);

// One coat of the caption: its glyphs shifted by (dx, dy) in a colour.
struct Layer {
    int dx, dy;
    QRgb colour;
    // Measured from the caption's shifted top-left corner; a null rectangle means no limit.
    QRect within; // a fill: only inside this rectangle of the caption's box
};

// A label on a parent of a known colour, both shown on the offscreen screen.
class ArtLabelTest : public ::testing::Test {
protected:
    // Also called from a test body to start over with a new label, so it must work when label
    // already points to one.
    void SetUp() override {
        parent.resize(300, 120);
        parent.setAutoFillBackground(true);
        QPalette pal = parent.palette();
        pal.setColor(QPalette::Window, QColor::fromRgb(kParent));
        parent.setPalette(pal);
        // Deleting a child widget takes it off its parent, so the parent will not delete it a
        // second time. On the first call label is null and the delete does nothing.
        delete label;
        label = new TArtLabel(&parent);
        label->setGeometry(10, 10, 200, 60);
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(30);
        f.setBold(true);
        label->setFont(f);
        label->setFontColor(FromQRgb(kFont));
        label->setColor(FromQRgb(kBox));
        label->setCaption(QStringLiteral("Wg"));
        // With one colour the gradient is a flat Color1, so a gradient fill can be expected as
        // plain yellow.
        label->Gradient().setColorCount(1);
        label->Gradient().setColor1(FromQRgb(kYellow));
        // A single green pixel tells the two picture fills apart: stretched, it colours all the
        // filled letters; at natural size, just one pixel.
        QImage green(1, 1, QImage::Format_RGB32);
        green.fill(kGreen);
        label->setBitmap(green);
        label->show();
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent)); // repaint() needs a window on the screen
    }

    // The font the label draws with, as the test measures it.
    QFont DrawnFont() const {
        QFont f = label->Font();
        // Without antialiasing a pixel is either ink or paper, which lets Compose() look for pure
        // black and compare colours exactly.
        f.setStyleStrategy(QFont::NoAntialias);
        return f;
    }
    QFontMetrics Metrics() const { return QFontMetrics(DrawnFont()); }

    // The pixels the caption's glyphs cover when drawn at (x, y).
    QImage Glyphs(int x, int y) const {
        QImage m(label->size(), QImage::Format_RGB32);
        m.fill(Qt::white);
        QPainter p(&m);
        p.setFont(DrawnFont());
        p.setPen(Qt::black);
        // drawText() takes the baseline, so the ascent is added to make y the top of the text
        // line.
        p.drawText(QPoint(x, y + p.fontMetrics().ascent()), label->Caption());
        return m;
    }

    // What the parent shows in the label's rectangle.
    QImage Shown() { return parent.grab(label->geometry()).toImage().convertToFormat(QImage::Format_RGB32); }

    // The expected picture: the background, then each layer's glyphs in its colour.
    QImage Compose(QRgb background, int x, int y, const std::vector<Layer>& layers) const {
        QImage img(label->size(), QImage::Format_RGB32);
        img.fill(background);
        for (const Layer& l : layers) {
            // The glyphs are drawn black on white and serve as a mask. Pixels that are not black,
            // or lie outside the layer's rectangle, keep what the earlier layers left.
            const QImage g = Glyphs(x + l.dx, y + l.dy);
            for (int r = 0; r < img.height(); ++r)
                for (int c = 0; c < img.width(); ++c)
                    if (g.pixel(c, r) == kBlack &&
                        (l.within.isNull() || l.within.contains(c - x - l.dx, r - y - l.dy)))
                        img.setPixel(c, r, l.colour);
        }
        return img;
    }

    QWidget parent;
    TArtLabel* label = nullptr;
};

// ASSERT_EQ needs a function that returns void, and on a size mismatch it returns before the loops
// could read outside the smaller picture.
void ExpectSameImage(const QImage& actual, const QImage& expected, const char* what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    int differing = 0;
    QPoint first;
    // The count runs on over the whole picture, but the position is stored just once, while the
    // old count is still 0. A failure therefore gives both the extent of the damage and where it
    // starts.
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y) && differing++ == 0)
                first = QPoint(x, y);
    EXPECT_EQ(differing, 0) << what << ": first difference at " << first.x() << "," << first.y() << ": "
                            << std::hex << actual.pixel(first) << " instead of " << expected.pixel(first);
}

struct LayerCase {
    const char* name;
    TArtStyle style;
    bool transparent;
    std::vector<Layer> layers; // fills get their box filled in by the test
    bool fill;
};

// GoogleTest finds this by argument lookup and prints the case name in place of the raw bytes of
// the struct.
void PrintTo(const LayerCase& c, std::ostream* os) {
    *os << c.name;
}

class ArtLabelLayers : public ArtLabelTest, public ::testing::WithParamInterface<LayerCase> {};

TEST_P(ArtLabelLayers, DrawsTheEffectsInOrder) {
    const LayerCase& c = GetParam();
    label->setArtStyle(c.style);
    label->setTransparent(c.transparent);
    const QFontMetrics fm = Metrics();
    const int x = 2;
    // A left-aligned caption starts 2 pixels in and is centred in height, so a 36 pixel font
    // height in the 60 pixel label would give y = 12.
    const int y = (label->height() - fm.height()) / 2;
    std::vector<Layer> layers = c.layers;
    // A fill covers the caption's box, advance width by font height, so any glyph pixel outside it
    // is expected to stay background. Layers that bring their own rectangle keep it.
    if (c.fill)
        for (Layer& l : layers)
            if (l.within.isNull())
                l.within = QRect(0, 0, fm.horizontalAdvance(label->Caption()), fm.height());
    ExpectSameImage(Shown(), Compose(c.transparent ? kParent : kBox, x, y, layers), c.name);
}

// Not null, so the loop in the test that supplies the caption's box leaves it alone.
const QRect kFirstPixel(0, 0, 1, 1);

// Shadow coats sit at 3, 3 because the default shadow length is 3. A raised caption has its dark
// edge at the lower right and its light edge at the upper left, and a sunk one swaps them. Where
// styles compete, the loser simply has no layer in the list: outline beats both 3D styles, sunk
// beats raised, gradient beats bitmap, and the stretched bitmap beats the plain one. Transparent
// cases take the parent's colour as background in place of the label's.
const LayerCase kLayerCases[] = {
    {"RaisedWithShadow",
     as3DRaise | asShadow,
     false,
     {{3, 3, kShadow, {}}, {0, 0, kFont, {}}, {1, 1, kDark, {}}, {-1, -1, kLight, {}}, {0, 0, kFont, {}}},
     false},
    {"SunkWinsOverRaise",
     as3DSunk | as3DRaise,
     false,
     {{1, 1, kLight, {}}, {-1, -1, kDark, {}}, {0, 0, kFont, {}}},
     false},
    {"OutlineWinsOver3D",
     asOutlined | as3DRaise | as3DSunk,
     false,
     {{1, 1, kOutline, {}},
      {-1, 1, kOutline, {}},
      {-1, -1, kOutline, {}},
      {1, -1, kOutline, {}},
      {0, 0, kFont, {}}},
     false},
    {"GradientWinsOverBitmap", asGradient | asBitmap | asBitmapFit, false, {{0, 0, kYellow, {}}}, true},
    {"BitmapFitStretches", asBitmapFit | asBitmap, false, {{0, 0, kGreen, {}}}, true},
    // At its natural size the 1 x 1 picture reaches one pixel; the rest of the letters is black.
    {"BitmapPlainLeavesLettersBlack",
     asBitmap,
     false,
     {{0, 0, kBlack, {}}, {0, 0, kGreen, kFirstPixel}},
     true},
    {"NoEffectIsAPlainBox", TArtStyle(), false, {}, false},
    {"TransparentShowsOnlyShadowAndLetters", asShadow, true, {{3, 3, kShadow, {}}, {0, 0, kFont, {}}}, false},
    {"TransparentRaisedWithShadow",
     as3DRaise | asShadow,
     true,
     {{3, 3, kShadow, {}}, {0, 0, kFont, {}}, {1, 1, kDark, {}}, {-1, -1, kLight, {}}, {0, 0, kFont, {}}},
     false},
    {"TransparentFillShowsTheFilledLetters", asBitmapFit, true, {{0, 0, kGreen, {}}}, true},
    {"TransparentWithoutEffectsShowsNothing", TArtStyle(), true, {}, false},
};

// GoogleTest accepts just letters, digits and underscores in these names and wants them unique, so
// the case names above are written without spaces.
INSTANTIATE_TEST_SUITE_P(ArtLabel, ArtLabelLayers, ::testing::ValuesIn(kLayerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Text position: X and Y clamp differently per alignment on a label lower
// than its text.
TEST_F(ArtLabelTest, AlignmentsPlaceTheCaption) {
    const QFontMetrics fm = Metrics();
    const int tw = fm.horizontalAdvance(label->Caption());
    // On the 10 pixel label a centred y would be zero or below: centre alignment stops at 0, left
    // and right at 2. On the 60 pixel label centre and right share the same centred y.
    const struct {
        const char* name;
        TAlignment align;
        int height;
        int x, y;
    } cases[] = {
        {"left, low label", taLeftJustify, 10, 2, 2},
        {"centre, low label", taCenter, 10, (200 - tw) / 2, 0},
        {"right, low label", taRightJustify, 10, 200 - tw - 2, 2},
        {"centre, tall label", taCenter, 60, (200 - tw) / 2, (60 - fm.height()) / 2},
        {"right, tall label", taRightJustify, 60, 200 - tw - 2, (60 - fm.height()) / 2},
    };
    // The low-label rows mean something only if the text really is taller than 10 pixels.
    ASSERT_GT(fm.height(), 10);
    // A shadow of length 0 in the font colour falls exactly on the caption, so a single layer
    // describes the whole picture.
    label->setArtStyle(asShadow);
    label->setShadowLength(0);
    label->setShadowColor(FromQRgb(kFont));
    for (const auto& c : cases) {
        // Compose() takes its picture size from the label, so the resize has to come before the
        // comparison.
        label->resize(200, c.height);
        label->setTextAlign(c.align);
        ExpectSameImage(Shown(), Compose(kBox, c.x, c.y, {{0, 0, kFont, {}}}), c.name);
    }
}

TEST_F(ArtLabelTest, AShadowFarBeyondTheLabelIsSimplyNotSeen) {
    // Offsets at the ends of the int range draw the caption alone (the
    // sanitizer build reports any arithmetic past the range).
    label->setArtStyle(asShadow);
    const QFontMetrics fm = Metrics();
    const int y = (label->height() - fm.height()) / 2;
    // Adding the caption's x of 2 to INT_MAX - 1 would already leave the int range.
    // QWIDGETSIZE_MAX + 1 is an ordinary number, but one past the largest widget Qt allows.
    for (int length : {INT_MAX, INT_MAX - 1, INT_MIN, INT_MIN + 1, QWIDGETSIZE_MAX + 1}) {
        label->setShadowLength(length);
        for (bool transparent : {false, true}) {
            label->setTransparent(transparent);
            ExpectSameImage(Shown(), Compose(transparent ? kParent : kBox, 2, y, {{0, 0, kFont, {}}}),
                            transparent ? "transparent" : "opaque");
        }
    }
}

// The 4 extra pixels are a margin of 2 on either side, matching the x = 2 at which a left-aligned
// caption starts. With AutoSize on, a shorter caption must shrink the label again.
TEST_F(ArtLabelTest, AutoSizeFitsTheCaption) {
    label->setCaption(QStringLiteral("Tensiograf 2.0"));
    label->setAutoSize(true);
    const QFontMetrics fm = Metrics();
    EXPECT_EQ(label->size(),
              QSize(fm.horizontalAdvance(QStringLiteral("Tensiograf 2.0")) + 4, fm.height() + 4));
    label->setCaption(QStringLiteral("TG"));
    EXPECT_EQ(label->width(), fm.horizontalAdvance(QStringLiteral("TG")) + 4);
}

TEST_F(ArtLabelTest, SettersRepaintOnlyWhenTheirEffectShows) {
    struct Case {
        const char* name;
        TArtStyle style;
        // Takes the label as an argument because SetUp() replaces it in each round, which would
        // leave a captured pointer dangling.
        std::function<void(TArtLabel&)> change;
        // An exact count: painting twice for one change fails just as not painting does.
        int repaints;
    };
    QImage other(4, 4, QImage::Format_RGB32);
    other.fill(Qt::red);
    // 20 pixels against the fixture's 30, which makes it a different font for the setter to
    // notice.
    QFont bigger = label->Font();
    bigger.setPixelSize(20);
    // Rows that expect 1 must set a value the label does not already have, such as shadow length 6
    // over the default 3. Rows that expect 0 either touch an effect the style does not show or set
    // the current value again.
    const Case cases[] = {
        {"shadow colour, no shadow", as3DRaise, [](TArtLabel& l) { l.setShadowColor(clRed); }, 0},
        {"shadow colour, shadow", asShadow, [](TArtLabel& l) { l.setShadowColor(clRed); }, 1},
        {"shadow length, no shadow", as3DRaise, [](TArtLabel& l) { l.setShadowLength(6); }, 0},
        {"shadow length, shadow", asShadow, [](TArtLabel& l) { l.setShadowLength(6); }, 1},
        {"outline colour, no outline", asShadow, [](TArtLabel& l) { l.setOutlineColor(clRed); }, 0},
        {"outline colour, outline", asOutlined, [](TArtLabel& l) { l.setOutlineColor(clRed); }, 1},
        {"bitmap, no picture fill", asShadow, [&](TArtLabel& l) { l.setBitmap(other); }, 0},
        {"bitmap, plain fill", asBitmap, [&](TArtLabel& l) { l.setBitmap(other); }, 1},
        {"bitmap, stretched fill", asBitmapFit, [&](TArtLabel& l) { l.setBitmap(other); }, 1},
        {"same bitmap", asBitmap, [](TArtLabel& l) { l.setBitmap(l.Bitmap()); }, 0},
        {"gradient, no gradient fill", asShadow, [](TArtLabel& l) { l.Gradient().setLineSize(5); }, 0},
        {"gradient, gradient fill", asGradient, [](TArtLabel& l) { l.Gradient().setLineSize(5); }, 1},
        {"same caption", asShadow, [](TArtLabel& l) { l.setCaption(QStringLiteral("Wg")); }, 0},
        {"new caption", asShadow, [](TArtLabel& l) { l.setCaption(QStringLiteral("Wx")); }, 1},
        {"same colour", asShadow, [](TArtLabel& l) { l.setColor(l.Color()); }, 0},
        {"new colour", TArtStyle(), [](TArtLabel& l) { l.setColor(clRed); }, 1},
        {"same style", asShadow, [](TArtLabel& l) { l.setArtStyle(asShadow); }, 0},
        {"new style", asShadow, [](TArtLabel& l) { l.setArtStyle(asOutlined); }, 1},
        {"alignment", TArtStyle(), [](TArtLabel& l) { l.setTextAlign(taCenter); }, 1},
        {"font", TArtStyle(), [&](TArtLabel& l) { l.setFont(bigger); }, 1},
        {"same font", TArtStyle(), [](TArtLabel& l) { l.setFont(l.Font()); }, 0},
        {"font colour", TArtStyle(), [](TArtLabel& l) { l.setFontColor(clRed); }, 1},
        {"auto size", TArtStyle(), [](TArtLabel& l) { l.setAutoSize(true); }, 1},
    };
    for (const Case& c : cases) {
        SetUp(); // a fresh label each time
        label->setArtStyle(c.style);
        // Created after the style is set, so that the repaint from setArtStyle() is not counted.
        PaintCounter paints(label);
        c.change(*label);
        // Read straight after the change with no event loop run in between, so a setter has to
        // paint at once to be counted.
        EXPECT_EQ(paints.count, c.repaints) << c.name;
    }
}

TEST_F(ArtLabelTest, GradientPictureIsRedrawnOnlyWhenOutOfDate) {
    int bands = 0;
    // This style calls OnDrawRect for its bands, which makes drawing the gradient countable.
    label->Gradient().setGradientStyle(gsCustomRect);
    label->Gradient().OnDrawRect = [&](QObject*, QPainter* canvas, QRect rect) {
        ++bands;
        canvas->fillRect(rect, canvas->brush());
    };
    label->setArtStyle(asGradient);
    label->repaint();
    EXPECT_GT(bands, 0) << "drawn on first use";

    // The counter is reset so that whatever follows can be told from the first drawing. These
    // setters repaint the label, yet must do so from the cached picture.
    bands = 0;
    label->repaint();
    label->setCaption(QStringLiteral("novo"));
    label->setColor(clRed);
    label->setFontColor(clLime);
    EXPECT_EQ(bands, 0) << "caption and colours do not touch the cached gradient";

    // No repaint() is needed here, because a gradient change repaints a label that shows its
    // gradient.
    label->Gradient().setLineSize(4);
    EXPECT_GT(bands, 0) << "a gradient change redraws it";

    bands = 0;
    label->resize(150, 40);
    label->repaint();
    EXPECT_GT(bands, 0) << "a new size redraws it";
}

TEST(ArtLabel, DefaultsAreARaisedShadowedCaptionOnButtonFace) {
    TArtLabel l;
    EXPECT_EQ(l.size(), QSize(64, 25));
    EXPECT_EQ(l.Caption(), QStringLiteral("Art Label"));
    EXPECT_EQ(l.ArtStyle(), as3DRaise | asShadow);
    EXPECT_EQ(l.Font().family(), QStringLiteral("Arial"));
    // Points are 1/72 inch, so 24 × 96 / 72 = 32 pixels.
    EXPECT_EQ(l.Font().pixelSize(), 32) << "24 points at 96 pixels per inch";
    EXPECT_TRUE(l.Font().bold());
    EXPECT_EQ(l.Color(), clBtnFace);
    EXPECT_FALSE(l.Transparent());
    // The attribute tells Qt that the widget paints all its pixels itself, which goes with
    // Transparent being off.
    EXPECT_TRUE(l.testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_EQ(l.ShadowColor(), clGray);
    EXPECT_EQ(l.ShadowLength(), 3);
    EXPECT_EQ(l.OutlineColor(), clWhite);
    EXPECT_EQ(l.TextAlign(), taLeftJustify);
    EXPECT_FALSE(l.AutoSize());
    const TGradient& g = l.Gradient();
    EXPECT_EQ(g.GradientStyle(), gsLine);
    EXPECT_EQ(g.LineSize(), 2);
    EXPECT_EQ(g.Color1(), clSilver);
    EXPECT_EQ(g.Color2(), clGray);
    EXPECT_EQ(g.Color3(), clBlack);
    EXPECT_EQ(g.Color4(), clWhite);
    EXPECT_EQ(g.Color5(), clBlack);
    EXPECT_EQ(g.ColorCount(), 3);
    EXPECT_EQ(g.LineDirection(), diHorizonal);
}

TEST(ArtLabel, SetGradientCopiesTheSettings) {
    TArtLabel l;
    TGradient g;
    g.setColor1(clRed);
    g.setColorCount(2);
    int draws = 0;
    g.OnDrawRect = [&](QObject*, QPainter*, QRect) { ++draws; };
    // g has no OnChange, so if events were copied along with the settings, the label's own handler
    // would be emptied and the last check would fail.
    l.setGradient(g);
    EXPECT_EQ(l.Gradient().Color1(), clRed);
    EXPECT_EQ(l.Gradient().ColorCount(), 2);
    EXPECT_FALSE(l.Gradient().OnDrawRect);
    EXPECT_TRUE(l.Gradient().OnChange) << "the label still hears its gradient";
}

} // namespace
