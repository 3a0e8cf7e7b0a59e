#include "decor/WallPaper.h"

#include <QEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QPainter>
#include <QWidget>

namespace {

// A rectangle given by its edges, the right and bottom ones exclusive; an
// inverted one is empty.
QRect Edges(int left, int top, int right, int bottom) {
    if (right <= left || bottom <= top)
        return QRect();
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

} // namespace

std::vector<QPoint> WallPaperTiles(QSize Client, QSize Picture) {
    std::vector<QPoint> tiles;
    if (Picture.isEmpty())
        return tiles;
    const int rows = Client.height() / Picture.height();
    const int columns = Client.width() / Picture.width();
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c)
            tiles.emplace_back(c * Picture.width(), r * Picture.height());
    return tiles;
}

TCenterLayout WallPaperCenter(QSize Client, QSize Picture) {
    const int cw = Client.width(), ch = Client.height();
    const int bw = Picture.width(), bh = Picture.height();
    const int top = (ch - bh) / 2;
    const int left = (cw - bw) / 2;
    return {QPoint(left, top),
            {Edges(0, 0, cw, top), Edges(0, top + bh, cw, ch), Edges(0, top, left, top + bh),
             Edges(left + bw, top, cw, top + bh)}};
}

void PaintWallPaper(QPainter& Canvas, QSize Client, const QImage& Picture, TWallPaperStyle Style,
                    const QColor& FormColor) {
    if (Picture.isNull())
        return;
    switch (Style) {
    case wsTile:
        for (const QPoint& at : WallPaperTiles(Client, Picture.size()))
            Canvas.drawImage(at, Picture);
        break;
    case wsCenter: {
        const TCenterLayout layout = WallPaperCenter(Client, Picture.size());
        for (const QRect& band : layout.Bands)
            Canvas.fillRect(band, FormColor);
        Canvas.drawImage(layout.Picture, Picture);
        break;
    }
    case wsStretch:
        Canvas.drawImage(QRect(QPoint(0, 0), Client), Picture);
        break;
    }
}

TWallPaper::TWallPaper(QWidget* Owner, TNotifyEvent* OwnerOnCreate) : QObject(Owner), owner_(Owner) {
    if (!OwnerOnCreate) {
        Attach();
        return;
    }
    previousCreate_ = *OwnerOnCreate;
    // The form outlives the wallpaper only in odd cases; then the form's own
    // handler still runs.
    *OwnerOnCreate = [self = QPointer<TWallPaper>(this), previous = previousCreate_](QObject* Sender) {
        if (self)
            self->Attach();
        Fire(previous, Sender);
    };
}

TWallPaper::~TWallPaper() {
    // No repaint from here: most often the form itself is going away.
    if (target_) {
        target_->removeEventFilter(this);
        target_->setAttribute(Qt::WA_OpaquePaintEvent, targetWasOpaque_);
    }
}

void TWallPaper::Attach() {
    if (target_ || !owner_)
        return;
    QWidget* target = owner_;
    if (auto* window = qobject_cast<QMainWindow*>(owner_))
        if (auto* mdi = qobject_cast<QMdiArea*>(window->centralWidget())) {
            // Behind the child windows; the area's own background would
            // cover the wallpaper otherwise.
            mdi->setBackground(Qt::NoBrush);
            target = mdi->viewport();
        }
    target_ = target;
    targetWasOpaque_ = target->testAttribute(Qt::WA_OpaquePaintEvent);
    target->installEventFilter(this);
    UpdateOpaque();
}

void TWallPaper::setBitmap(const QImage& v) {
    bitmap_ = v;
    drawn_ = v.isNull() ? QImage() : v.convertToFormat(QImage::Format_RGB32);
    UpdateOpaque();
    if (owner_)
        owner_->repaint();
    if (target_ && target_ != owner_)
        target_->repaint();
}

// Qt erases a widget's background before its paint event unless the widget
// says it paints every pixel itself. The wallpaper covers the whole client
// area in every style, so while it has a picture it takes the erase over
// that way; with no picture the form's own background is back in force.
void TWallPaper::UpdateOpaque() {
    if (target_)
        target_->setAttribute(Qt::WA_OpaquePaintEvent, targetWasOpaque_ || !drawn_.isNull());
}

bool TWallPaper::eventFilter(QObject* watched, QEvent* event) {
    if (watched != target_ || drawn_.isNull())
        return false;
    if (event->type() == QEvent::Paint) {
        // The whole client area; Qt clips to the region due for painting.
        QPainter canvas(target_);
        PaintWallPaper(canvas, target_->size(), drawn_, style_,
                       target_->palette().color(target_->backgroundRole()));
    } else if (event->type() == QEvent::Resize) {
        // Painting is only possible inside a paint event: ask for a full one,
        // as the centred and stretched layouts change with the size.
        target_->update();
    }
    return false;
}
