/*
 * Stacks two arrow buttons that together fill the widget and passes their clicks on as OnUpClick
 * and OnDownClick.
 */
#include "SpinButton.h"

#include "platform/Application.h"

#include <QToolButton>

TSpinButton::TSpinButton(QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
    up_->setObjectName(QStringLiteral("UpButton"));
    down_->setObjectName(QStringLiteral("DownButton"));
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
        b->setAutoRepeat(true);
        // A click on an arrow leaves the keyboard focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
        b->setIconSize(QSize(7, 7));
    }
    connect(up_, &QToolButton::clicked, this, [this] { tg::Guard([this] { Fire(OnUpClick, this); }); });
    connect(down_, &QToolButton::clicked, this, [this] { tg::Guard([this] { Fire(OnDownClick, this); }); });
}

void TSpinButton::resizeEvent(QResizeEvent*) {
    // An odd height gives the spare pixel to the lower button: 25 splits into 12 and 13.
    const int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    down_->setGeometry(0, half, width(), height() - half);
}
