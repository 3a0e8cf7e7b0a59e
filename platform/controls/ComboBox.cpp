#include "ComboBox.h"

#include "platform/Application.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QWheelEvent>
#include <utility>

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    setDuplicatesEnabled(true);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] {
        edited_ = true;
        Fire();
    });
    connect(this, qOverload<int>(&QComboBox::activated), this, [this] {
        if (std::exchange(listOpen_, false))
            Fire();
    });
}

void TComboBox::Fire() {
    tg::Guard([this] { ::Fire(OnChange, this); });
}

template <class Handle> void TComboBox::Stepping(Handle handle) {
    const QString before = currentText();
    edited_ = false;
    handle();
    // Qt steps to another item by setting the text, which the text field
    // does not report as an edit; a keystroke it took has reported itself.
    if (!std::exchange(edited_, false) && currentText() != before)
        Fire();
}

void TComboBox::keyPressEvent(QKeyEvent* event) {
    Stepping([&] { QComboBox::keyPressEvent(event); });
}

void TComboBox::wheelEvent(QWheelEvent* event) {
    Stepping([&] { QComboBox::wheelEvent(event); });
}

void TComboBox::showPopup() {
    // Opening the list takes the focus from the text, which makes Qt report
    // a typed item name as "activated": that is not a choice from the list.
    QComboBox::showPopup();
    listOpen_ = true;
}

void TComboBox::hidePopup() {
    QComboBox::hidePopup();
    // The choice, if any, is reported right after this returns; once the
    // events of the moment are handled the list counts as closed.
    QMetaObject::invokeMethod(
        this, [this] { listOpen_ = false; }, Qt::QueuedConnection);
}

void TComboBox::setText(const QString& text) {
    setEditText(text);
}
