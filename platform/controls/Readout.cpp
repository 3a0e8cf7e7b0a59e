#include "Readout.h"

#include <QBackingStore>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cstring>

TReadout::TReadout(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
    settings_ = CurrentSettings();
}

TReadout::Settings TReadout::CurrentSettings() const {
    Settings s;
    s.alignment = alignment();
    s.frame = hasFrame();
    s.readOnly = isReadOnly();
    s.echo = echoMode();
    s.margins = textMargins();
    // A window's background may depend on its size.
    s.windowSize = window()->size();
    return s;
}

bool TReadout::Idle() const {
    return isVisible() && isEnabled() && !hasFocus() && !underMouse() && !hasSelectedText() &&
           CurrentSettings() == settings_;
}

const QImage* TReadout::KeptLook(const QString& text) const {
    const auto it = looks_.constFind(text);
    return it == looks_.constEnd() ? nullptr : &it.value();
}

void TReadout::ShowReading(const QString& reading) {
    if (reading == text())
        return;
    const Settings now = CurrentSettings();
    if (!(now == settings_)) {
        looks_.clear();
        settings_ = now;
    }
    if (Idle() && KeptLook(reading)) {
        // QLineEdit asks for a repaint of itself when its text changes. The
        // frame copies the kept look onto the window's surface instead, and
        // Qt's repaint would paint and flush the field a second time, later;
        // so the request is dropped by holding updates off for the call.
        // (setUpdatesEnabled cannot: enabling updates again asks for that
        // same repaint.) Nothing else reads the flag meanwhile.
        setAttribute(Qt::WA_UpdatesDisabled, true);
        setText(reading);
        setAttribute(Qt::WA_UpdatesDisabled, false);
    } else {
        setText(reading);
    }
    tg::ShowAtOnce(this);
}

bool TReadout::HasDirectLook() const {
    return Idle() && KeptLook(text());
}

void TReadout::CopyLook(QImage& target, QPoint at) const {
    const QImage* look = KeptLook(text());
    if (!look)
        return;
    const int x0 = std::max(0, -at.x()), x1 = std::min(look->width(), target.width() - at.x());
    const int y0 = std::max(0, -at.y()), y1 = std::min(look->height(), target.height() - at.y());
    if (x0 >= x1)
        return;
    uchar* to = target.bits();
    for (int y = y0; y < y1; ++y)
        std::memcpy(to + (at.y() + y) * target.bytesPerLine() + (at.x() + x0) * qsizetype(sizeof(QRgb)),
                    look->constScanLine(y) + x0 * qsizetype(sizeof(QRgb)),
                    std::size_t(x1 - x0) * sizeof(QRgb));
}

bool TReadout::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::EnabledChange:
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ActivationChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::ReadOnlyChange:
    case QEvent::Resize:
    case QEvent::Move:
        looks_.clear();
        break;
    default:
        break;
    }
    return QLineEdit::event(e);
}

void TReadout::paintEvent(QPaintEvent* e) {
    QLineEdit::paintEvent(e);
    // Keep what Qt painted, the parent's background under the field
    // included, when the whole idle field was painted onto an image.
    if (text().isEmpty() || !e->region().contains(rect()) || !Idle() || looks_.contains(text()))
        return;
    // Only a paint onto the window's own surface has that background: a
    // render of the field alone onto an image has not.
    QPoint offset;
    QPaintDevice* device = redirected(&offset);
    QBackingStore* store = window()->backingStore();
    if (!device || !store || device != store->paintDevice() || device->devType() != QInternal::Image)
        return;
    const auto* image = static_cast<const QImage*>(device);
    const QRect area = rect().translated(-offset);
    if (!image->rect().contains(area) || image->devicePixelRatio() != 1.0)
        return;
    if (looks_.size() >= kMaxLooks)
        looks_.clear();
    looks_.insert(text(), image->copy(area).convertToFormat(QImage::Format_RGB32));
}
