#include "decor/ArtLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

namespace {

constexpr QRgb kBlack = 0xFF000000u;
constexpr QRgb kWhite = 0xFFFFFFFFu;

// The font as the label draws with it: hard-edged glyphs, so that a glyph
// drawn in colour and the same glyph drawn into a mask cover the same pixels,
// and pixel sizes, so that every picture measures it alike (the label is laid
// out at 96 pixels per inch).
QFont DrawingFont(QFont f) {
    if (f.pixelSize() <= 0 && f.pointSizeF() > 0)
        f.setPixelSize(qRound(f.pointSizeF() * 96.0 / 72.0));
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

// The caption with its top-left corner at (x, y) and no background box.
void TextOut(QPainter& canvas, int x, int y, const QString& text, QColor colour) {
    canvas.setPen(colour);
    canvas.drawText(QPoint(x, y + canvas.fontMetrics().ascent()), text);
}

void DrawShadowText(QPainter& canvas, QColor fontColour, int x, int y, const QString& text, QColor colour,
                    int dx, int dy) {
    // A shadow offset beyond any widget's size lies off the picture: it is
    // not drawn, rather than computed past the int range.
    const long long sx = static_cast<long long>(x) + dx, sy = static_cast<long long>(y) + dy;
    if (std::llabs(sx) <= QWIDGETSIZE_MAX && std::llabs(sy) <= QWIDGETSIZE_MAX)
        TextOut(canvas, int(sx), int(sy), text, colour);
    TextOut(canvas, x, y, text, fontColour);
}

void DrawOutlineText(QPainter& canvas, QColor fontColour, int x, int y, const QString& text, QColor colour) {
    TextOut(canvas, x + 1, y + 1, text, colour);
    TextOut(canvas, x - 1, y + 1, text, colour);
    TextOut(canvas, x - 1, y - 1, text, colour);
    TextOut(canvas, x + 1, y - 1, text, colour);
    TextOut(canvas, x, y, text, fontColour);
}

void Draw3DText(QPainter& canvas, QColor fontColour, const QString& text, int x, int y, QColor topLeft,
                QColor bottomRight) {
    TextOut(canvas, x + 1, y + 1, text, bottomRight);
    TextOut(canvas, x - 1, y - 1, text, topLeft);
    TextOut(canvas, x, y, text, fontColour);
}

QImage NewPicture(int w, int h, QRgb fill) {
    QImage img(std::max(w, 0), std::max(h, 0), QImage::Format_RGB32);
    img.fill(fill);
    return img;
}

// The raster operations of the masked copies, on the colour bits of each pixel.
void XorWith(QImage& p, const QImage& s, const QRect& cover) {
    for (int y = cover.top(); y <= cover.bottom(); ++y) {
        QRgb* d = reinterpret_cast<QRgb*>(p.scanLine(y));
        const QRgb* v = reinterpret_cast<const QRgb*>(s.constScanLine(y));
        for (int x = cover.left(); x <= cover.right(); ++x)
            d[x] ^= v[x] & 0x00FFFFFFu;
    }
}

void AndWith(QImage& p, const QImage& mask) {
    for (int y = 0; y < p.height(); ++y) {
        QRgb* d = reinterpret_cast<QRgb*>(p.scanLine(y));
        const QRgb* m = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < p.width(); ++x)
            d[x] &= m[x] | 0xFF000000u;
    }
}

// Fills the caption's letters at (x, y) of the canvas with a picture,
// stretched to the caption's box or at its natural size from its top-left
// corner; outside the letters the canvas keeps its pixels. Where the picture
// does not reach, the letters come out black.
void FillText(QPainter& canvas, const QImage& canvasPicture, int x, int y, const QString& text,
              const QImage& picture, bool stretched) {
    const QFontMetrics fm = canvas.fontMetrics();
    const int tw = fm.horizontalAdvance(text);
    const int th = fm.height();
    if (tw <= 0 || th <= 0)
        return;
    QImage t = NewPicture(tw, th, kWhite);
    {
        QPainter m(&t);
        m.setFont(canvas.font());
        TextOut(m, 0, 0, text, Qt::black);
    }
    QImage p = canvasPicture.copy(x, y, tw, th).convertToFormat(QImage::Format_RGB32);
    QImage source;
    QRect cover;
    if (!picture.isNull()) {
        source = NewPicture(tw, th, kBlack);
        QPainter s(&source);
        if (stretched) {
            s.drawImage(QPoint(0, 0), picture.scaled(tw, th, Qt::IgnoreAspectRatio, Qt::FastTransformation));
            cover = source.rect();
        } else {
            s.drawImage(QPoint(0, 0), picture);
            cover = source.rect() & picture.rect();
        }
    }
    if (!cover.isEmpty())
        XorWith(p, source, cover);
    AndWith(p, t);
    if (!cover.isEmpty())
        XorWith(p, source, cover);
    canvas.drawImage(QPoint(x, y), p);
}

// The picture where the mask is black, the canvas's own pixels where it is
// white. The screen cannot be read back here, so the XOR, AND, XOR sequence
// becomes the picture with the mask as its alpha channel: same pixels.
void DrawTransparent(QPainter& canvas, int x, int y, const QImage& mask, const QImage& picture) {
    QImage p(picture.size(), QImage::Format_ARGB32_Premultiplied);
    for (int r = 0; r < p.height(); ++r) {
        QRgb* d = reinterpret_cast<QRgb*>(p.scanLine(r));
        const QRgb* s = reinterpret_cast<const QRgb*>(picture.constScanLine(r));
        const QRgb* m = reinterpret_cast<const QRgb*>(mask.constScanLine(r));
        for (int c = 0; c < p.width(); ++c)
            d[c] = (m[c] & 0x00FFFFFFu) == 0 ? (s[c] | 0xFF000000u) : 0u;
    }
    canvas.drawImage(QPoint(x, y), p);
}

} // namespace

