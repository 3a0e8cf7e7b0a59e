#pragma once
// Paints a picture behind everything on a form: tiled, centred or stretched.
// It has no area of its own. Hooked to the form (or, on a main window whose
// central widget is an MDI area, to that area's viewport), it paints the
// whole client area first on every paint and lets the event through, so the
// form's own painting and its child widgets draw on top.

#include "platform/Events.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <array>
#include <cstdint>
#include <vector>

class QPainter;
class QWidget;

enum TWallPaperStyle : std::uint8_t { wsTile = 0, wsCenter = 1, wsStretch = 2 };

class TWallPaper : public QObject {
    Q_OBJECT
public:
    // Owner is the form; the wallpaper is its child and goes with it. With
    // OwnerOnCreate, the form's create event, the wallpaper takes that event
    // over and hooks the form when the form fires it at the end of its
    // construction; the handler that was there before is called after the
    // hook. Without it, the form is hooked at once.
    explicit TWallPaper(QWidget* Owner, TNotifyEvent* OwnerOnCreate = nullptr);
    ~TWallPaper() override;

    // The setter copies the picture and repaints the form at once.
    const QImage& Bitmap() const { return bitmap_; }
    void setBitmap(const QImage& v);
    // A plain stored value: it shows from the form's next painting.
    TWallPaperStyle Style() const { return style_; }
    void setStyle(TWallPaperStyle v) { style_ = v; }

    // Hooks the form (its MDI area's viewport if it has one). Does nothing
    // when already hooked.
    void Attach();
    // The widget being painted on; null until hooked.
    QWidget* Target() const { return target_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateOpaque();

    QWidget* owner_;
    QPointer<QWidget> target_;
    bool targetWasOpaque_ = false;
    TNotifyEvent previousCreate_;
    QImage bitmap_;
    QImage drawn_; // the picture in the screen's format, converted once
    TWallPaperStyle style_ = wsTile;
};

// The layout, as plain functions of the client and picture sizes (divisions
// truncate).

// wsTile: the top-left corners of the copies, row by row from the top, each
// row from left to right; the last row and column run past the edges.
std::vector<QPoint> WallPaperTiles(QSize Client, QSize Picture);

// wsCenter: where the picture goes and the four bands around it in the
// form's colour (top, bottom, left, right), which never overlap it.
struct TCenterLayout {
    QPoint Picture;
    std::array<QRect, 4> Bands;
};
TCenterLayout WallPaperCenter(QSize Client, QSize Picture);

// Paints the wallpaper over the client area (0, 0) .. Client. FormColor
// fills the bands of wsCenter.
void PaintWallPaper(QPainter& Canvas, QSize Client, const QImage& Picture, TWallPaperStyle Style,
                    const QColor& FormColor);
