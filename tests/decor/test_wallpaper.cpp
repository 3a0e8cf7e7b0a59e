/*
 * Checks the wallpaper component at two levels. The layout tests call the pure geometry functions
 * and compare rectangles and points with worked values. The painting tests attach a TWallPaper to
 * a form or an MDI window, give it a picture whose pixels encode their position, and compare the
 * rendered result pixel by pixel. Hooking comes first: with a create event passed in, the target
 * stays null until that event fires, so the fixture fires it before any test sets a picture.
 */
#include "decor/WallPaper.h"

#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The alpha byte is FF because pixel() on an RGB32 image returns opaque values, and these are
// compared whole.
constexpr QRgb kFormColour = 0xFF20C020u;

// A 64 x 48 picture whose every pixel tells its own coordinates.
QImage Tile(int w = 64, int h = 48) {
    // With the default size the largest red is 63 * 3 = 189 and the largest green 47 * 5 = 235, so
    // neither overflows a byte. The constant blue of 200 keeps every tile pixel distinct from the
    // form's colour, whose blue is 0x20.
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x * 3, y * 5, 200));
    return img;
}

// A form with its own create event, fired at the end of construction as a
// form's create handler runs, and a paint counter.
class Form : public QDialog {
public:
    Form() {
        // Neither side is a multiple of the 64 x 48 tile: 358 = 5 * 64 + 38 and 241 = 5 * 48 + 1,
        // so the last column and row are cut, the row to a single pixel.
        setFixedSize(358, 241);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, QColor::fromRgb(kFormColour));
        setPalette(pal);
    }
    // The constructor does not call this; a test does, once the TWallPaper holds the address of
    // OnCreate.
    void Created() { Fire(OnCreate, this); }
    TNotifyEvent OnCreate;
    int paints = 0;

