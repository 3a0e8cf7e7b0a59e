#pragma once
// A decorative one-line caption drawn with any mix of drop shadow, raised or
// sunk edge, outline and a picture or gradient fill of the letters, on an
// opaque box or straight on its parent. Everything is composed in one
// off-screen picture and put on the screen in one copy (a masked one when
// transparent).

#include "decor/Gradient.h"
#include "platform/Colors.h"

#include <QFlags>
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>

enum TArtEffect : std::uint8_t {
    as3DSunk = 1,
    as3DRaise = 2,
    asShadow = 4,
    asBitmap = 8,
    asOutlined = 16,
    asBitmapFit = 32,
    asGradient = 64,
};
Q_DECLARE_FLAGS(TArtStyle, TArtEffect)
Q_DECLARE_OPERATORS_FOR_FLAGS(TArtStyle)

enum TAlignment : std::uint8_t { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };

class TArtLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(TArtStyle ArtStyle READ ArtStyle WRITE setArtStyle)
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(QFont Font READ Font WRITE setFont)
    Q_PROPERTY(TColor FontColor READ FontColor WRITE setFontColor)
    Q_PROPERTY(bool Transparent READ Transparent WRITE setTransparent)
    Q_PROPERTY(TColor Color READ Color WRITE setColor)
    Q_PROPERTY(QImage Bitmap READ Bitmap WRITE setBitmap)
    Q_PROPERTY(TColor ShadowColor READ ShadowColor WRITE setShadowColor)
    Q_PROPERTY(TColor OutlineColor READ OutlineColor WRITE setOutlineColor)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)
    Q_PROPERTY(int ShadowLength READ ShadowLength WRITE setShadowLength)
    Q_PROPERTY(int TextAlign READ TextAlignValue WRITE setTextAlignValue)

public:
    explicit TArtLabel(QWidget* parent = nullptr);
    ~TArtLabel() override;

    // Every setter does nothing on a value equal to the stored one; "repaint"
    // below is the immediate repaint().
    TArtStyle ArtStyle() const { return artStyle_; }
    void setArtStyle(TArtStyle v); // repaints
    const QString& Caption() const { return caption_; }
    void setCaption(const QString& v); // repaints
    // The drawing font. It is the label's own: the font a QWidget inherits
    // from its parent is not used. Its colour is FontColor.
    const QFont& Font() const { return font_; }
    void setFont(const QFont& v); // repaints
    TColor FontColor() const { return fontColor_; }
    void setFontColor(TColor v); // repaints
    bool Transparent() const { return transparent_; }
    void setTransparent(bool v); // repaints
    TColor Color() const { return color_; }
    void setColor(TColor v); // repaints
    const QImage& Bitmap() const { return bitmap_; }
    void setBitmap(const QImage& v); // repaints only with asBitmap or asBitmapFit
    TColor ShadowColor() const { return shadowColor_; }
    void setShadowColor(TColor v); // repaints only with asShadow
    TColor OutlineColor() const { return outlineColor_; }
    void setOutlineColor(TColor v); // repaints only with asOutlined
    bool AutoSize() const { return autoSize_; }
    void setAutoSize(bool v); // repaints
    int ShadowLength() const { return shadowLength_; }
    void setShadowLength(int v); // repaints only with asShadow
    TAlignment TextAlign() const { return textAlign_; }
    void setTextAlign(TAlignment v); // repaints
    // Its changes reach the label: the cached gradient picture is redrawn
    // next time, and the label repaints when asGradient is on.
    TGradient& Gradient() { return *gradient_; }
    const TGradient& Gradient() const { return *gradient_; }
    void setGradient(const TGradient& v);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int TextAlignValue() const { return textAlign_; }
    void setTextAlignValue(int v) { setTextAlign(static_cast<TAlignment>(v)); }
    void RepaintIf(TArtEffect effect);
    void GradientChanged();
    const QImage& GradientPicture(int w, int h, const QRect& client);

    QImage picture_;         // the off-screen picture, resized on every painting
    QImage gradientPicture_; // the gradient at the control's size, kept between paintings
    TArtStyle artStyle_ = as3DRaise | asShadow;
    TAlignment textAlign_ = taLeftJustify;
    QString caption_ = QStringLiteral("Art Label");
    bool autoSize_ = false;
    bool transparent_ = false;
    TColor color_ = clBtnFace;
    QImage bitmap_;
    TColor shadowColor_ = clGray;
    TColor outlineColor_ = clWhite;
    int shadowLength_ = 3;
    TGradient* gradient_;
    bool gradientOutOfDate_ = true;
    QFont font_;
    TColor fontColor_ = clWindowText;
};
