#pragma once
// A text label. With AutoSize on (the default, as for the original labels)
// a new caption resizes the label to its text, keeping its top-left corner.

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

private:
    bool autoSize_ = true;
};
