#pragma once
// A small indicator lamp in one of six shapes: lit in TrueColor while Value
// is true, dark in FalseColor while it is false, and blinking on its own
// timer while lit if Blink is set. Both images are made once per shape and
// colour; switching paints the other ready image.

#include "led/LedPictures.h"
#include "platform/Colors.h"
#include "platform/Events.h"

#include <QImage>
#include <QWidget>

class TTimer;

class TALed : public QWidget {
    Q_OBJECT
    Q_PROPERTY(TColor TrueColor READ TrueColor WRITE setTrueColor)
    Q_PROPERTY(TColor FalseColor READ FalseColor WRITE setFalseColor)
    Q_PROPERTY(bool Blink READ Blink WRITE setBlink)
    Q_PROPERTY(bool Value READ Value WRITE setValue)
    Q_PROPERTY(int Interval READ Interval WRITE setInterval)
    // The style by its ordinal (0 LEDSmall ... 5 LEDHorizontal).
    Q_PROPERTY(int LEDStyle READ LEDStyleOrdinal WRITE setLEDStyleOrdinal)

public:
    explicit TALed(QWidget* parent = nullptr);
    ~TALed() override;

    TColor TrueColor() const { return trueColor_; }
    void setTrueColor(TColor color);
    TColor FalseColor() const { return falseColor_; }
    void setFalseColor(TColor color);
    bool Blink() const { return blink_; }
    void setBlink(bool on);
    bool Value() const { return value_; }
    void setValue(bool on);
    // Blink period in milliseconds; 0 (or less) keeps a blinking LED lit.
    int Interval() const { return interval_; }
    void setInterval(int ms);
    TLEDStyle LEDStyle() const { return style_; }
    // Throws std::out_of_range for a value outside the enumeration.
    void setLEDStyle(TLEDStyle style);

    int LEDStyleOrdinal() const { return static_cast<int>(style_); }
    // An ordinal outside 0..5 is reported in the error box and ignored.
    void setLEDStyleOrdinal(int ordinal);

    TNotifyEvent OnTimer;      // after every blink switch
    TNotifyEvent OnMouseEnter; // the pointer entered the LED
    TNotifyEvent OnMouseLeave; // the pointer left the LED
    TNotifyEvent OnClick;      // left button pressed and released over the LED

    // The lit image (index 0) and the dark image (index 1).
    const QImage& TrueImage() const { return trueImage_; }
    const QImage& FalseImage() const { return falseImage_; }
    // Index of the image on the screen: 0 lit, 1 dark.
    int ShownImage() const { return shownImage_; }
    // The blink timer exists only while the LED blinks.
    bool Blinking() const { return blinkTimer_ != nullptr; }
    const TTimer* BlinkTimer() const { return blinkTimer_; }

    // One blink step, as the blink timer runs it: switch the image, show it
    // at once, then call OnTimer.
    void BlinkTick();

    // The stored picture of a style.
    static QImage StylePicture(TLEDStyle style);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void BuildImages();
    void FreeImages();
    void ShowTrueImage();
    void ShowFalseImage();
    void StartBlink();
    void StopBlink();
    void TimerTick();

    TColor trueColor_ = clLime;
    TColor falseColor_ = clSilver;
    bool blink_ = true;
    bool value_ = false;
    int interval_ = 1000;
    TLEDStyle style_ = TLEDStyle::LEDSmall;

    QImage trueImage_;
    QImage falseImage_;
    int shownImage_ = 1;
    TTimer* blinkTimer_ = nullptr; // child of the LED while blinking
    bool inTimerTick_ = false;
    bool clickPending_ = false;
};
