#pragma once
// A text label. With AutoSize on (the default) the label grows to fit its
// caption, keeping its top-left corner: the laid-out sizes were measured
// with the classic desktop fonts, and a substitute face may be wider.

#include <QLabel>

class TLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
public:
    explicit TLabel(const QString& caption, QWidget* parent = nullptr);

    QString Caption() const { return text(); }
    void setCaption(const QString& caption);
    bool AutoSize() const { return autoSize_; }
    void setAutoSize(bool on);
    // Widens the label when its text does not fit.
    void FitText();

private:
    bool autoSize_ = true;
};
