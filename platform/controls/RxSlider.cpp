/*
 * Brings user moves and program sets together in OnChange, with setting_ muting the valueChanged
 * handler while setValue fires the event itself.
 */
#include "RxSlider.h"

#include "platform/Application.h"

#include <algorithm>

TRxSlider::TRxSlider(QWidget* parent) : QSlider(Qt::Vertical, parent) {
    setTracking(true);
    setTickPosition(QSlider::TicksBothSides);
    setFocusPolicy(Qt::StrongFocus);
    // Changes made by the user (drag, keys, wheel, clicks on the groove).
    connect(this, &QSlider::valueChanged, this, [this](int) {
        if (!setting_)
            tg::Guard([this] { Fire(OnChange, this); });
    });
}

void TRxSlider::setValue(int v) {
    // Limiting comes before the comparison: at 100 in a range of 0 to 100, setting 150 fires
    // nothing.
    v = std::clamp(v, minimum(), maximum());
    if (v == value())
        return;
    setting_ = true;
    QSlider::setValue(v);
    setting_ = false;
    Fire(OnChange, this);
}

void TRxSlider::setIncrement(int step) {
    setSingleStep(step);
    setPageStep(step);
    setTickInterval(step);
}
