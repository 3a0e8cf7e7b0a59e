#pragma once
// User input that QTest has no single call for.

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QWheelEvent>

// Opens the box's list and chooses an item with the keyboard, as a user does.
inline void ChooseFromList(QComboBox* box, int index) {
    box->showPopup();
    QAbstractItemView* list = box->view();
    list->setCurrentIndex(box->model()->index(index, 0));
    QTest::keyClick(list, Qt::Key_Return);
}

// One notch of the mouse wheel over the widget's middle: up (away from the
// user) or down.
inline void TurnWheel(QWidget* widget, bool up) {
    const QPointF at = QRectF(widget->rect()).center();
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, up ? 120 : -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}
