#include "ALed.h"

#include "platform/Application.h"
#include "platform/Frame.h"
#include "platform/Timer.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

TALed::TALed(QWidget* parent) : QWidget(parent) {
    // The images cover the whole control, so nothing behind it needs painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(16, 16);
    BuildImages();
}

TALed::~TALed() {
    StopBlink();
    FreeImages();
}

QImage TALed::StylePicture(TLEDStyle style) {
    return tg::LedPicture(style);
}

void TALed::BuildImages() {
    FreeImages();
    const QImage picture = tg::LedPicture(style_);
    resize(picture.size());
    trueImage_ = picture.copy();
    falseImage_ = picture.copy();
    // The seed is taken from the picture rather than from the widget, whose
    // size a layout or the window system may hold at another value; the
    // face must be found either way.
    const int seedX = picture.width() / 2;
    const int seedY = picture.height() / 2;
    tg::FloodFillSurface(trueImage_, seedX, seedY, tg::LedFaceColor, ToQRgb(trueColor_));
    tg::FloodFillSurface(falseImage_, seedX, seedY, tg::LedFaceColor, ToQRgb(falseColor_));
}

void TALed::FreeImages() {
    trueImage_ = QImage();
    falseImage_ = QImage();
}

void TALed::paintEvent(QPaintEvent*) {
    const QImage& image = shownImage_ == 0 ? trueImage_ : falseImage_;
    if (image.isNull())
        return;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Without smooth transformation a stretched image is a plain pixel copy.
    painter.drawImage(rect(), image);
}

// Drawn at once; inside a display tick, with the rest of the tick's frame.
void TALed::ShowTrueImage() {
    shownImage_ = 0;
    tg::ShowAtOnce(this);
}

void TALed::ShowFalseImage() {
    shownImage_ = 1;
    tg::ShowAtOnce(this);
}

void TALed::StartBlink() {
    if (blinkTimer_)
        return;
    shownImage_ = 0;
    auto* timer = new TTimer(this);
    try {
        timer->setInterval(interval_);
        timer->setOnTimer([this] { TimerTick(); });
    } catch (...) {
        // No timer could be had: the LED stays lit and steady, and a later
        // start may try again.
        delete timer;
        throw;
    }
    blinkTimer_ = timer;
}

void TALed::StopBlink() {
    if (!blinkTimer_)
        return;
    TTimer* timer = std::exchange(blinkTimer_, nullptr);
    if (inTimerTick_) {
        // Stopped from OnTimer: the timer is still inside its own handler,
        // so it is silenced now and freed once that handler has returned.
        timer->setEnabled(false);
        timer->deleteLater();
    } else {
        delete timer;
    }
}

void TALed::TimerTick() {
    // OnTimer may free this LED: the flag is cleared only if it still exists.
    const QPointer<TALed> self(this);
    inTimerTick_ = true;
    try {
        BlinkTick();
    } catch (...) {
        if (self)
            inTimerTick_ = false;
        throw;
    }
    if (self)
        inTimerTick_ = false;
}

void TALed::BlinkTick() {
    shownImage_ = 1 - shownImage_;
    repaint();
    Fire(OnTimer, this);
}

void TALed::setValue(bool on) {
    if (on == value_)
        return;
    value_ = on;
    if (on) {
        ShowTrueImage();
        if (blink_)
            StartBlink();
    } else {
        StopBlink();
        ShowFalseImage();
    }
}

void TALed::setBlink(bool on) {
    if (on == blink_)
        return;
    if (value_)
        ShowTrueImage();
    else
        ShowFalseImage();
    blink_ = on;
    if (on && value_)
        StartBlink();
    else
        StopBlink();
}

void TALed::setTrueColor(TColor color) {
    if (color == trueColor_)
        return;
    const bool blink = blink_;
    if (blink)
        setBlink(false);
    trueColor_ = color;
    BuildImages();
    setBlink(blink);
    tg::ShowAtOnce(this);
}

void TALed::setFalseColor(TColor color) {
    if (color == falseColor_)
        return;
    const bool blink = blink_;
    if (blink)
        setBlink(false);
    falseColor_ = color;
    BuildImages();
    setBlink(blink);
    tg::ShowAtOnce(this);
}

void TALed::setLEDStyle(TLEDStyle style) {
    if (!tg::IsValidLEDStyle(style))
        throw std::out_of_range("Estilo de LED inválido: " + std::to_string(static_cast<int>(style)));
    if (style == style_)
        return;
    style_ = style;
    BuildImages();
    tg::ShowAtOnce(this);
}

void TALed::setLEDStyleOrdinal(int ordinal) {
    // Reached through the property system, which must not see an exception.
    tg::Guard([&] { setLEDStyle(static_cast<TLEDStyle>(ordinal)); });
}

void TALed::setInterval(int ms) {
    interval_ = ms;
    if (blinkTimer_)
        blinkTimer_->setInterval(ms);
}

void TALed::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    tg::Guard([this] { Fire(OnMouseEnter, this); });
}

void TALed::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    tg::Guard([this] { Fire(OnMouseLeave, this); });
}

void TALed::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Accepting the press keeps the release coming here.
    clickPending_ = true;
    event->accept();
}

void TALed::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !clickPending_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    clickPending_ = false;
    event->accept();
    if (rect().contains(event->position().toPoint()))
        tg::Guard([this] { Fire(OnClick, this); });
}