protected:
    // Draws nothing, so what shows behind the controls is either Qt's palette background or the
    // wallpaper.
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// Renders the widget with its children, even while hidden, and so triggers a paint event that
// raises the form's counter.
QImage Grab(QWidget& w) {
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// What the screen shows now, without painting anything again.
QImage OnScreen(QWidget& w) {
    return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Tiling is anchored at the origin whatever the area: pixel (70, 50) must equal tile pixel (6, 2).
// Image and widget coordinates coincide at a device pixel ratio of 1. Mismatches are counted so
// that a bad picture gives one failure, not thousands.
void ExpectTiled(const QImage& shown, const QImage& tile, QRect area) {
    int differing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (shown.pixel(x, y) != tile.pixel(x % tile.width(), y % tile.height()))
                ++differing;
    EXPECT_EQ(differing, 0);
}

TEST(WallPaperLayout, TilesCoverTheClientRowByRow) {
    const std::vector<QPoint> tiles = WallPaperTiles(QSize(358, 241), QSize(64, 48));
    ASSERT_EQ(tiles.size(), 36u) << "6 columns by 6 rows";
    EXPECT_EQ(tiles[0], QPoint(0, 0));
    EXPECT_EQ(tiles[1], QPoint(64, 0));
    EXPECT_EQ(tiles[6], QPoint(0, 48));
    EXPECT_EQ(tiles[35], QPoint(320, 240));

    // Divisions truncate and both ends are inclusive: an exact fit still gets
    // a row and a column beyond the edges.
    EXPECT_EQ(WallPaperTiles(QSize(128, 96), QSize(64, 48)).size(), 9u);
    // 10 / 64 and 10 / 48 both truncate to 0, which leaves the single tile at the origin.
    EXPECT_EQ(WallPaperTiles(QSize(10, 10), QSize(64, 48)).size(), 1u);
    // An empty picture has to be caught before the divisions by its width and height.
    EXPECT_TRUE(WallPaperTiles(QSize(10, 10), QSize(0, 0)).empty());
}

TEST(WallPaperLayout, CentreBandsSurroundThePictureWithoutTouchingIt) {
    // Besides odd remainders, the cases hold an exact fit, where no client pixel is left for a
    // band, and a picture taller than the client: (5 - 20) / 2 truncates to -7, so it starts above
    // the top edge.
    const QSize cases[][2] = {
        {QSize(358, 241), QSize(64, 48)}, {QSize(101, 77), QSize(10, 10)}, {QSize(10, 10), QSize(10, 10)},
        {QSize(11, 9), QSize(4, 2)},      {QSize(5, 5), QSize(3, 20)},
    };
    for (const auto& c : cases) {
        const QSize client = c[0], picture = c[1];
        const TCenterLayout layout = WallPaperCenter(client, picture);
        EXPECT_EQ(layout.Picture,
                  QPoint((client.width() - picture.width()) / 2, (client.height() - picture.height()) / 2));
        const QRect shown(layout.Picture, picture);
        // Every client pixel outside the picture is in exactly one band, and
        // no band touches the picture.
        for (int y = 0; y < client.height(); ++y)
            for (int x = 0; x < client.width(); ++x) {
                // Outside the picture, 0 would be a gap left unpainted and 2 an overlap.
                int hits = 0;
                for (const QRect& band : layout.Bands)
                    hits += band.contains(x, y);
                ASSERT_EQ(hits, shown.contains(x, y) ? 0 : 1) << x << "," << y;
            }
    }
    const TCenterLayout l = WallPaperCenter(QSize(358, 241), QSize(64, 48));
    // The picture's top is (241 - 48) / 2 = 96, so the odd pixel goes below: 96 rows above, 97
    // from row 144 on. Its left is (358 - 64) / 2 = 147, which puts the right band at 147 + 64 =
    // 211.
    EXPECT_EQ(l.Bands[0], QRect(0, 0, 358, 96));
    EXPECT_EQ(l.Bands[1], QRect(0, 144, 358, 97));
    EXPECT_EQ(l.Bands[2], QRect(0, 96, 147, 48));
    EXPECT_EQ(l.Bands[3], QRect(211, 96, 147, 48));
}

TEST(WallPaper, HooksWhenTheFormIsCreatedAndTheFormsOwnHandlerStillRuns) {
    Form form;
    std::vector<QObject*> senders;
    QWidget* targetSeen = nullptr;
    TWallPaper* wallPaper = nullptr;
    // Installed before the TWallPaper is built, so there is a handler to preserve. It captures the
    // pointer by reference because the pointer is assigned later, yet before Created() runs the
    // handler.
    form.OnCreate = [&](QObject* sender) {
        senders.push_back(sender);
        targetSeen = wallPaper->Target();
    };
    wallPaper = new TWallPaper(&form, &form.OnCreate);
    EXPECT_EQ(wallPaper->Target(), nullptr) << "nothing is hooked before the form is created";
    form.Created();
    EXPECT_EQ(wallPaper->Target(), &form);
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders[0], &form);
    EXPECT_EQ(targetSeen, &form) << "the form's handler runs after the hook";
}

class WallPaperOnForm : public ::testing::Test {
protected:
    void SetUp() override {
        wallPaper = new TWallPaper(&form, &form.OnCreate);
        form.Created();
        // The label covers columns 100 to 149 and rows 100 to 119; the tests below choose their
        // areas around it. It needs auto fill, or the wallpaper would show through it.
        child = new QLabel(&form);
        child->setGeometry(100, 100, 50, 20);
        child->setAutoFillBackground(true);
        QPalette pal = child->palette();
        pal.setColor(QPalette::Window, QColor(128, 128, 128));
        child->setPalette(pal);
    }
    Form form;
    TWallPaper* wallPaper = nullptr;
    QLabel* child = nullptr;
};

TEST_F(WallPaperOnForm, TilesBehindTheControls) {
    wallPaper->setBitmap(Tile());
    const QImage shown = Grab(form);
    // The two areas stop at row 99 and resume at row 120, leaving out the label's rows entirely.
    ExpectTiled(shown, Tile(), QRect(0, 0, 358, 100));
    ExpectTiled(shown, Tile(), QRect(0, 120, 358, 121));
    EXPECT_EQ(shown.pixel(120, 110), qRgb(128, 128, 128)) << "the controls paint over the wallpaper";
    EXPECT_GT(form.paints, 0) << "the form's own painting still runs";
    EXPECT_TRUE(form.testAttribute(Qt::WA_OpaquePaintEvent)) << "the background erase is taken over";
}

TEST_F(WallPaperOnForm, CentresInTheFormsColour) {
    const QImage tile = Tile(20, 10);
    wallPaper->setStyle(wsCenter);
    wallPaper->setBitmap(tile);
    const QImage shown = Grab(form);
    // That is (169, 115), to the right of the label, so skipping the label hides no part of the
    // picture.
    const QPoint at((358 - 20) / 2, (241 - 10) / 2);
    for (int y = 0; y < 241; ++y)
        for (int x = 0; x < 358; ++x) {
            if (QRect(100, 100, 50, 20).contains(x, y))
                continue; // the child
            const QRgb expected =
                QRect(at, tile.size()).contains(x, y) ? tile.pixel(x - at.x(), y - at.y()) : kFormColour;
            ASSERT_EQ(shown.pixel(x, y), expected) << x << "," << y;
        }
}

TEST_F(WallPaperOnForm, StretchesOverTheClientArea) {
    QImage quarters(2, 2, QImage::Format_RGB32);
    quarters.setPixel(0, 0, qRgb(255, 0, 0));
    quarters.setPixel(1, 0, qRgb(0, 255, 0));
    quarters.setPixel(0, 1, qRgb(0, 0, 255));
    quarters.setPixel(1, 1, qRgb(255, 255, 0));
    wallPaper->setStyle(wsStretch);
    wallPaper->setBitmap(quarters);
    const QImage shown = Grab(form);
    // The samples sit near the corners, far from the seams around column 179 and row 120, where
    // scaling could blend colours.
    EXPECT_EQ(shown.pixel(10, 10), qRgb(255, 0, 0));
    EXPECT_EQ(shown.pixel(350, 10), qRgb(0, 255, 0));
    EXPECT_EQ(shown.pixel(10, 235), qRgb(0, 0, 255));
    EXPECT_EQ(shown.pixel(350, 235), qRgb(255, 255, 0));
}

TEST_F(WallPaperOnForm, EmptyPictureLeavesTheFormAlone) {
    // A real picture goes first, so that the empty one has a taken-over background to give back.
    wallPaper->setBitmap(Tile());
    wallPaper->setBitmap(QImage());
    EXPECT_FALSE(form.testAttribute(Qt::WA_OpaquePaintEvent));
    const QImage shown = Grab(form);
    EXPECT_EQ(shown.pixel(5, 5), kFormColour);
    EXPECT_EQ(shown.pixel(300, 200), kFormColour);
}

TEST_F(WallPaperOnForm, NewPictureRepaintsAtOnceNewStyleWaits) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const int before = form.paints;
    // No events are processed between this call and the checks, so a merely scheduled update would
    // not raise the counter.
    wallPaper->setBitmap(Tile());
    EXPECT_GT(form.paints, before) << "painted before returning";
    ExpectTiled(OnScreen(form), Tile(), QRect(0, 0, 358, 100));

    const int afterPicture = form.paints;
    wallPaper->setStyle(wsCenter);
    EXPECT_EQ(form.paints, afterPicture);
    ExpectTiled(OnScreen(form), Tile(), QRect(0, 0, 358, 100));

    form.repaint();
    // (5, 5) lies outside the centred picture, which starts at (147, 96), so it turns from tile to
    // form colour.
    EXPECT_EQ(OnScreen(form).pixel(5, 5), kFormColour) << "the next painting centres";
}

