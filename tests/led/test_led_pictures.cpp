/*
 * Checks the LED pictures and the flood fill that recolours their faces. One table gives the size,
 * the colour counts and some telling pixels for each style; its tests compare a picture with its
 * row, then fill a copy from the centre to show that the face is one connected region. A second
 * table holds small pictures written as text, which are turned into images, filled and turned back
 * for comparison. The last test runs the fill on a long maze to show that its stack use stays
 * bounded.
 */
#include "led/LedPictures.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

// qRgb sets alpha to 255, and pixel() reports the same alpha for an RGB32 image, so these values
// can be compared with pixels directly, without masking.
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kSilver = qRgb(192, 192, 192);
const QRgb kGray = qRgb(128, 128, 128);
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kLime = qRgb(0, 255, 0);

struct Pixel {
    int x, y;
    QRgb color;
};

// The five counts add up to width times height, so they cover the whole picture: for LEDSmall 49 +
// 52 + 47 + 60 + 48 = 256 = 16 x 16.
struct StyleCase {
    TLEDStyle style;
    int width, height;
    // How many pixels of each colour the picture holds.
    int white, silver, gray, black, lime;
    // Counts alone would also match a mirrored or scrambled picture; these positions tie the
    // colours to their places.
    std::vector<Pixel> decisive;
};

// Counts and pixels read off the drawings of the six shapes: corners, the
// seed of the face, a highlight pixel inside the face and the frame around it.
const StyleCase kStyles[] = {
    {TLEDStyle::LEDSmall,
     16,
     16,
     49,
     52,
     47,
     60,
     48,
     {{0, 0, kWhite},
      {15, 0, kWhite},
      {0, 15, kGray},
      {15, 1, kGray},
      {8, 8, kLime},
      {7, 5, kWhite},
      {6, 6, kWhite},
      {5, 7, kWhite},
      {4, 5, kBlack},
      {12, 6, kBlack},
      {1, 1, kSilver},
      {13, 5, kGray}}},
    {TLEDStyle::LEDLarge,
     22,
     22,
     72,
     98,
     61,
     100,
     153,
     {{0, 0, kWhite},
      {21, 21, kGray},
      {11, 11, kLime},
      {8, 6, kWhite},
      {9, 6, kWhite},
      {5, 11, kWhite},
      {6, 12, kWhite},
      {3, 10, kBlack},
      {18, 10, kBlack},
      {1, 1, kSilver},
      {19, 10, kGray}}},
    {TLEDStyle::LEDSqSmall,
     16,
     16,
     37,
     23,
     50,
     88,
     58,
     {{0, 0, kWhite},
      {0, 15, kWhite},
      {1, 15, kGray},
      {8, 8, kLime},
      {6, 5, kWhite},
      {5, 7, kWhite},
      {4, 4, kLime},
      {11, 11, kLime},
      {3, 4, kBlack},
      {12, 11, kBlack},
      {2, 2, kSilver},
      {3, 13, kGray}}},
    {TLEDStyle::LEDSqLarge,
     22,
     22,
     49,
     35,
     75,
     136,
     189,
     {{0, 0, kWhite},
      {0, 21, kGray},
      {11, 11, kLime},
      {8, 6, kWhite},
      {6, 9, kWhite},
      {4, 4, kLime},
      {17, 17, kLime},
      {3, 17, kBlack},
      {18, 4, kBlack},
      {2, 10, kSilver},
      {19, 10, kGray}}},
    {TLEDStyle::LEDVertical,
     14,
     22,
     40,
     27,
     59,
     104,
     78,
     {{0, 0, kWhite},
      {13, 0, kWhite},
      {13, 21, kGray},
      {7, 11, kLime},
      {6, 5, kWhite},
      {5, 8, kWhite},
      {4, 4, kLime},
      {9, 17, kLime},
      {10, 17, kBlack},
      {4, 18, kBlack},
      {2, 12, kSilver},
      {11, 12, kGray}}},
    {TLEDStyle::LEDHorizontal,
     22,
     14,
     40,
     26,
     60,
     104,
     78,
     {{0, 0, kWhite},
      {0, 13, kGray},
      {21, 0, kWhite},
      {11, 7, kLime},
      {8, 5, kWhite},
      {5, 7, kWhite},
      {4, 4, kLime},
      {17, 9, kLime},
      {18, 9, kBlack},
      {4, 10, kBlack},
      {2, 11, kGray},
      {10, 2, kSilver}}},
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StyleCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const StyleCase& c, std::ostream* os) {
    *os << "style " << static_cast<int>(c.style);
}

class StylePicture : public ::testing::TestWithParam<StyleCase> {};

TEST_P(StylePicture, MatchesItsDrawing) {
    const StyleCase& c = GetParam();
    EXPECT_EQ(tg::LedStyleSize(c.style), QSize(c.width, c.height));
    const QImage picture = tg::LedPicture(c.style);
    // Stops the test on a wrong size, since the pixel positions below are valid only within the
    // expected width and height.
    ASSERT_EQ(picture.size(), QSize(c.width, c.height));
    EXPECT_EQ(picture.format(), QImage::Format_RGB32);

    std::map<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            ++counts[picture.pixel(x, y)];
    // The maps are compared with their keys, so a single pixel of a sixth colour fails the test
    // even if the five listed counts were right.
    const std::map<QRgb, int> expected = {
        {kWhite, c.white}, {kSilver, c.silver}, {kGray, c.gray}, {kBlack, c.black}, {kLime, c.lime}};
    EXPECT_EQ(counts, expected);

    for (const Pixel& p : c.decisive)
        EXPECT_EQ(picture.pixel(p.x, p.y), p.color) << "at " << p.x << "," << p.y;
}

