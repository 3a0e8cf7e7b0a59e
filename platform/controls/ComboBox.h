#pragma once
// The drop-down combo box with an editable text. OnChange fires after every
// keystroke that changes the text and when an item is chosen from the list,
// and at no other time: not on Enter, not when the box loses the focus, not
// when the program sets Text. No completion and no insertion: the text is
// exactly what was typed or chosen.

#include "platform/Events.h"

#include <QComboBox>

class TComboBox : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text WRITE setText)
public:
    explicit TComboBox(QWidget* parent = nullptr);

    QString Text() const { return currentText(); }
    void setText(const QString& text);

    TNotifyEvent OnChange;

    void showPopup() override;
    void hidePopup() override;

private:
    // From the list's opening until just after it closed: Qt reports a
    // choice from the list as "activated" right after closing it, and also
    // reports by the same signal a text that names an item when the text
    // field loses the focus or takes Enter.
    bool listOpen_ = false;
};
