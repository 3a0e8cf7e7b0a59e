#pragma once
// The LED's shapes: their sizes, their stored pictures and the recolouring
// of a picture's face.

#include <QImage>
#include <QRgb>
#include <QSize>

// Shape and size of an LED; the ordinals are part of the stored settings.
enum class TLEDStyle { LEDSmall, LEDLarge, LEDSqSmall, LEDSqLarge, LEDVertical, LEDHorizontal };

namespace tg {

constexpr int LEDStyleCount = 6;

constexpr bool IsValidLEDStyle(TLEDStyle style) {
    return static_cast<int>(style) >= 0 && static_cast<int>(style) < LEDStyleCount;
}

// The colour of every face pixel in the stored pictures.
constexpr QRgb LedFaceColor = 0xFF00FF00u;

// The control size a style sets (the size of its picture).
// Throws std::out_of_range for a value outside the enumeration.
QSize LedStyleSize(TLEDStyle style);

// The stored picture of a style, Format_RGB32 at its own size. The pictures
// are built once and shared; a caller that paints on its copy gets its own.
// Throws std::out_of_range for a value outside the enumeration.
QImage LedPicture(TLEDStyle style);

// Gives `brush` to every pixel of exactly the colour `surface` that is
// connected to (x, y) through edge neighbours. Nothing happens when the seed
// lies outside the image or has another colour, or when brush equals surface.
// Only the RGB channels are compared and written.
void FloodFillSurface(QImage& image, int x, int y, QRgb surface, QRgb brush);

} // namespace tg