TEST_P(StylePicture, FaceIsOneRegionAroundTheSeed) {
    const StyleCase& c = GetParam();
    QImage image = tg::LedPicture(c.style);
    // None of the five picture colours, so after the fill each pixel of this colour was painted by
    // it and can be counted.
    const QRgb mark = qRgb(1, 2, 3);
    tg::FloodFillSurface(image, c.width / 2, c.height / 2, tg::LedFaceColor, mark);
    int marked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Lime left over would be a part of the face that the centre seed cannot reach. For
            // LEDSmall the fill starts at (8, 8) and has to mark all 48 lime pixels.
            EXPECT_NE(image.pixel(x, y), kLime) << "lime left at " << x << "," << y;
            marked += image.pixel(x, y) == mark;
        }
    EXPECT_EQ(marked, c.lime);
    EXPECT_EQ(tg::LedPicture(c.style).pixel(c.width / 2, c.height / 2), kLime)
        << "painting on a copy must leave the stored picture alone";
}

// The style's number becomes the test's name suffix, so two rows with the same style would give
// duplicate test names.
INSTANTIATE_TEST_SUITE_P(AllStyles, StylePicture, ::testing::ValuesIn(kStyles),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param.style)); });

TEST(LedStyle, ValueOutsideTheEnumerationIsRefused) {
    EXPECT_THROW(tg::LedStyleSize(static_cast<TLEDStyle>(6)), std::out_of_range);
    EXPECT_THROW(tg::LedPicture(static_cast<TLEDStyle>(-1)), std::out_of_range);
}

// Small pictures written as text: '.' lime, '#' black, '+' another green.
QImage FromText(const std::vector<std::string>& rows) {
    // The first row sets the width: the list must not be empty, and no row may be shorter than the
    // first, or the loop would index past its end.
    QImage image(int(rows[0].size()), int(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const char ch = rows[size_t(y)][size_t(x)];
            image.setPixel(x, y, ch == '.' ? kLime : ch == '#' ? kBlack : qRgb(0, 254, 0));
        }
    return image;
}

std::vector<std::string> ToText(const QImage& image) {
    std::vector<std::string> rows;
    for (int y = 0; y < image.height(); ++y) {
        std::string row;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Reverses FromText and adds 'r' for the red brush. Any other colour becomes '+', so a
            // case with a brush other than red or lime could not be told from the near-lime
            // pixels.
            row += p == kLime ? '.' : p == kBlack ? '#' : p == qRgb(255, 0, 0) ? 'r' : '+';
        }
        rows.push_back(row);
    }
    return rows;
}

// The name becomes part of the test's name, so it may hold only letters and digits and must be
// unique in the table.
struct FillCase {
    const char* name;
    std::vector<std::string> before;
    int x, y;
    QRgb brush;
    std::vector<std::string> after;
};

// In the first case the seed (3, 0) reaches the 2 x 2 block at the top right; the lime pixel (2,
// 2) touches that block only at a corner and stays. The last case matters for ending at all: with
// the brush equal to the surface, painted pixels still look unpainted.
const FillCase kFills[] = {
    {"RegionBoundedByOtherColours",
     {"..#..", "###..", "#..##", "#.#.."},
     3,
     0,
     qRgb(255, 0, 0),
     {"..#rr", "###rr", "#..##", "#.#.."}},
    {"DiagonalNeighboursDoNotConnect", {".#.", "#.#", ".#."}, 1, 1, qRgb(255, 0, 0), {".#.", "#r#", ".#."}},
    {"NearlyLimeIsNotLime", {"...", ".+.", "..."}, 0, 0, qRgb(255, 0, 0), {"rrr", "r+r", "rrr"}},
    {"SeedOfAnotherColourChangesNothing", {"..", "#."}, 0, 1, qRgb(255, 0, 0), {"..", "#."}},
    {"SeedOutsideChangesNothing", {"..", ".."}, 2, 0, qRgb(255, 0, 0), {"..", ".."}},
    {"BrushEqualToTheSurfaceChangesNothing", {".#", ".."}, 0, 0, qRgb(0, 255, 0), {".#", ".."}},
};

void PrintTo(const FillCase& c, std::ostream* os) {
    *os << c.name;
}

class FloodFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(FloodFill, RecoloursExactlyTheConnectedRegion) {
    const FillCase& c = GetParam();
    QImage image = FromText(c.before);
    tg::FloodFillSurface(image, c.x, c.y, tg::LedFaceColor, c.brush);
    EXPECT_EQ(ToText(image), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, FloodFill, ::testing::ValuesIn(kFills),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FloodFill, LargeRegionDoesNotExhaustTheStack) {
    // A winding one-pixel corridor a million pixels long: a fill that
    // recursed per pixel would run out of stack here.
    const int n = 1000;
    QImage image(n, n, QImage::Format_RGB32);
    image.fill(kLime);
    // Walls fill the odd rows except for one gap, at the right end in row 1, the left end in row 3
    // and so on, so the fill must cross each even row in full to reach the next gap.
    for (int y = 1; y < n; y += 2)
        for (int x = 0; x < n - 1; ++x)
            image.setPixel((y / 2) % 2 ? x + 1 : x, y, kBlack);
    tg::FloodFillSurface(image, 0, 0, tg::LedFaceColor, qRgb(255, 0, 0));
    int lime = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            lime += image.pixel(x, y) == kLime;
    EXPECT_EQ(lime, 0);
    EXPECT_EQ(image.pixel(n - 1, n - 2), qRgb(255, 0, 0)) << "the far end of the corridor";
    // A wall pixel: without this check, a fill that painted the whole image would pass too.
    EXPECT_EQ(image.pixel(5, 1), kBlack);
}

} // namespace
