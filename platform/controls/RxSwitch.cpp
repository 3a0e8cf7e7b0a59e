/*
 * Paints a two-position lever and flips it on a left click or an unmodified press of the space
 * bar. Both inputs go through Toggle to setStateOn, which stores the state, repaints at once and
 * only then fires the event, so a handler finds the new state in place.
 */
#include "RxSwitch.h"

#include "platform/Application.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

TRxSwitch::TRxSwitch(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void TRxSwitch::setStateOn(bool on) {
    if (on == stateOn_)
        return;
    stateOn_ = on;
    repaint();
    Fire(on ? OnOn : OnOff, this);
}

void TRxSwitch::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    setFocus(Qt::MouseFocusReason);
    tg::Guard([this] { Toggle(); });
}

void TRxSwitch::keyPressEvent(QKeyEvent* e) {
    // Auto-repeat is left out so that holding the space bar flips the lever once, not over and
    // over.
    if (e->key() == Qt::Key_Space && e->modifiers() == Qt::NoModifier && !e->isAutoRepeat()) {
        tg::Guard([this] { Toggle(); });
        return;
    }
    QWidget::keyPressEvent(e);
}

void TRxSwitch::paintEvent(QPaintEvent*) {
    // A toggle lever in a recessed slot: up and lit green when on, down when off.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRectF slot(width() * 0.5 - 11, 6, 22, height() - 12);

    QPainterPath slotPath;
    slotPath.addRoundedRect(slot, 6, 6);
    p.fillPath(slotPath, QColor(40, 40, 40));
    p.setPen(QPen(pal.color(QPalette::Light), 1));
    p.drawPath(slotPath);

    const qreal knobH = slot.height() * 0.45;
    // At the 50x60 size hint the slot is 48 high and the knob 21.6, so the knob's top lies at 8
    // when on and at 30.4 when off.
    const QRectF knob(slot.left() + 2, stateOn_ ? slot.top() + 2 : slot.bottom() - 2 - knobH,
                      slot.width() - 4, knobH);
    QLinearGradient g(knob.topLeft(), knob.bottomLeft());
    g.setColorAt(0, QColor(235, 235, 235));
    g.setColorAt(1, QColor(150, 150, 150));
    QPainterPath knobPath;
    knobPath.addRoundedRect(knob, 4, 4);
    p.fillPath(knobPath, g);
    p.setPen(QPen(QColor(70, 70, 70), 1));
    p.drawPath(knobPath);

    // Lamp strip in the free half of the slot.
    const QRectF lamp(slot.left() + 7, stateOn_ ? knob.bottom() + 4 : slot.top() + 5, slot.width() - 14,
                      slot.height() - knobH - 11);
    // The lamp's height leaves out 11 besides the knob: the knob's inset of 2, a gap of 4 and 5 at
    // the slot's end.
    p.fillRect(lamp, stateOn_ ? QColor(0, 220, 0) : QColor(70, 70, 70));

    if (hasFocus()) {
        p.setRenderHint(QPainter::Antialiasing, false);
        QPen focus(pal.color(QPalette::WindowText), 1, Qt::DotLine);
        p.setPen(focus);
        p.setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel past the rectangle's size, so it is shrunk to keep
        // the right and bottom edges visible.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}
