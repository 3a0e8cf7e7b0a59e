/*
 * Holds six small lamp pictures as letter grids and turns them into images whose face can be
 * recoloured. The grids are checked while compiling and listed in one table, which both the size
 * lookup and the picture lookup index by style after a range check. The first request for a
 * picture builds all six, and later requests share them. The flood fill is separate: it changes
 * the image it is given, starting from a seed pixel, and the LED control runs it on its own copies
 * to get the lit and dark faces.
 */
#include "LedPictures.h"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tg {
namespace {

// One character per pixel, top row first:
// W white, S silver, D gray, B black, L lime (the face).
constexpr std::string_view kSmall[] = {
    "WWWWWWWWWWWWWWWW", "WSSSSBBBBBBSSSSD", "WSSSBWWWWWSBSSSD", "WSSBWWBBBBSSBSSD",
    "WSBWWBLLLLBSSBSD", "WBWWBWLWLLLBSDBD", "WBWBLLWLLLLLBDBD", "WBWBLWLLLLLLBDBD",
    "WBWBLLLLLLLLBDBD", "WBWBLLLLLLLLBDBD", "WBSSBLLLLLLBDDBD", "WSBSSBLLLLBDDBSD",
    "WSSBSSBBBBDDBSSD", "WSSSBDDDDDDBSSSD", "WSSSSBBBBBBSSSSD", "DDDDDDDDDDDDDDDD",
};

constexpr std::string_view kLarge[] = {
    "WWWWWWWWWWWWWWWWWWWWWW", "WSSSSSSSBBBBBBSSSSSSSD", "WSSSSSBBWWWWWWBBSSSSSD", "WSSSBBWWBBBBBBSSBBSSSD",
    "WSSBWWBBLLLLLLBBSSBSSD", "WSSBWBLLLLLLLLLLBSBSSD", "WSBWBLLLWWLLLLLLLBSBSD", "WSBWBLLWWLLLLLLLLBSBSD",
    "WBWBLLWWLLLLLLLLLLBDBD", "WBWBLLWLLLLLLLLLLLBDBD", "WBWBLLLLLLLLLLLLLLBDBD", "WBWBLWWLLLLLLLLLLLBDBD",
    "WBWBLWWLLLLLLLLLLLBDBD", "WBWBLLLLLLLLLLLLLLBDBD", "WSBSBLLLLLLLLLLLLBDBSD", "WSBSBLLLLLLLLLLLLBDBSD",
    "WSSBSBLLLLLLLLLLBDBSSD", "WSSBSSBBLLLLLLBBDDBSSD", "WSSSBBSSBBBBBBDDBBSSSD", "WSSSSSBBDDDDDDBBSSSSSD",
    "WSSSSSSSBBBBBBSSSSSSSD", "DDDDDDDDDDDDDDDDDDDDDD",
};

constexpr std::string_view kSqSmall[] = {
    "WWWWWWWWWWWWWWWW", "WBBBBBBBBBBBBBBD", "WBSSSSSSSSSSSSBD", "WBSBBBBBBBBBBDBD",
    "WBSBLLLLLLLLBDBD", "WBSBLLWWWLLLBDBD", "WBSBLWWLLLLLBDBD", "WBSBLWLLLLLLBDBD",
    "WBSBLLLLLLLLBDBD", "WBSBLLLLLLLLBDBD", "WBSBLLLLLLLLBDBD", "WBSBLLLLLLLLBDBD",
    "WBSBBBBBBBBBBDBD", "WBSDDDDDDDDDDDBD", "WBBBBBBBBBBBBBBD", "WDDDDDDDDDDDDDDD",
};

constexpr std::string_view kSqLarge[] = {
    "WWWWWWWWWWWWWWWWWWWWWW", "WBBBBBBBBBBBBBBBBBBBBD", "WBSSSSSSSSSSSSSSSSSSBD", "WBSBBBBBBBBBBBBBBBBDBD",
    "WBSBLLLLLLLLLLLLLLBDBD", "WBSBLLLLLLLLLLLLLLBDBD", "WBSBLLLLWWLLLLLLLLBDBD", "WBSBLLLWWLLLLLLLLLBDBD",
    "WBSBLLWWLLLLLLLLLLBDBD", "WBSBLLWLLLLLLLLLLLBDBD", "WBSBLLLLLLLLLLLLLLBDBD", "WBSBLLLLLLLLLLLLLLBDBD",
    "WBSBLLLLLLLLLLLLLLBDBD", "WBSBLLLLLLLLLLLLLLBDBD", "WBSBLLLLLLLLLLLLLLBDBD", "WBSBLLLLLLLLLLLLLLBDBD",
    "WBSBLLLLLLLLLLLLLLBDBD", "WBSBLLLLLLLLLLLLLLBDBD", "WBSBBBBBBBBBBBBBBBBDBD", "WBSDDDDDDDDDDDDDDDDDBD",
    "WBBBBBBBBBBBBBBBBBBBBD", "DDDDDDDDDDDDDDDDDDDDDD",
};

constexpr std::string_view kVertical[] = {
    "WWWWWWWWWWWWWW", "WBBBBBBBBBBBBD", "WBSSSSSSSSSSBD", "WBSBBBBBBBBDBD", "WBSBLLLLLLBDBD",
    "WBSBLLWWLLBDBD", "WBSBLWWLLLBDBD", "WBSBLWLLLLBDBD", "WBSBLWLLLLBDBD", "WBSBLLLLLLBDBD",
    "WBSBLLLLLLBDBD", "WBSBLLLLLLBDBD", "WBSBLLLLLLBDBD", "WBSBLLLLLLBDBD", "WBSBLLLLLLBDBD",
    "WBSBLLLLLLBDBD", "WBSBLLLLLLBDBD", "WBSBLLLLLLBDBD", "WBSBBBBBBBBDBD", "WBSDDDDDDDDDBD",
    "WBBBBBBBBBBBBD", "DDDDDDDDDDDDDD",
};

constexpr std::string_view kHorizontal[] = {
    "WWWWWWWWWWWWWWWWWWWWWW", "WBBBBBBBBBBBBBBBBBBBBD", "WBSSSSSSSSSSSSSSSSSSBD", "WBSBBBBBBBBBBBBBBBBDBD",
    "WBSBLLLLLLLLLLLLLLBDBD", "WBSBLLWWWLLLLLLLLLBDBD", "WBSBLWWLLLLLLLLLLLBDBD", "WBSBLWLLLLLLLLLLLLBDBD",
    "WBSBLLLLLLLLLLLLLLBDBD", "WBSBLLLLLLLLLLLLLLBDBD", "WBSBBBBBBBBBBBBBBBBDBD", "WBDDDDDDDDDDDDDDDDDDBD",
    "WBBBBBBBBBBBBBBBBBBBBD", "DDDDDDDDDDDDDDDDDDDDDD",
};
// A new letter needs a colour in GridColor as well, because its default branch paints whatever it
// does not list as face.
constexpr bool IsGridChar(char c) {
    return c == 'W' || c == 'S' || c == 'D' || c == 'B' || c == 'L';
}

// Every row is measured because Entry takes the width from the first row alone and BuildPicture
// indexes each row up to that width without a check.
template <std::size_t H> constexpr bool GridIs(const std::string_view (&rows)[H], int w, int h) {
    if (static_cast<int>(H) != h)
        return false;
    for (const std::string_view& row : rows) {
        if (static_cast<int>(row.size()) != w)
            return false;
        for (char c : row)
            if (!IsGridChar(c))
                return false;
    }
    return true;
}

// TALed seeds its fill at (width / 2, height / 2), here (8, 8), so that pixel must be L in every
// grid. An L joined to it only by a corner would keep the stored lime.
static_assert(GridIs(kSmall, 16, 16));
static_assert(GridIs(kLarge, 22, 22));
static_assert(GridIs(kSqSmall, 16, 16));
static_assert(GridIs(kSqLarge, 22, 22));
static_assert(GridIs(kVertical, 14, 22));
static_assert(GridIs(kHorizontal, 22, 14));

// Points into the constant grids and owns nothing.
struct StyleEntry {
    const std::string_view* rows;
    int width;
    int height;
};

// The grid comes as an array reference so that its row count is still known: kVertical gives width
// 14 and height 22.
template <std::size_t H> constexpr StyleEntry Entry(const std::string_view (&rows)[H]) {
    return {rows, static_cast<int>(rows[0].size()), static_cast<int>(H)};
}

// In the order of TLEDStyle.
constexpr std::array<StyleEntry, LEDStyleCount> kStyles = {
    Entry(kSmall), Entry(kLarge), Entry(kSqSmall), Entry(kSqLarge), Entry(kVertical), Entry(kHorizontal),
};

// No other letter shares the face colour, so outlines stop the fill and the white highlights
// survive it.
QRgb GridColor(char c) {
    switch (c) {
    case 'W':
        return qRgb(255, 255, 255);
    case 'S':
        return qRgb(192, 192, 192);
    case 'D':
        return qRgb(128, 128, 128);
    case 'B':
        return qRgb(0, 0, 0);
    default: // 'L', the only other letter the grids may hold
        return LedFaceColor;
    }
}

// The result always refers to an element of kStyles, which LedPicture relies on to recover the
// index.
const StyleEntry& EntryOf(TLEDStyle style) {
    if (!IsValidLEDStyle(style))
        throw std::out_of_range("Estilo de LED inválido: " + std::to_string(static_cast<int>(style)));
    return kStyles[static_cast<std::size_t>(style)];
}

QImage BuildPicture(const StyleEntry& e) {
    // A QImage of a given size starts with undefined pixels; the loops below set each one.
    QImage image(e.width, e.height, QImage::Format_RGB32);
    for (int y = 0; y < e.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < e.width; ++x)
            line[x] = GridColor(e.rows[y][static_cast<std::size_t>(x)]);
    }
    return image;
}

} // namespace

