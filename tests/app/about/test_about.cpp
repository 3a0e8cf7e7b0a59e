/*
 * Checks the about box twice over: first by the properties of its widgets, then by the pixels it
 * draws. The fixture builds a new box for each test, hidden until something shows it. The drawing
 * tests grab the shown box and compare it with the two pictures loaded straight from the
 * resources, so the expected pixels come from the same files the box is meant to draw. A separate
 * test without the box reads the raw bytes of those files.
 */
#include "app/about/About.h"
#include "decor/ArtLabel.h"
#include "decor/WallPaper.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <set>

namespace {

// Converted to the format Shown() returns, so both sides of a pixel comparison have the same
// layout.
QImage Grid() {
    return QImage(QStringLiteral(":/about/grid.bmp")).convertToFormat(QImage::Format_RGB32);
}
QImage ScopePicture() {
    return QImage(QStringLiteral(":/about/scope.bmp")).convertToFormat(QImage::Format_RGB32);
}

class AboutBox : public ::testing::Test {
protected:
    // Shows the box and renders it with its children into an image. Tests index the image with
    // widget coordinates, which needs one image pixel per widget unit. The wait is an EXPECT
    // because ASSERT cannot be used in a function that returns a value; if it fails, the grab
    // still goes on.
    QImage Shown() {
        about.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&about));
        return about.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // Tiling starts at the box's top left corner, not at any control's. With the 64 by 48 tile,
    // the pixel at (129, 100) must match the tile's (1, 4).
    bool IsTile(const QImage& shown, int x, int y) const {
        return shown.pixel(x, y) == grid.pixel(x % grid.width(), y % grid.height());
    }
    TAbout about;
    // Loaded once per test, since IsTile runs for thousands of pixels.
    const QImage grid = Grid();
};

