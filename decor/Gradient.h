#pragma once
// A multi-colour gradient: the settings object TGradient, the routine that
// paints it (DrawGradient) and the colour helpers shared with the art label.

#include "platform/Colors.h"
#include "platform/Events.h"

#include <QImage>
#include <QObject>
#include <QRect>
#include <cstdint>
#include <functional>

class QPainter;

enum TGradientStyle : std::uint8_t { gsLine = 0, gsEllipse = 1, gsRect = 2, gsCustomRect = 3 };
// The member name is spelled as the component has always spelled it.
enum TDirection : std::uint8_t { diHorizonal = 0, diVertical = 1 };
// 1 to 4 colour steps; the setter does not check the range, drawing does.
using TColorCount = std::uint8_t;

// Paints one band of gsCustomRect. Canvas's brush already holds the band
// colour; Rect runs from the band's corner to the right and bottom edges of
// the area (QRect's usual meaning: x() + width() is the exclusive right edge).
using TDrawRectEvent = std::function<void(QObject* Sender, QPainter* Canvas, QRect Rect)>;

struct TColorChannels {
    int Red = 0;
    int Green = 0;
    int Blue = 0;
};

// The channels of the colour's low three bytes as they stand (a system
// colour code is not resolved).
TColorChannels SplitColor(TColor Color);
// Each channel is narrowed to single precision, rounded to the nearest
// integer (halves to even) and clamped to 0..255.
TColor MakeColor(double Red, double Green, double Blue);
// Resolves a system colour first, then adds Amount to every channel (clamped).
TColor LightenColor(TColor Color, int Amount);
TColor DarkenColor(TColor Color, int Amount);

class TGradient : public QObject {
    Q_OBJECT
public:
    explicit TGradient(QObject* parent = nullptr);

    TGradientStyle GradientStyle() const { return style_; }
    void setGradientStyle(TGradientStyle v);
    int LineSize() const { return lineSize_; }
    void setLineSize(int v);
    TColor Color1() const { return colors_[0]; }
    void setColor1(TColor v) { SetColor(0, v); }
    TColor Color2() const { return colors_[1]; }
    void setColor2(TColor v) { SetColor(1, v); }
    TColor Color3() const { return colors_[2]; }
    void setColor3(TColor v) { SetColor(2, v); }
    TColor Color4() const { return colors_[3]; }
    void setColor4(TColor v) { SetColor(3, v); }
    TColor Color5() const { return colors_[4]; }
    void setColor5(TColor v) { SetColor(4, v); }
    TColorCount ColorCount() const { return colorCount_; }
    void setColorCount(TColorCount v);
    TDirection LineDirection() const { return direction_; }
    void setLineDirection(TDirection v);

    // Copies every setting except the two events, then reports one change
    // whether or not anything differed.
    void Assign(const TGradient& Source);

    // Fires OnChange with the gradient as sender.
    void Changed();

    TDrawRectEvent OnDrawRect;
    TNotifyEvent OnChange;

private:
    void SetColor(int i, TColor v);

    TGradientStyle style_ = gsLine;
    int lineSize_ = 3;
    TColor colors_[5] = {clGray, clWhite, clSilver, clWhite, clBlack};
    TColorCount colorCount_ = 3;
    TDirection direction_ = diHorizonal;
};

// Fills Rect of the canvas with the gradient. Rect is expected at the origin
// (its right and bottom edges give the width and height); an empty one draws
// nothing. The shape styles leave the brush at the last band colour.
void DrawGradient(QPainter& Canvas, const QRect& Rect, const TGradient& Gradient);

// Covers Rect with copies of Picture, row by row from the top-left corner.
void TileBitmap(QPainter& Canvas, const QImage& Picture, const QRect& Rect);