TArtLabel::TArtLabel(QWidget* parent) : QWidget(parent), gradient_(new TGradient(this)) {
    resize(64, 25);
    gradient_->OnChange = [this](QObject*) { GradientChanged(); };
    gradient_->setColor1(clSilver);
    gradient_->setColor2(clGray);
    gradient_->setColor3(clBlack);
    gradient_->setColorCount(3);
    gradient_->setLineSize(2);
    gradient_->setGradientStyle(gsLine);
    gradientOutOfDate_ = true;
    font_.setFamily(QStringLiteral("Arial"));
    font_.setPixelSize(32); // 24 points at 96 pixels per inch
    font_.setBold(true);
    setAttribute(Qt::WA_OpaquePaintEvent, !transparent_);
}

TArtLabel::~TArtLabel() {
    gradient_->OnChange = nullptr;
}

void TArtLabel::setArtStyle(TArtStyle v) {
    if (v == artStyle_)
        return;
    artStyle_ = v;
    repaint();
}

void TArtLabel::setCaption(const QString& v) {
    if (v == caption_)
        return;
    caption_ = v;
    repaint();
}

void TArtLabel::setFont(const QFont& v) {
    if (v == font_ && v.resolveMask() == font_.resolveMask())
        return;
    font_ = v;
    repaint();
}

void TArtLabel::setFontColor(TColor v) {
    if (v == fontColor_)
        return;
    fontColor_ = v;
    repaint();
}

void TArtLabel::setTransparent(bool v) {
    if (v == transparent_)
        return;
    transparent_ = v;
    // Opaque, the label covers its whole area; transparent, the parent must
    // paint first.
    setAttribute(Qt::WA_OpaquePaintEvent, !transparent_);
    repaint();
}

void TArtLabel::setColor(TColor v) {
    if (v == color_)
        return;
    color_ = v;
    repaint();
}

void TArtLabel::setBitmap(const QImage& v) {
    if (v.cacheKey() == bitmap_.cacheKey())
        return;
    bitmap_ = v;
    if (artStyle_ & (asBitmap | asBitmapFit))
        repaint();
}

void TArtLabel::setShadowColor(TColor v) {
    if (v == shadowColor_)
        return;
    shadowColor_ = v;
    RepaintIf(asShadow);
}

void TArtLabel::setOutlineColor(TColor v) {
    if (v == outlineColor_)
        return;
    outlineColor_ = v;
    RepaintIf(asOutlined);
}

void TArtLabel::setAutoSize(bool v) {
    if (v == autoSize_)
        return;
    autoSize_ = v;
    repaint();
}

void TArtLabel::setShadowLength(int v) {
    if (v == shadowLength_)
        return;
    shadowLength_ = v;
    RepaintIf(asShadow);
}

