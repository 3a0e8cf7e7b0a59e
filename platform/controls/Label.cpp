/*
 * Shows a plain-text caption flush to the top-left corner and, while autoSize_ is on, refits the
 * label after a caption change.
 */
#include "Label.h"

#include <algorithm>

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
    FitText();
}

void TLabel::setAutoSize(bool on) {
    autoSize_ = on;
    FitText();
}

void TLabel::FitText() {
    if (!autoSize_)
        return;
    const QSize need = sizeHint();
    // Each side grows on its own and neither shrinks: 80x20 with a hint of 100x15 becomes 100x20.
    if (need.width() > width() || need.height() > height())
        resize(std::max(width(), need.width()), std::max(height(), need.height()));
}