QSize LedStyleSize(TLEDStyle style) {
    const StyleEntry& e = EntryOf(style);
    return {e.width, e.height};
}

QImage LedPicture(TLEDStyle style) {
    const StyleEntry& e = EntryOf(style);
    // The range check above has already thrown for a bad style, so nothing is built for one.
    static const std::array<QImage, LEDStyleCount> pictures = [] {
        std::array<QImage, LEDStyleCount> all;
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = BuildPicture(kStyles[i]);
        return all;
    }();
    // The distance from the table's start is the style's ordinal: the entry for kSqSmall gives 2.
    return pictures[static_cast<std::size_t>(&e - kStyles.data())];
}

void FloodFillSurface(QImage& image, int x, int y, QRgb surface, QRgb brush) {
    // Alpha is masked off for comparing, and recoloured pixels are written fully opaque:
    // 0xFF00FF00 is compared as 0x0000FF00.
    const QRgb from = surface & RGB_MASK;
    const QRgb to = brush | ~RGB_MASK;
    // With equal colours a recoloured pixel would still match and be pushed again without end.
    if ((brush & RGB_MASK) == from || !image.valid(x, y))
        return;
    // The fill works on 32-bit pixels. The conversion stays even if the seed then turns out to
    // have another colour.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image.convertTo(QImage::Format_RGB32);

    const int w = image.width();
    const int h = image.height();
    // Taken after the conversion, which may replace the buffer. bits() also detaches the image, so
    // others sharing its data keep their pixels.
    QRgb* const bits = reinterpret_cast<QRgb*>(image.bits());
    // Rows are stepped by their stored length, which may exceed the width.
    const qsizetype stride = image.bytesPerLine() / qsizetype(sizeof(QRgb));
    auto at = [&](int px, int py) -> QRgb& { return bits[py * stride + px]; };
    if ((at(x, y) & RGB_MASK) != from)
        return;

    // Explicit stack: a recursive fill could exhaust the call stack on a
    // large region. A pixel is recoloured when pushed, so it is never pushed
    // twice (the brush differs from the surface colour).
    std::vector<QPoint> pending;
    // Only a starting capacity, 44 for a 22 by 22 picture; the vector grows if more is pending.
    pending.reserve(static_cast<std::size_t>(w + h));
    at(x, y) = to;
    pending.push_back({x, y});
    while (!pending.empty()) {
        // Copied out, since the pushes below may move the vector's storage.
        const QPoint p = pending.back();
        pending.pop_back();
        const QPoint neighbours[] = {
            {p.x() - 1, p.y()}, {p.x() + 1, p.y()}, {p.x(), p.y() - 1}, {p.x(), p.y() + 1}};
        for (const QPoint& n : neighbours) {
            // Must come before the pixel is read: x = -1 would land in the previous row or before
            // the buffer.
            if (n.x() < 0 || n.y() < 0 || n.x() >= w || n.y() >= h)
                continue;
            QRgb& px = at(n.x(), n.y());
            if ((px & RGB_MASK) == from) {
                px = to;
                pending.push_back(n);
            }
        }
    }
}

} // namespace tg
