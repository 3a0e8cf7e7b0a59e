#pragma once
// Drawing on an off-screen QImage (Format_RGB32) with the classic canvas rules
// the scope's pictures are defined by: a pen position, lines that stop one
// pixel short of their end point, rectangles whose fill leaves out the right
// and bottom edge when the pen is invisible, and a self-copy that behaves as if
// the whole source were read before writing. Everything outside the picture is
// clipped, work is bounded by the picture's size whatever the coordinates, and
// nothing is allocated.

#include <QImage>
#include <QRgb>

namespace tg {

class PixelCanvas {
public:
    // Draws on image; the image object must outlive the canvas. Its pixels
    // may be reallocated (resized) between calls.
    explicit PixelCanvas(QImage& image) : image_(image) {}

    QRgb PenColor() const { return penColor_; }
    void setPenColor(QRgb c) { penColor_ = c; }
    int PenWidth() const { return penWidth_; }
    // Widths below 1 draw as 1.
    void setPenWidth(int w) { penWidth_ = w; }
    bool PenVisible() const { return penVisible_; }
    void setPenVisible(bool v) { penVisible_ = v; }
    QRgb BrushColor() const { return brushColor_; }
    void setBrushColor(QRgb c) { brushColor_ = c; }

    void MoveTo(int x, int y) {
        penX_ = x;
        penY_ = y;
    }
    // A line from the pen position to (x, y), end point excluded; the pen
    // moves to (x, y). A wider pen adds parallel lines across the line's
    // direction, centred as the platform centres them: width 2 on a vertical
    // line at x covers x-1 and x.
    void LineTo(int x, int y);
    void Line(int x0, int y0, int x1, int y1) {
        MoveTo(x0, y0);
        LineTo(x1, y1);
    }

    // The rectangle (x0, y0)-(x1, y1): with a visible pen, an outline of width
    // 1 on columns x0 and x1-1 and rows y0 and y1-1 around a brush fill; with
    // an invisible pen only the fill of columns x0 .. x1-2 and rows y0 .. y1-2.
    void Rectangle(int x0, int y0, int x1, int y1);

    // Fills columns x0 .. x1-1 and rows y0 .. y1-1 with c (clipped).
    void FillRect(int x0, int y0, int x1, int y1, QRgb c);

    // Copies the w x h block at (sx, sy) onto (dx, dy) of the same picture, as
    // if the whole source were read first (overlap-safe). Parts of either block
    // outside the picture are left out.
    void CopyRect(int dx, int dy, int sx, int sy, int w, int h);

private:
    void ThinLine(long long x0, long long y0, long long x1, long long y1, QRgb c);

    QImage& image_;
    QRgb penColor_ = qRgb(0, 0, 0);
    QRgb brushColor_ = qRgb(255, 255, 255);
    int penWidth_ = 1;
    bool penVisible_ = true;
    int penX_ = 0;
    int penY_ = 0;
};

// Resizes image to w x h (Format_RGB32), keeping the old content at the
// top-left and filling any added area with fill. Nothing happens when the size
// already matches.
void ResizeKeepingContent(QImage& image, int w, int h, QRgb fill);

} // namespace tg
