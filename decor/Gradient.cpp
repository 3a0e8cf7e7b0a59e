/*
 * Paints a gradient as a run of solid bands whose colour moves step by step through a short colour
 * list. TGradient holds the settings, and DrawGradient reads them to choose between straight lines
 * and nested shapes. Both drawing routines share one loop: take the walk's position and band
 * colour, paint, advance. Lines are painted into a thin strip that TileBitmap repeats over the
 * area, while shapes go straight onto the canvas from the outside in. Changes to the settings are
 * reported through OnChange, so an owner can drop a cached picture.
 */
#include "decor/Gradient.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

TColorChannels SplitColor(TColor Color) {
    return {Color & 0xFF, (Color >> 8) & 0xFF, (Color >> 16) & 0xFF};
}

namespace {

int Channel(double v) {
    const float f = static_cast<float>(v); // the channel math is single precision
    // Written as a negated test because every comparison with NaN is false, so NaN ends here and
    // never reaches the integer cast.
    if (!(f > 0.0f))                       // also NaN
        return 0;
    if (f >= 255.0f)
        return 255;
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    return static_cast<int>(std::nearbyint(f)); // default rounding: halves to even
}

} // namespace

TColor MakeColor(double Red, double Green, double Blue) {
    return RGBColor(Channel(Red), Channel(Green), Channel(Blue));
}

TColor LightenColor(TColor Color, int Amount) {
    const TColorChannels c = SplitColor(ColorToRGB(Color));
    // Clamping loses information, so darkening does not always undo lightening: 192 + 64 is 256,
    // stored as 255, and taking 64 off again gives 191.
    return MakeColor(double(c.Red) + Amount, double(c.Green) + Amount, double(c.Blue) + Amount);
}

TColor DarkenColor(TColor Color, int Amount) {
    return LightenColor(Color, -Amount);
}

TGradient::TGradient(QObject* parent) : QObject(parent) {}

void TGradient::setGradientStyle(TGradientStyle v) {
    if (v == style_)
        return;
    // Stored before Changed(), because a listener may repaint at once and read the new value; the
    // other setters keep the same order.
    style_ = v;
    Changed();
}

void TGradient::setLineSize(int v) {
    if (v == lineSize_)
        return;
    lineSize_ = v;
    Changed();
}

// The index is not checked; the public colour setters pass 0 to 4.
void TGradient::SetColor(int i, TColor v) {
    if (v == colors_[i])
        return;
    colors_[i] = v;
    Changed();
}

void TGradient::setColorCount(TColorCount v) {
    if (v == colorCount_)
        return;
    colorCount_ = v;
    Changed();
}

void TGradient::setLineDirection(TDirection v) {
    if (v == direction_)
        return;
    direction_ = v;
    Changed();
}

void TGradient::Assign(const TGradient& Source) {
    // The fields are written directly rather than through the setters, so listeners get one
    // notice, after the whole set is in place.
    style_ = Source.style_;
    lineSize_ = Source.lineSize_;
    std::copy(std::begin(Source.colors_), std::end(Source.colors_), std::begin(colors_));
    colorCount_ = Source.colorCount_;
    direction_ = Source.direction_;
    Changed();
}

void TGradient::Changed() {
    Fire(OnChange, this);
}

namespace {

// The walk through the colour list. The running channel values are not reset
// at a segment boundary and at most one boundary is passed per band, so the
// colours lag a little behind the geometry; that is the gradient's look.
class ColourWalk {
public:
    ColourWalk(const TGradient& g, int n, int seg, int step) : n_(n), seg_(seg), step_(step) {
        c_[0] = g.Color1();
        c_[1] = g.Color2();
        c_[2] = g.Color3();
        c_[3] = g.Color4();
        c_[4] = g.Color5();
        cur_ = c_[0];
        // With a single step both ends are Color1, so the first segment stays flat.
        next_ = n > 1 ? c_[1] : c_[0];
        boundary_ = seg;
        const TColorChannels c = SplitColor(cur_);
        r_ = c.Red;
        g_ = c.Green;
        b_ = c.Blue;
    }

    int Position() const { return p_; }
    TColor Band() const { return MakeColor(r_, g_, b_); }

