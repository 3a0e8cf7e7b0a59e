#pragma once
// The drop-down combo box with an editable text. OnChange fires once for
// every change of the text the user makes: a keystroke that changes it, a
// choice from the list, and a step through the items with the mouse wheel or
// with Up, Down, Page Up or Page Down on the closed box. It fires at no other
// time: not on Enter, not when the box loses the focus, not when the program
// sets Text. No completion and no insertion: the text is exactly what was
// typed or chosen.
//
// How the text last changed tells a name typed so far from one chosen:
// LastChange() says it, and OnConfirm fires when the user confirms a typed
// text (Enter, or the focus leaving the field after typing). Stepping starts
// from the item whose text is the one shown. OnDropDown fires as the list
// opens.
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
    enum class Change {
        None,    // not changed by the user yet
        Typed,   // a keystroke
        Chosen,  // an item chosen from the list
        Stepped, // the wheel or an arrow key moved to another item
    };

    explicit TComboBox(QWidget* parent = nullptr);

    QString Text() const { return currentText(); }
    void setText(const QString& text);

    // Where an item keeps its label (shown in the list; its text is the tip).
    static constexpr int LabelRole = Qt::UserRole + 1;
    // Adds an item shown in the list as label; choosing it gives text.
    // Neither the text in the box nor the item chosen changes.
    void AddLabelledItem(const QString& text, const QString& label);

    // Adds items from the given place on in place of those there before
    // (e.g. the sources a new scan found), each with its label; the text in
    // the box stays as it is and nothing fires.
    void ReplaceItemsFrom(int first, const QList<QPair<QString, QString>>& textsAndLabels);

    TNotifyEvent OnChange;
    // The text typed was confirmed: Enter, or the focus left the field after
    // a keystroke changed the text (not when the list took it).
    TNotifyEvent OnConfirm;
    // The list is opening.
    TNotifyEvent OnDropDown;

    // How the text was changed by the user last; set before OnChange fires.
    Change LastChange() const { return lastChange_; }

    void showPopup() override;
    void hidePopup() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void Fire(Change how);
    void Confirm();
    // The item whose text is the one shown becomes the current one, so that
    // a step goes on from the name shown (one typed or kept from the last
    // session included).
    void FollowText();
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
    Change lastChange_ = Change::None;
    // Typed since the last confirmation, a choice or a step.
    bool unconfirmed_ = false;
    // The list is being opened: the focus it takes is no confirmation.
    bool openingList_ = false;
};
