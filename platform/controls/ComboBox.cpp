#include "ComboBox.h"

#include "platform/Application.h"

#include <QLineEdit>
#include <QMetaObject>
#include <utility>

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    setDuplicatesEnabled(true);
    auto fire = [this] { tg::Guard([this] { Fire(OnChange, this); }); };
    connect(lineEdit(), &QLineEdit::textEdited, this, fire);
    connect(this, qOverload<int>(&QComboBox::activated), this, [this, fire] {
        if (std::exchange(listOpen_, false))
            fire();
    });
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
