#include "PixelCanvas.h"

#include <algorithm>
#include <cstring>

namespace tg {
namespace {

// Wide enough for 2 * step * spacing with 32-bit coordinates on both axes.
__extension__ typedef __int128 Wide;

long long Sign(long long v) {
    return (v > 0) - (v < 0);
}

} // namespace

void PixelCanvas::LineTo(int x, int y) {
    const long long x0 = penX_, y0 = penY_, x1 = x, y1 = y;
    penX_ = x;
    penY_ = y;
    if (!penVisible_)
        return;
    const int width = std::max(penWidth_, 1);
    const bool xMajor = (x1 > x0 ? x1 - x0 : x0 - x1) >= (y1 > y0 ? y1 - y0 : y0 - y1);
    // Parallel copies across the line: offsets -(w/2) .. w-1-(w/2).
    for (long long k = -(width / 2); k < width - width / 2; ++k) {
        if (xMajor)
            ThinLine(x0, y0 + k, x1, y1 + k, penColor_);
        else
            ThinLine(x0 + k, y0, x1 + k, y1, penColor_);
    }
}

// Bresenham along the major axis; step i (0 <= i < n) lands on
// minor0 + floor((2*i*a + n) / (2*n)) across it, so the line is the same
// however far its ends lie outside the picture. Only the steps whose major
// coordinate falls inside the picture are walked.
void PixelCanvas::ThinLine(long long x0, long long y0, long long x1, long long y1, QRgb c) {
    const long long W = image_.width(), H = image_.height();
    if (W <= 0 || H <= 0)
        return;
    const long long dx = x1 - x0, dy = y1 - y0;
    if (dx == 0 && dy == 0)
        return;
    const long long adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const bool xMajor = adx >= ady;
    const long long major0 = xMajor ? x0 : y0, minor0 = xMajor ? y0 : x0;
    const long long sm = Sign(xMajor ? dx : dy), sn = Sign(xMajor ? dy : dx);
    const long long n = xMajor ? adx : ady, a = xMajor ? ady : adx;
    const long long majorLimit = xMajor ? W : H, minorLimit = xMajor ? H : W;

    long long iBegin, iEnd;
    if (sm > 0) {
        iBegin = std::max(0LL, -major0);
        iEnd = std::min(n, majorLimit - major0);
    } else {
        iBegin = std::max(0LL, major0 - majorLimit + 1);
        iEnd = std::min(n, major0 + 1);
    }
    if (iBegin >= iEnd)
        return;

    uchar* bits = image_.bits();
    const qsizetype bpl = image_.bytesPerLine();
    if (a == 0) {
        // Along a row or a column: no steps across it.
        if (minor0 < 0 || minor0 >= minorLimit)
            return;
        const long long first = major0 + sm * iBegin, last = major0 + sm * (iEnd - 1);
        const long long lo = std::min(first, last), count = iEnd - iBegin;
        if (xMajor) {
            std::fill_n(reinterpret_cast<QRgb*>(bits + minor0 * bpl) + lo, count, c);
        } else {
            uchar* p = bits + lo * bpl + minor0 * qsizetype(sizeof(QRgb));
            for (long long i = 0; i < count; ++i, p += bpl)
                *reinterpret_cast<QRgb*>(p) = c;
        }
        return;
    }

    const long long twoN = 2 * n;
    long long q = 0, r = n; // a line starting inside the picture
    if (iBegin > 0) {
        const Wide num = Wide(2) * iBegin * a + n;
        q = static_cast<long long>(num / twoN);
        r = static_cast<long long>(num % twoN);
    }
    for (long long i = iBegin; i < iEnd; ++i) {
        const long long mj = major0 + sm * i;
        const long long mn = minor0 + sn * q;
        if (mn >= 0 && mn < minorLimit) {
            const long long px = xMajor ? mj : mn, py = xMajor ? mn : mj;
            reinterpret_cast<QRgb*>(bits + py * bpl)[px] = c;
        }
        r += 2 * a;
        if (r >= twoN) {
            r -= twoN;
            ++q;
        }
    }
}

void PixelCanvas::Rectangle(int x0, int y0, int x1, int y1) {
    if (x1 < x0)
        std::swap(x0, x1);
    if (y1 < y0)
        std::swap(y0, y1);
    const long long l = x0, t = y0, r = x1, b = y1;
    if (!penVisible_) {
        FillRect(x0, y0, int(std::max(l, r - 1)), int(std::max(t, b - 1)), brushColor_);
        return;
    }
    FillRect(x0, y0, x1, y1, penColor_);
    if (r - l > 2 && b - t > 2)
        FillRect(int(l + 1), int(t + 1), int(r - 1), int(b - 1), brushColor_);
}

void PixelCanvas::FillRect(int x0, int y0, int x1, int y1, QRgb c) {
    const int l = std::max(x0, 0), t = std::max(y0, 0);
    const int r = std::min(x1, image_.width()), b = std::min(y1, image_.height());
    if (l >= r || t >= b)
        return;
    uchar* bits = image_.bits();
    const qsizetype bpl = image_.bytesPerLine();
    for (int y = t; y < b; ++y)
        std::fill_n(reinterpret_cast<QRgb*>(bits + y * bpl) + l, r - l, c);
}

void PixelCanvas::CopyRect(int dx, int dy, int sx, int sy, int w, int h) {
    const long long W = image_.width(), H = image_.height();
    // Offsets (u, v) inside the block whose source and destination both lie
    // in the picture.
    const long long u0 = std::max({0LL, -(long long)sx, -(long long)dx});
    const long long u1 = std::min({(long long)w, W - sx, W - dx});
    const long long v0 = std::max({0LL, -(long long)sy, -(long long)dy});
    const long long v1 = std::min({(long long)h, H - sy, H - dy});
    if (u0 >= u1 || v0 >= v1)
        return;
    uchar* bits = image_.bits();
    const qsizetype bpl = image_.bytesPerLine();
    const std::size_t bytes = std::size_t(u1 - u0) * sizeof(QRgb);
    auto copyRow = [&](long long v) {
        std::memmove(bits + (dy + v) * bpl + (dx + u0) * qsizetype(sizeof(QRgb)),
                     bits + (sy + v) * bpl + (sx + u0) * qsizetype(sizeof(QRgb)), bytes);
    };
    // Moving down: copy the bottom rows first so no source row is overwritten
    // before it is read.
    if (dy > sy) {
        for (long long v = v1 - 1; v >= v0; --v)
            copyRow(v);
    } else {
        for (long long v = v0; v < v1; ++v)
            copyRow(v);
    }
}

void ResizeKeepingContent(QImage& image, int w, int h, QRgb fill) {
    if (w <= 0 || h <= 0) {
        if (!image.isNull())
            image = QImage();
        return;
    }
    if (image.width() == w && image.height() == h && image.format() == QImage::Format_RGB32)
        return;
    QImage resized(w, h, QImage::Format_RGB32);
    if (resized.isNull()) { // out of memory: keep the old picture rather than none
        return;
    }
    resized.fill(fill);
    if (!image.isNull()) {
        const QImage old =
            image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
        const int cw = std::min(w, old.width()), ch = std::min(h, old.height());
        for (int y = 0; y < ch; ++y)
            std::memcpy(resized.scanLine(y), old.constScanLine(y), std::size_t(cw) * sizeof(QRgb));
    }
    image = std::move(resized);
}

} // namespace tg
