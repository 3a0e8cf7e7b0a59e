#include "ComboBox.h"

#include "platform/Application.h"

#include <QLineEdit>

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    setDuplicatesEnabled(true);
    auto fire = [this] { tg::Guard([this] { Fire(OnChange, this); }); };
    connect(lineEdit(), &QLineEdit::textEdited, this, fire);
    connect(this, qOverload<int>(&QComboBox::activated), this, fire);
}

void TComboBox::setText(const QString& text) {
    setEditText(text);
}
