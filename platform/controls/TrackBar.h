#pragma once
// The horizontal track bar. Position is limited to Min..Max; setting it from
// the program fires nothing, while the user's changes fire OnChange.

#include "platform/Events.h"

#include <QSlider>

class TTrackBar : public QSlider {
    Q_OBJECT
    Q_PROPERTY(int Position READ Position WRITE setPosition)
public:
    explicit TTrackBar(QWidget* parent = nullptr);

    int Position() const { return value(); }
    void setPosition(int v);
    void setMin(int v) { setMinimum(v); }
    void setMax(int v) { setMaximum(v); }
    void setLineSize(int v) { setSingleStep(v); }
    void setFrequency(int v) { setTickInterval(v); }

    TNotifyEvent OnChange;

private:
    bool setting_ = false;
};
