#pragma once
// Colours as 32-bit values: red in the lowest byte, then green, then blue.
// A negative value is the code of a system colour, resolved to RGB only
// where a computation needs the colour the desktop shows for it.

#include <QColor>
#include <cstdint>

using TColor = std::int32_t;

constexpr TColor RGBColor(int r, int g, int b) {
    return TColor(r | (g << 8) | (b << 16));
}

constexpr TColor clBlack = RGBColor(0, 0, 0);
constexpr TColor clMaroon = RGBColor(128, 0, 0);
constexpr TColor clGreen = RGBColor(0, 128, 0);
constexpr TColor clNavy = RGBColor(0, 0, 128);
constexpr TColor clGray = RGBColor(128, 128, 128);
constexpr TColor clSilver = RGBColor(192, 192, 192);
constexpr TColor clRed = RGBColor(255, 0, 0);
constexpr TColor clLime = RGBColor(0, 255, 0);
constexpr TColor clYellow = RGBColor(255, 255, 0);
constexpr TColor clWhite = RGBColor(255, 255, 255);

// System colours: the high byte marks the code, the low byte names the
// desktop colour (the same numbering the original colour constants used).
constexpr TColor clSystemColor = TColor(0xFF000000u);
constexpr TColor clWindowText = TColor(0xFF000008u);
constexpr TColor clBtnFace = TColor(0xFF00000Fu);

constexpr bool IsSystemColor(TColor c) {
    return c < 0;
}

// Resolves a system colour to the desktop's RGB value; a plain colour is
// returned with its high byte cleared.
TColor ColorToRGB(TColor c);

// The QRgb (opaque) of a colour, system colours resolved.
QRgb ToQRgb(TColor c);
inline QColor ToQColor(TColor c) {
    return QColor::fromRgb(ToQRgb(c));
}

// The colour of an opaque QRgb.
constexpr TColor FromQRgb(QRgb v) {
    return RGBColor(qRed(v), qGreen(v), qBlue(v));
}
