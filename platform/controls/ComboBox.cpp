#include "ComboBox.h"

#include "platform/Application.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QWheelEvent>
#include <utility>

namespace {

// The items' model: an item with a label shows the label in the list and
// keeps its text for the box, which an editable box takes from Qt::EditRole
// (a standard item keeps one text for both roles).
class LabelledItems final : public QStandardItemModel {
public:
    using QStandardItemModel::QStandardItemModel;
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
            const QVariant label = QStandardItemModel::data(index, TComboBox::LabelRole);
            if (label.isValid())
                return role == Qt::DisplayRole ? label : QStandardItemModel::data(index, Qt::EditRole);
        }
        return QStandardItemModel::data(index, role);
    }
};

} // namespace

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
    setModel(new LabelledItems(0, 1, this));
    setEditable(true);
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    setDuplicatesEnabled(true);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] {
        edited_ = true;
        unconfirmed_ = true;
        Fire(Change::Typed);
    });
    // Enter, or the focus leaving the text (Qt tells both so).
    connect(lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (!openingList_ && !listOpen_)
            Confirm();
    });
    connect(this, qOverload<int>(&QComboBox::activated), this, [this] {
        if (std::exchange(listOpen_, false))
            Fire(Change::Chosen);
    });
}

void TComboBox::Fire(Change how) {
    lastChange_ = how;
    if (how != Change::Typed)
        unconfirmed_ = false;
    tg::Guard([this] { ::Fire(OnChange, this); });
}

void TComboBox::Confirm() {
    if (!std::exchange(unconfirmed_, false))
        return;
    tg::Guard([this] { ::Fire(OnConfirm, this); });
}

void TComboBox::FollowText() {
    const int i = findText(currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i < 0 || i == currentIndex())
        return;
    const QString text = currentText();
    const QSignalBlocker quiet(this);
    setCurrentIndex(i);
    setEditText(text);
}

void TComboBox::ReplaceItemsFrom(int first, const QList<QPair<QString, QString>>& textsAndLabels) {
    const QString text = currentText();
    const QSignalBlocker quiet(this);
    const QSignalBlocker quietText(lineEdit());
    const int cursor = lineEdit()->cursorPosition();
    if (currentIndex() >= first)
        setCurrentIndex(first > 0 ? 0 : -1);
    while (count() > first)
        removeItem(count() - 1);
    for (const auto& [itemText, label] : textsAndLabels)
        AddLabelledItem(itemText, label);
    if (currentText() != text) {
        setEditText(text);
        lineEdit()->setCursorPosition(cursor);
    }
}

template <class Handle> void TComboBox::Stepping(Handle handle) {
    const QString before = currentText();
    FollowText();
    edited_ = false;
    handle();
    // Qt steps to another item by setting the text, which the text field
    // does not report as an edit; a keystroke it took has reported itself.
    if (!std::exchange(edited_, false) && currentText() != before)
        Fire(Change::Stepped);
}

void TComboBox::keyPressEvent(QKeyEvent* event) {
    Stepping([&] { QComboBox::keyPressEvent(event); });
}

void TComboBox::wheelEvent(QWheelEvent* event) {
    Stepping([&] { QComboBox::wheelEvent(event); });
}

void TComboBox::AddLabelledItem(const QString& text, const QString& label) {
    addItem(text);
    setItemData(count() - 1, label, LabelRole);
}

void TComboBox::showPopup() {
    // Qt makes the list as wide as the widest item's text; the labels shown
    // may be wider.
    QAbstractItemView* list = view();
    list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                          (count() > maxVisibleItems() ? list->verticalScrollBar()->sizeHint().width() : 0));
    // Opening the list takes the focus from the text, which makes Qt report
    // a typed item name as "activated": that is not a choice from the list.
    tg::Guard([this] { ::Fire(OnDropDown, this); });
    openingList_ = true;
    QComboBox::showPopup();
    openingList_ = false;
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
