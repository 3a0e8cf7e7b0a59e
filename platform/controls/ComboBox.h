#pragma once
// The drop-down combo box with an editable text. OnChange fires after every
// keystroke that changes the text and when an item is chosen from the list;
// setting Text from the program fires nothing. No completion and no
// insertion: the text is exactly what was typed or chosen.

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
};
