#pragma once
// The on/off switch: a lever that the mouse or, when focused, the space bar
// flips. It draws no caption. Turning it fires OnOn or OnOff.

#include "platform/Events.h"

#include <QWidget>

class TRxSwitch : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool StateOn READ StateOn WRITE setStateOn)
public:
    explicit TRxSwitch(QWidget* parent = nullptr);

    bool StateOn() const { return stateOn_; }
    // Changing the state fires OnOn or OnOff; an equal value does nothing.
    void setStateOn(bool on);
    void Toggle() { setStateOn(!stateOn_); }

    TNotifyEvent OnOn;
    TNotifyEvent OnOff;

    QSize sizeHint() const override { return {50, 60}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    bool stateOn_ = false;
};
