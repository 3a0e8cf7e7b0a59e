#pragma once
// A lowered bevel: a box or a single line at the top or the left edge.

#include <QWidget>

class TBevel : public QWidget {
    Q_OBJECT
public:
    enum Shape { Box, TopLine, LeftLine };
    explicit TBevel(Shape shape, QWidget* parent = nullptr);

    Shape BevelShape() const { return shape_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Shape shape_;
};