TEST_F(WallPaperOnForm, GoingAwayGivesTheFormItsBackgroundBack) {
    wallPaper->setBitmap(Tile());
    // The fixture has no TearDown that uses the pointer, so deleting it here is not repeated.
    delete wallPaper;
    EXPECT_FALSE(form.testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_EQ(Grab(form).pixel(5, 5), kFormColour);
}

TEST(WallPaper, WithoutCreateEventHooksAtOnce) {
    Form form;
    // Declared after the form, hence destroyed first, while its target still exists.
    TWallPaper wallPaper(&form);
    EXPECT_EQ(wallPaper.Target(), &form);
}

TEST(WallPaper, OnAnMdiWindowPaintsBehindTheChildWindows) {
    QMainWindow window;
    auto* area = new QMdiArea;
    window.setCentralWidget(area);
    window.resize(400, 300);
    auto* sub = area->addSubWindow(new QLabel(QStringLiteral("filho")));
    sub->setGeometry(10, 10, 100, 80);
    // The MDI area must already be the central widget here, since without a create event the
    // target is chosen during construction.
    TWallPaper wallPaper(&window);
    ASSERT_EQ(wallPaper.Target(), area->viewport());
    wallPaper.setBitmap(Tile());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage shown = Grab(*area->viewport());
    // The child window ends at column 109 and row 89, so this area is clear of it. The size comes
    // from the grabbed image because the window's layout decides it.
    ExpectTiled(shown, Tile(), QRect(150, 100, shown.width() - 150, shown.height() - 100));
}

} // namespace
