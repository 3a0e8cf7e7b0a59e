#pragma once
// The scope's picture drawn the plain way, as a reference for what the
// screen must show: the whole picture moved two pixels on every tick, then
// the new columns, with the same canvas rules. The scope itself keeps its
// picture as a ring and draws only its newest columns; the pixels must come
// out the same.

#include "platform/Colors.h"
#include "scope/PixelCanvas.h"
#include "scope/Scope.h"

#include <QImage>

struct ReferenceScope {
    QImage picture;
    tg::PixelCanvas canvas{picture};
    int baseline = 1, gridsize = 10;
    TColor color = clBlack, gridcolor = clGreen, linecolor = clLime, basecolor = clRed;
    int baselineRow = 0, lastRow = 0, olderRow = 0, gridTick = 1;

    ReferenceScope(int w, int h) : picture(w, h, QImage::Format_RGB32) { picture.fill(qRgb(0, 0, 0)); }

    int W() const { return picture.width(); }
    int H() const { return picture.height(); }
    int Spacing() const { return gridsize < 2 ? 2 : gridsize; }

    void GridRows(int x0, int x1) {
        const long long B = baselineRow, G = Spacing(), h = H();
        for (long long y = ((B % G) + G) % G; y < h; y += G)
            if (y != B)
                canvas.Line(x0, int(y), x1, int(y));
    }

    void Redraw() {
        baselineRow = TScope::PercentToRow(H(), baseline);
        canvas.setBrushColor(ToQRgb(color));
        canvas.setPenVisible(false);
        canvas.Rectangle(0, 0, W() + 1, H() + 1);
        canvas.setPenVisible(true);
        canvas.setPenColor(ToQRgb(gridcolor));
        canvas.setPenWidth(1);
        for (int x = W(); x > 0; x -= Spacing())
            canvas.Line(x - 1, 0, x - 1, H());
        GridRows(0, W());
        canvas.setPenColor(ToQRgb(basecolor));
        canvas.Line(0, baselineRow, W(), baselineRow);
        olderRow = lastRow = baselineRow;
        gridTick = 1;
    }

    // One tick drawing the point at `position`.
    void Step(int position) {
        const int w = W(), h = H(), G = Spacing();
        canvas.CopyRect(0, 0, 2, 0, w - 2, h);
        canvas.setPenColor(ToQRgb(color));
        canvas.setPenWidth(2);
        canvas.Line(w - 1, 0, w - 1, h);
        canvas.setPenColor(ToQRgb(gridcolor));
        canvas.setPenWidth(1);
        if (G / 2 == gridTick) {
            canvas.Line(w - 1, 0, w - 1, h);
            gridTick = 0;
        }
        ++gridTick;
        GridRows(w - 2, w);
        canvas.setPenColor(ToQRgb(basecolor));
        canvas.Line(w - 2, baselineRow, w, baselineRow);
        canvas.setPenColor(ToQRgb(linecolor));
        const int newRow = TScope::PercentToRow(h, position);
        canvas.MoveTo(w - 4, olderRow);
        canvas.LineTo(w - 2, lastRow);
        canvas.LineTo(w, newRow);
        olderRow = lastRow;
        lastRow = newRow;
    }
};
