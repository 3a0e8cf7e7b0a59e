#pragma once
// The drop-down combo box with an editable text. OnChange fires once for
// every change of the text the user makes: a keystroke that changes it, a
// choice from the list, and a step through the items with the mouse wheel or
// with Up, Down, Page Up or Page Down on the closed box. It fires at no other
// time: not on Enter, not when the box loses the focus, not when the program
// sets Text. No completion and no insertion: the text is exactly what was
// typed or chosen.
//
// An item may be shown in the list under a readable label while its text,
// the one the box takes when it is chosen, stays what a program reads: for
// example "Demo device, canal A1" for "demo:channel=A1".

#include "platform/Events.h"

#include <QComboBox>

class TComboBox : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text WRITE setText)
public:
    explicit TComboBox(QWidget* parent = nullptr);

    QString Text() const { return currentText(); }
    void setText(const QString& text);

    // Where an item keeps its label (shown in the list; its text is the tip).
    static constexpr int LabelRole = Qt::UserRole + 1;
    // Adds an item shown in the list as label; choosing it gives text.
    // Neither the text in the box nor the item chosen changes.
    void AddLabelledItem(const QString& text, const QString& label);

    TNotifyEvent OnChange;

    void showPopup() override;
    void hidePopup() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void Fire();
    // Runs a key or a turn of the wheel through the box, and reports a text
    // it changed by stepping to another item (typing reports itself).
    template <class Handle> void Stepping(Handle handle);

    // From the list's opening until just after it closed: Qt reports a
    // choice from the list as "activated" right after closing it, and also
    // reports by the same signal a text that names an item when the text
    // field loses the focus or takes Enter, which is no choice.
    bool listOpen_ = false;
    // A keystroke reached the text field while a key was being handled.
    bool edited_ = false;
};
