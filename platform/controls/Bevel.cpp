/*
 * Paints a groove from one-pixel dark and light palette lines, as a full frame or along one edge.
 */
#include "Bevel.h"

#include <QPainter>

TBevel::TBevel(Shape shape, QWidget* parent) : QWidget(parent), shape_(shape) {
    // Mouse events go to the widgets beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TBevel::paintEvent(QPaintEvent*) {
    // Shadow line, then highlight line one pixel further in: a groove.
    QPainter p(this);
    const QColor shadow = palette().color(QPalette::Dark);
    const QColor light = palette().color(QPalette::Light);
    const int w = width(), h = height();
    switch (shape_) {
    case Box:
        p.fillRect(0, 0, w, 1, shadow);
        p.fillRect(0, 0, 1, h, shadow);
        // The light edges come last, so they own the shared bottom-left and top-right corner
        // pixels.
        p.fillRect(0, h - 1, w, 1, light);
        p.fillRect(w - 1, 0, 1, h, light);
        break;
    case TopLine:
        p.fillRect(0, 0, w, 1, shadow);
        p.fillRect(0, 1, w, 1, light);
        break;
    case LeftLine:
        p.fillRect(0, 0, 1, h, shadow);
        p.fillRect(1, 0, 1, h, light);
        break;
    }
}
