#pragma once
// The overview strip: the whole trace in the strip's width, drawn as the
// view draws it (a span per pixel column, so nothing that stands out is
// lost), with the stretch the view shows marked. A click or a drag moves
// the view there.

#include "review/Span.h"
#include "review/Trace.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace review {

class TOverview : public QWidget {
    Q_OBJECT
public:
    explicit TOverview(QWidget* parent = nullptr);

    void setTrace(const Trace* trace);
    // The stretch the view shows.
    void setMarked(const Span& span);
    Span Marked() const noexcept { return marked_; }
    // The trace changed: its picture is made again at the next paint.
    void Refresh();
    // A preview: its readings drawn as points of their own.
    void setPreview(bool on);

    // The whole trace's stretch as drawn, and where a time lies.
    Span Whole() const noexcept { return whole_; }
    QRectF StripRect() const;
    double XOf(double ms) const;

    // Called with the time the user chose (the middle of the view to be).
    std::function<void(double ms)> OnSeek;

    QSize sizeHint() const override { return QSize(600, 56); }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    void Seek(double x);

    const Trace* trace_ = nullptr;
    Span marked_;
    Span whole_;
    // The columns, made again only when the trace or the width changed.
    std::vector<series::Column> columns_, scratch_;
    std::uint64_t version_ = UINT64_MAX;
    int width_ = -1;
    double bottom_ = 0, top_ = 1;
    bool preview_ = false;
};

} // namespace review
