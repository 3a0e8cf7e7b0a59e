/*
 * Forwards the slider's valueChanged signal to OnChange, with the setting_ flag raised during
 * setPosition so that changes made through that method fire nothing.
 */
#include "TrackBar.h"

#include "platform/Application.h"

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::TicksBothSides);
    setFocusPolicy(Qt::StrongFocus);
    setPageStep(2);
    connect(this, &QSlider::valueChanged, this, [this](int) {
        if (!setting_)
            tg::Guard([this] { Fire(OnChange, this); });
    });
}

void TTrackBar::setPosition(int v) {
    setting_ = true;
    setValue(v); // QSlider limits it to the range
    setting_ = false;
}
