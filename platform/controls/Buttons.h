#pragma once
// Radio button, check box and speed button with the events the program binds.

#include "platform/Events.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QToolButton>

// A radio button excludes the other radio buttons of its parent. OnClick
// fires whenever it becomes checked, by the user or by the program; clicking
// the button that is already checked fires nothing. Checked can be set false
// from the program, which may leave no button of the group checked.
class TRadioButton : public QRadioButton {
    Q_OBJECT
    Q_PROPERTY(bool Checked READ Checked WRITE setChecked)
public:
    explicit TRadioButton(const QString& caption, QWidget* parent = nullptr);

    bool Checked() const { return isChecked(); }
    void setChecked(bool on);

    TNotifyEvent OnClick;

private:
    bool setting_ = false;
};

// A check box whose OnClick fires whenever its state changes.
class TCheckBox : public QCheckBox {
    Q_OBJECT
    Q_PROPERTY(bool Checked READ Checked WRITE setChecked)
public:
    explicit TCheckBox(const QString& caption, QWidget* parent = nullptr);

    bool Checked() const { return isChecked(); }
    void setChecked(bool on);

    TNotifyEvent OnClick;

private:
    bool setting_ = false;
};

// A flat button that takes no focus.
class TSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit TSpeedButton(const QString& caption, QWidget* parent = nullptr);

    TNotifyEvent OnClick;
};
