#pragma once
// A text field for a reading that changes on every display tick. For the
// user it is a plain QLineEdit: they may click into it, select, copy and type.
// For the program, ShowReading sets the text and shows it at once, with the
// rest of the tick's frame.
//
// A text field is costly to update: every new text is laid out (shaped) and
// the field painted again, frame and all. Readings repeat, so while nobody
// works in the field (no focus, no pointer over it, no assistive technology
// listening), it keeps the look Qt paints for each text the first time the
// text is shown, copies that look straight onto the window's surface on
// every later tick, and lays nothing out meanwhile: it is "quiet", its echo
// mode NoEcho and its paint the kept look. The text itself is always
// current. Anything that may change the look besides the text forgets every
// kept look and wakes the field: focus, hover, palette, font, style, size,
// the window's activation or size, the field's own settings. For a moment
// after that no look is kept, while a style may still animate the change.

#include "platform/Frame.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QLineEdit>

class TReadout : public QLineEdit, public tg::DirectLook, public QAccessible::ActivationObserver {
    Q_OBJECT
public:
    explicit TReadout(const QString& text, QWidget* parent = nullptr);
    ~TReadout() override;

    // Sets the text if it differs and shows it at once (at the end of an
    // open frame).
    void ShowReading(const QString& text);

    // Whether looks are kept (on by default). Off, every new text is laid
    // out and painted by Qt, in the tick's frame.
    bool KeepsLooks() const { return keepsLooks_; }
    void setKeepsLooks(bool on);
    int KeptLooks() const { return int(looks_.size()); }
    // Idle and laying nothing out.
    bool Quiet() const { return quiet_; }

    bool HasDirectLook() const override;
    void CopyLook(QImage& target, QPoint at) const override;

    // After anything that forgets the looks, none is kept for this long.
    static constexpr int kSettleMs = 500;
    // Looks kept at most; one more forgets them all and starts again.
    static constexpr int kMaxLooks = 256;

    void accessibilityActiveChanged(bool active) override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    // What shapes the look besides the text and the events that forget.
    struct Settings {
        Qt::Alignment alignment;
        bool frame = true;
        bool readOnly = false;
        QMargins margins;
        QSize windowSize;
        bool operator==(const Settings& o) const {
            return alignment == o.alignment && frame == o.frame && readOnly == o.readOnly &&
                   margins == o.margins && windowSize == o.windowSize;
        }
    };
    Settings CurrentSettings() const;
    // Nobody works in the field.
    bool Idle() const;
    // A kept look: the rectangle where it differs from base_, the first
    // look kept (looks differ only where their texts are drawn), and the
    // pixels there, as indices into the look's own colours (antialiased
    // text has few), or as colours themselves when there are more than 256.
    struct Look {
        QRect box;
        QList<QRgb> colours;
        QByteArray pixels;
    };
    const Look* KeptLook(const QString& text) const;
    QImage Pixels(const Look& look) const;
    void CopyLookOf(const Look& look, QImage& target, QPoint at) const;
    // Keeps the look of the text now shown (the field awake).
    void Keep();
    // Forgets every look; wakes the field first.
    void Forget();
    void ForgetLooks();
    void Sleep();
    void Wake();

    QHash<QString, Look> looks_;
    QImage base_;
    Settings settings_; // those the kept looks were taken with
    bool keepsLooks_ = true;
    bool accessible_ = false; // assistive technology is listening
    QElapsedTimer settling_;  // since the looks were last forgotten
    bool quiet_ = false;
    // The last reading goes straight to the surface, with this look.
    bool direct_ = false;
    const Look* look_ = nullptr;
};
