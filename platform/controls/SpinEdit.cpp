#include "SpinEdit.h"

#include "platform/Application.h"

#include <QLineEdit>
#include <limits>

bool ParseDecimalInt(const QString& text, int* value) {
    const QString t = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        negative = t[i] == u'-';
        ++i;
    }
    if (i == t.size())
        return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c - u'0');
        if (v > std::numeric_limits<int>::max() + (negative ? 1LL : 0LL))
            return false;
    }
    *value = int(negative ? -v : v);
    return true;
}

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setAccelerated(false);
    setKeyboardTracking(true);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    lineEdit()->setText(QStringLiteral("0"));
    // Typing fires OnChange after every edit.
    connect(lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString&) { tg::Guard([this] { Fire(OnChange, this); }); });
}

int TSpinEdit::Value() const {
    int v = 0;
    return ParseDecimalInt(lineEdit()->text(), &v) ? v : min_;
}

int TSpinEdit::CheckValue(int v) const {
    if (max_ != min_) {
        if (v < min_)
            return min_;
        if (v > max_)
            return max_;
    }
    return v;
}

void TSpinEdit::setValue(int v) {
    setText(QString::number(CheckValue(v)));
}

QString TSpinEdit::Text() const {
    return lineEdit()->text();
}

void TSpinEdit::setText(const QString& text) {
    if (text == lineEdit()->text())
        return;
    lineEdit()->setText(text);
    Fire(OnChange, this);
}

void TSpinEdit::stepBy(int steps) {
    if (isReadOnly())
        return;
    tg::Guard([&] { setValue(Value() + steps * increment_); });
}

QValidator::State TSpinEdit::validate(QString& input, int&) const {
    // Digits and signs only, as in a numeric field; the range is not checked
    // here, but a number too long to be a value at all is refused, so the
    // field never shows a number other than the one in force.
    bool number = false;
    for (QChar c : input) {
        const bool digit = c >= u'0' && c <= u'9';
        if (!digit && c != u'+' && c != u'-' && c != u' ')
            return QValidator::Invalid;
        number = number || digit;
    }
    int v = 0;
    QString digits = input;
    digits.remove(u'+').remove(u'-').remove(u' ');
    if (number && !ParseDecimalInt(digits, &v))
        return QValidator::Invalid;
    return QValidator::Acceptable;
}

void TSpinEdit::focusOutEvent(QFocusEvent* e) {
    QAbstractSpinBox::focusOutEvent(e);
    tg::Guard([this] {
        // Limited to the range, and a text that is not a number is replaced
        // by the value it stands for (MinValue).
        int typed = 0;
        const int v = Value();
        if (CheckValue(v) != v || !ParseDecimalInt(Text(), &typed))
            setValue(v);
    });
}
