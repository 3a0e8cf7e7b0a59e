#pragma once
// User input that QTest has no single call for.

#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>

// Opens the box's list and chooses an item with the keyboard, as a user does.
inline void ChooseFromList(QComboBox* box, int index) {
    box->showPopup();
    QAbstractItemView* list = box->view();
    list->setCurrentIndex(box->model()->index(index, 0));
    QTest::keyClick(list, Qt::Key_Return);
}
