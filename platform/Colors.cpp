/*
 * Turns colour values, system codes included, into RGB through the application's palette.
 */
#include "Colors.h"

#include <QGuiApplication>
#include <QPalette>

TColor ColorToRGB(TColor c) {
    if (!IsSystemColor(c))
        return c & 0x00FFFFFF;
    const QPalette pal = qGuiApp ? QGuiApplication::palette() : QPalette();
    // Only the low byte selects: 0xFF00000F gives 15, the button face; an unlisted code gets the
    // window background.
    switch (c & 0xFF) {
    case 8: // window text
        return FromQRgb(pal.color(QPalette::Active, QPalette::WindowText).rgb());
    case 15: // button face
        return FromQRgb(pal.color(QPalette::Active, QPalette::Button).rgb());
    default:
        return FromQRgb(pal.color(QPalette::Active, QPalette::Window).rgb());
    }
}

QRgb ToQRgb(TColor c) {
    const TColor v = ColorToRGB(c);
    return qRgb(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}