    // With n = 3, a segment of 30 and a step of 3, the walk heads for Color2 until position 30,
    // for Color3 until 60 and for Color4 until 90. So n steps use n + 1 colours.
    void Advance() {
        p_ += step_;
        if (p_ >= boundary_) {
            boundary_ += seg_;
            // Once the index stops at n, the following boundary makes both ends the same colour
            // and the walk holds still.
            if (++idx_ > n_)
                idx_ = n_;
            cur_ = next_;
            next_ = c_[idx_];
        }
        const TColorChannels a = SplitColor(cur_);
        const TColorChannels b = SplitColor(next_);
        // Dividing as double keeps fractions: a rise of 100 over a segment of 30 adds 10 per band
        // at step 3, and slopes below one still add up.
        r_ += double(b.Red - a.Red) / seg_ * step_;
        g_ += double(b.Green - a.Green) / seg_ * step_;
        b_ += double(b.Blue - a.Blue) / seg_ * step_;
    }

private:
    TColor c_[5];
    int n_, seg_, step_;
    TColor cur_, next_;
    int idx_ = 1;
    int boundary_;
    int p_ = 0;
    double r_, g_, b_;
};

// Settings out of range would divide by zero, loop for ever or read past
// Color5; they are taken at the nearest workable value for this drawing only.
int UsableCount(const TGradient& g) {
    const int n = g.ColorCount();
    // The cap of 4 keeps the walk's index inside its five colours.
    return n < 1 ? 3 : std::min(n, 4);
}
int UsableStep(const TGradient& g) {
    return std::max(g.LineSize(), 1);
}
int UsableSegment(int seg) {
    // An extent smaller than the colour count divides down to 0, and the walk divides by this
    // value.
    return std::max(seg, 1);
}

void DrawLines(QPainter& canvas, int W, int H, const TGradient& g) {
    const bool horizontal = g.LineDirection() == diHorizonal;
    // Colour changes along one axis only, so 8 pixels are enough across it; horizontal bands stack
    // from top to bottom.
    QImage strip(horizontal ? 8 : W, horizontal ? H : 8, QImage::Format_RGB32);
    strip.fill(Qt::white);
    const int w = strip.width();
    const int h = strip.height();
    const int n = UsableCount(g);
    const int s = UsableStep(g);
    const int extent = horizontal ? h : w;
    ColourWalk walk(g, n, UsableSegment(extent / n), s);
    {
        QPainter p(&strip);
        while (walk.Position() <= extent) {
            const int at = walk.Position();
            const QRect band = horizontal ? QRect(0, at, w, s) : QRect(at, 0, s, h);
            p.fillRect(band, QColor(ToQRgb(walk.Band())));
            walk.Advance();
        }
    }
    TileBitmap(canvas, strip, QRect(0, 0, W, H));
}

void DrawShapes(QPainter& canvas, int W, int H, const TGradient& g) {
    const int n = UsableCount(g);
    const int s = UsableStep(g);
    // Shapes close in from both sides, so the colours are spread over half the length: a 120-pixel
    // square with 3 steps gets segments of 20, ending at 60, where the loop stops.
    ColourWalk walk(g, n, UsableSegment(W >= H ? (W / n) / 2 : (H / n) / 2), s);
    // Without a handler the custom style falls back to plain rectangles, since calling an empty
    // std::function throws.
    const TGradientStyle style =
        g.GradientStyle() == gsCustomRect && !g.OnDrawRect ? gsRect : g.GradientStyle();
    if (style != gsRect)
        canvas.setPen(Qt::NoPen);
    for (;;) {
        const int x = walk.Position();
        const int y = walk.Position();
        if (x >= W / 2 || y >= H / 2)
            break;
        canvas.setBrush(QColor(ToQRgb(walk.Band())));
        // Each rectangle covers all but the top and left margin of the one before, leaving an
        // L-shaped band in view.
        const QRect band(QPoint(x, y), QPoint(W - 1, H - 1)); // (x, y) to the edges
        if (style == gsEllipse) {
            // Inset equally on all four sides, so the ellipses are concentric and a rim of each
            // stays visible.
            canvas.drawEllipse(QRect(QPoint(x, y), QPoint(W - x - 1, H - y - 1)));
        } else if (style == gsCustomRect) {
            g.OnDrawRect(nullptr, &canvas, band);
        } else if (canvas.pen().style() == Qt::NoPen) {
            canvas.fillRect(band, canvas.brush());
        } else {
            // The pen draws the band's edges on its outermost pixels, as a
            // rectangle drawn with a pen does on the other platforms.
            canvas.drawRect(band.adjusted(0, 0, -1, -1));
        }
        walk.Advance();
    }
}

} // namespace

void DrawGradient(QPainter& Canvas, const QRect& Rect, const TGradient& Gradient) {
    const int W = Rect.x() + Rect.width();
    const int H = Rect.y() + Rect.height();
    if (W <= 0 || H <= 0)
        return;
    if (Gradient.GradientStyle() == gsLine)
        DrawLines(Canvas, W, H, Gradient);
    else
        DrawShapes(Canvas, W, H, Gradient);
}

void TileBitmap(QPainter& Canvas, const QImage& Picture, const QRect& Rect) {
    const int W = Rect.x() + Rect.width();
    const int H = Rect.y() + Rect.height();
    // An empty picture would give steps of 0 below, and the loop would never end.
    if (Picture.width() <= 0 || Picture.height() <= 0)
        return;
    int x = Rect.x();
    int y = Rect.y();
    while (y < H && x < W) {
        // The last row and column are cropped to fit: a width of 20 with an 8-pixel picture takes
        // copies of 8, 8 and 4.
        const int ph = std::min(H - y, Picture.height());
        const int pw = std::min(W - x, Picture.width());
        Canvas.drawImage(QPoint(x, y), Picture, QRect(0, 0, pw, ph));
        x += pw;
        if (x >= W) {
            x = 0;
            y += ph;
        }
    }
}
