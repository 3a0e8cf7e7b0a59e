#pragma once
// The threshold slider: a vertical slider from MinValue at the bottom to
// MaxValue at the top that drags smoothly through every integer. Its value
// setter limits the value to the range and fires OnChange only when the
// stored value actually changed. The hint is shown on hover.

#include "platform/Events.h"

#include <QSlider>

class TRxSlider : public QSlider {
    Q_OBJECT
    Q_PROPERTY(int Value READ Value WRITE setValue)
    Q_PROPERTY(QString Hint READ Hint WRITE setHint)
public:
    explicit TRxSlider(QWidget* parent = nullptr);

    int Value() const { return value(); }
    void setValue(int v);
    int MinValue() const { return minimum(); }
    int MaxValue() const { return maximum(); }
    void setMinValue(int v) { setMinimum(v); }
    void setMaxValue(int v) { setMaximum(v); }
    void setIncrement(int step);

    QString Hint() const { return toolTip(); }
    void setHint(const QString& text) { setToolTip(text); }

    TNotifyEvent OnChange;

private:
    bool setting_ = false;
};