TEST_F(AboutBox, FormIsAFixedDialogWhereItWasLaidOut) {
    EXPECT_EQ(about.objectName(), QStringLiteral("About"));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("Sobre o Tensiograf"));
    EXPECT_EQ(about.minimumSize(), QSize(358, 241));
    // Equal minimum and maximum sizes are what keep the user from resizing the box.
    EXPECT_EQ(about.maximumSize(), QSize(358, 241));
    // Read while the box is still hidden; once it is shown, a window manager may place it
    // elsewhere.
    EXPECT_EQ(about.pos(), QPoint(232, 132));
    // The mask fails the check if either button is present.
    EXPECT_FALSE(about.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(about.isHidden()) << "created hidden";
    EXPECT_EQ(about.font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(about.font().pixelSize(), 11);
}

TEST_F(AboutBox, ComponentsAreWhereTheLayoutPutsThem) {
    const struct {
        const char* name;
        QRect geometry; // plain labels: the corner; their size follows the text
        bool sizesToText;
    } table[] = {
        {"Image1", QRect(16, 72, 113, 97), false},  {"ArtLabel1", QRect(82, 12, 223, 37), false},
        {"Label1", QRect(144, 72, 203, 16), true},  {"Label2", QRect(144, 120, 132, 16), true},
        {"Label3", QRect(144, 168, 206, 16), true}, {"ArtLabel2", QRect(40, 152, 65, 33), false},
        {"Label4", QRect(24, 200, 106, 13), true},  {"Button1", QRect(142, 204, 75, 25), false},
    };
    QWidget* previous = nullptr;
    for (const auto& row : table) {
        auto* w = about.findChild<QWidget*>(QString::fromLatin1(row.name));
        // Stops the test here, as the lines below use the pointer.
        ASSERT_NE(w, nullptr) << row.name;
        EXPECT_EQ(w->pos(), row.geometry.topLeft()) << row.name;
        // The width of a plain label depends on the fonts installed, so it is compared with the
        // label's own size hint and the table's size is ignored.
        if (row.sizesToText)
            EXPECT_EQ(w->size(), w->sizeHint()) << row.name;
        else
            EXPECT_EQ(w->size(), row.geometry.size()) << row.name;
        if (previous) { // creation order is painting order
            // children() lists siblings from bottom to top. ArtLabel2 overlaps Image1, so it must
            // come later for its letters to lie over the picture.
            EXPECT_GT(about.children().indexOf(w), about.children().indexOf(previous)) << row.name;
        }
        previous = w;
    }
    EXPECT_NE(about.findChild<TWallPaper*>(QStringLiteral("WallPaper1")), nullptr);
}

TEST_F(AboutBox, LabelsCarryTheirTextsAndFonts) {
    EXPECT_EQ(about.Label2->text(), QStringLiteral("Versão 2.0   7-2000"));
    EXPECT_FALSE(about.Label1->text().isEmpty());
    EXPECT_TRUE(about.Label3->text().contains(QStringLiteral("@example.org")));
    EXPECT_TRUE(about.Label4->text().contains(QStringLiteral("example.org")));
    // Label4 is left out because it takes its font and background from the box, as checked below.
    for (QLabel* l : {about.Label1, about.Label2, about.Label3}) {
        EXPECT_EQ(l->font().family(), QStringLiteral("MS Sans Serif"));
        EXPECT_EQ(l->font().pixelSize(), 13);
        EXPECT_TRUE(l->font().bold());
        // Filling the background is what makes these labels opaque over the wallpaper.
        EXPECT_TRUE(l->autoFillBackground());
        EXPECT_EQ(l->palette().color(QPalette::Window), QColor(128, 128, 128));
        EXPECT_EQ(l->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    }
    EXPECT_EQ(about.Label4->font(), about.font());
    EXPECT_TRUE(about.Label4->autoFillBackground());
    EXPECT_EQ(about.Label4->palette().color(QPalette::Window), about.palette().color(QPalette::Window));
    // The web address grows to the right from its corner; it stays clear of the button.
    EXPECT_FALSE(about.Label4->geometry().intersects(about.Button1->geometry()));
}

TEST_F(AboutBox, ArtLabelsAreRaisedShadowedAndTransparent) {
    const struct {
        TArtLabel* label;
        const char* caption;
        const char* family;
        int pixels;
        bool bold, italic;
        TColor colour;
    } table[] = {
        {about.ArtLabel1, "Tensiograf 2.0", "Arial", 29, true, false, clNavy},
        {about.ArtLabel2, "TG", "Garamond", 32, false, true, clRed},
    };
    // The table holds only what differs between the two labels; the rest of the loop expects the
    // same values of both.
    for (const auto& row : table) {
        const TArtLabel& a = *row.label;
        EXPECT_EQ(a.Caption(), QString::fromLatin1(row.caption));
        EXPECT_EQ(a.Font().family(), QString::fromLatin1(row.family));
        EXPECT_EQ(a.Font().pixelSize(), row.pixels);
        EXPECT_EQ(a.Font().bold(), row.bold);
        EXPECT_EQ(a.Font().italic(), row.italic);
        EXPECT_EQ(a.FontColor(), row.colour);
        // Raised edges and a shadow, with no other style, are why the pixel test further down
        // accepts so few colours for the letters.
        EXPECT_EQ(a.ArtStyle(), as3DRaise | asShadow);
        EXPECT_TRUE(a.Transparent());
        EXPECT_EQ(a.Color(), clBtnFace);
        EXPECT_EQ(a.ShadowColor(), clGray);
        EXPECT_EQ(a.ShadowLength(), 3);
        EXPECT_EQ(a.OutlineColor(), clWhite);
        // With automatic sizing off, the labels keep the sizes the layout gives them, whatever
        // their text measures.
        EXPECT_FALSE(a.AutoSize());
        EXPECT_EQ(a.TextAlign(), taLeftJustify);
        const TGradient& g = a.Gradient();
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
}

// Both pictures ship as uncompressed 8-bit BMPs with a 256-colour palette.
TEST(AboutPictures, AreUncompressedEightBitPalettizedBitmaps) {
    const struct {
        const char* path;
        int width, height;
    } pictures[] = {{":/about/grid.bmp", 64, 48}, {":/about/scope.bmp", 128, 96}};
    for (const auto& p : pictures) {
        QFile f(QString::fromLatin1(p.path));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << p.path;
        const QByteArray b = f.readAll();
        // Guards the copy of 54 bytes below: 14 for the file header and 40 for the info header.
        ASSERT_GE(b.size(), 54) << p.path;
        std::array<uchar, 54> h{}; // the two headers
        std::copy(b.cbegin(), b.cbegin() + 54, h.begin());
        // BMP fields are little-endian whatever the machine. The offsets are not checked against
        // the array; the highest one used, 46, ends at byte 50 of 54.
        const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(h.data() + at); };
        const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(h.data() + at); };
        const auto i32 = [&](int at) { return qFromLittleEndian<qint32>(h.data() + at); };
        EXPECT_EQ(b.left(2), QByteArray("BM")) << p.path;
        EXPECT_EQ(u32(14), 40u) << "BITMAPINFOHEADER";
        EXPECT_EQ(i32(18), p.width);
        // Height is signed in this format; a positive one means the rows are stored from the
        // bottom up.
        EXPECT_EQ(i32(22), p.height);
        EXPECT_EQ(u16(28), 8) << "bits per pixel";
        EXPECT_EQ(u32(30), 0u) << "BI_RGB";
        // Zero stands for the full palette of the bit depth, which is also 256 at 8 bits.
        EXPECT_TRUE(u32(46) == 256 || u32(46) == 0) << "256-colour palette";
        EXPECT_EQ(u32(10), 14u + 40u + 256u * 4u) << "pixels follow the palette";
        // Rows are padded to a multiple of 4 bytes. Both widths already are one, so the grid must
        // have 1078 + 64 * 48 = 4150 bytes and nothing after its pixels.
        EXPECT_EQ(qint64(b.size()), qint64(u32(10)) + ((p.width + 3) & ~3) * p.height);
        const QImage img(QString::fromLatin1(p.path));
        EXPECT_EQ(img.size(), QSize(p.width, p.height));
        EXPECT_EQ(img.format(), QImage::Format_Indexed8);
    }
}

TEST_F(AboutBox, WallpaperTilesAroundTheLabels) {
    EXPECT_EQ(about.WallPaper1->Style(), wsTile);
    EXPECT_EQ(about.WallPaper1->Bitmap().size(), QSize(64, 48));
    EXPECT_EQ(about.WallPaper1->Target(), &about) << "hooked when the box was created";
    const QImage shown = Shown();
    // ArtLabel1 starts at y = 12, so rows 0 to 11 hold no control. ASSERT stops at the first wrong
    // pixel instead of reporting up to 4296 of them.
    for (int y = 0; y < 12; ++y) // above everything
        for (int x = 0; x < 358; ++x)
            ASSERT_TRUE(IsTile(shown, x, y)) << x << "," << y;
    // A one-pixel ring around each opaque label, and the label itself opaque grey.
    for (QLabel* l : {about.Label1, about.Label2, about.Label3}) {
        // QRect's right() and bottom() are the last column and row inside it, hence the <= in both
        // loops. The corners are checked twice, which does no harm.
        const QRect ring = l->geometry().adjusted(-1, -1, 1, 1);
        for (int x = ring.left(); x <= ring.right(); ++x) {
            EXPECT_TRUE(IsTile(shown, x, ring.top())) << l->objectName().toStdString() << " " << x;
            EXPECT_TRUE(IsTile(shown, x, ring.bottom())) << l->objectName().toStdString() << " " << x;
        }
        for (int y = ring.top(); y <= ring.bottom(); ++y) {
            EXPECT_TRUE(IsTile(shown, ring.left(), y)) << l->objectName().toStdString() << " " << y;
            EXPECT_TRUE(IsTile(shown, ring.right(), y)) << l->objectName().toStdString() << " " << y;
        }
        EXPECT_EQ(shown.pixel(l->x() + 1, l->y() + 1), qRgb(128, 128, 128));
    }
}

// Inside a transparent art label only its shadow and letters cover the
// wallpaper (or, for ArtLabel2, the picture below it).
TEST_F(AboutBox, ArtLabelsShowWhatIsBehindThemAroundTheLetters) {
    const QImage shown = Shown();
    const QImage scope = ScopePicture();
    // One row less than the control's 97, because the picture is only 96 high; the row below it
    // counts as wallpaper.
    const QRect picture(about.Image1->pos(), QSize(113, 96));
    const TColor light = LightenColor(clBtnFace, 64), dark = DarkenColor(clBtnFace, 64);
    for (TArtLabel* a : {about.ArtLabel1, about.ArtLabel2}) {
        // The letter's face, its shadow and the two edge shades. Any other colour fails, so
        // letters with smoothed edges would not pass.
        const std::set<QRgb> drawn = {ToQRgb(a->FontColor()), ToQRgb(clGray), ToQRgb(light), ToQRgb(dark)};
        int behind = 0, letters = 0, pictureSeen = 0;
        const QRect r = a->geometry();
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QRgb v = shown.pixel(x, y);
                const bool onPicture = picture.contains(x, y);
                // A letter pixel that happens to match what lies behind it counts as background,
                // so the counts are approximate and the limits below are loose.
                const bool background =
                    onPicture ? v == scope.pixel(x - picture.x(), y - picture.y()) : IsTile(shown, x, y);
                if (background) {
                    ++behind;
                    // Adds 1 when the pixel lies on the picture, otherwise 0.
                    pictureSeen += onPicture;
                } else {
                    ASSERT_TRUE(drawn.count(v)) << a->objectName().toStdString() << " " << x << "," << y;
                    ++letters;
                }
            }
        EXPECT_GT(letters, 50) << a->objectName().toStdString();
        // Integer division: with 51 letter pixels, at least 26 must show the background.
        EXPECT_GT(behind, letters / 2) << a->objectName().toStdString();
        // Only this label reaches the picture: its rows 152 to 167, 65 pixels wide, cover 1040
        // picture pixels. ArtLabel1 ends at row 48, above the picture.
        if (a == about.ArtLabel2) {
            EXPECT_GT(pictureSeen, 100) << "the picture shows between the letters";
        }
    }
}

