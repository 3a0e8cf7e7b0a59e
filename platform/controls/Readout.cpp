#include "Readout.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cstring>

namespace {

// Holds the widget's updates off for a scope: QLineEdit asks for a repaint
// of itself on every change of its text or echo mode, and where the look on
// the screen stays or is copied there by the frame, that repaint would paint
// and flush the field a second time, later. setUpdatesEnabled cannot drop
// it: enabling updates again asks for that same repaint.
class HeldUpdates {
public:
    explicit HeldUpdates(QWidget* w) : w_(w), held_(w->updatesEnabled()) {
        if (held_)
            w_->setAttribute(Qt::WA_UpdatesDisabled, true);
    }
    ~HeldUpdates() {
        if (held_)
            w_->setAttribute(Qt::WA_UpdatesDisabled, false);
    }
    HeldUpdates(const HeldUpdates&) = delete;
    HeldUpdates& operator=(const HeldUpdates&) = delete;

private:
    QWidget* w_;
    bool held_;
};

} // namespace

TReadout::TReadout(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
    settings_ = CurrentSettings();
    settling_.start();
    QAccessible::installActivationObserver(this);
}

TReadout::~TReadout() {
    QAccessible::removeActivationObserver(this);
}

void TReadout::accessibilityActiveChanged(bool active) {
    // Assistive technology reads the field's text and echo mode: awake.
    accessible_ = active;
    if (active) {
        Wake();
        direct_ = false;
    }
}

TReadout::Settings TReadout::CurrentSettings() const {
    Settings s;
    s.alignment = alignment();
    s.frame = hasFrame();
    s.readOnly = isReadOnly();
    s.margins = textMargins();
    // A window's background may depend on its size.
    s.windowSize = window()->size();
    return s;
}

bool TReadout::Idle() const {
    return isVisible() && isEnabled() && !hasFocus() && !underMouse() && !hasSelectedText();
}

const TReadout::Look* TReadout::KeptLook(const QString& text) const {
    const auto it = looks_.constFind(text);
    return it == looks_.constEnd() ? nullptr : &it.value();
}

void TReadout::setKeepsLooks(bool on) {
    keepsLooks_ = on;
    if (!on)
        Forget();
}

void TReadout::ShowReading(const QString& reading) {
    if (reading == text())
        return;
    const Settings now = CurrentSettings();
    if (!(now == settings_)) {
        // Nothing animates these: no settling needed.
        Wake();
        ForgetLooks();
        settings_ = now;
    }
    look_ = nullptr;
    // A style may still be animating the field's last change of state (a
    // hover fading out): no look is taken, or used, until that has settled.
    direct_ =
        keepsLooks_ && Idle() && !accessible_ && !QAccessible::isActive() && settling_.hasExpired(kSettleMs);
    if (direct_) {
        look_ = KeptLook(reading);
        // A look is kept only from a field wholly seen (nothing else in it),
        // painted by Qt once, awake.
        if (!look_ && tg::WhollySeen(this))
            Wake();
        else if (!look_)
            direct_ = false;
    }
    if (direct_) {
        {
            const HeldUpdates held(this);
            setText(reading);
        }
        if (!look_) {
            Keep();
            look_ = KeptLook(reading);
        }
        if (look_) {
            Sleep();
        } else {
            direct_ = false;
            update(); // no look could be had: Qt paints the field in the frame
        }
    } else {
        Wake();
        setText(reading);
    }
    tg::ShowAtOnce(this, this);
}

