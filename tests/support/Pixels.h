#pragma once
// Pixel comparisons and paint counting for the widget tests.

#include <QEvent>
#include <QImage>
#include <QObject>
#include <QWidget>
#include <string>

// Where the first differing pixel is (alpha aside), or an empty string.
inline std::string FirstDifference(const QImage& actual, const QImage& expected) {
    if (actual.size() != expected.size())
        return "size " + std::to_string(actual.width()) + "x" + std::to_string(actual.height()) +
               " instead of " + std::to_string(expected.width()) + "x" + std::to_string(expected.height());
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if ((actual.pixel(x, y) & RGB_MASK) != (expected.pixel(x, y) & RGB_MASK))
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
    return {};
}

// Counts the paint events of the widgets it watches: the one it is made
// with, and any that install it as their event filter.
class PaintCounter : public QObject {
public:
    PaintCounter() = default;
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++count;
        return false;
    }
};