TEST_F(AboutBox, PictureIsDrawnAtItsNaturalSizeAndCutOff) {
    const QImage shown = Shown();
    const QImage scope = ScopePicture();
    // These 80 rows have no other control over the picture, so every pixel must match unscaled,
    // offset by the control's corner at (16, 72).
    for (int y = 0; y < 152 - 72; ++y) // above ArtLabel2
        for (int x = 0; x < 113; ++x)
            ASSERT_EQ(shown.pixel(16 + x, 72 + y), scope.pixel(x, y)) << x << "," << y;
    // The first column past the control. The picture is 128 wide and the control 113, so an uncut
    // picture would show here.
    EXPECT_TRUE(IsTile(shown, 16 + 113, 100)) << "the rightmost 15 columns are cut off";
    // x = 20 is left of ArtLabel2, which starts at 40, so no letter or shadow can cover this
    // pixel.
    EXPECT_TRUE(IsTile(shown, 20, 72 + 96)) << "the control's last row shows the wallpaper";
}

TEST_F(AboutBox, OkClosesAndTheSameBoxOpensAgain) {
    EXPECT_EQ(about.Button1->text(), QStringLiteral("&OK"));
    EXPECT_EQ(about.Button1->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    // The second round shows that closing leaves the same object fit to be opened again.
    for (int showing = 0; showing < 2; ++showing) {
        bool seenOpen = false;
        QWidget* focused = nullptr;
        // exec() blocks, so the checks and the click are queued beforehand and run inside its
        // event loop. Without the click exec() would not return. Capturing locals by reference
        // works because the timer fires before exec() ends, within this round.
        QTimer::singleShot(0, &about, [&] {
            seenOpen = about.isVisible() && about.isModal();
            // Only recorded here and compared after the box has closed.
            focused = about.focusWidget();
            QTest::mouseClick(about.Button1, Qt::LeftButton);
        });
        // The button closes the box rather than accepting it, so the result is the same as for
        // dismissing the dialog.
        EXPECT_EQ(about.exec(), QDialog::Rejected);
        EXPECT_TRUE(seenOpen);
        EXPECT_EQ(focused, about.Button1) << "first in tab order";
        EXPECT_TRUE(about.isHidden());
        EXPECT_EQ(about.Label2->pos(), QPoint(144, 120)) << "same layout on every showing";
    }
}

} // namespace
