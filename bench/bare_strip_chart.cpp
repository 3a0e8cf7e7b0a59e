// The floors for the whole program's cost: the plainest Qt Widgets strip
// chart there is. A 587 x 478 window with a 473 x 200 picture at 48, 8; every
// 10 ms a precise timer scrolls the picture one pixel to the left, draws one
// new column and repaints the picture at once. Nothing else: no other
// controls, no text, no port.
//
// With --text, the second floor: the same chart, plus what the demo also
// changes on every tick, done the plain way: a QLineEdit of the voltage
// field's place, size, font and colours whose text changes as the demo's
// does (the simulated front end's voltage, made as the demo makes it), and
// an LED that blinks every tick; the chart, the text and the LED are each
// marked with update() and painted by Qt together when the tick is over.
// bench/program_cost.sh runs both beside tensiograf-demo.
//
// Usage: bare_strip_chart [--text] [SECONDS]   (runs until closed when no time is given)

#include "measure/Measurement.h"
#include "parport/SimulatedFrontEnd.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kWidth = 473;
constexpr int kHeight = 200;

class StripChart : public QWidget {
public:
    explicit StripChart(QWidget* parent) : QWidget(parent), picture_(kWidth, kHeight, QImage::Format_RGB32) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(48, 8, kWidth, kHeight);
        picture_.fill(qRgb(0, 0, 0));
    }

    void Tick() {
        // Scroll one pixel to the left, then the new column: background, a
        // grid row every 10 pixels, a grid column every 10 ticks, the trace.
        const qsizetype bpl = picture_.bytesPerLine();
        uchar* bits = picture_.bits();
        for (int y = 0; y < kHeight; ++y)
            std::memmove(bits + y * bpl, bits + y * bpl + 4, (kWidth - 1) * 4);
        const QRgb grid = qRgb(0, 128, 0);
        const bool gridColumn = ++tick_ % 10 == 0;
        const int trace = int(100 - 90 * std::sin(tick_ * 0.02));
        for (int y = 0; y < kHeight; ++y) {
            QRgb c = gridColumn || y % 10 == 8 ? grid : qRgb(0, 0, 0);
            if (y == trace)
                c = qRgb(0, 255, 0);
            reinterpret_cast<QRgb*>(bits + y * bpl)[kWidth - 1] = c;
        }
        if (marked_)
            update();
        else
            repaint();
    }
    // Marked with update() instead of painted at once.
    void setMarked(bool marked) { marked_ = marked; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, picture_);
    }

private:
    QImage picture_;
    long tick_ = 0;
    bool marked_ = false;
};

// A round lamp, lit or dark.
class Lamp : public QWidget {
public:
    explicit Lamp(QWidget* parent, int x, int y) : QWidget(parent) { setGeometry(x, y, 17, 17); }
    void Toggle() {
        lit_ = !lit_;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        p.setBrush(lit_ ? QColor(255, 255, 0) : QColor(128, 128, 0));
        p.drawEllipse(rect().adjusted(0, 0, -1, -1));
    }

private:
    bool lit_ = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool text = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    const int seconds = text ? 2 : 1;
    QWidget window;
    window.setWindowTitle(text ? QStringLiteral("Bare strip chart with text")
                               : QStringLiteral("Bare strip chart"));
    window.resize(587, 478);
    StripChart chart(&window);
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    if (text) {
        chart.setMarked(true);
        // The voltage field: place, size, font and colours as the demo's.
        auto* field = new QLineEdit(QStringLiteral("----"), &window);
        field->setGeometry(232, 208, 65, 28);
        QFont font(QStringLiteral("Small Fonts"));
        font.setPixelSize(16);
        field->setFont(font);
        QPalette palette = field->palette();
        palette.setColor(QPalette::Base, Qt::black);
        palette.setColor(QPalette::Text, Qt::red);
        field->setPalette(palette);
        auto* lamp = new Lamp(&window, 448, 248);
        // The demo's input: its simulated front end on the 0-5 V range.
        static tg::SimulatedFrontEnd frontEnd;
        static QElapsedTimer clock;
        clock.start();
        const QString point = QLocale().decimalPoint();
        const QChar separator = point.isEmpty() ? QChar(u'.') : point.front();
        QObject::connect(&timer, &QTimer::timeout, &chart, [&chart, field, lamp, separator] {
            chart.Tick();
            const double volts = frontEnd.InputVolts(double(clock.nsecsElapsed()) * 1e-9);
            const std::uint8_t b = frontEnd.ConverterByte(volts, false);
            const QString shown = measure::VoltageText(b, measure::kRange5.textFactor, separator);
            if (field->text() != shown)
                field->setText(shown);
            lamp->Toggle();
        });
    } else {
        QObject::connect(&timer, &QTimer::timeout, &chart, &StripChart::Tick);
    }
    timer.start(10);
    if (argc > seconds)
        QTimer::singleShot(int(std::atof(argv[seconds]) * 1000), &app, &QApplication::quit);
    window.show();
    return app.exec();
}
