#pragma once
// A text field for a reading that changes on every display tick. For the
// user it is a plain QLineEdit: they may click into it, select, copy and type.
// For the program, ShowReading sets the text and shows it at once, with the
// rest of the tick's frame.
//
// Painting a text field is costly (its frame, the text's shaping and
// drawing), and readings repeat. So while nobody works in the field (no
// focus, no pointer over it), the look Qt paints for a text is kept the first
// time, taken from what Qt painted, and a later tick showing the same text
// copies it straight onto the window's surface. Anything that may change the
// look besides the text forgets every kept look: focus, hover, palette, font,
// style, size, the window's activation or size, the field's own settings.

#include "platform/Frame.h"

#include <QHash>
#include <QImage>
#include <QLineEdit>

class TReadout : public QLineEdit, public tg::DirectLook {
    Q_OBJECT
public:
    explicit TReadout(const QString& text, QWidget* parent = nullptr);

    // Sets the text if it differs and shows it at once (at the end of an
    // open frame).
    void ShowReading(const QString& text);

    // Looks kept, for tests.
    int KeptLooks() const { return int(looks_.size()); }

    bool HasDirectLook() const override;
    void CopyLook(QImage& target, QPoint at) const override;

    // Looks kept at most; more forget all and start again.
    static constexpr int kMaxLooks = 256;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    // What shapes the look besides the text and the events that forget.
    struct Settings {
        Qt::Alignment alignment;
        bool frame = true;
        bool readOnly = false;
        EchoMode echo = Normal;
        QMargins margins;
        QSize windowSize;
        bool operator==(const Settings& o) const {
            return alignment == o.alignment && frame == o.frame && readOnly == o.readOnly && echo == o.echo &&
                   margins == o.margins && windowSize == o.windowSize;
        }
    };
    Settings CurrentSettings() const;
    // Nobody works in the field, and the kept looks are those of its
    // present settings.
    bool Idle() const;
    const QImage* KeptLook(const QString& text) const;

    QHash<QString, QImage> looks_;
    Settings settings_; // those the kept looks were taken with
};