void TArtLabel::setTextAlign(TAlignment v) {
    if (v == textAlign_)
        return;
    textAlign_ = v;
    repaint();
}

void TArtLabel::setGradient(const TGradient& v) {
    if (&v == gradient_)
        return;
    gradient_->Assign(v);
}

void TArtLabel::RepaintIf(TArtEffect effect) {
    if (artStyle_.testFlag(effect))
        repaint();
}

void TArtLabel::GradientChanged() {
    gradientOutOfDate_ = true;
    RepaintIf(asGradient);
}

const QImage& TArtLabel::GradientPicture(int w, int h, const QRect& client) {
    if (gradientOutOfDate_ || gradientPicture_.size() != QSize(w, h)) {
        // Corners a shape leaves uncovered keep the font colour.
        gradientPicture_ = NewPicture(w, h, ToQRgb(fontColor_));
        if (!gradientPicture_.isNull()) {
            QPainter p(&gradientPicture_);
            DrawGradient(p, client, *gradient_);
        }
        gradientOutOfDate_ = false;
    }
    return gradientPicture_;
}

void TArtLabel::paintEvent(QPaintEvent*) {
    const QRect client = rect();
    const QFont font = DrawingFont(font_);
    const QFontMetrics fm(font);
    const QColor fontColour = ToQColor(fontColor_);

    if (autoSize_)
        resize(fm.horizontalAdvance(caption_) + 4, fm.height() + 4); // a new size paints again
    const int W = width();
    const int H = height();

    if (picture_.size() != client.size())
        picture_ = NewPicture(client.width(), client.height(), kWhite);
    if (picture_.isNull())
        return;
    picture_.fill(ToQRgb(color_));

    const int tw = fm.horizontalAdvance(caption_);
    const int th = fm.height();
    int x = 2;
    int y = std::max((H - th) / 2, 2);
    if (textAlign_ == taRightJustify) {
        x = client.x() + client.width() - tw - 2;
    } else if (textAlign_ == taCenter) {
        x = std::max((W - tw) / 2, 0);
        y = std::max((H - th) / 2, 0);
    }

    const QColor light = ToQColor(LightenColor(color_, 64));
    const QColor dark = ToQColor(DarkenColor(color_, 64));
    {
        QPainter canvas(&picture_);
        canvas.setFont(font);
        if (artStyle_ & asShadow)
            DrawShadowText(canvas, fontColour, x, y, caption_, ToQColor(shadowColor_), shadowLength_,
                           shadowLength_);
        // Exactly one edge effect and one fill, the first listed that is on.
        if (artStyle_ & asOutlined)
            DrawOutlineText(canvas, fontColour, x, y, caption_, ToQColor(outlineColor_));
        else if (artStyle_ & as3DSunk)
            Draw3DText(canvas, fontColour, caption_, x, y, dark, light);
        else if (artStyle_ & as3DRaise)
            Draw3DText(canvas, fontColour, caption_, x, y, light, dark);

        if (artStyle_ & asGradient)
            FillText(canvas, picture_, x, y, caption_, GradientPicture(W, H, client), true);
        else if (artStyle_ & asBitmapFit)
            FillText(canvas, picture_, x, y, caption_, bitmap_, true);
        else if (artStyle_ & asBitmap)
            FillText(canvas, picture_, x, y, caption_, bitmap_, false);
    }

    QPainter screen(this);
    if (transparent_) {
        // The mask covers everything an effect drew; here outline and edge
        // are both taken when both are on.
        QImage mask = NewPicture(picture_.width(), picture_.height(), kWhite);
        {
            QPainter m(&mask);
            m.setFont(font);
            const QColor black(Qt::black);
            if (artStyle_ & asShadow)
                DrawShadowText(m, black, x, y, caption_, black, shadowLength_, shadowLength_);
            if (artStyle_ & asOutlined)
                DrawOutlineText(m, black, x, y, caption_, black);
            if (artStyle_ & (as3DSunk | as3DRaise))
                Draw3DText(m, black, caption_, x, y, black, black);
            if (artStyle_ & (asGradient | asBitmapFit | asBitmap))
                TextOut(m, x, y, caption_, black);
        }
        DrawTransparent(screen, client.x(), client.y(), mask, picture_);
    } else {
        screen.drawImage(client.topLeft(), picture_);
    }
}