void TReadout::Keep() {
    // Qt's paint of this part of the window: the field over its parent's
    // background, as a repaint puts it on the surface.
    QWidget* w = window();
    const QImage image =
        w->grab(QRect(mapTo(w, QPoint(0, 0)), size())).toImage().convertToFormat(QImage::Format_RGB32);
    if (image.size() != size() || image.devicePixelRatio() != 1.0)
        return;
    if (looks_.size() >= kMaxLooks)
        ForgetLooks();
    look_ = nullptr;
    if (base_.isNull())
        base_ = image;
    // Where this look differs from the base.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const auto* base = reinterpret_cast<const QRgb*>(base_.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (row[x] != base[x])
                box |= QRect(x, y, 1, 1);
    }
    Look look;
    look.box = box;
    QHash<QRgb, uchar> index;
    QByteArray indices(qsizetype(box.width()) * box.height(), Qt::Uninitialized);
    char* to = indices.data();
    for (int y = box.top(); y <= box.bottom() && !indices.isEmpty(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = box.left(); x <= box.right(); ++x) {
            auto it = index.constFind(row[x]);
            if (it == index.constEnd()) {
                if (look.colours.size() == 256) { // too many: keep the colours themselves
                    look.colours.clear();
                    indices.clear();
                    break;
                }
                it = index.insert(row[x], uchar(look.colours.size()));
                look.colours.append(row[x]);
            }
            *to++ = char(it.value());
        }
    }
    if (!indices.isEmpty() || box.isEmpty()) {
        look.pixels = indices;
    } else {
        look.pixels.resize(qsizetype(box.width()) * box.height() * qsizetype(sizeof(QRgb)));
        for (int y = 0; y < box.height(); ++y)
            std::memcpy(look.pixels.data() + qsizetype(y) * box.width() * qsizetype(sizeof(QRgb)),
                        image.constScanLine(box.top() + y) + box.left() * qsizetype(sizeof(QRgb)),
                        std::size_t(box.width()) * sizeof(QRgb));
    }
    looks_.insert(text(), look);
}

QImage TReadout::Pixels(const Look& look) const {
    QImage image(size(), QImage::Format_RGB32);
    CopyLookOf(look, image, QPoint(0, 0));
    return image;
}

void TReadout::CopyLookOf(const Look& look, QImage& target, QPoint at) const {
    // The base's pixels, then the look's own inside its rectangle.
    const int w = width(), h = height();
    const int x0 = std::max(0, -at.x()), x1 = std::min(w, target.width() - at.x());
    const int y0 = std::max(0, -at.y()), y1 = std::min(h, target.height() - at.y());
    if (x0 >= x1 || base_.size() != size())
        return;
    const QRect& box = look.box;
    const int bx0 = std::max(x0, box.left()), bx1 = std::min(x1, box.right() + 1);
    const QRgb* colours = look.colours.constData();
    const bool indexed = !look.colours.isEmpty();
    uchar* to = target.bits();
    for (int y = y0; y < y1; ++y) {
        auto* dst = reinterpret_cast<QRgb*>(to + (at.y() + y) * target.bytesPerLine()) + at.x();
        std::memcpy(dst + x0, reinterpret_cast<const QRgb*>(base_.constScanLine(y)) + x0,
                    std::size_t(x1 - x0) * sizeof(QRgb));
        if (y < box.top() || y > box.bottom() || bx0 >= bx1)
            continue;
        const qsizetype first = qsizetype(y - box.top()) * box.width() - box.left();
        if (indexed) {
            const auto* own = reinterpret_cast<const uchar*>(look.pixels.constData()) + first;
            for (int x = bx0; x < bx1; ++x)
                dst[x] = colours[own[x]];
        } else {
            const auto* own = reinterpret_cast<const QRgb*>(look.pixels.constData()) + first;
            std::memcpy(dst + bx0, own + bx0, std::size_t(bx1 - bx0) * sizeof(QRgb));
        }
    }
}

void TReadout::Sleep() {
    if (quiet_)
        return;
    const HeldUpdates held(this);
    setEchoMode(NoEcho);
    quiet_ = true;
}

void TReadout::Wake() {
    if (!quiet_)
        return;
    // The look stays: a field awake paints what was kept for its text.
    const HeldUpdates held(this);
    quiet_ = false;
    setEchoMode(Normal);
}

void TReadout::Forget() {
    Wake();
    direct_ = false;
    ForgetLooks();
    settling_.start();
}

void TReadout::ForgetLooks() {
    look_ = nullptr;
    looks_.clear();
    base_ = QImage();
}

bool TReadout::HasDirectLook() const {
    return direct_ && look_;
}

void TReadout::CopyLook(QImage& target, QPoint at) const {
    if (look_)
        CopyLookOf(*look_, target, at);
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
        // Awake before the field handles the event: focus, input methods
        // and everything else see a plain field.
        Forget();
        direct_ = false;
        break;
    default:
        break;
    }
    return QLineEdit::event(e);
}

void TReadout::paintEvent(QPaintEvent* e) {
    if (quiet_) {
        if (const Look* look = KeptLook(text())) {
            QPainter p(this);
            p.drawImage(0, 0, Pixels(*look));
            return;
        }
        Wake();
    }
    QLineEdit::paintEvent(e);
}
