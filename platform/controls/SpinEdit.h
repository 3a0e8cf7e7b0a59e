#pragma once
// The spin edit: an integer field with up and down arrows. Its value follows
// whatever integer is typed (outside the range too); a text that is not an
// integer reads as MinValue. The value is limited to MinValue..MaxValue when
// the field loses the focus and when stepped. Every change of the text fires
// OnChange.

#include "platform/Events.h"

#include <QAbstractSpinBox>

class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
    Q_PROPERTY(int Value READ Value WRITE setValue)
    Q_PROPERTY(QString Text READ Text WRITE setText)
public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    QLineEdit* Editor() const { return lineEdit(); }

    int Value() const;
    // Limits the value to the range and writes it as the text.
    void setValue(int v);
    QString Text() const;
    void setText(const QString& text);

    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }
    void setMinValue(int v) { min_ = v; }
    void setMaxValue(int v) { max_ = v; }
    int Increment() const { return increment_; }
    void setIncrement(int v) { increment_ = v; }

    // The range limit; an empty range (MinValue = MaxValue) limits nothing.
    int CheckValue(int v) const;

    TNotifyEvent OnChange;

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString&) const override {}

protected:
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
    void focusOutEvent(QFocusEvent* e) override;

private:
    int min_ = 0;
    int max_ = 0;
    int increment_ = 1;
};

// Reads a text as a decimal integer (optional sign, blanks around allowed).
bool ParseDecimalInt(const QString& text, int* value);
