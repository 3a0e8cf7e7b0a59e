#include "Label.h"

TLabel::TLabel(const QString& caption, QWidget* parent) : QLabel(caption, parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setContentsMargins(0, 0, 0, 0);
    setMargin(0);
    setIndent(0);
}

void TLabel::setCaption(const QString& caption) {
    if (caption == text())
        return;
    setText(caption);
    if (autoSize_)
        resize(sizeHint().width(), std::max(height(), sizeHint().height()));
}

void TLabel::setAutoSize(bool on) {
    autoSize_ = on;
}
