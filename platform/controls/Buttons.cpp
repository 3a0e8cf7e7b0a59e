/*
 * Connects Qt's buttons to OnClick. User changes arrive by signal and run the handler inside
 * Guard; setChecked silences that path with setting_ and makes any call itself, so an exception
 * from the handler reaches its caller.
 */
#include "Buttons.h"

#include "platform/Application.h"

TRadioButton::TRadioButton(const QString& caption, QWidget* parent) : QRadioButton(caption, parent) {
    // Qt also toggles the sibling it unchecks; testing on keeps that one silent.
    connect(this, &QRadioButton::toggled, this, [this](bool on) {
        if (on && !setting_)
            tg::Guard([this] { Fire(OnClick, this); });
    });
}

void TRadioButton::setChecked(bool on) {
    if (on == isChecked())
        return;
    setting_ = true;
    if (on) {
        QRadioButton::setChecked(true); // unchecks the others of the parent
    } else {
        // An exclusive button refuses to be unchecked; lift that for this one change.
        setAutoExclusive(false);
        QRadioButton::setChecked(false);
        setAutoExclusive(true);
    }
    // Cleared before firing, so user clicks during a modal loop in the handler still count.
    setting_ = false;
    if (on)
        Fire(OnClick, this);
}

TCheckBox::TCheckBox(const QString& caption, QWidget* parent) : QCheckBox(caption, parent) {
    connect(this, &QCheckBox::toggled, this, [this](bool) {
        if (!setting_)
            tg::Guard([this] { Fire(OnClick, this); });
    });
}

void TCheckBox::setChecked(bool on) {
    // A handler that sets the same state again stops here instead of recursing.
    if (on == isChecked())
        return;
    setting_ = true;
    QCheckBox::setChecked(on);
    setting_ = false;
    Fire(OnClick, this);
}

TSpeedButton::TSpeedButton(const QString& caption, QWidget* parent) : QToolButton(parent) {
    setText(caption);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(this, &QToolButton::clicked, this, [this] { tg::Guard([this] { Fire(OnClick, this); }); });
}
